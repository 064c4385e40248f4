// The mode and model choice of the next turn, effort and the cloud catalogue.

#include "ui/chat/ChatPage.h"

#include "account/ApiClient.h"
#include "account/SessionManager.h"
#include "model/ModelCatalog.h"
#include "model/ModelSelection.h"
#include "sessions/AgentSessionService.h"
#include "settings/AppSettings.h"
#include "ui/chat/ComposerLayout.h"
#include "ui/chat/ModelPickerPopup.h"
#include "ui/chat/ModelPickerTrigger.h"

#include <QComboBox>
#include <QLabel>
#include <QPointer>
#include <QSignalBlocker>
#include <QToolButton>

#include <algorithm>

// Settles which mode and model the next turn uses and keeps the composer's selectors in step with
// that choice. A pick in the popup and a cycling step both end in applySelectedModel(), which
// passes the id to the trigger, the selectors, the settings and the conversation's session. Other
// methods ask selectedModelId() for the current model, then read its effort and fast mode from the
// settings under that id. The catalogue is fetched only once the session reports fresh access.
// Without a mode selector, or with no data in it, the mode is "agent".
QString ChatPage::currentModeId() const
{
    const QString id = modeCombo ? modeCombo->currentData().toString() : QString();
    return id.isEmpty() ? QStringLiteral("agent") : id;
}

// The trigger's choice wins over the stored setting, and the automatic id is used when both are
// blank. A stored value of only spaces counts as blank because it is trimmed first.
QString ChatPage::selectedModelId() const
{
    if (modelTrigger && !modelTrigger->selectedId().isEmpty())
        return modelTrigger->selectedId();
    if (services.settings) {
        const QString configured = services.settings->aiModel().trimmed();
        if (!configured.isEmpty())
            return configured;
    }
    return ModelSelection::autoId();
}

void ChatPage::applySelectedModel(const QString &modelId)
{
    QString id = modelId.trimmed();
    if (id.isEmpty())
        id = ModelSelection::autoId();
    // The trigger takes the id before the selectors are refilled, because
    // refreshComposerModelControls() asks selectedModelId(), which looks at the trigger first. In
    // the other order the selectors would show the previous model's effort.
    if (modelTrigger) {
        modelTrigger->setSelectedId(id);
        modelTrigger->refresh();
    }
    refreshComposerModelControls();
    if (services.settings)
        services.settings->setAiModel(id);
    if (services.agentSessions)
        services.agentSessions->setModel(conversationId, id);
}

// Without settings or a catalogue the lists are simply empty and cycleModel() still decides the
// result. That result goes through applySelectedModel(), so cycling stores and announces a model
// just as a pick does.
void ChatPage::cycleSelectedModel(int step)
{
    const QStringList ids = services.settings ? services.settings->listPref(QStringLiteral("enabled_models"))
                                : QStringList();
    const QList<CatalogModel> models = services.modelCatalog
                                           ? services.modelCatalog->enabledModels(ids)
                                           : QList<CatalogModel>();
    applySelectedModel(ModelSelection::cycleModel(selectedModelId(), models, step));
}

void ChatPage::cycleSelectedEffort(int step)
{
    const QString id = selectedModelId();
    // The automatic choice has an optimization goal in place of an effort level, so there is
    // nothing to step.
    if (ModelSelection::isAutoId(id))
        return;
    AppSettings *settings = services.settings;
    if (!settings)
        return;
    settings->setModelEffort(id, ModelSelection::cycleEffort(settings->modelEffort(id), step));
    refreshModelTrigger();
}

void ChatPage::openModelPicker()
{
    // The popup is built at the first opening and then kept. The connections belong inside this
    // branch: made at every opening, they would run each slot several times per signal.
    if (!modelPicker) {
        modelPicker = new ModelPickerPopup(services.modelCatalog, this);
        connect(modelPicker, &ModelPickerPopup::modelChosen, this, &ChatPage::applySelectedModel);
        connect(modelPicker, &ModelPickerPopup::parametersChanged, this,
                &ChatPage::refreshModelTrigger);
        connect(modelPicker, &ModelPickerPopup::addModelsRequested, this,
                &ChatPage::modelsSettingsRequested);
        connect(modelPicker, &ModelPickerPopup::modelVisibilityChanged, this,
                &ChatPage::refreshModelTrigger);
    }
    modelPicker->popupAt(modelTrigger, services.settings, selectedModelId());
}

