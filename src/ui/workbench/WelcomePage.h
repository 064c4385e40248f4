#pragma once

#include "ui/workbench/WindowServices.h"

#include <QWidget>

#include <functional>

class AppSettings;
class QBoxLayout;
class QLabel;
class QListWidget;
class QPushButton;
class QVBoxLayout;
class SshSessionService;
class WorkspaceService;

// What the welcome page reads: the recent folders, the open folder and whether folders
// open on the connected host. Borrowed; any pointer may be null.
struct WelcomeServices
{
    AppSettings *settings = nullptr;
    WorkspaceService *workspaceService = nullptr;
    SshSessionService *sshSessions = nullptr;
    std::function<bool()> preferRemoteFolderUi = [] { return false; };

    static WelcomeServices from(const WindowServices &w)
    {
        return {w.settings, w.workspaceService, w.sshSessions, w.preferRemoteFolderUi};
    }
};

// The page a new editor area shows: a greeting by sign-in state, the account actions,
// "Open folder", "New agent" and the recent workspaces. Every action is a signal.
class WelcomePage : public QWidget
{
    Q_OBJECT
public:
    explicit WelcomePage(const WelcomeServices &services, QWidget *parent = nullptr);

    void setLoggedIn(bool loggedIn, const QString &name);
    bool isLoggedIn() const { return m_loggedIn; }
    QString displayName() const { return m_name; }
    void retranslateUi();
    void refreshRecent();
    void updateContent();
    void applyResponsiveLayout();

signals:
    void signInRequested();
    void registerRequested();
    void signOutRequested();
    void openSettingsRequested();
    void openChatRequested();
    void openFolderRequested();
    void openRecentFolderRequested(const QString &uri);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    WelcomeServices m_services;
    bool m_loggedIn = false;
    QString m_name;

    QVBoxLayout *m_layout = nullptr;
    QBoxLayout *m_actionRow = nullptr;
    QLabel *m_mark = nullptr;
    QLabel *m_title = nullptr;
    QLabel *m_subtitle = nullptr;
    QPushButton *m_account = nullptr;
    QPushButton *m_quiet = nullptr;
    QPushButton *m_folder = nullptr;
    QPushButton *m_agent = nullptr;
    QLabel *m_recentTitle = nullptr;
    QListWidget *m_recent = nullptr;
};
