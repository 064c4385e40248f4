#pragma once

#include <QWidget>

class QBoxLayout;
class QLabel;
class QListWidget;
class QPushButton;
class QVBoxLayout;

// The page a new editor area shows: a greeting by sign-in state, the account actions,
// "Open folder", "New agent" and the recent workspaces. Every action is a signal.
class WelcomePage : public QWidget
{
    Q_OBJECT
public:
    explicit WelcomePage(QWidget *parent = nullptr);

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
