// The settings page's model controls: the "Mode" chip, both "Default model" buttons with
// their shared picker, the catalog status line and fetch, the own provider keys, and the
// "Available models" list that chooses which models the chat picker offers.

#include "ui/settings/SettingsPage.h"

#include "account/AccountResults.h"
#include "account/ApiClient.h"
#include "account/SessionManager.h"
#include "model/ModelCatalog.h"
#include "model/ModelSelection.h"
#include "settings/AppSettings.h"
#include "ui/workbench/WrappingCheckBox.h"
#include "ui/chat/ModelPickerPopup.h"
#include "ui/chat/ModelPickerTrigger.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QSignalBlocker>
#include <QStyle>
#include <QVBoxLayout>

namespace {

constexpr int kTriggerMaxWidth = 280;
// Preference key of the list that says which models the chat picker offers. Toggling a row and
// "Enable all" write it; the rows and the hidden count are worked out from it.
const QString kEnabledModels = QStringLiteral("enabled_models");
// Shared object name of the rows. setCatalogModelEnabled() finds the rows by it, so creation and
// lookup have to use the same string.
const QString kRowName = QStringLiteral("settingsModelRow");

// Works only for a card whose layout is a QVBoxLayout. For another layout the cast gives null, and
// the callers use the result without testing it.
QVBoxLayout *cardLayout(QWidget *card)
{
    return qobject_cast<QVBoxLayout *>(card->layout());
}

// The parent owns the label, but the caller still has to put it into a layout. The text stays
// empty until a later step sets it.
QLabel *wrappedLabel(QWidget *parent, const char *objectName)
{
    auto *label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(objectName));
    label->setWordWrap(true);
    return label;
}

// The button starts without text. retranslateModelCards() names the refresh buttons,
// updateEnabledModelsActions() the other two.
QPushButton *ghostButton(QWidget *parent)
{
    auto *button = new QPushButton(parent);
    button->setObjectName(QStringLiteral("ghostButton"));
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

// Ids of the catalog models that the enabled list leaves out, in catalog order. Only catalog
// entries are tested, so an id that is stored but no longer offered does not count as hidden.
QStringList catalogIdsNotEnabled(const QList<CatalogModel> &models, const QStringList &enabled)
{
    QStringList hidden;
    for (const CatalogModel &model : models) {
        if (!ModelSelection::isModelEnabled(enabled, model.id))
            hidden << model.id;
    }
    return hidden;
}

} // namespace

// A reply runs through renderAiModels(), which uses m_modelStatus without a null test.
// buildOwnKeyRows() creates that label, so it has to have run before the first reply arrives.
void SettingsPage::buildModelsSection(QWidget *page, QVBoxLayout *body)
{
    buildDefaultModelCard(page, body);
    buildAvailableModelsCard(page, body);
    addPanel(QStringLiteral("models"), page, body);

    // Once, here: both sections' controls exist by now, and every reply of the shared
    // client reaches the page, also those another page asked for.
    if (m_services.modelCatalog)
        connect(m_services.modelCatalog, &ModelCatalog::changed, this, [this] {
            refreshModelTriggers();
            rebuildEnabledModelsList();
        });
    if (m_services.apiClient)
        connect(m_services.apiClient, &ApiClient::modelsFinished, this, &SettingsPage::renderAiModels);
}

// Adds the mode row and the first of the two default model buttons to a card made by the caller.
// The two field labels get their text in retranslateModelCards().
void SettingsPage::buildAgentModelRows(QWidget *card)
{
    auto *modeRow = new QHBoxLayout;
    modeRow->setContentsMargins(0, 0, 0, 0);
    modeRow->setSpacing(8);
    m_modeLabel = new QLabel(card);
    m_modeLabel->setObjectName(QStringLiteral("settingsFieldLabel"));
    m_modeChip = new QLabel(tr("cloud"), card);
    m_modeChip->setObjectName(QStringLiteral("settingsChip"));
    m_modeChip->setAttribute(Qt::WA_StyledBackground, true);
    m_modeChip->setAlignment(Qt::AlignCenter);
    m_modeChip->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    modeRow->addWidget(m_modeLabel);
    modeRow->addWidget(m_modeChip);
    modeRow->addStretch(1);
    cardLayout(card)->addLayout(modeRow);

    m_agentModelLabel = new QLabel(card);
    m_agentModelTrigger = new ModelPickerTrigger(m_services.modelCatalog, card);
    m_agentModelTrigger->setMaximumWidth(kTriggerMaxWidth);
    addField(card, m_agentModelLabel, m_agentModelTrigger);
    // The trigger only asks for a picker. The popup belongs to the page and is shared, so the
    // trigger is passed along as the place to open it.
    connect(m_agentModelTrigger, &ModelPickerTrigger::pickerRequested, this,
            [this] { openDefaultModelPicker(m_agentModelTrigger); });
}

