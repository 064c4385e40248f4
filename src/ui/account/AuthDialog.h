#pragma once

#include <QDialog>
#include <QUrl>

class QLabel;
class QLineEdit;
class QPushButton;

// The sign-in dialog: it sends the user to the browser, shows the waiting state, the link
// the browser was sent to and any error, and is closed by the window on success.
class AuthDialog : public QDialog
{
    Q_OBJECT
public:
    enum Mode { Login = 0, Signup = 1 };

    explicit AuthDialog(Mode mode, QWidget *parent = nullptr);

    Mode mode() const { return m_mode; }
    void setMode(Mode mode);
    void retranslateUi();
    void clearError();
    // Forgets and hides a shown sign-in link.
    void clearSecrets();
    // Clears the error and asks for the browser hand-off of the current mode.
    void startBrowserAuth();
    void setLoginUrl(const QUrl &url);
    // Hidden while the trimmed text is empty.
    void setError(const QString &message);
    void setBusy(bool busy);
    bool isBusy() const { return m_busy; }

signals:
    void browserAuthRequested(const QString &mode);

private:
    Mode m_mode = Login;
    bool m_busy = false;
    QUrl m_url;
    QLabel *m_heading = nullptr;
    QLabel *m_waiting = nullptr;
    QLineEdit *m_link = nullptr;
    QLabel *m_error = nullptr;
    QPushButton *m_cancel = nullptr;
};
