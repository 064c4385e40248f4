#pragma once

#include <QPushButton>
#include <QString>

class AppSettings;

// The composer's flat button naming the configured model; a click asks the host to
// open the model picker.
class ModelPickerTrigger : public QPushButton
{
    Q_OBJECT
public:
    explicit ModelPickerTrigger(QWidget *parent = nullptr);

    void setSettings(AppSettings *settings);
    // Trimmed; empty selects the automatic choice.
    void setSelectedId(const QString &id);
    QString selectedId() const { return m_selectedId; }
    void refresh();

signals:
    void pickerRequested();

private:
    AppSettings *m_settings = nullptr;
    QString m_selectedId;
};
