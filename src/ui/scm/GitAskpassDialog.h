#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>

class PasswordLineEdit;
class QCheckBox;
class QLineEdit;
class ThemeManager;

// The credential prompt that git and ssh start this executable for. The askpass process
// lives for one prompt: it answers from a secret handed down or stored for SSH, else asks
// the user in this small modal window, and prints the answer on standard output.
//
// SSH mode (VORLIX_SSH_ASKPASS set) is read from the environment when the dialog is built.
class GitAskpassDialog : public QDialog
{
    Q_OBJECT
public:
    // The secret field paints in `theme`'s colours (dark without one, as the askpass process
    // draws itself).
    GitAskpassDialog(const QString &prompt, const ThemeManager *theme, QWidget *parent = nullptr);
    ~GitAskpassDialog() override;

    // The secret field's text exactly as typed, or the plain field's text trimmed.
    QString value() const;
    // The remember box's state; false where there is none.
    bool remember() const;

    // Returns 0 when an answer was written to standard output, 1 when there is none.
    // Standard output is the answer channel, so nothing else may ever reach it.
    static int run(const QStringList &arguments);
    // The prompt text: the arguments after the program path, without "--git-askpass" and
    // the options before it, joined by blanks.
    static QString promptFromArguments(const QStringList &arguments);

private:
    QLineEdit *m_plainField = nullptr;
    PasswordLineEdit *m_secretField = nullptr;
    QCheckBox *m_remember = nullptr;
    bool m_secret = false;
};