// The order of the calls is the order on the card: status, note, title, then each provider's
// switch above its own fields, and the refresh button last. Switches and fields start out empty;
// loadOwnKeys() fills them.
void SettingsPage::buildOwnKeyRows(QWidget *card)
{
    QVBoxLayout *layout = cardLayout(card);
    m_modelStatus = wrappedLabel(card, "settingsPlanMeta");
    // Carries the server's error texts.
    m_modelStatus->setTextFormat(Qt::PlainText);
    layout->addWidget(m_modelStatus);
    m_ownKeyNote = wrappedLabel(card, "mutedLabel");
    layout->addWidget(m_ownKeyNote);
    m_ownKeyTitle = new QLabel(card);
    m_ownKeyTitle->setObjectName(QStringLiteral("settingsCardTitle"));
    layout->addWidget(m_ownKeyTitle);

    // Creates a field and its label directly in the page's members, because addField() on the next
    // line and the later handlers need both pointers. With password set, the typed key is masked;
    // the base URL stays readable.
    auto keyField = [card](QLineEdit **edit, QLabel **label, bool password) {
        *label = new QLabel(card);
        *edit = new QLineEdit(card);
        if (password)
            (*edit)->setEchoMode(QLineEdit::Password);
    };
    m_openAiSwitch = new WrappingCheckBox(card);
    layout->addWidget(m_openAiSwitch);
    keyField(&m_openAiKeyEdit, &m_openAiKeyLabel, true);
    // Set here and not in retranslateModelCards(), since this sample is the same in every
    // language.
    m_openAiKeyEdit->setPlaceholderText(QStringLiteral("sk-…"));
    addField(card, m_openAiKeyLabel, m_openAiKeyEdit);
    keyField(&m_openAiBaseUrlEdit, &m_openAiBaseUrlLabel, false);
    addField(card, m_openAiBaseUrlLabel, m_openAiBaseUrlEdit);
    m_anthropicSwitch = new WrappingCheckBox(card);
    layout->addWidget(m_anthropicSwitch);
    keyField(&m_anthropicKeyEdit, &m_anthropicKeyLabel, true);
    addField(card, m_anthropicKeyLabel, m_anthropicKeyEdit);
    m_googleSwitch = new WrappingCheckBox(card);
    layout->addWidget(m_googleSwitch);
    keyField(&m_googleKeyEdit, &m_googleKeyLabel, true);
    addField(card, m_googleKeyLabel, m_googleKeyEdit);

    m_agentRefreshModelsButton = ghostButton(card);
    m_agentRefreshModelsButton->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    layout->addWidget(m_agentRefreshModelsButton, 0, Qt::AlignLeft);

    // One handler serves the three switches. It tells them apart by the pointer captured here, so
    // a new provider needs an entry in this list and a branch in onOwnKeySwitchToggled().
    for (QCheckBox *providerSwitch : {m_openAiSwitch, m_anthropicSwitch, m_googleSwitch})
        connect(providerSwitch, &QAbstractButton::toggled, this,
                [this, providerSwitch](bool on) { onOwnKeySwitchToggled(providerSwitch, on); });
    // editingFinished comes on Return or when the field loses focus, so the settings are not
    // written at each keystroke. The captured pointer selects the setter.
    for (QLineEdit *field : {m_openAiKeyEdit, m_openAiBaseUrlEdit, m_anthropicKeyEdit, m_googleKeyEdit})
        connect(field, &QLineEdit::editingFinished, this, [this, field] { onOwnKeyEditingFinished(field); });
    connect(m_agentRefreshModelsButton, &QAbstractButton::clicked, this, &SettingsPage::refreshAiModels);
}