// The settings are handed over before refresh(), and the selectors follow, so a changed parameter
// shows in both places.
void ChatPage::refreshModelTrigger()
{
    if (!modelTrigger)
        return;
    if (services.settings)
        modelTrigger->setSettings(services.settings);
    modelTrigger->refresh();
    refreshComposerModelControls();
}

// Refills one selector with two meanings: optimization goals for the automatic model, effort
// levels for a specific one. All three widgets must exist before anything is touched.
void ChatPage::refreshComposerModelControls()
{
    if (!effortLabel || !effortCombo || !fastButton)
        return;
    const QString id = selectedModelId();
    const bool autoModel = ModelSelection::isAutoId(id);
    const int c = composerColumnWidth();

    // Filling the selector is not a choice of the user: nothing may be stored.
    const QSignalBlocker blockCombo(effortCombo);
    effortCombo->clear();
    effortLabel->setText(ComposerLayout::effortLabelText(c, autoModel));
    if (autoModel) {
        effortCombo->setToolTip(tr("Choose how automatic model selection is optimized"));
        for (const QString &goal : ModelSelection::optimizeForIds())
            effortCombo->addItem(ModelSelection::optimizeForLabel(goal), goal);
        const QString stored = services.settings ? services.settings->autoOptimizeFor() : QStringLiteral("balanced");
        // findData() gives -1 for a stored value that is not in the list; max() turns that into 0,
        // so the first entry is shown instead of an empty selector.
        effortCombo->setCurrentIndex(std::max(0, effortCombo->findData(stored)));
        const QSignalBlocker blockFast(fastButton);
        fastButton->setChecked(false);
        fastButton->setToolTip(tr("Choose a specific model to control Fast mode"));
    } else {
        effortCombo->setToolTip(tr("Reasoning effort for the selected model"));
        for (const QString &effort : ModelSelection::effortIds()) {
            const QString text = effort == QLatin1String("xhigh") ? ComposerLayout::xhighText(c)
                                                                  : ModelSelection::effortLabel(effort);
            effortCombo->addItem(text, effort);
        }
        const QString stored = services.settings ? services.settings->modelEffort(id) : QStringLiteral("high");
        effortCombo->setCurrentIndex(std::max(0, effortCombo->findData(stored)));
        // setChecked() would otherwise emit toggled and look like a click by the user.
        const QSignalBlocker blockFast(fastButton);
        fastButton->setChecked(services.settings ? services.settings->modelFast(id) : true);
        fastButton->setToolTip(tr("Use fast mode for the selected model"));
    }
    // Both controls are locked during a turn; fast mode also stays locked for the automatic model.
    effortCombo->setEnabled(!busy);
    fastButton->setEnabled(!busy && !autoModel);
}

void ChatPage::refreshCloudCatalog()
{
    if (!services.sessionManager || !services.settings || !services.apiClient)
        return;
    if (!services.sessionManager->isLoggedIn()) {
        if (services.modelCatalog)
            services.modelCatalog->setLastError(tr("Sign in to load models."));
        refreshModelTrigger();
        refreshChrome();
        return;
    }
    // A token that expired while the page was closed is refreshed first; otherwise the
    // server's refusal would stand as the picker's error until the next turn.
    const QPointer<ChatPage> self(this);
    services.sessionManager->ensureFreshAccess(
        [self, settings = services.settings, api = services.apiClient](bool fresh) {
            if (!self)
                return;
            // Read inside the callback, since the refresh may have replaced the token that was
            // stored when the request began.
            const QString token = settings->accessToken();
            if (!fresh || token.isEmpty()) {
                if (ModelCatalog *catalog = self->services.modelCatalog)
                    catalog->setLastError(tr("Sign in to load models."));
                self->refreshModelTrigger();
                self->refreshChrome();
                return;
            }
            api->fetchModels(token);
        },
        false);
}
