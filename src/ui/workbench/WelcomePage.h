#pragma once

#include <QWidget>

// The page a new editor area shows. Its content comes with the welcome page itself.
class WelcomePage : public QWidget
{
    Q_OBJECT
public:
    explicit WelcomePage(QWidget *parent = nullptr);

    void setLoggedIn(bool loggedIn, const QString &name);
    bool isLoggedIn() const { return m_loggedIn; }
    QString displayName() const { return m_name; }
    void retranslateUi();

signals:
    void signInRequested();
    void registerRequested();
    void signOutRequested();
    void openSettingsRequested();
    void openChatRequested();
    void openFolderRequested();
    void openRecentFolderRequested(const QString &uri);

private:
    bool m_loggedIn = false;
    QString m_name;
};
