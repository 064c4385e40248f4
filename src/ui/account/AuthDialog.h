#pragma once

#include <QDialog>
#include <QUrl>

class AppSettings;
class QLabel;
class QLineEdit;
class QPushButton;

// The sign-in dialog: no password, it sends the user to the browser, says it is waiting,
// offers the sign-in link to copy or open again and shows the session's errors. The window
// owns it and wires it to the session.
class AuthDialog : public QDialog
{
    Q_OBJECT
public:
    enum Mode { Login = 0, Signup = 1 };

    // `settings` names the website the browser sign-in opens; may be null.
    AuthDialog(AppSettings *settings, Mode mode, QWidget *parent = nullptr);

    Mode mode() const { return m_mode; }
    // Switches the mode and its segment without asking for a sign-in.
    void setMode(Mode mode);
    void retranslateUi();
    void clearError();
    // Forgets the sign-in link and the waiting state.
    void clearSecrets();
    // As the submit button: clears the error, waits, asks for the browser sign-in.
    void startBrowserAuth();
    void setLoginUrl(const QUrl &url);
    // Hidden while the trimmed text is empty.
    void setError(const QString &message);
    void setBusy(bool busy);
    bool isBusy() const { return m_busy; }
    bool isWaiting() const { return m_waiting; }

signals:
    void browserAuthRequested(const QString &mode);

protected:
    void paintEvent(QPaintEvent *event) override;
    void done(int result) override;

private:
    void copyLink();
    void openLinkAgain();
    void switchMode(Mode mode);

    AppSettings *m_settings = nullptr;
    Mode m_mode = Login;
    bool m_busy = false;
    bool m_waiting = false;
    QUrl m_link;
    QLabel *m_mark = nullptr;
    QLabel *m_heading = nullptr;
    QLabel *m_description = nullptr;
    QPushButton *m_signInSegment = nullptr;
    QPushButton *m_signUpSegment = nullptr;
    QPushButton *m_submit = nullptr;
    QLabel *m_hint = nullptr;
    // A read-only field: the whole link stays selectable however long its codes are.
    QLineEdit *m_linkField = nullptr;
    QPushButton *m_copy = nullptr;
    QPushButton *m_open = nullptr;
    QLabel *m_error = nullptr;
};
