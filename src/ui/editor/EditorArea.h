#pragma once

#include "lsp/LspRecords.h"
#include "ui/chat/ChatServices.h"
#include "ui/scm/DiffDocument.h"
#include "ui/scm/ScmServices.h"
#include "ui/settings/SettingsServices.h"
#include "ui/workbench/WindowServices.h"

#include <QHash>
#include <QList>
#include <QPoint>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>

class AboutPage;
class ChatPage;
class DocumentManager;
class EditorTabBar;
class EditorTabWidget;
class FileEditorWidget;
class QSplitter;
class QTabWidget;
class SettingsPage;
class TerminalPage;
class WelcomePage;

// The central area of the window: every page (files, agent chats, terminals, diffs, links,
// settings, welcome, about) is a tab, by its page id, in one of two groups. It builds the
// pages of every area, so it is handed the window's services and gives each page its part.
class EditorArea : public QWidget
{
    Q_OBJECT
public:
    struct ClosedTab
    {
        QString pageId;
        QString filePath;
    };

    struct TabLoc
    {
        EditorTabWidget *group = nullptr;
        int index = -1;
        bool valid() const;
        QWidget *widget() const;
        EditorTabBar *bar() const;
    };

    // `documents`: the window's open documents, which the file editors show.
    EditorArea(const WindowServices &services, DocumentManager *documents, QWidget *parent = nullptr);
    ~EditorArea() override;

    static QString filePageId(const QString &path);
    static QString agentPageId(const QString &id);
    static QString terminalPageId(const QString &id);
    static QString diffPageId(const QString &key);
    static QString agentIdFromPage(const QString &pageId);
    static QString terminalIdFromPage(const QString &pageId);

    // Pages.
    void focusOrCreate(const QString &pageId, const QString &title, const std::function<QWidget *()> &factory);
    void openWelcome();
    void openSettings(const QString &section = QString());
    void openAbout();
    QString currentPageId() const;
    QString currentAgentId() const;
    QString currentTerminalId() const;
    QString currentFilePath() const;
    void setLoggedIn(bool loggedIn, const QString &name, const QString &email);
    void applyAuthToPages();
    void setTabDirty(const QString &pageId, bool dirty);
    void retranslateUi();

    // Groups and split.
    EditorTabWidget *createGroup();
    void wireGroup(EditorTabWidget *group);
    QTabWidget *activeTabs() const;
    void setActiveGroup(EditorTabWidget *group);
    TabLoc currentLoc() const;
    QList<EditorTabWidget *> allGroups() const;
    TabLoc locatePage(const QString &pageId) const;
    int totalTabCount() const;
    bool isSplit() const;
    EditorTabWidget *otherTabs(EditorTabWidget *group) const;
    void splitEditor(Qt::Orientation orientation);
    void ensureSecondGroup(Qt::Orientation orientation);
    void moveTab(const TabLoc &from, EditorTabWidget *target, int index);
    void moveActiveTab(int delta);
    void moveActiveTabToOtherGroup();
    void collapseEmptyGroups();
    void joinEditorGroups();
    void onCurrentChanged(EditorTabWidget *group, int index);
    void applyTabChrome();

    // Closing, history and pins.
    bool closeTabAt(const TabLoc &loc);
    void onTabCloseRequested(EditorTabWidget *group, int index);
    bool confirmDiscardDirty(QWidget *page, const QString &pageId);
    bool closeTabsInGroup(EditorTabWidget *group, const std::function<bool(const TabLoc &)> &keep);
    bool closeActiveTab();
    bool closeOtherTabs();
    bool closeTabsToTheRight();
    bool closeUnmodifiedTabs();
    bool closeAllTabsInGroup();
    bool closeAllTabs();
    void pushClosedTab(const QString &pageId, const QString &filePath);
    void reopenClosedTab();
    bool canReopenClosedTab() const;
    void togglePinActiveTab();
    void persistPinnedTabs();
    void restorePin(const TabLoc &loc);
    void ensureWelcomeIfEmpty();

    // Agent and terminal tabs.
    QString openAgent(const QString &id);
    QString newAgent();
    void openChat();
    void attachFileToAgent(const QString &path);
    ChatPage *agentPage(const QString &id) const;
    bool isAgentTabOpen(const QString &id) const;
    void hideAgentTab(const QString &id);
    void destroyAgentPage(const QString &id);
    void closeAgentTab(const QString &id);
    void destroyAllAgentPages();
    void resetAgentPages();
    void onSessionsReloaded();
    void restoreOpenAgentTabs();
    QStringList visibleAgentIds() const;
    void persistOpenAgentIds();
    void decorateAgentTab(EditorTabWidget *group, int index, const QString &title);
    void refreshAgentTab(const QString &id);
    void openTerminal(const QString &id);
    void hideTerminalTab(const QString &id);
    void destroyTerminalPage(const QString &id);
    void closeTerminalTab(const QString &id);
    bool isTerminalTabOpen(const QString &id) const;
    void decorateTerminalTab(EditorTabWidget *group, int index, const QString &title);
    void refreshTerminalTab(const QString &id);

