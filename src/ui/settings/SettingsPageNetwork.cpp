// The settings page's language and theme cards and the network section's server, Local API,
// web search and diagnostics cards, with the handlers that store their values.

#include "ui/settings/SettingsPage.h"

#include "account/AccountResults.h"
#include "account/ApiClient.h"
#include "localapi/LocalApiServer.h"
#include "settings/AppSettings.h"
#include "ui/settings/ChoiceBox.h"
#include "ui/workbench/WrappingCheckBox.h"
#include "settings/LocaleManager.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QUrl>
#include <QVBoxLayout>

#include <iterator>

namespace {

// Texts by item index; the item data is the index, the value of AppSettings::ThemeMode.
// Named as View > Theme names them.
constexpr const char *kThemeTexts[] = {
    QT_TRANSLATE_NOOP("SettingsPage", "System"),
    QT_TRANSLATE_NOOP("SettingsPage", "Light"),
    QT_TRANSLATE_NOOP("SettingsPage", "Dark"),
    QT_TRANSLATE_NOOP("SettingsPage", "Classic Light"),
    QT_TRANSLATE_NOOP("SettingsPage", "Classic Dark"),
};

// Pairs a provider's identifier with its label. `data` becomes the item data that is stored in and
// looked up from the settings, so it must not be translated; `text` is the untranslated source
// that retranslateNetworkCards passes to tr().
struct ProviderText
{
    const char *data;
    const char *text;
};

// Array position is the item index: buildWebSearchCard adds the items in this order and
// retranslateNetworkCards labels item i from entry i. The first entry is also the one
// loadWebSearch shows when the stored provider is unknown. QT_TRANSLATE_NOOP only marks the texts
// for extraction, so the lookup happens in tr() at run time.
constexpr ProviderText kProviders[] = {
    {"ddg", QT_TRANSLATE_NOOP("SettingsPage", "DuckDuckGo (no key)")},
    {"brave", QT_TRANSLATE_NOOP("SettingsPage", "Brave Search")},
    {"serpapi", QT_TRANSLATE_NOOP("SettingsPage", "SerpAPI")},
};

// Port 0 is left out because binding to it asks the system for an arbitrary free port, not a fixed
// one.
constexpr int kMinPort = 1;
// The largest value a 16-bit port number can hold, 2^16 - 1.
constexpr int kMaxPort = 65535;

// Compared with both the item data and the stored provider to decide whether the key field is
// usable, so it must stay equal to the `data` of the matching kProviders entry.
const QString kDdg = QStringLiteral("ddg");

// The label belongs to `parent` through Qt's object tree but is in no layout yet; the caller has
// to add it.
QLabel *wrappedLabel(QWidget *parent, const char *objectName)
{
    auto *label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(objectName));
    label->setWordWrap(true);
    return label;
}

// Gives null if the card's layout is not a QVBoxLayout. The callers use the result unchecked, so
// they rely on makeCard installing one.
QVBoxLayout *cardLayout(QWidget *card)
{
    return qobject_cast<QVBoxLayout *>(card->layout());
}

// Selects the item whose data equals `data`; false (and nothing changes) when none does.
bool selectByData(QComboBox *box, const QVariant &data)
{
    // findData compares QVariants, so `data` should have the type the items were filled with:
    // QString for languages and providers, int for themes.
    const int index = box->findData(data, Qt::UserRole, Qt::MatchExactly);
    if (index < 0)
        return false;
    box->setCurrentIndex(index);
    return true;
}

} // namespace

// Each build method appends its card to `body`, so the order of these calls is the order on
// screen: language, then extra folders, then import.
void SettingsPage::buildGeneralSection(QWidget *page, QVBoxLayout *body)
{
    addPanel(QStringLiteral("general"), page, body);
    buildLanguageCard(page, body);
    buildExtraFoldersCard(page, body);
    buildImportCard(page, body);
}

void SettingsPage::buildAppearanceSection(QWidget *page, QVBoxLayout *body)
{
    buildThemeCard(page, body);
    addPanel(QStringLiteral("appearance"), page, body);
}

// The cards stand in call order here too. Moving a call moves its card, but nothing in one card's
// construction depends on another's widgets.
void SettingsPage::buildNetworkSection(QWidget *page, QVBoxLayout *body)
{
    buildServerCard(page, body);
    addPanel(QStringLiteral("network"), page, body);
    buildLocalApiCard(page, body);
    buildWebSearchCard(page, body);
    buildDiagnosticsCard(page, body);
}

