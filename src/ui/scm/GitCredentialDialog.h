#pragma once

#include "git/GitAuthRequest.h"

#include <QDialog>
#include <QString>

class PasswordLineEdit;
class QCheckBox;
class QLineEdit;
class QPushButton;
class ThemeManager;

// What the source-control view shows when a push or pull failed authentication: for an
// HTTPS remote a sign-in form for a user name and a password or token, for an SSH remote
// only an explanation. Lives for one request.
class GitCredentialDialog : public QDialog
{
    Q_OBJECT
public:
    // The password field paints in `theme`'s colours (dark without one).
    GitCredentialDialog(const GitAuthRequest &request, const ThemeManager *theme, QWidget *parent = nullptr);
    ~GitCredentialDialog() override;

    // Trimmed; empty in the SSH form.
    QString username() const;
    // As typed; empty in the SSH form.
    QString password() const;
    // Whether git's credential helper should keep them; false in the SSH form.
    bool store() const;

private:
    void signIn();

    QLineEdit *m_username = nullptr;
    PasswordLineEdit *m_password = nullptr;
    QCheckBox *m_remember = nullptr;
};