void SettingsPage::buildDefaultModelCard(QWidget *page, QVBoxLayout *body)
{
    QFrame *card = makeCard(page);
    m_modelsDefaultLabel = new QLabel(card);
    m_modelsModelTrigger = new ModelPickerTrigger(m_services.modelCatalog, card);
    m_modelsModelTrigger->setMaximumWidth(kTriggerMaxWidth);
    addField(card, m_modelsDefaultLabel, m_modelsModelTrigger);
    body->addWidget(card);
    connect(m_modelsModelTrigger, &ModelPickerTrigger::pickerRequested, this,
            [this] { openDefaultModelPicker(m_modelsModelTrigger); });
}

// The rows get a container and a layout of their own. rebuildEnabledModelsList() can then empty
// that layout completely without touching the search field, the hint or the buttons beside it.
void SettingsPage::buildAvailableModelsCard(QWidget *page, QVBoxLayout *body)
{
    QFrame *card = makeCard(page);
    QVBoxLayout *layout = cardLayout(card);
    m_availableModelsTitle = new QLabel(card);
    m_availableModelsTitle->setObjectName(QStringLiteral("settingsCardTitle"));
    layout->addWidget(m_availableModelsTitle);
    m_availableModelsNote = wrappedLabel(card, "mutedLabel");
    layout->addWidget(m_availableModelsNote);
    m_modelSearch = new QLineEdit(card);
    m_modelSearch->setObjectName(QStringLiteral("settingsModelSearch"));
    m_modelSearch->setClearButtonEnabled(true);
    layout->addWidget(m_modelSearch);
    m_modelList = new QWidget(card);
    m_modelList->setObjectName(QStringLiteral("settingsModelList"));
    m_modelListLayout = new QVBoxLayout(m_modelList);
    m_modelListLayout->setContentsMargins(0, 4, 0, 4);
    m_modelListLayout->setSpacing(2);
    layout->addWidget(m_modelList);
    m_modelHint = wrappedLabel(card, "mutedLabel");
    // Shows the catalog's last error, which is the server's text.
    m_modelHint->setTextFormat(Qt::PlainText);
    layout->addWidget(m_modelHint);

    auto *buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 0, 0, 0);
    m_showAllModelsButton = ghostButton(card);
    m_showAllModelsButton->setFlat(true);
    // Both list buttons start hidden, because whether they make sense depends on the catalog and
    // the stored list. The first updateEnabledModelsActions() decides.
    m_showAllModelsButton->hide();
    m_enableAllModelsButton = ghostButton(card);
    m_enableAllModelsButton->setFlat(true);
    m_enableAllModelsButton->hide();
    m_modelsRefreshButton = ghostButton(card);
    m_modelsRefreshButton->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    buttons->addWidget(m_showAllModelsButton, 0, Qt::AlignLeft);
    buttons->addWidget(m_enableAllModelsButton, 0, Qt::AlignLeft);
    buttons->addWidget(m_modelsRefreshButton, 0, Qt::AlignLeft);
    buttons->addStretch(1);
    layout->addLayout(buttons);
    body->addWidget(card);

    // Each change of the search text rebuilds the rows; the slot reads the text from the field
    // itself.
    connect(m_modelSearch, &QLineEdit::textChanged, this, &SettingsPage::rebuildEnabledModelsList);
    // The flag is flipped before the rebuild, which reads it to choose the rows and the button's
    // next label.
    connect(m_showAllModelsButton, &QAbstractButton::clicked, this, [this] {
        m_showAllModels = !m_showAllModels;
        rebuildEnabledModelsList();
    });
    connect(m_enableAllModelsButton, &QAbstractButton::clicked, this, &SettingsPage::onEnableAllModels);
    connect(m_modelsRefreshButton, &QAbstractButton::clicked, this, &SettingsPage::refreshAiModels);
}