// The item data is the language code, which is what gets stored; the display name is only for
// reading and can be replaced without losing the selection.
void SettingsPage::buildLanguageCard(QWidget *page, QVBoxLayout *body)
{
    QFrame *card = makeCard(page);
    m_languageLabel = new QLabel(card);
    m_languageBox = new ChoiceBox(card);
    for (const QString &code : LocaleManager::supportedLanguages())
        m_languageBox->addItem(LocaleManager::languageDisplayName(code), code);
    addField(card, m_languageLabel, m_languageBox);
    body->addWidget(card);
    // Connected after the items are in: the first addItem makes index 0 current and emits
    // currentIndexChanged, which would otherwise reach onLanguageChanged while the box is still
    // being filled.
    connect(m_languageBox, &QComboBox::currentIndexChanged, this, &SettingsPage::onLanguageChanged);
}

// Items are added with empty texts and only their mode number as data. The words come from
// retranslateNetworkCards, so that has to run before the box can be read by a user.
void SettingsPage::buildThemeCard(QWidget *page, QVBoxLayout *body)
{
    QFrame *card = makeCard(page);
    m_themeLabel = new QLabel(card);
    m_themeBox = new ChoiceBox(card);
    for (int mode = 0; mode < int(std::size(kThemeTexts)); ++mode)
        m_themeBox->addItem(QString(), mode);
    addField(card, m_themeLabel, m_themeBox);
    body->addWidget(card);
    connect(m_themeBox, &QComboBox::currentIndexChanged, this, &SettingsPage::onThemeChanged);
}

// Builds the widgets in a neutral state, with both red-flag notes hidden. Which of them show, and
// whether the address can be edited, is decided later by refreshApiUrlControls from the stored
// settings.
void SettingsPage::buildServerCard(QWidget *page, QVBoxLayout *body)
{
    QFrame *card = makeCard(page);
    m_officialApiCheck = new WrappingCheckBox(card);
    cardLayout(card)->addWidget(m_officialApiCheck);
    m_apiUrlLabel = new QLabel(card);
    m_apiUrlEdit = new QLineEdit(card);
    // Qt shows the placeholder only while the field is empty, so it hints at the default address
    // without becoming the field's text.
    m_apiUrlEdit->setPlaceholderText(AppSettings::defaultApiBaseUrl());
    addField(card, m_apiUrlLabel, m_apiUrlEdit);
    m_serverNote = wrappedLabel(card, "mutedLabel");
    m_customModeNote = wrappedLabel(card, "errorLabel");
    m_customModeNote->hide();
    m_apiUrlWarning = wrappedLabel(card, "errorLabel");
    m_apiUrlWarning->setTextFormat(Qt::PlainText);
    m_apiUrlWarning->hide();
    cardLayout(card)->addWidget(m_serverNote);
    cardLayout(card)->addWidget(m_customModeNote);
    cardLayout(card)->addWidget(m_apiUrlWarning);
    body->addWidget(card);
    // Three signals share the work: the switch changes the mode, the end of editing stores the
    // address, and each text change only updates the warning and the dirty state.
    connect(m_officialApiCheck, &QAbstractButton::toggled, this, &SettingsPage::onOfficialApiToggled);
    connect(m_apiUrlEdit, &QLineEdit::editingFinished, this, &SettingsPage::onApiUrlEditingFinished);
    connect(m_apiUrlEdit, &QLineEdit::textChanged, this, &SettingsPage::onApiUrlTextChanged);
}

void SettingsPage::buildLocalApiCard(QWidget *page, QVBoxLayout *body)
{
    QFrame *card = makeCard(page);
    m_localApiCheck = new WrappingCheckBox(card);
    cardLayout(card)->addWidget(m_localApiCheck);
    m_localApiHostLabel = new QLabel(card);
    m_localApiHostEdit = new QLineEdit(card);
    addField(card, m_localApiHostLabel, m_localApiHostEdit);
    m_localApiPortLabel = new QLabel(card);
    m_localApiPortSpin = new QSpinBox(card);
    // Set before any value is loaded, since a QSpinBox starts with a maximum of 99 and would cut a
    // stored 8080 down to 99. It also comes before the connect below: raising the initial 0 to 1
    // emits valueChanged.
    m_localApiPortSpin->setRange(kMinPort, kMaxPort);
    addField(card, m_localApiPortLabel, m_localApiPortSpin);
    m_localApiNote = wrappedLabel(card, "mutedLabel");
    cardLayout(card)->addWidget(m_localApiNote);
    body->addWidget(card);
    // One slot serves all three controls. It takes no argument, so Qt drops the bool and the int,
    // and the slot reads the current state from the widgets instead.
    connect(m_localApiCheck, &QAbstractButton::toggled, this, &SettingsPage::onLocalApiChanged);
    connect(m_localApiHostEdit, &QLineEdit::editingFinished, this, &SettingsPage::onLocalApiChanged);
    connect(m_localApiPortSpin, &QSpinBox::valueChanged, this, &SettingsPage::onLocalApiChanged);
}

