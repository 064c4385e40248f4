// The model the next turn takes: the trigger and its picker, effort and fast mode, the
// shortcuts that cycle them and the cloud catalogue they list.

#include "ui/chat/ChatComposer.h"

#include "account/AccountResults.h"
#include "account/ApiClient.h"
#include "account/SessionManager.h"
#include "model/ModelCatalog.h"
#include "model/ModelSelection.h"
#include "sessions/AgentSessionService.h"
#include "sessions/ConversationRecord.h"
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

// Falls back in steps: the trigger's own selection, then the configured model, then the automatic
// id. With an empty trigger and a setting of "  m1 " the result is "m1"; a setting of blanks
// counts as unset.
QString ChatComposer::selectedModelId() const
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

// The common path for a choice in the picker, the cycling shortcut and the first selection in
// onModelsFinished. It writes the id both to the settings, as the default, and to this
// conversation's session.
void ChatComposer::applySelectedModel(const QString &modelId)
{
    QString id = modelId.trimmed();
    // A blank id stands for automatic selection, so the trigger, the settings and the session get
    // the automatic id instead of an empty string.
    if (id.isEmpty())
        id = ModelSelection::autoId();
    if (modelTrigger) {
        modelTrigger->setSelectedId(id);
        modelTrigger->refresh();
    }
    // This reads selectedModelId(), so the trigger has to hold the new id first; otherwise the
    // controls would be filled for the previous model.
    refreshModelControls();
    if (services.settings)
        services.settings->setAiModel(id);
    if (services.agentSessions)
        services.agentSessions->setModel(conversationId, id);
}

// The candidates are the models the catalogue returns for the "enabled_models" preference. Without
// a catalogue the list is empty, and cycleModel decides what the current id becomes.
void ChatComposer::cycleSelectedModel(int step)
{
    const QStringList ids = services.settings ? services.settings->listPref(QStringLiteral("enabled_models"))
                                : QStringList();
    const QList<CatalogModel> models = services.modelCatalog
                                           ? services.modelCatalog->enabledModels(ids)
                                           : QList<CatalogModel>();
    applySelectedModel(ModelSelection::cycleModel(selectedModelId(), models, step));
}

void ChatComposer::cycleSelectedEffort(int step)
{
    const QString id = selectedModelId();
    // Effort is stored under a specific model's id. With automatic selection the same combo box
    // lists optimization goals, so there is no effort to step through.
    if (ModelSelection::isAutoId(id))
        return;
    AppSettings *settings = services.settings;
    if (!settings)
        return;
    settings->setModelEffort(id, ModelSelection::cycleEffort(settings->modelEffort(id), step));
    // Changing the setting does not redraw anything here, so the trigger and the effort box are
    // refreshed by hand.
    refreshModelTrigger();
}

// The popup is created on first use and kept as a child of the composer. Its signals are connected
// in that same branch, so opening it again does not stack up connections.
void ChatComposer::openModelPicker()
{
    if (!modelPicker) {
        modelPicker = new ModelPickerPopup(services.modelCatalog, this);
        connect(modelPicker, &ModelPickerPopup::modelChosen, this, &ChatComposer::applySelectedModel);
        // Changed parameters or visibility need a redraw but leave the selected id alone; a chosen
        // model goes through applySelectedModel, which stores it.
        connect(modelPicker, &ModelPickerPopup::parametersChanged, this,
                &ChatComposer::refreshModelTrigger);
        connect(modelPicker, &ModelPickerPopup::addModelsRequested, this,
                &ChatComposer::modelsSettingsRequested);
        connect(modelPicker, &ModelPickerPopup::modelVisibilityChanged, this,
                &ChatComposer::refreshModelTrigger);
    }
    modelPicker->popupAt(modelTrigger, services.settings, selectedModelId());
}

void ChatComposer::refreshModelTrigger()
{
    if (!modelTrigger)
        return;
    if (services.settings)
        modelTrigger->setSettings(services.settings);
    modelTrigger->refresh();
    refreshModelControls();
}

