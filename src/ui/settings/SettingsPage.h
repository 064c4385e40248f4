#pragma once

#include "model/CatalogModel.h"
#include "ui/settings/SettingsServices.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QWidget>

class AppSettings;
struct McpServerConfig;
struct McpServerSnapshot;
struct DiagnosticsResult;
class ModelPickerPopup;
class ModelPickerTrigger;
struct ModelsResult;
class QCheckBox;
class QComboBox;
class QFrame;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QStackedWidget;
class QVBoxLayout;
class SettingsPrefsPanel;
class WheelGuard;

// The settings editor tab: a navigation list of sections with a search field beside (or,
// when narrow, above) a stack of section pages. Built whole in the constructor; every
// control writes through AppSettings as soon as its change is complete, and the page refills
// itself whenever the settings announce a change. GUI thread only; needs the settings
// among the services it is handed.
class SettingsPage : public QWidget
{
    Q_OBJECT
public:
    explicit SettingsPage(const SettingsServices &services, QWidget *parent = nullptr);

    // Exact ids ("ai" is taken as "agents"); an unknown id changes nothing. Rows the search
    // hides can still be shown.
    void showSection(const QString &id);
    // The current row's id; empty when no row is current.
    QString currentSection() const;
    // Fills the account card; the host passes the window's sign-in state, the session's
    // display name and the stored e-mail.
    void setAccountInfo(bool signedIn, const QString &name, const QString &email);
    bool isLoggedIn() const { return m_accountSignedIn; }
    // The account card from the session; nothing without a session manager.
    void syncAccountFromSession();
    void retranslateUi();
    // Every hand-built control takes its stored value.
    void loadFromSettings();

signals:
    void signInRequested();
    void signOutRequested();
    void dirtyChanged(bool dirty);
    void openFileRequested(const QString &path);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    friend class SettingsPageTestAccess;

    struct Section
    {
        QString id;
        QLabel *title = nullptr;
        QLabel *lede = nullptr;
    };
    using BodyBuilder = void (SettingsPage::*)(QWidget *page, QVBoxLayout *body);

    // Building blocks of every section: a scrolled column with title and description, a
    // card, and a label above its editor.
    static QWidget *makeSection(QStackedWidget *stack, QLabel **title, QLabel **lede, QVBoxLayout **body);
    static QFrame *makeCard(QWidget *parent);
    static void addField(QWidget *card, QLabel *label, QWidget *editor);

    void buildUi();
    SettingsPrefsPanel *addPanel(const QString &tab, QWidget *page, QVBoxLayout *body);
    // One per section, in navigation order: each fills its section's body.
    void buildGeneralSection(QWidget *page, QVBoxLayout *body);
    void buildAppearanceSection(QWidget *page, QVBoxLayout *body);
    void buildAgentsSection(QWidget *page, QVBoxLayout *body);
    void buildTabSection(QWidget *page, QVBoxLayout *body);
    void buildModelsSection(QWidget *page, QVBoxLayout *body);
    void buildIndexingSection(QWidget *page, QVBoxLayout *body);
    void buildGitSection(QWidget *page, QVBoxLayout *body);
    void buildNetworkSection(QWidget *page, QVBoxLayout *body);
    void buildMcpSection(QWidget *page, QVBoxLayout *body);
    void buildSkillsSection(QWidget *page, QVBoxLayout *body);
    void buildAccountSection(QWidget *page, QVBoxLayout *body);
    void buildBetaSection(QWidget *page, QVBoxLayout *body);

    void onSectionChanged(int row);
    void applySearchFilter(const QString &text);
    // What the search looks through on a hand-built card: its title, field labels, buttons
    // and switches as shown, in the current language, lower case.
    static QString cardSearchText(const QWidget *card);
    void applyResponsiveLayout();
    void updateDirtyState();

    // What the cards run on entering a section or after a fill; the cards fill them in.
    void refreshAiModels();
    void refreshModelTriggers();
    // The models of the handed catalog; none without one.
    QList<CatalogModel> catalogModels() const;
    void refreshMcpList();
    void refreshHooksStatus();
    void refreshSkillsList();
    void onShellDenyEditingFinished();
    void onShellAllowEditingFinished();