void SettingsPage::buildWebSearchCard(QWidget *page, QVBoxLayout *body)
{
    QFrame *card = makeCard(page);
    m_webSearchProviderLabel = new QLabel(card);
    m_webSearchProviderBox = new ChoiceBox(card);
    // The identifier is stored as a QString, not as a char pointer, so that selectByData can match
    // it against the string from the settings.
    for (const ProviderText &provider : kProviders)
        m_webSearchProviderBox->addItem(QString(), QString::fromLatin1(provider.data));
    addField(card, m_webSearchProviderLabel, m_webSearchProviderBox);
    m_webSearchKeyLabel = new QLabel(card);
    m_webSearchKeyEdit = new QLineEdit(card);
    // Masks the display only; text() still returns the real key, which the editing handler stores.
    m_webSearchKeyEdit->setEchoMode(QLineEdit::Password);
    addField(card, m_webSearchKeyLabel, m_webSearchKeyEdit);
    body->addWidget(card);
    connect(m_webSearchProviderBox, &QComboBox::currentIndexChanged, this,
            &SettingsPage::onWebSearchProviderChanged);
    connect(m_webSearchKeyEdit, &QLineEdit::editingFinished, this,
            &SettingsPage::onWebSearchApiKeyEditingFinished);
}

void SettingsPage::buildDiagnosticsCard(QWidget *page, QVBoxLayout *body)
{
    QFrame *card = makeCard(page);
    m_diagnosticsButton = new QPushButton(card);
    m_diagnosticsButton->setObjectName(QStringLiteral("ghostButton"));
    m_diagnosticsButton->setCursor(Qt::PointingHandCursor);
    cardLayout(card)->addWidget(m_diagnosticsButton, 0, Qt::AlignLeft);
    m_diagnosticsResult = wrappedLabel(card, "mutedLabel");
    // The message can carry the server's own text.
    m_diagnosticsResult->setTextFormat(Qt::PlainText);
    cardLayout(card)->addWidget(m_diagnosticsResult);
    body->addWidget(card);
    connect(m_diagnosticsButton, &QAbstractButton::clicked, this, &SettingsPage::runNetworkDiagnostics);
    // The client is optional. Without one no result can arrive, and runNetworkDiagnostics makes
    // the same check before it pings.
    if (m_services.apiClient)
        connect(m_services.apiClient, &ApiClient::diagnosticsFinished, this,
                &SettingsPage::onDiagnosticsFinished);
}

// Sets every text of these cards and can be run again after a language change. It touches labels
// and item texts only: item data and current indexes stay, so setItemText triggers none of the
// change handlers.
void SettingsPage::retranslateNetworkCards()
{
    m_languageLabel->setText(tr("Language"));
    for (int i = 0; i < m_languageBox->count(); ++i)
        m_languageBox->setItemText(i, LocaleManager::languageDisplayName(m_languageBox->itemData(i).toString()));

    m_themeLabel->setText(tr("Theme"));
    // Bounded by both the box and the table, so a mismatch in their lengths cannot read past the
    // end of kThemeTexts. The provider loop below does the same with kProviders.
    for (int i = 0; i < m_themeBox->count() && i < int(std::size(kThemeTexts)); ++i)
        m_themeBox->setItemText(i, tr(kThemeTexts[i]));

    const QString defaultUrl = AppSettings::defaultApiBaseUrl();
    // Only the host part of the default address goes into the label; scheme, port and path are
    // dropped. The note below shows the address in full.
    m_officialApiCheck->setText(tr("Use official Vorlix server (%1)").arg(QUrl(defaultUrl).host()));
    m_apiUrlLabel->setText(tr("vorlix-server URL"));
    m_serverNote->setText(tr("AI never talks to OpenAI directly. Official traffic uses HTTPS on port 443 "
                             "(%1). Turn the switch off only for a custom deployment.")
                              .arg(defaultUrl));
    m_customModeNote->setText(tr("Custom server mode is for advanced / self-hosted use only. Connecting to "
                                 "unknown sources may increase the risk of credential or data theft."));
    // The wording is fixed here whether or not the warning applies; refreshApiUrlControls and
    // onApiUrlTextChanged only switch its visibility.
    m_apiUrlWarning->setText(tr("Remote addresses must use HTTPS. Loopback HTTP (127.0.0.1) is allowed for "
                                "local development."));

    m_localApiCheck->setText(tr("Enable Local API"));
    m_localApiHostLabel->setText(tr("Host"));
    m_localApiPortLabel->setText(tr("Port"));
    m_localApiNote->setText(tr("Local API exposes workspace and agent tools on loopback for automation. "
                               "It is separate from cloud AI.")
                            + QLatin1Char(' ')
                            + tr("Every request needs your connection token, kept in %1.")
                                  .arg(QDir::toNativeSeparators(LocalApiServer::tokenFilePath())));

    m_webSearchProviderLabel->setText(tr("Web search provider"));
    for (int i = 0; i < m_webSearchProviderBox->count() && i < int(std::size(kProviders)); ++i)
        m_webSearchProviderBox->setItemText(i, tr(kProviders[i].text));
    m_webSearchKeyLabel->setText(tr("Web search API key"));

    m_diagnosticsButton->setText(tr("Run network diagnostics"));
}

