#pragma once

#include <QWidget>

// The settings page of the editor area. Its sections come with the settings pages.
class SettingsPage : public QWidget
{
    Q_OBJECT
public:
    explicit SettingsPage(QWidget *parent = nullptr);

    void showSection(const QString &section);
    QString currentSection() const { return m_section; }
    void setAccountInfo(bool loggedIn, const QString &name, const QString &email);
    bool isLoggedIn() const { return m_loggedIn; }
    void retranslateUi();

signals:
    void signInRequested();
    void signOutRequested();
    void dirtyChanged(bool dirty);
    void openFileRequested(const QString &path);

private:
    QString m_section;
    bool m_loggedIn = false;
};