// Needs the rows of both cards to be built, as the labels and fields are used without null tests.
// It sets texts only and leaves the stored values and switch states alone.
void SettingsPage::retranslateModelCards()
{
    m_modeLabel->setText(tr("Mode"));
    m_agentModelLabel->setText(tr("Default model"));
    m_ownKeyNote->setText(tr("Bring your own key (optional): keys stay on this device and are sent with each Agent "
                             "request so vorlix-server can call your provider.")
                          + QLatin1Char(' ') + tr("Vorlix-pool models still use Vorlix accounts."));
    m_ownKeyTitle->setText(tr("Bring your own key"));
    m_openAiSwitch->setText(tr("Use my OpenAI / OpenAI-compatible key"));
    m_openAiKeyLabel->setText(tr("OpenAI API key"));
    m_openAiBaseUrlLabel->setText(tr("Override OpenAI base URL"));
    m_openAiBaseUrlEdit->setPlaceholderText(tr("https://… (optional)"));
    m_anthropicSwitch->setText(tr("Use my Anthropic key"));
    m_anthropicKeyLabel->setText(tr("Anthropic API key"));
    m_googleSwitch->setText(tr("Use my Google AI key"));
    m_googleKeyLabel->setText(tr("Google AI API key"));
    m_agentRefreshModelsButton->setText(tr("Refresh models"));

    m_modelsDefaultLabel->setText(tr("Default model"));
    m_availableModelsTitle->setText(tr("Available models"));
    m_availableModelsNote->setText(tr("Every model vorlix-server offers your account is listed here.") + QLatin1Char(' ')
                                   + tr("Uncheck to hide it from the composer picker. Check it again — or use Enable "
                                        "all — to restore it. Auto is always available."));
    m_modelSearch->setPlaceholderText(tr("Search models"));
    m_modelsRefreshButton->setText(tr("Refresh models"));
    // The list's own texts (hint, button labels) follow at its next rebuild.
    if (m_constructed)
        rebuildEnabledModelsList();
}

// Needs m_settings, and a caller that holds m_loading: setChecked() emits toggled when the state
// changes, and without the flag onOwnKeySwitchToggled() would write the value just read back to
// the settings.
void SettingsPage::loadOwnKeys()
{
    m_openAiSwitch->setChecked(m_settings->byokOpenAiEnabled());
    m_openAiKeyEdit->setText(m_settings->byokOpenAiApiKey());
    m_openAiBaseUrlEdit->setText(m_settings->byokOpenAiBaseUrl());
    m_anthropicSwitch->setChecked(m_settings->byokAnthropicEnabled());
    m_anthropicKeyEdit->setText(m_settings->byokAnthropicApiKey());
    m_googleSwitch->setChecked(m_settings->byokGoogleEnabled());
    m_googleKeyEdit->setText(m_settings->byokGoogleApiKey());
    // Called explicitly because the switches cannot be relied on for it: toggled is not emitted
    // when the state stays the same, and its handler returns early while m_loading is set.
    updateOwnKeyFieldsEnabled();
    m_modeChip->setText(tr("cloud"));
}

// Derives the state from the switches alone, so it can be called at any time. The OpenAI switch
// governs two fields, the key and the base URL; the other two switches govern one each.
void SettingsPage::updateOwnKeyFieldsEnabled()
{
    m_openAiKeyEdit->setEnabled(m_openAiSwitch->isChecked());
    m_openAiBaseUrlEdit->setEnabled(m_openAiSwitch->isChecked());
    m_anthropicKeyEdit->setEnabled(m_anthropicSwitch->isChecked());
    m_googleKeyEdit->setEnabled(m_googleSwitch->isChecked());
}

// Stores the user's change for one provider. While the page itself fills the controls, m_loading
// is set and nothing is written.
void SettingsPage::onOwnKeySwitchToggled(QCheckBox *providerSwitch, bool on)
{
    if (m_loading || !m_settings)
        return;
    if (providerSwitch == m_openAiSwitch)
        m_settings->setByokOpenAiEnabled(on);
    else if (providerSwitch == m_anthropicSwitch)
        m_settings->setByokAnthropicEnabled(on);
    else if (providerSwitch == m_googleSwitch)
        m_settings->setByokGoogleEnabled(on);
    // The stored key stays; only the provider's fields follow the switch.
    updateOwnKeyFieldsEnabled();
}