void SettingsPage::loadLanguageAndTheme()
{
    // A stored language the box does not offer leaves the box as it is.
    selectByData(m_languageBox, m_settings->language());
    // The items hold plain ints, so the enum is cast to int for the lookup to compare like with
    // like.
    selectByData(m_themeBox, int(m_settings->themeMode()));
}

// Call this with m_loading set. The setters below emit toggled, textChanged and valueChanged, and
// onLocalApiChanged would otherwise store whatever all three controls hold at that moment: ticking
// the box first would write the old host and port over the stored ones before they are read.
void SettingsPage::loadServerAndLocalApi()
{
    m_apiUrlEdit->setText(m_settings->apiBaseUrl());
    refreshApiUrlControls();

    const bool localApi = m_settings->localApiEnabled();
    m_localApiCheck->setChecked(localApi);
    m_localApiHostEdit->setText(m_settings->localApiHost());
    m_localApiPortSpin->setValue(m_settings->localApiPort());
    // Set explicitly because onLocalApiChanged, which normally does this, returns early during
    // loading.
    m_localApiHostEdit->setEnabled(localApi);
    m_localApiPortSpin->setEnabled(localApi);
}

void SettingsPage::loadWebSearch()
{
    // A stored provider that is not in the list shows as the first entry. Under m_loading this
    // changes only the box, and the stored value remains until the user picks something.
    if (!selectByData(m_webSearchProviderBox, m_settings->webSearchProvider()))
        m_webSearchProviderBox->setCurrentIndex(0);
    m_webSearchKeyEdit->setText(m_settings->webSearchApiKey());
    m_webSearchKeyEdit->setEnabled(m_settings->webSearchProvider() != kDdg);
}

// Derives the whole server card from the stored settings, not from the widgets, so it must run
// after the setting has been written. The switch is the inverse of the setting: custom on means
// the box is unticked.
void SettingsPage::refreshApiUrlControls()
{
    const bool custom = m_settings->customApiBaseUrlEnabled();
    {
        // Without the blocker, unticking the box here would run onOfficialApiToggled and could
        // open its confirmation dialog. The inner scope ends the blocking as soon as the box is
        // set.
        const QSignalBlocker blocker(m_officialApiCheck);
        m_officialApiCheck->setChecked(!custom);
    }
    m_apiUrlEdit->setEnabled(custom);
    m_apiUrlEdit->setReadOnly(!custom);
    m_customModeNote->setVisible(custom);
    // Needs both conditions: in official mode the warning stays hidden whatever the address check
    // says.
    m_apiUrlWarning->setVisible(custom && !AppSettings::isTrustedApiUrl(m_settings->apiBaseUrl()));
}

// An index below 0 means that no item is current, so there is no code to store. Both selection
// handlers here also ignore changes made while the page loads its values.
void SettingsPage::onLanguageChanged(int index)
{
    if (m_loading || index < 0)
        return;
    m_settings->setLanguage(m_languageBox->itemData(index).toString());
}

void SettingsPage::onThemeChanged(int index)
{
    if (m_loading || index < 0)
        return;
    // The cast holds because the item data was filled with 0 to 4, the values of the enum in the
    // order of kThemeTexts.
    m_settings->setThemeMode(AppSettings::ThemeMode(m_themeBox->itemData(index).toInt()));
}

