#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QWidget>

class AppSettings;
struct DiagnosticsResult;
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

// The settings editor tab: a navigation list of sections with a search field beside (or,
// when narrow, above) a stack of section pages. Built whole in the constructor; every
// control writes through AppSettings as soon as its change is complete, and the page refills
// itself whenever the settings announce a change. GUI thread only; needs the running
// application.
class SettingsPage : public QWidget
{
    Q_OBJECT
public:
    explicit SettingsPage(QWidget *parent = nullptr);

    // Exact ids ("ai" is taken as "agents"); an unknown id changes nothing. Rows the search
    // hides can still be shown.
    void showSection(const QString &id);
    // The current row's id; empty when no row is current.
    QString currentSection() const;
    // Fills the account card; the host passes the window's sign-in state, the session's
    // display name and the stored e-mail.
    void setAccountInfo(bool signedIn, const QString &name, const QString &email);
    bool isLoggedIn() const { return m_accountSignedIn; }
    // The account card from the application's session; nothing without the application.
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
    void applyResponsiveLayout();
    void updateDirtyState();

    // What the cards run on entering a section or after a fill; the cards fill them in.
    void refreshAiModels();
    void refreshModelTriggers();
    void refreshMcpList();
    void refreshHooksStatus();
    void refreshSkillsList();
    void onShellDenyEditingFinished();
    void onShellAllowEditingFinished();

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

    AppSettings *m_settings = nullptr;
    QHBoxLayout *m_root = nullptr;
    QWidget *m_nav = nullptr;
    QLabel *m_navTitle = nullptr;
    QLineEdit *m_search = nullptr;
    QListWidget *m_sectionList = nullptr;
    QStackedWidget *m_stack = nullptr;
    QHash<QString, QWidget *> m_sectionPages;
    QList<Section> m_sections;
    QList<SettingsPrefsPanel *> m_panels;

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
    QPlainTextEdit *m_shellDenyEdit = nullptr;
    QPlainTextEdit *m_shellAllowEdit = nullptr;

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
