// The mode and model choice of the next turn, effort and the cloud catalogue.

#include "ui/chat/ChatPage.h"

#include "app/VorlixApp.h"
#include "model/ModelSelection.h"
#include "settings/AppSettings.h"
#include "ui/chat/ModelPickerTrigger.h"

#include <QComboBox>

QString ChatPage::currentModeId() const
{
    const QString id = modeCombo ? modeCombo->currentData().toString() : QString();
    return id.isEmpty() ? QStringLiteral("agent") : id;
}

QString ChatPage::selectedModelId() const
{
    if (modelTrigger && !modelTrigger->selectedId().isEmpty())
        return modelTrigger->selectedId();
    if (VorlixApp *app = VorlixApp::instance()) {
        const QString configured = app->settings()->aiModel().trimmed();
        if (!configured.isEmpty())
            return configured;
    }
    return ModelSelection::autoId();
}

// Not built yet.
void ChatPage::applySelectedModel(const QString &)
{
}

void ChatPage::cycleSelectedModel(int)
{
}

void ChatPage::cycleSelectedEffort(int)
{
}

void ChatPage::openModelPicker()
{
}

void ChatPage::refreshModelTrigger()
{
}

void ChatPage::refreshComposerModelControls()
{
}

void ChatPage::refreshCloudCatalog()
{
}