// Ticking the box takes effect at once, while unticking needs confirmation first. Nothing is
// written before the answer, so a refusal has no setting to undo.
void SettingsPage::onOfficialApiToggled(bool checked)
{
    if (m_loading)
        return;
    if (checked) {
        // Back to the official server: the stored custom address is forgotten.
        m_settings->setCustomApiBaseUrlEnabled(false);
        // Read after the mode is switched off, so the field shows the address now in force. The
        // textChanged it may cause skips the warning check, as custom mode is already off.
        m_apiUrlEdit->setText(m_settings->apiBaseUrl());
        refreshApiUrlControls();
        updateDirtyState();
        return;
    }
    // Cancel is the default button, so pressing Enter without reading keeps the official server.
    const QMessageBox::StandardButton answer = QMessageBox::warning(
        this, tr("Custom vorlix-server"),
        tr("This option is for custom / self-hosted use only.") + QStringLiteral("\n\n")
            + tr("Connecting to unknown sources may increase the risk of credential or data theft. "
                 "Continue only if you trust the server."),
        QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Cancel);
    if (answer != QMessageBox::Ok) {
        // Puts the tick back silently; an unblocked setChecked(true) would enter this slot again
        // through the `checked` branch and write settings.
        const QSignalBlocker blocker(m_officialApiCheck);
        m_officialApiCheck->setChecked(true);
        return;
    }
    m_settings->setCustomApiBaseUrlEnabled(true);
    m_apiUrlEdit->setFocus(Qt::OtherFocusReason);
    m_apiUrlEdit->selectAll();
    refreshApiUrlControls();
    updateDirtyState();
}

void SettingsPage::onApiUrlTextChanged(const QString &text)
{
    if (m_loading)
        return;
    if (m_settings->customApiBaseUrlEnabled()) {
        // A blank field is judged by the stored address, so clearing the text to type a new one
        // does not raise the warning for an empty string. Nothing is stored here.
        const QString candidate = text.trimmed().isEmpty() ? m_settings->apiBaseUrl() : text;
        m_apiUrlWarning->setVisible(!AppSettings::isTrustedApiUrl(candidate));
    }
    updateDirtyState();
}

void SettingsPage::onApiUrlEditingFinished()
{
    if (m_settings->customApiBaseUrlEnabled()) {
        // A refused address (one with user information) writes nothing; the field then
        // shows the stored one again.
        m_settings->setApiBaseUrl(m_apiUrlEdit->text());
        // Reads the address back so the field shows what the settings hold, not what was typed. If
        // the text differs, this passes through onApiUrlTextChanged once more, which stores
        // nothing.
        m_apiUrlEdit->setText(m_settings->apiBaseUrl());
        refreshApiUrlControls();
    } else {
        // In official mode nothing is written; the field just returns to the address in force.
        m_apiUrlEdit->setText(m_settings->apiBaseUrl());
    }
    updateDirtyState();
}

void SettingsPage::onLocalApiChanged()
{
    if (m_loading)
        return;
    const bool enabled = m_localApiCheck->isChecked();
    m_localApiHostEdit->setEnabled(enabled);
    m_localApiPortSpin->setEnabled(enabled);
    // All three every time; each setter announces only its own change, and each
    // announcement restarts (or stops) the Local API.
    m_settings->setLocalApiEnabled(enabled);
    m_settings->setLocalApiHost(m_localApiHostEdit->text());
    m_settings->setLocalApiPort(m_localApiPortSpin->value());

    // Set for the read-back only: setValue emits valueChanged if the stored port differs from the
    // shown one, and that would call this slot again. The guard restores the previous flag value
    // when the function returns.
    const QScopedValueRollback<bool> loading(m_loading, true);
    m_localApiHostEdit->setText(m_settings->localApiHost());
    m_localApiPortSpin->setValue(m_settings->localApiPort());
}

void SettingsPage::onWebSearchProviderChanged(int index)
{
    if (m_loading || index < 0)
        return;
    const QString provider = m_webSearchProviderBox->itemData(index).toString();
    m_settings->setWebSearchProvider(provider);
    // Uses the newly chosen provider directly. The key's text is left alone, so switching to ddg
    // and back does not lose it.
    m_webSearchKeyEdit->setEnabled(provider != kDdg);
}

void SettingsPage::onWebSearchApiKeyEditingFinished()
{
    if (m_loading)
        return;
    // As typed: a key is never trimmed.
    m_settings->setWebSearchApiKey(m_webSearchKeyEdit->text());
}

void SettingsPage::runNetworkDiagnostics()
{
    // Written before the ping starts, so that a result arriving straight away replaces this text
    // and is not overwritten by it.
    m_diagnosticsResult->setText(tr("Pinging vorlix-server…"));
    if (m_services.apiClient)
        m_services.apiClient->pingDiagnostics();
}

// Connected to the client's signal, not to a single request, so it shows each result the client
// announces, including one from a ping started elsewhere.
void SettingsPage::onDiagnosticsFinished(const DiagnosticsResult &result)
{
    m_diagnosticsResult->setText(result.message);
}