void SettingsPage::onOwnKeyEditingFinished(QLineEdit *field)
{
    if (m_loading || !m_settings)
        return;
    // Keys go only to the setters, which keep them in the secure store; they are never logged.
    const QString text = field->text();
    if (field == m_openAiKeyEdit) {
        m_settings->setByokOpenAiApiKey(text);
    } else if (field == m_anthropicKeyEdit) {
        m_settings->setByokAnthropicApiKey(text);
    } else if (field == m_googleKeyEdit) {
        m_settings->setByokGoogleApiKey(text);
    } else if (field == m_openAiBaseUrlEdit) {
        // A refused address writes nothing and announces nothing: show the stored one again.
        if (!m_settings->setByokOpenAiBaseUrl(text)) {
            // Marks the restored text as the page's own change. The flag returns to its earlier
            // value at the end of the block.
            const QScopedValueRollback<bool> loading(m_loading, true);
            m_openAiBaseUrlEdit->setText(m_settings->byokOpenAiBaseUrl());
        }
    }
}

// Brings both default model buttons in line with the settings. A missing settings object, an empty
// id or one of only blanks all show as the auto entry. A button that is not built yet is skipped.
void SettingsPage::refreshModelTriggers()
{
    const QString stored = m_settings ? m_settings->aiModel().trimmed() : QString();
    const QString id = stored.isEmpty() ? ModelSelection::autoId() : stored;
    for (ModelPickerTrigger *trigger : {m_agentModelTrigger, m_modelsModelTrigger}) {
        if (!trigger)
            continue;
        trigger->setSettings(m_settings);
        trigger->setSelectedId(id);
    }
}

// Without a catalog this gives an empty list, so callers treat "no catalog" and "no models" alike
// and need no test of their own.
QList<CatalogModel> SettingsPage::catalogModels() const
{
    return m_services.modelCatalog ? m_services.modelCatalog->models() : QList<CatalogModel>();
}

void SettingsPage::openDefaultModelPicker(QWidget *anchor)
{
    // The popup is created at the first request and then reused by both buttons. Its signals are
    // connected only in this block; connecting them at each opening would make the handlers run
    // several times per choice.
    if (!m_modelPicker) {
        m_modelPicker = new ModelPickerPopup(m_services.modelCatalog, this);
        connect(m_modelPicker, &ModelPickerPopup::modelChosen, this, &SettingsPage::onDefaultModelChosen);
        connect(m_modelPicker, &ModelPickerPopup::parametersChanged, this, &SettingsPage::refreshModelTriggers);
        connect(m_modelPicker, &ModelPickerPopup::addModelsRequested, this,
                [this] { showSection(QStringLiteral("models")); });
        // A visibility change made in the popup alters the same choice the rows show, so the list
        // is built anew along with the buttons.
        connect(m_modelPicker, &ModelPickerPopup::modelVisibilityChanged, this, [this] {
            rebuildEnabledModelsList();
            refreshModelTriggers();
        });
    }
    // Same fallback as in refreshModelTriggers(), so the entry marked in the popup is the one the
    // button shows.
    const QString stored = m_settings ? m_settings->aiModel().trimmed() : QString();
    m_modelPicker->popupAt(anchor, m_settings, stored.isEmpty() ? ModelSelection::autoId() : stored);
}

// Stores the choice and then updates both buttons, also the one the picker was not opened from. An
// empty id is saved as the auto id, so no blank model is written.
void SettingsPage::onDefaultModelChosen(const QString &id)
{
    if (m_loading || !m_settings)
        return;
    const QString trimmed = id.trimmed();
    m_settings->setAiModel(trimmed.isEmpty() ? ModelSelection::autoId() : trimmed);
    // The provider is written together with the model, so that a provider stored earlier does not
    // stay paired with the new choice.
    m_settings->setAiProvider(QStringLiteral("vorlix"));
    refreshModelTriggers();
}