    // The agent card's run-time rows (time-out to cloud protocol) and the hooks card.
    void buildAgentCard(QWidget *page, QVBoxLayout *body);
    void buildAgentRunRows(QWidget *card);
    void buildHooksCard(QWidget *page, QVBoxLayout *body);
    void retranslateAgentCards();
    void loadAgentCard();
    void onAiTimeoutChanged(int ms);
    void onAgentAutoApplyChanged(bool on);
    void onAgentPermissionChanged(int index);
    void onDebugPromptAssemblyChanged(bool on);
    void onShellConfineChanged(bool on);
    void onShellSandboxChanged(int index);
    void onShellDenyNetworkChanged(bool on);
    void onAgentProtocolChanged(int index);
    // The auto-apply box after a change of "inline_diffs" or "enable_shadow_workspace".
    void syncAutoApplyFromPreferences();
    void onHooksReload();

    // The model rows of the agent card, the own-key block, and the models section's cards.
    void buildAgentModelRows(QWidget *card);
    void buildOwnKeyRows(QWidget *card);
    void buildDefaultModelCard(QWidget *page, QVBoxLayout *body);
    void buildAvailableModelsCard(QWidget *page, QVBoxLayout *body);
    void retranslateModelCards();
    void loadOwnKeys();
    void openDefaultModelPicker(QWidget *anchor);
    void onDefaultModelChosen(const QString &id);
    void rebuildEnabledModelsList();
    void setCatalogModelEnabled(const QString &id, bool enabled);
    void applyCatalogModelRowEnabled(QWidget *row, bool enabled);
    void updateEnabledModelsActions(int hiddenCount);
    void renderAiModels(const ModelsResult &result);
    void showSignedOutModelTexts();
    void onEnableAllModels();
    void onOwnKeySwitchToggled(QCheckBox *providerSwitch, bool on);
    void onOwnKeyEditingFinished(QLineEdit *field);
    void updateOwnKeyFieldsEnabled();

    // Language, theme, server, Local API, web search and diagnostics cards.
    void buildLanguageCard(QWidget *page, QVBoxLayout *body);
    void buildThemeCard(QWidget *page, QVBoxLayout *body);
    void buildServerCard(QWidget *page, QVBoxLayout *body);
    void buildLocalApiCard(QWidget *page, QVBoxLayout *body);
    void buildWebSearchCard(QWidget *page, QVBoxLayout *body);
    void buildDiagnosticsCard(QWidget *page, QVBoxLayout *body);
    void retranslateNetworkCards();
    void loadLanguageAndTheme();
    void loadServerAndLocalApi();
    void loadWebSearch();
    // The server card in line with the stored switch and address.
    void refreshApiUrlControls();
    void onLanguageChanged(int index);
    void onThemeChanged(int index);
    void onOfficialApiToggled(bool checked);
    void onApiUrlTextChanged(const QString &text);
    void onApiUrlEditingFinished();
    void onLocalApiChanged();
    void onWebSearchProviderChanged(int index);
    void onWebSearchApiKeyEditingFinished();
    void runNetworkDiagnostics();
    void onDiagnosticsFinished(const DiagnosticsResult &result);

    void onAccountButtonClicked();

    // MCP editor card and the approval rows of the project's servers and hook files.
    void buildMcpCard(QWidget *page, QVBoxLayout *body);
    void buildHookApprovalRows();
    void retranslateMcpCard();
    void onMcpAdd();
    void onMcpRemove();
    void onMcpReload();
    void onMcpTransportChanged(int index);
    // The list row of one user entry with its state (null: none under its name).
    static QString mcpRowText(const McpServerConfig &entry, const McpServerSnapshot *state);
    void refreshProjectMcpRows();
    void refreshProjectHookRows();

    // Skills card.
    void buildSkillsCard(QWidget *page, QVBoxLayout *body);
    void retranslateSkillsCard();
    void onSkillNew();
    void onSkillOpen(const QString &path);
    void onSkillDelete(const QString &path, const QString &name);

