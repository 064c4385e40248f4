#pragma once

#include "model/CatalogModel.h"

#include <QFrame>
#include <QList>
#include <QRect>
#include <QString>

class AppSettings;
class ModelCatalog;
class QButtonGroup;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

// The searchable model list opened under the model trigger: "Auto", then the cloud
// catalogue, the models not enabled behind "Show all models", and an edit pane for a
// model's effort and fast mode or the automatic choice's goal.
class ModelPickerPopup : public QFrame
{
    Q_OBJECT
public:
    struct RowWidgets
    {
        QString id;
        QWidget *row = nullptr;
        QPushButton *editButton = nullptr;
        QLabel *check = nullptr;
        QLabel *name = nullptr;
        bool enabled = true;
    };

    // `catalog` lists the cloud models; without one only "Auto" is offered.
    explicit ModelPickerPopup(ModelCatalog *catalog, QWidget *parent = nullptr);

    void popupAt(QWidget *anchorWidget, AppSettings *settings, const QString &currentId);

    void selectModel(const QString &id, bool closeAfter);
    void enableModel(const QString &id);
    void openEditFor(const QString &id);
    void rebuildList();
    void filterRows();
    void updateShowAllButton();
    void rebuildEditPanel();
    void applyEditFromUi();
    void repositionToAnchor();

    QString displayFor(const QString &id) const;
    QList<CatalogModel> visibleCatalog() const;
    bool modelIsEnabled(const QString &id) const;

    QString currentId() const { return m_currentId; }
    QString editId() const { return m_editId; }
    const QList<RowWidgets> &rows() const { return m_rows; }

signals:
    void modelChosen(const QString &id);
    void addModelsRequested();
    void parametersChanged();
    void modelVisibilityChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void addRow(const QString &id, const QString &label, bool enabled);
    void moveMark(int step);
    QStringList enabledIds() const;
    static void repolish(QWidget *widget);

    QList<CatalogModel> catalogModels() const;

    ModelCatalog *m_catalog = nullptr;
    QRect m_anchor;
    AppSettings *m_settings = nullptr;
    QString m_currentId;
    QString m_editId;
    QList<RowWidgets> m_rows;
    bool m_syncingEditPane = false;
    bool m_showAll = false;
    // The mark moved by the arrow keys and not chosen yet.
    bool m_markMoved = false;

    QLineEdit *m_search = nullptr;
    QScrollArea *m_scroll = nullptr;
    QWidget *m_listHost = nullptr;
    QVBoxLayout *m_listLayout = nullptr;
    QWidget *m_editPane = nullptr;
    QLabel *m_editTitle = nullptr;
    QCheckBox *m_fast = nullptr;
    QWidget *m_effortBox = nullptr;
    QButtonGroup *m_effortGroup = nullptr;
    QWidget *m_optimizeBox = nullptr;
    QButtonGroup *m_optimizeGroup = nullptr;
    QPushButton *m_addModels = nullptr;
    QPushButton *m_showAllButton = nullptr;
};