// Builds the rows anew from the catalog, the stored list, the search text and m_showAllModels,
// then sets the hint and the buttons to match. Safe to call before the card exists: without the
// layout it does nothing.
void SettingsPage::rebuildEnabledModelsList()
{
    if (!m_modelListLayout)
        return;
    // Old rows go later: this may run from a row's own toggle.
    while (QLayoutItem *item = m_modelListLayout->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            // Deletion waits for the event loop, so the old row is hidden at once.
            // setCatalogModelEnabled() also relies on this hidden state to skip such rows.
            widget->hide();
            widget->deleteLater();
        }
        // takeAt() hands the layout item over to the caller. Deleting it does not delete the
        // widget, which goes separately.
        delete item;
    }

    const QList<CatalogModel> models = catalogModels();
    const int total = int(models.size());
    if (models.isEmpty()) {
        if (m_modelHint) {
            const QString error = m_services.modelCatalog ? m_services.modelCatalog->lastError()
                                                          : QString();
            const bool signedIn = m_services.sessionManager && m_services.sessionManager->isLoggedIn();
            // The most specific reason wins: an error from the catalog first, then an empty
            // account, and the sign-in prompt only when nobody is signed in.
            m_modelHint->setText(!error.isEmpty() ? error
                                 : signedIn       ? tr("No models are available for your account.")
                                                  : tr("Sign in to load the model list."));
            m_modelHint->show();
        }
        updateEnabledModelsActions(0);
        return;
    }

    const QStringList enabled = m_settings ? m_settings->listPref(kEnabledModels) : QStringList();
    const QString filter = m_modelSearch ? m_modelSearch->text().trimmed() : QString();
    // A search also brings up models that are turned off; otherwise one could not be found and
    // restored from the enabled-only view.
    const bool showRows = m_showAllModels || !filter.isEmpty();
    int hidden = 0;
    int shown = 0;
    {
        const QScopedValueRollback<bool> loading(m_loading, true);
        for (const CatalogModel &model : models) {
            const bool isEnabled = ModelSelection::isModelEnabled(enabled, model.id);
            // Counted before the search filter, so the number covers the whole catalog. With 10
            // models, 3 of them off, and a search that leaves 2 rows, the hint still says 3 of 10.
            if (!isEnabled)
                ++hidden;
            const QString name = ModelSelection::displayNameOf(model);
            // A match in the id, the display name or the description is enough, regardless of
            // case.
            const bool matches = filter.isEmpty() || model.id.contains(filter, Qt::CaseInsensitive)
                                 || name.contains(filter, Qt::CaseInsensitive)
                                 || model.description.contains(filter, Qt::CaseInsensitive);
            if (!matches || !(showRows || isEnabled))
                continue;

            auto *row = new QWidget(m_modelList);
            row->setObjectName(kRowName);
            row->setAttribute(Qt::WA_StyledBackground, true);
            // Ties the row to its model. setCatalogModelEnabled() reads this property to find the
            // row again and work out its state.
            row->setProperty("modelId", model.id);
            auto *rowLayout = new QHBoxLayout(row);
            rowLayout->setContentsMargins(4, 4, 4, 4);
            rowLayout->setSpacing(10);
            auto *check = new QCheckBox(row);
            check->setObjectName(QStringLiteral("settingsModelCheck"));
            check->setChecked(isEnabled);
            rowLayout->addWidget(check, 0, Qt::AlignTop);
            auto *column = new QVBoxLayout;
            column->setContentsMargins(0, 0, 0, 0);
            column->setSpacing(1);
            // Names, ids and descriptions come from the server: plain text only.
            auto *nameLabel = new QLabel(name, row);
            nameLabel->setObjectName(QStringLiteral("settingsModelName"));
            nameLabel->setTextFormat(Qt::PlainText);
            const QString description = model.description.trimmed();
            auto *idLabel = new QLabel(description.isEmpty() ? model.id
                                                             : model.id + QStringLiteral(" — ") + description,
                                       row);
            idLabel->setObjectName(QStringLiteral("mutedLabel"));
            idLabel->setWordWrap(true);
            idLabel->setTextFormat(Qt::PlainText);
            column->addWidget(nameLabel);
            column->addWidget(idLabel);
            rowLayout->addLayout(column, 1);

            // Queued, with the id by value: the handler may rebuild the list and release
            // this row while the check box is still inside its own signal.
            const QString id = model.id;
            connect(
                check, &QCheckBox::toggled, this,
                [this, id](bool on) {
                    if (!m_loading)
                        setCatalogModelEnabled(id, on);
                },
                Qt::QueuedConnection);
            applyCatalogModelRowEnabled(row, isEnabled);
            m_modelListLayout->addWidget(row);
            ++shown;
        }
    }

    if (m_modelHint) {
        // Three cases: rows and nothing hidden needs no hint; rows with some models off gives the
        // count; no rows at all means a search without a match or, with no search text, a catalog
        // in which each model is turned off.
        if (shown > 0 && hidden < 1) {
            m_modelHint->hide();
            m_modelHint->clear();
        } else if (shown > 0) {
            m_modelHint->setText(tr("%1 of %2 models are hidden from the chat picker. Check a model here to restore it.")
                                     .arg(hidden)
                                     .arg(total));
            m_modelHint->show();
        } else {
            m_modelHint->setText(filter.isEmpty()
                                     ? tr("No enabled models in this list. Click Show all models to restore one.")
                                     : tr("No models match that search. Try the model id or display name."));
            m_modelHint->show();
        }
    }
    updateEnabledModelsActions(hidden);
}

