#pragma once

#include <QPushButton>
#include <QString>

class AppSettings;
class ModelCatalog;

// The composer's flat button naming the configured model; a click asks the host to
// open the model picker.
class ModelPickerTrigger : public QPushButton
{
    Q_OBJECT
public:
    // `catalog` names the cloud models; without one a model shows as its id.
    explicit ModelPickerTrigger(ModelCatalog *catalog, QWidget *parent = nullptr);

    void setSettings(AppSettings *settings);
    // Trimmed; empty selects the automatic choice.
    void setSelectedId(const QString &id);
    QString selectedId() const { return m_selectedId; }
    void refresh();

signals:
    void pickerRequested();

private:
    ModelCatalog *m_catalog = nullptr;
    AppSettings *m_settings = nullptr;
    QString m_selectedId;
};