// One combo box serves two purposes: optimization goals for automatic selection, effort levels for
// a specific model. It is emptied and refilled on each call, with the id as item data and the
// label as text, so lookups do not depend on translation or width.
void ChatComposer::refreshModelControls()
{
    if (!effortLabel || !effortCombo || !fastButton)
        return;
    const QString id = selectedModelId();
    const bool autoModel = ModelSelection::isAutoId(id);
    // The column width picks the wording of the label and of the "xhigh" entry, so these texts are
    // right only for the width at the time of the call.
    const int c = page.columnWidth();

    // Filling the selector is not a choice of the user: nothing may be stored.
    const QSignalBlocker blockCombo(effortCombo);
    effortCombo->clear();
    effortLabel->setText(ComposerLayout::effortLabelText(c, autoModel));
    if (autoModel) {
        effortCombo->setToolTip(tr("Choose how automatic model selection is optimized"));
        for (const QString &goal : ModelSelection::optimizeForIds())
            effortCombo->addItem(ModelSelection::optimizeForLabel(goal), goal);
        const QString stored = services.settings ? services.settings->autoOptimizeFor() : QStringLiteral("balanced");
        // findData gives -1 for a value that is not listed; max turns that into 0, so the first
        // entry is shown instead of an empty box.
        effortCombo->setCurrentIndex(std::max(0, effortCombo->findData(stored)));
        // Unchecking the button here must not look like a click, or a refresh could be taken for
        // the user turning fast mode off.
        const QSignalBlocker blockFast(fastButton);
        fastButton->setChecked(false);
        fastButton->setToolTip(tr("Choose a specific model to control Fast mode"));
    } else {
        effortCombo->setToolTip(tr("Reasoning effort for the selected model"));
        for (const QString &effort : ModelSelection::effortIds()) {
            // The text of "xhigh" varies with the width, while its item data stays "xhigh", so the
            // stored value is still found.
            const QString text = effort == QLatin1String("xhigh") ? ComposerLayout::xhighText(c)
                                                                  : ModelSelection::effortLabel(effort);
            effortCombo->addItem(text, effort);
        }
        const QString stored = services.settings ? services.settings->modelEffort(id) : QStringLiteral("high");
        effortCombo->setCurrentIndex(std::max(0, effortCombo->findData(stored)));
        const QSignalBlocker blockFast(fastButton);
        fastButton->setChecked(services.settings ? services.settings->modelFast(id) : true);
        fastButton->setToolTip(tr("Use fast mode for the selected model"));
    }
    const bool running = page.turnRunning();
    effortCombo->setEnabled(!running);
    // Both controls are locked during a turn. With automatic selection the combo box stays usable,
    // since it picks the goal, but fast mode belongs to a specific model and stays locked.
    fastButton->setEnabled(!running && !autoModel);
}

// Ends either in a request for the model list or in an error set on the catalogue. In the error
// cases chromeChanged follows the trigger's refresh, so listeners see the updated state.
void ChatComposer::refreshCloudCatalog()
{
    if (!services.sessionManager || !services.settings || !services.apiClient)
        return;
    if (!services.sessionManager->isLoggedIn()) {
        if (services.modelCatalog)
            services.modelCatalog->setLastError(tr("Sign in to load models."));
        refreshModelTrigger();
        emit chromeChanged();
        return;
    }
    // A token that expired while the page was closed is refreshed first; otherwise the
    // server's refusal would stand as the picker's error until the next turn.
    const QPointer<ChatComposer> self(this);
    // The callback may run after the composer is gone, so it checks the guarded pointer before
    // touching a member. The settings and the client are captured as separate pointers.
    services.sessionManager->ensureFreshAccess(
        [self, settings = services.settings, api = services.apiClient](bool fresh) {
            if (!self)
                return;
            // The token is read inside the callback because the refresh may have replaced it.
            const QString token = settings->accessToken();
            // A successful refresh that leaves an empty token is handled like being signed out, so
            // no request goes out without a token.
            if (!fresh || token.isEmpty()) {
                if (ModelCatalog *catalog = self->services.modelCatalog)
                    catalog->setLastError(tr("Sign in to load models."));
                self->refreshModelTrigger();
                emit self->chromeChanged();
                return;
            }
            api->fetchModels(token);
        },
        false);
}

// Updates the catalogue first, then settles the selection if the trigger has none yet. A failed
// result sets the error without calling setModels, and the selection step still runs.
void ChatComposer::onModelsFinished(const ModelsResult &result)
{
    if (ModelCatalog *catalog = services.modelCatalog) {
        if (result.ok) {
            QList<CatalogModel> models;
            models.reserve(result.models.size());
            for (const ModelInfo &info : result.models)
                models.append({info.id, info.displayName, info.description, info.byokProvider});
            catalog->setModels(models);
        } else {
            catalog->setLastError(result.error);
        }
    }

    if (!modelTrigger)
        return;
    // A selection already made is kept, even when the new list does not contain it; the trigger is
    // just redrawn against the new catalogue.
    if (!modelTrigger->selectedId().isEmpty()) {
        modelTrigger->refresh();
        return;
    }
    // The model recorded for this conversation wins over the general setting, and automatic
    // selection comes last. A record with "m2" and a setting of "m1" gives "m2", which
    // applySelectedModel then also stores as the setting.
    QString chosen;
    if (services.agentSessions) {
        if (const ConversationRecord *record = services.agentSessions->session(conversationId))
            chosen = record->model;
    }
    if (chosen.isEmpty() && services.settings)
        chosen = services.settings->aiModel();
    if (chosen.isEmpty())
        chosen = ModelSelection::autoId();
    applySelectedModel(chosen);
}