// Makes one row show the given state without storing anything. The name label is greyed, but the
// check box stays usable so the model can be turned on again.
void SettingsPage::applyCatalogModelRowEnabled(QWidget *row, bool enabled)
{
    if (!row)
        return;
    row->setProperty("disabledModel", !enabled);
    if (auto *check = row->findChild<QCheckBox *>(QStringLiteral("settingsModelCheck"))) {
        // The blocker is what keeps this change from being taken for a click. m_loading would not
        // do: the queued handler reads it on delivery, when the guard of a rebuild is already
        // gone.
        const QSignalBlocker blocker(check);
        check->setChecked(enabled);
    }
    if (auto *name = row->findChild<QLabel *>(QStringLiteral("settingsModelName")))
        name->setEnabled(enabled);
    // A style sheet does not re-evaluate rules on a dynamic property by itself. Unpolish and
    // polish apply them again, for the children too, since a rule may select them through the
    // row's property.
    row->style()->unpolish(row);
    row->style()->polish(row);
    for (QWidget *child : row->findChildren<QWidget *>()) {
        child->style()->unpolish(child);
        child->style()->polish(child);
    }
    row->update();
}

// Runs after a row's box was toggled, so the box already shows the new state. This either stores
// the matching list or puts the box back.
void SettingsPage::setCatalogModelEnabled(const QString &id, bool enabled)
{
    if (!m_settings || id.trimmed().isEmpty())
        return;
    const QList<CatalogModel> models = catalogModels();
    const QStringList before = m_settings->listPref(kEnabledModels);
    const QStringList list = ModelSelection::toggleEnabledIds(models, before, id, enabled);
    const QList<QWidget *> rows = m_modelList->findChildren<QWidget *>(kRowName, Qt::FindDirectChildrenOnly);
    // True when the model was to be turned off but the new list still counts it as enabled. The
    // findModel() test limits this to ids the catalog knows.
    if (!enabled && ModelSelection::isModelEnabled(list, id) && !ModelSelection::findModel(models, id).id.isEmpty()) {
        // The last enabled model stays on: its box comes back checked, nothing is stored.
        for (QWidget *row : rows) {
            if (row->property("modelId").toString() == id)
                applyCatalogModelRowEnabled(row, true);
        }
        return;
    }
    m_settings->setPreference(kEnabledModels, list);

    const QString filter = m_modelSearch ? m_modelSearch->text().trimmed() : QString();
    // Only the enabled-only view without a search drops the row. With all models shown or a search
    // active, the row stays and is updated in place below, so the clicked box is not replaced.
    if (!(m_showAllModels || enabled || !filter.isEmpty())) {
        // The enabled-only view: the row turned off must go.
        rebuildEnabledModelsList();
        refreshModelTriggers();
        return;
    }
    // Read back from the settings, so that the rows and the count follow what is stored. With 5
    // models and 2 of them not enabled, the hint reads "2 of 5".
    const QStringList enabledNow = m_settings->listPref(kEnabledModels);
    const int hidden = int(catalogIdsNotEnabled(models, enabledNow).size());
    for (QWidget *row : rows) {
        // Rows of a list being replaced are already hidden and on their way out.
        if (!row->isHidden())
            applyCatalogModelRowEnabled(row,
                                        ModelSelection::isModelEnabled(enabledNow, row->property("modelId").toString()));
    }
    if (m_modelHint) {
        if (hidden <= 0) {
            m_modelHint->hide();
            m_modelHint->clear();
        } else {
            m_modelHint->setText(tr("%1 of %2 models are hidden from the chat picker. Check a model here to restore it.")
                                     .arg(hidden)
                                     .arg(models.size()));
            m_modelHint->show();
        }
    }
    updateEnabledModelsActions(hidden);
    refreshModelTriggers();
}

