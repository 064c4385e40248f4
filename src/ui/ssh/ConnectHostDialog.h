#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>

class PasswordLineEdit;
class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class ThemeManager;

// Asks which SSH host to connect to and, optionally, for its password. Stores nothing: the
// caller reads target(), password() and rememberPassword() after acceptance.
//
// The hint under the password field needs the user's SSH configuration and the secure store
// (disk, perhaps the keyring); it is worked out on the thread pool for every change of the
// host text, and only the answer for the newest text is shown. The password field paints in
// `theme`'s colours (dark without one).
class ConnectHostDialog : public QDialog
{
    Q_OBJECT
public:
    ConnectHostDialog(const QStringList &aliases, const QString &initialTarget, const ThemeManager *theme,
                      QWidget *parent = nullptr);

    // Trimmed.
    QString target() const;
    // As typed, blanks included.
    QString password() const;
    bool rememberPassword() const;

    void syncConnectEnabled();
    void syncSavedPasswordHint();

private:
    // What the hint needs to know about a target; blocking (configuration and secure store).
    struct HintFacts
    {
        bool passwordSaved = false;
        QString jumpLabel;
    };
    static HintFacts hintFacts(const QString &target);
    static QString hintText(const QString &target, const HintFacts &facts);

    void tryConnect();

    QComboBox *m_host = nullptr;
    PasswordLineEdit *m_password = nullptr;
    QCheckBox *m_remember = nullptr;
    QLabel *m_hint = nullptr;
    QPushButton *m_connect = nullptr;
    // Numbers the hint look-ups; only the newest one's answer is shown.
    quint64 m_hintRequest = 0;
};
