// The mode and model choice of the next turn, effort and the cloud catalogue.

#include "ui/chat/ChatPage.h"

#include "account/ApiClient.h"
#include "account/SessionManager.h"
#include "app/VorlixApp.h"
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

void ChatPage::applySelectedModel(const QString &modelId)
{
    QString id = modelId.trimmed();
    if (id.isEmpty())
        id = ModelSelection::autoId();
    if (modelTrigger) {
        modelTrigger->setSelectedId(id);
        modelTrigger->refresh();
    }
    refreshComposerModelControls();
    if (VorlixApp *app = VorlixApp::instance()) {
        app->settings()->setAiModel(id);
        app->agentSessions()->setModel(conversationId, id);
    }
}

void ChatPage::cycleSelectedModel(int step)
{
    VorlixApp *app = VorlixApp::instance();
    const QStringList ids = app ? app->settings()->listPref(QStringLiteral("enabled_models"))
                                : QStringList();
    const QList<CatalogModel> models = ModelCatalog::instance()->enabledModels(ids);
    applySelectedModel(ModelSelection::cycleModel(selectedModelId(), models, step));
}

void ChatPage::cycleSelectedEffort(int step)
{
    VorlixApp *app = VorlixApp::instance();
    if (!app)
        return;
    const QString id = selectedModelId();
    if (ModelSelection::isAutoId(id))
        return;
    AppSettings *settings = app->settings();
    settings->setModelEffort(id, ModelSelection::cycleEffort(settings->modelEffort(id), step));
    refreshModelTrigger();
}

void ChatPage::openModelPicker()
{
    if (!modelPicker) {
        modelPicker = new ModelPickerPopup(this);
        connect(modelPicker, &ModelPickerPopup::modelChosen, this, &ChatPage::applySelectedModel);
        connect(modelPicker, &ModelPickerPopup::parametersChanged, this,
                &ChatPage::refreshModelTrigger);
        connect(modelPicker, &ModelPickerPopup::addModelsRequested, this,
                &ChatPage::modelsSettingsRequested);
        connect(modelPicker, &ModelPickerPopup::modelVisibilityChanged, this,
                &ChatPage::refreshModelTrigger);
    }
    VorlixApp *app = VorlixApp::instance();
    modelPicker->popupAt(modelTrigger, app ? app->settings() : nullptr, selectedModelId());
}

void ChatPage::refreshModelTrigger()
{
    if (!modelTrigger)
        return;
    if (VorlixApp *app = VorlixApp::instance())
        modelTrigger->setSettings(app->settings());
    modelTrigger->refresh();
    refreshComposerModelControls();
}

void ChatPage::refreshComposerModelControls()
{
    if (!effortLabel || !effortCombo || !fastButton)
        return;
    VorlixApp *app = VorlixApp::instance();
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
        const QString stored = app ? app->settings()->autoOptimizeFor() : QStringLiteral("balanced");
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
        const QString stored = app ? app->settings()->modelEffort(id) : QStringLiteral("high");
        effortCombo->setCurrentIndex(std::max(0, effortCombo->findData(stored)));
        const QSignalBlocker blockFast(fastButton);
        fastButton->setChecked(app ? app->settings()->modelFast(id) : true);
        fastButton->setToolTip(tr("Use fast mode for the selected model"));
    }
    effortCombo->setEnabled(!busy);
    fastButton->setEnabled(!busy && !autoModel);
}

void ChatPage::refreshCloudCatalog()
{
    VorlixApp *app = VorlixApp::instance();
    if (!app)
        return;
    if (!app->sessionManager()->isLoggedIn()) {
        ModelCatalog::instance()->setLastError(tr("Sign in to load models."));
        refreshModelTrigger();
        refreshChrome();
        return;
    }
    // A token that expired while the page was closed is refreshed first; otherwise the
    // server's refusal would stand as the picker's error until the next turn.
    const QPointer<ChatPage> self(this);
    app->sessionManager()->ensureFreshAccess(
        [self](bool fresh) {
            VorlixApp *app = VorlixApp::instance();
            if (!self || !app)
                return;
            const QString token = app->settings()->accessToken();
            if (!fresh || token.isEmpty()) {
                ModelCatalog::instance()->setLastError(tr("Sign in to load models."));
                self->refreshModelTrigger();
                self->refreshChrome();
                return;
            }
            app->apiClient()->fetchModels(token);
        },
        false);
}