// Takes the number of hidden models from the caller, which has just counted them. An empty catalog
// hides both buttons.
void SettingsPage::updateEnabledModelsActions(int hiddenCount)
{
    const bool filterActive = m_modelSearch && !m_modelSearch->text().trimmed().isEmpty();
    const int total = int(catalogModels().size());
    if (m_showAllModelsButton) {
        m_showAllModelsButton->setText(m_showAllModels ? tr("Show enabled only") : tr("Show all models"));
        // Hidden during a search, which ignores m_showAllModels anyway. With nothing hidden, "Show
        // all models" is still offered in the enabled-only view, but "Show enabled only" is not,
        // as both views would list the same rows.
        m_showAllModelsButton->setVisible(!filterActive && total > 0 && (hiddenCount > 0 || !m_showAllModels));
    }
    if (m_enableAllModelsButton) {
        m_enableAllModelsButton->setText(tr("Enable all"));
        // Unlike the other button, this one stays during a search, because it acts on the whole
        // catalog and not on the visible rows.
        m_enableAllModelsButton->setVisible(total > 0 && hiddenCount > 0);
    }
}

// Clears the stored list instead of writing out each id, and switches to the full view so the
// restored models can be seen. A search text still narrows the rows.
void SettingsPage::onEnableAllModels()
{
    if (!m_settings)
        return;
    m_settings->setPreference(kEnabledModels, QStringList());
    m_showAllModels = true;
    rebuildEnabledModelsList();
    refreshModelTriggers();
}

// Changes the two texts only; rows already in the list stay as they are.
void SettingsPage::showSignedOutModelTexts()
{
    m_modelStatus->setText(tr("Sign in to load cloud models from vorlix-server."));
    if (m_modelHint) {
        m_modelHint->setText(tr("Sign in to load the model list."));
        m_modelHint->show();
    }
}

// Starts a fetch and returns before the answer is there. The reply comes through modelsFinished to
// renderAiModels(), which updates the status line and the list.
void SettingsPage::refreshAiModels()
{
    ++m_runs.aiModels;
    SessionManager *session = m_services.sessionManager;
    if (!session)
        return;
    refreshModelTriggers();
    if (!session->isLoggedIn()) {
        showSignedOutModelTexts();
        return;
    }
    // A token that expired while the page was closed is refreshed first, so the list is not
    // answered with the server's refusal. The status line keeps its text until the reply.
    const QPointer<SettingsPage> self(this);
    session->ensureFreshAccess(
        [self](bool fresh) {
            if (!self)
                return;
            // Read inside the callback, not before the call: a refresh may have replaced the
            // token, and an earlier copy would be the expired one.
            const QString token = self->m_settings ? self->m_settings->accessToken() : QString();
            if (!fresh || token.isEmpty()) {
                self->showSignedOutModelTexts();
                return;
            }
            if (self->m_services.apiClient)
                self->m_services.apiClient->fetchModels(token);
        },
        false);
}

// Handles each reply of the shared client, whether or not this page asked for it. A failure passes
// the error to the catalog and the status line and does not set a new model list here.
void SettingsPage::renderAiModels(const ModelsResult &result)
{
    if (result.ok) {
        QList<CatalogModel> list;
        list.reserve(result.models.size());
        for (const ModelInfo &info : result.models)
            list << CatalogModel{info.id, info.displayName, info.description, info.byokProvider};
        // The catalog has to be filled before the rebuild below, which reads the models from it
        // and not from the reply.
        if (m_services.modelCatalog)
            m_services.modelCatalog->setModels(list);
        m_modelStatus->setText(list.isEmpty() ? tr("No models are available for your account.")
                                              : tr("%1 model(s) available").arg(list.size()));
    } else {
        if (m_services.modelCatalog)
            m_services.modelCatalog->setLastError(result.error);
        m_modelStatus->setText(tr("Could not load models: %1").arg(result.error));
    }
    // With models still in the catalog after a failure, the rows are shown again and the error
    // stands in the status line. With none, the hint shows the catalog's last error.
    rebuildEnabledModelsList();
    refreshModelTriggers();
}