    // Extra folders, theme import and ignore-file cards.
    void buildExtraFoldersCard(QWidget *page, QVBoxLayout *body);
    void buildImportCard(QWidget *page, QVBoxLayout *body);
    void buildIgnoreFileCard(QWidget *page, QVBoxLayout *body);
    void retranslateWorkspaceCards();
    void refreshExtraFolders();
    void onExtraFolderAdd();
    void onExtraFolderRemove();
    void persistExtraFolders();
    void createIgnoreFile();
    void importVsCodeSettings();
    // The description label of a section; null for an unknown id.
    QLabel *sectionLede(const QString &id) const;

    SettingsServices m_services;
    AppSettings *m_settings = nullptr;
    QHBoxLayout *m_root = nullptr;
    QWidget *m_nav = nullptr;
    QLabel *m_navTitle = nullptr;
    QLineEdit *m_search = nullptr;
    QListWidget *m_sectionList = nullptr;
    QStackedWidget *m_stack = nullptr;
    QLabel *m_noMatch = nullptr;
    QHash<QString, QWidget *> m_sectionPages;
    QList<Section> m_sections;
    QList<SettingsPrefsPanel *> m_panels;
    // The hand-built cards of each section, for the search.
    QHash<QString, QList<QFrame *>> m_cards;
    WheelGuard *m_wheelGuard = nullptr;

    // Controls of the cards that the frame reads; null until their card exists.
    QLineEdit *m_apiUrlEdit = nullptr;

