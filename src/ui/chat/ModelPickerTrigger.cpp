/*
 * Keeps the button's label in step with the chosen model: each setter stores its value and calls
 * refresh(), which rebuilds the text from the settings, the id and the catalogue's current models.
 * Nothing here listens to the settings or the catalogue, so a later change in either shows only
 * after another refresh().
 */
#include "ui/chat/ModelPickerTrigger.h"

#include "model/ModelCatalog.h"
#include "model/ModelSelection.h"

ModelPickerTrigger::ModelPickerTrigger(ModelCatalog *catalog, QWidget *parent)
    : QPushButton(parent)
    , m_catalog(catalog)
    , m_selectedId(ModelSelection::autoId())
{
    setObjectName(QStringLiteral("chatModelTrigger"));
    setFlat(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    connect(this, &QPushButton::clicked, this, &ModelPickerTrigger::pickerRequested);
    // Runs before setSettings(), so triggerLabel() gets null settings on this first call.
    refresh();
}

void ModelPickerTrigger::setSettings(AppSettings *settings)
{
    m_settings = settings;
    refresh();
}

void ModelPickerTrigger::setSelectedId(const QString &id)
{
    const QString trimmed = id.trimmed();
    m_selectedId = trimmed.isEmpty() ? ModelSelection::autoId() : trimmed;
    refresh();
}

void ModelPickerTrigger::refresh()
{
    setText(ModelSelection::triggerLabel(m_settings, m_selectedId,
                                         m_catalog ? m_catalog->models() : QList<CatalogModel>()));
    setToolTip(tr("Change model (Ctrl+/) · Cycle effort (Ctrl+Shift+/)"));
}
