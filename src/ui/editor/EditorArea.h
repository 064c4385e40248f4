#pragma once

#include "lsp/LspRecords.h"
#include "ui/scm/DiffDocument.h"

#include <QList>
#include <QWidget>

class ChatPage;

// The tabbed editor area. Not built yet: an empty area whose open operations do nothing
// and whose queries answer empty.
class EditorArea : public QWidget
{
    Q_OBJECT
public:
    explicit EditorArea(QWidget *parent = nullptr);

    void retranslateUi();
    void closeActiveTab();
    void closeOtherTabs();
    void closeAllTabs();
    void reopenClosedTab();
    void openFile(const QString &path);
    void openFileAt(const QString &path, int line, int column);
    void openDiff(const DiffDocument &document);
    void closeDiff(const QString &key);
    void openExternalUrl(const QString &url);
    void openSettings(const QString &section = QString());
    void openTerminal(const QString &id);
    void hideTerminalTab(const QString &id);
    QString openAgent(const QString &id);
    void hideAgentTab(const QString &id);
    ChatPage *agentPage(const QString &id) const;
    void attachFileToAgent(const QString &path);
    void openCanvas(const QString &path);
    void closeFileIfOpen(const QString &path);
    void retargetOpenFile(const QString &from, const QString &to);
    void reloadFileIfOpenClean(const QString &path);
    void forceReloadFileIfOpen(const QString &path);
    void applyDiagnostics(const QString &path, const QList<LspDiagnostic> &diagnostics);
    void openChat();
    QString newAgent();
    QString currentTerminalId() const;
    QString currentAgentId() const;
    void openAbout();
    void openWelcome();
    bool saveCurrentFile();
    QString currentFilePath() const;
    QString currentPageId() const;
    void splitEditor(Qt::Orientation orientation);
    void setLoggedIn(bool signedIn, const QString &name, const QString &email);
    void restoreOpenAgentTabs();

signals:
    void agentTabVisibilityChanged(const QString &id, bool open);
    void agentViewingChanged(const QString &id);
    void terminalTabVisibilityChanged(const QString &id, bool open);
    void terminalViewingChanged(const QString &id);
    void signInRequested();
    void registerRequested();
    void signOutRequested();
    void openSettingsRequested();
    void openChatRequested();
    void openFolderRequested();
    void openRecentFolderRequested(const QString &uri);
    void revealInExplorerRequested(const QString &path);
    void currentPageChanged(const QString &pageId);
    void currentFileChanged(const QString &path);
    void currentFileCursorChanged(const QString &path, int line);
    void terminalFocused(const QString &id);
    void fileOpened(const QString &path, const QString &text);
    void fileClosed(const QString &path);
    void fileContentChanged(const QString &path, const QString &text);
    void fileSaved(const QString &path, const QString &text);
    void diffAcceptRequested(const QString &key);
    void diffRejectRequested(const QString &key);
    void diffStageRequested(const QString &key);
    void diffUnstageRequested(const QString &key);
    void diffDiscardRequested(const QString &key);
    void navigateRequested(const QString &path, int line, int column);
};