    // Language and theme cards.
    QLabel *m_languageLabel = nullptr;
    QComboBox *m_languageBox = nullptr;
    QLabel *m_themeLabel = nullptr;
    QComboBox *m_themeBox = nullptr;
    // Server card.
    QCheckBox *m_officialApiCheck = nullptr;
    QLabel *m_apiUrlLabel = nullptr;
    QLabel *m_serverNote = nullptr;
    QLabel *m_customModeNote = nullptr;
    QLabel *m_apiUrlWarning = nullptr;
    // Local API card.
    QCheckBox *m_localApiCheck = nullptr;
    QLabel *m_localApiHostLabel = nullptr;
    QLineEdit *m_localApiHostEdit = nullptr;
    QLabel *m_localApiPortLabel = nullptr;
    QSpinBox *m_localApiPortSpin = nullptr;
    QLabel *m_localApiNote = nullptr;
    // Web search and diagnostics cards.
    QLabel *m_webSearchProviderLabel = nullptr;
    QComboBox *m_webSearchProviderBox = nullptr;
    QLabel *m_webSearchKeyLabel = nullptr;
    QLineEdit *m_webSearchKeyEdit = nullptr;
    QPushButton *m_diagnosticsButton = nullptr;
    QLabel *m_diagnosticsResult = nullptr;
    // Account card.
    QLabel *m_accountTitle = nullptr;
    QLabel *m_accountDetail = nullptr;
    QPushButton *m_accountButton = nullptr;
    // Agent card, run-time rows.
    QLabel *m_aiTimeoutLabel = nullptr;
    QSpinBox *m_aiTimeoutSpin = nullptr;
    QCheckBox *m_autoApplyCheck = nullptr;
    QLabel *m_permissionLabel = nullptr;
    QComboBox *m_permissionBox = nullptr;
    QCheckBox *m_debugPromptCheck = nullptr;
    QCheckBox *m_shellConfineCheck = nullptr;
    QLabel *m_shellDenyLabel = nullptr;
    QPlainTextEdit *m_shellDenyEdit = nullptr;
    QLabel *m_shellAllowLabel = nullptr;
    QPlainTextEdit *m_shellAllowEdit = nullptr;
    QLabel *m_sandboxLabel = nullptr;
    QComboBox *m_sandboxBox = nullptr;
    QCheckBox *m_denyNetworkCheck = nullptr;
    QLabel *m_protocolLabel = nullptr;
    QComboBox *m_protocolBox = nullptr;
    // Hooks card.
    QLabel *m_hooksTitle = nullptr;
    QLabel *m_hooksStatus = nullptr;
    QPushButton *m_hooksReloadButton = nullptr;
    // Agent card, model rows and own keys.
    QLabel *m_modeLabel = nullptr;
    QLabel *m_modeChip = nullptr;
    QLabel *m_agentModelLabel = nullptr;
    ModelPickerTrigger *m_agentModelTrigger = nullptr;
    QLabel *m_modelStatus = nullptr;
    QLabel *m_ownKeyNote = nullptr;
    QLabel *m_ownKeyTitle = nullptr;
    QCheckBox *m_openAiSwitch = nullptr;
    QLabel *m_openAiKeyLabel = nullptr;
    QLineEdit *m_openAiKeyEdit = nullptr;
    QLabel *m_openAiBaseUrlLabel = nullptr;
    QLineEdit *m_openAiBaseUrlEdit = nullptr;
    QCheckBox *m_anthropicSwitch = nullptr;
    QLabel *m_anthropicKeyLabel = nullptr;
    QLineEdit *m_anthropicKeyEdit = nullptr;
    QCheckBox *m_googleSwitch = nullptr;
    QLabel *m_googleKeyLabel = nullptr;
    QLineEdit *m_googleKeyEdit = nullptr;
    QPushButton *m_agentRefreshModelsButton = nullptr;
    // Models section.
    QLabel *m_modelsDefaultLabel = nullptr;
    ModelPickerTrigger *m_modelsModelTrigger = nullptr;
    QLabel *m_availableModelsTitle = nullptr;
    QLabel *m_availableModelsNote = nullptr;
    QLineEdit *m_modelSearch = nullptr;
    QWidget *m_modelList = nullptr;
    QVBoxLayout *m_modelListLayout = nullptr;
    QLabel *m_modelHint = nullptr;
    QPushButton *m_showAllModelsButton = nullptr;
    QPushButton *m_enableAllModelsButton = nullptr;
    QPushButton *m_modelsRefreshButton = nullptr;
    // MCP card.
    QListWidget *m_mcpList = nullptr;
    QLabel *m_mcpStatus = nullptr;
    QLabel *m_mcpNameLabel = nullptr;
    QLineEdit *m_mcpNameEdit = nullptr;
    QLabel *m_mcpTransportLabel = nullptr;
    QComboBox *m_mcpTransportBox = nullptr;
    QLabel *m_mcpCommandLabel = nullptr;
    QLineEdit *m_mcpCommandEdit = nullptr;
    QLabel *m_mcpArgsLabel = nullptr;
    QLineEdit *m_mcpArgsEdit = nullptr;
    QLabel *m_mcpUrlLabel = nullptr;
    QLineEdit *m_mcpUrlEdit = nullptr;
    QPushButton *m_mcpAddButton = nullptr;
    QPushButton *m_mcpRemoveButton = nullptr;
    QPushButton *m_mcpReloadButton = nullptr;
    QLabel *m_mcpHint = nullptr;
    QLabel *m_mcpProjectTitle = nullptr;
    QVBoxLayout *m_mcpProjectLayout = nullptr;
    QVBoxLayout *m_hookFilesLayout = nullptr;
    // Skills card.
    QPushButton *m_skillNewButton = nullptr;
    QPushButton *m_skillRefreshButton = nullptr;
    QLabel *m_skillSummary = nullptr;
    QWidget *m_skillList = nullptr;
    QVBoxLayout *m_skillListLayout = nullptr;
    // Extra folders, import and ignore-file cards.
    QLabel *m_extraFoldersTitle = nullptr;
    QLabel *m_extraFoldersHint = nullptr;
    QListWidget *m_extraFoldersList = nullptr;
    QPushButton *m_extraFolderAddButton = nullptr;
    QPushButton *m_extraFolderRemoveButton = nullptr;
    QPushButton *m_importButton = nullptr;
    QPushButton *m_ignoreFileButton = nullptr;
    // Shared by both default-model buttons; made on the first request.
    ModelPickerPopup *m_modelPicker = nullptr;
    // Whether the model list also shows the models the chat picker leaves out.
    bool m_showAllModels = true;

    // True while controls are filled; handlers that store a value return at once.
    bool m_loading = false;
    bool m_dirty = false;
    // The signed-in state last given to setAccountInfo; the account button reads it.
    bool m_accountSignedIn = false;
    // False until the constructor is done.
    bool m_constructed = false;

    // How often the fill and the section refreshes ran; read by the page's tests.
    struct RunCounts
    {
        int fills = 0;
        int aiModels = 0;
        int mcpList = 0;
        int hooks = 0;
        int skills = 0;
    } m_runs;
};