    // Titles and the tab menu.
    QString cleanTabTitle(const QString &pageId) const;
    void refreshTabTitle(EditorTabWidget *group, int index);
    void showTabMenu(EditorTabWidget *group, int index, const QPoint &globalPos);
    QString filePathForPage(QWidget *page) const;
    void copyPath(const QString &path, bool relative);
    void copyActivePath(bool relative);
    void revealInOs(const QString &path);
    void revealActiveInOs();
    bool isRemoteWorkspace() const;
    // True when `page` shows a host's file: by the page's own origin (a file editor's
    // document, a canvas), which outlives the folder it came from; other pages by the
    // workspace.
    bool pageIsRemote(QWidget *page) const;

    // File, canvas, diff and link pages.
    void openFile(const QString &path);
    void openFileAt(const QString &path, int line, int column);
    void openCanvas(const QString &path);
    void openDiff(const DiffDocument &doc);
    void closeDiff(const QString &key);
    void openExternalUrl(const QString &text);
    bool saveCurrentFile();
    void retargetOpenFile(const QString &oldPath, const QString &newPath);
    void closeFileIfOpen(const QString &path);
    // Something changed `path` (a file, or a folder and what is below it) beside the window:
    // its open editors look at the disk now (a deleted file stays open, marked deleted).
    void recheckOpenFiles(const QString &path);
    // Closes, without asking, every file editor `close` picks.
    void closeEditorsWhere(const std::function<bool(FileEditorWidget *)> &close);
    void reloadFileIfOpenClean(const QString &path);
    void forceReloadFileIfOpen(const QString &path);
    void applyDiagnostics(const QString &path, const QList<LspDiagnostic> &diagnostics);

    QList<ClosedTab> closedTabHistory() const { return closedTabs; }

signals:
    void currentPageChanged(const QString &pageId);
    void currentFileChanged(const QString &path);
    void currentFileCursorChanged(const QString &path, int line);
    void fileOpened(const QString &path, const QString &text);
    void fileClosed(const QString &path);
    void fileContentChanged(const QString &path, const QString &text);
    void fileSaved(const QString &path, const QString &text);
    void navigateRequested(const QString &path, int line, int column);
    void terminalFocused(const QString &id);
    void terminalViewingChanged(const QString &id);
    void terminalTabVisibilityChanged(const QString &id, bool visible);
    void agentFocused(const QString &id);
    void agentViewingChanged(const QString &id);
    void agentTabVisibilityChanged(const QString &id, bool visible);
    void diffAcceptRequested(const QString &path);
    void diffRejectRequested(const QString &path);
    void diffStageRequested(const QString &path);
    void diffUnstageRequested(const QString &path);
    void diffDiscardRequested(const QString &path);
    void signInRequested();
    void registerRequested();
    void signOutRequested();
    void openSettingsRequested();
    void openChatRequested();
    void openFolderRequested();
    void openRecentFolderRequested(const QString &uri);
    void revealInExplorerRequested(const QString &path);

protected:
    // The first file editor of the visible groups whose absolute path is the argument's.
    FileEditorWidget *editorOfPath(const QString &path) const;
    QWidget *makeFileEditor(const QString &absolutePath);

    void resizeEvent(QResizeEvent *event) override;

private:
    WindowServices m_services;
    DocumentManager *m_documents = nullptr;
    QSplitter *split = nullptr;
    EditorTabWidget *primaryGroup = nullptr;
    EditorTabWidget *secondaryGroup = nullptr;
    unsigned activeGroupIndex = 0;
    WelcomePage *welcomePage = nullptr;
    SettingsPage *settingsPage = nullptr;
    AboutPage *aboutPage = nullptr;
    QWidget *hiddenTerminalHost = nullptr;
    QWidget *hiddenAgentHost = nullptr;
    QHash<QString, TerminalPage *> hiddenTerminalPages;
    QHash<QString, ChatPage *> hiddenAgentPages;
    QList<ClosedTab> closedTabs;
    bool menuOpen = false;
    bool loggedIn = false;
    bool restoringAgents = false;
    QString accountName;
    QString accountEmail;
};
