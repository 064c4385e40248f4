// The sign-in dialog the source-control view shows after a failed push or pull: the HTTPS
// and SSH forms with their texts, the target named without credentials, the message cut
// to its length, the focus, and "Sign in" only with both fields filled.

#include "UiTestKit.h"

#include "ui/scm/GitCredentialDialog.h"
#include "ui/workbench/PasswordLineEdit.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

namespace {

// Compared as a whole string with the dialog's hint, line break included, so any change to the
// dialog's wording has to be repeated here. The tests fill %1 with the target they expect the
// dialog to name.
const QString kHttpsHint = QStringLiteral(
    "Push and pull to %1 need credentials.\nGitHub, GitLab, and Azure DevOps expect a personal access token "
    "as the password.");
const QString kSshHint = QStringLiteral(
    "Git could not use your SSH key for %1.\nAdd the key to ssh-agent, confirm the passphrase, or switch the "
    "remote to HTTPS and use a personal access token.");

// Builds the request a dialog is opened with. Host, message and user name default to null strings,
// so a test passes only what it is about, and a request without a message is also the case in
// which no message label may exist.
GitAuthRequest request(GitAuthRequest::Kind kind, const QString &url, const QString &host = QString(),
                       const QString &message = QString(), const QString &username = QString())
{
    GitAuthRequest r;
    r.kind = kind;
    r.remoteUrl = url;
    r.host = host;
    r.message = message;
    r.username = username;
    // Each kind but Ssh gets "https", Unknown included, which fits the test row that expects an
    // unknown kind to get the HTTPS form.
    r.protocol = kind == GitAuthRequest::Ssh ? QString() : QStringLiteral("https");
    return r;
}

// Finds a label by object name at any depth. It returns null when there is none, which forms()
// uses to prove that no message label was made; the other callers dereference the result and so
// depend on the name being present.
QLabel *label(QWidget &dialog, const char *name)
{
    return dialog.findChild<QLabel *>(QLatin1String(name));
}

// Gathers what a user could read in labels and fields, placeholders included, so that
// urlCredentialsNeverShown() can search it all for the secret. Button texts are left out;
// buttonTexts() collects those.
QStringList texts(QWidget &dialog)
{
    QStringList all;
    for (QLabel *l : dialog.findChildren<QLabel *>())
        all << l->text();
    for (QLineEdit *e : dialog.findChildren<QLineEdit *>())
        all << e->text() << e->placeholderText();
    return all;
}

// Keeps the order in which findChildren() returns the buttons. forms() compares that order too, so
// building "Sign in" before "Cancel" would fail the test.
QStringList buttonTexts(QWidget &dialog)
{
    QStringList all;
    for (QPushButton *b : dialog.findChildren<QPushButton *>())
        all << b->text();
    return all;
}

// Matches the whole text exactly and returns null if no button has it. The callers use the result
// unchecked, so a renamed button shows up as a crash and not as a failed comparison.
QPushButton *button(QWidget &dialog, const QString &text)
{
    for (QPushButton *b : dialog.findChildren<QPushButton *>()) {
        if (b->text() == text)
            return b;
    }
    return nullptr;
}

// The password widget holds a line edit of its own, so a plain search for QLineEdit could return
// either field. The user name field is the one whose direct parent is not a PasswordLineEdit. On
// the SSH form, which has no line edits, this returns null.
QLineEdit *userField(GitCredentialDialog &dialog)
{
    for (QLineEdit *edit : dialog.findChildren<QLineEdit *>()) {
        if (!qobject_cast<PasswordLineEdit *>(edit->parentWidget()))
            return edit;
    }
    return nullptr;
}

// Returns the inner line edit, not the PasswordLineEdit around it, because key events, placeholder
// and echo mode belong to the inner one. Null on a form without a password field.
QLineEdit *passwordField(GitCredentialDialog &dialog)
{
    auto *field = dialog.findChild<PasswordLineEdit *>();
    return field ? field->edit() : nullptr;
}

// The application's theme, which the password field paints in.
ThemeManager *theme()
{
    return UiTestKit::app()->themeManager();
}

} // namespace

// Each test builds its own dialog on the stack, so nothing typed or ticked in one test reaches the
// next. A slot ending in _data supplies the rows for the slot of the same name.
class TestCredentialDialog : public QObject
{
    Q_OBJECT
private slots:
    // The rows walk through the fallbacks for the named target: the URL if there is one, else the
    // host, else the words "the remote". Both forms follow the same order and differ in title and
    // hint.
    void forms_data()
    {
        // The kind travels as an int, a type the test data can hold without registration, and
        // forms() casts it back to GitAuthRequest::Kind.
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("hint");
        QTest::newRow("https url") << int(GitAuthRequest::Https) << "https://h/r.git" << "h"
                                   << "Sign in to Git remote" << kHttpsHint.arg("https://h/r.git");
        QTest::newRow("https host only") << int(GitAuthRequest::Https) << "" << "h" << "Sign in to Git remote"
                                         << kHttpsHint.arg("h");
        QTest::newRow("https nothing") << int(GitAuthRequest::Https) << "" << "" << "Sign in to Git remote"
                                       << kHttpsHint.arg("the remote");
        QTest::newRow("unknown kind asks like https") << int(GitAuthRequest::Unknown) << "" << "h"
                                                      << "Sign in to Git remote" << kHttpsHint.arg("h");
        QTest::newRow("ssh url") << int(GitAuthRequest::Ssh) << "ssh://h/r.git" << "h"
                                 << "SSH authentication failed" << kSshHint.arg("ssh://h/r.git");
        // In the scp form the part before the @ is a user name, so "git@h:me/r.git" has to appear
        // as "h:me/r.git".
        QTest::newRow("ssh scp form without the user") << int(GitAuthRequest::Ssh) << "git@h:me/r.git" << "h"
                                                       << "SSH authentication failed" << kSshHint.arg("h:me/r.git");
        QTest::newRow("ssh host only") << int(GitAuthRequest::Ssh) << "" << "h" << "SSH authentication failed"
                                       << kSshHint.arg("h");
        QTest::newRow("ssh nothing") << int(GitAuthRequest::Ssh) << "" << "" << "SSH authentication failed"
                                     << kSshHint.arg("the remote");
    }

    // Checks what both forms share first, then splits: the SSH form must have no input at all,
    // while the HTTPS form must have both fields, the check box and its two buttons.
    void forms()
    {
        QFETCH(int, kind);
        QFETCH(QString, url);
        QFETCH(QString, host);
        QFETCH(QString, title);
        QFETCH(QString, hint);
        GitCredentialDialog dialog(request(GitAuthRequest::Kind(kind), url, host), theme());
        QCOMPARE(dialog.objectName(), QStringLiteral("gitCredentialDialog"));
        QVERIFY(dialog.isModal());
        QCOMPARE(dialog.minimumWidth(), 460);
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Git Authentication"));
        QCOMPARE(label(dialog, "authTitle")->text(), title);
        QCOMPARE(label(dialog, "sectionHint")->text(), hint);
        QVERIFY(label(dialog, "sectionHint")->wordWrap());
        // No message, no message label.
        QVERIFY(!label(dialog, "mutedLabel"));

        // The SSH branch has to return here: userField() and passwordField() give null on this
        // form, and the checks below dereference them.
        if (kind == GitAuthRequest::Ssh) {
            QVERIFY(dialog.findChildren<QLineEdit *>().isEmpty());
            QVERIFY(!dialog.findChild<QCheckBox *>());
            QCOMPARE(buttonTexts(dialog), QStringList{"Close"});
            QCOMPARE(button(dialog, "Close")->objectName(), QStringLiteral("authPrimaryButton"));
            return;
        }
        QStringList captions;
        for (QLabel *l : dialog.findChildren<QLabel *>(QStringLiteral("authFieldLabel")))
            captions << l->text();
        QCOMPARE(captions, (QStringList{"Username", "Password or token"}));
        QCOMPARE(userField(dialog)->placeholderText(), QStringLiteral("Username or email"));
        QCOMPARE(passwordField(dialog)->placeholderText(), QStringLiteral("Password or personal access token"));
        QCOMPARE(passwordField(dialog)->echoMode(), QLineEdit::Password);
        auto *check = dialog.findChild<QCheckBox *>();
        QCOMPARE(check->text(), QStringLiteral("Remember with Git credential helper"));
        QVERIFY(check->isChecked());
        QVERIFY(dialog.store());
        QCOMPARE(buttonTexts(dialog), (QStringList{"Cancel", "Sign in"}));
        QPushButton *signIn = button(dialog, "Sign in");
        QCOMPARE(signIn->objectName(), QStringLiteral("authPrimaryButton"));
        // A default button is pressed by Return in a dialog, which is how the keyboard can submit
        // the form.
        QVERIFY(signIn->isDefault());
    }

    // The cursor should start in the first field that still needs typing: the password when the
    // request brings a user name, the user name otherwise.
    void focus_data()
    {
        QTest::addColumn<QString>("username");
        QTest::addColumn<bool>("inPassword");
        QTest::newRow("user name known") << "alice" << true;
        QTest::newRow("user name missing") << "" << false;
    }

    void focus()
    {
        QFETCH(QString, username);
        QFETCH(bool, inPassword);
        GitCredentialDialog dialog(request(GitAuthRequest::Https, "https://h/r.git", "h", QString(), username), theme());
        dialog.show();
        QVERIFY(UiTestKit::waitExposed(&dialog));
        QCOMPARE(userField(dialog)->text(), username);
        // Asks the dialog for its own focus widget, not the application for the active one, so the
        // result does not depend on the window manager having activated the window.
        QCOMPARE(dialog.focusWidget(), inPassword ? passwordField(dialog) : userField(dialog));
    }

    // The two fields follow different rules. A user name of three spaces counts as empty, while a
    // password of one space counts as filled, because a space can be part of a password.
    void signIn_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("both empty") << "" << "" << false;
        QTest::newRow("no password") << "alice" << "" << false;
        QTest::newRow("no user name") << "" << "pw" << false;
        QTest::newRow("blank user name") << "   " << "pw" << false;
        QTest::newRow("blank password counts") << "alice" << " " << true;
        QTest::newRow("both") << "alice" << "pw" << true;
    }

    void signIn()
    {
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(bool, accepted);
        GitCredentialDialog dialog(request(GitAuthRequest::Https, "https://h/r.git", "h"), theme());
        dialog.show();
        QVERIFY(UiTestKit::waitExposed(&dialog));
        QTest::keyClicks(userField(dialog), user);
        QTest::keyClicks(passwordField(dialog), password);
        // Counted before the click, so that a label added by a refused sign-in shows up as a
        // difference below.
        const int labelsBefore = dialog.findChildren<QLabel *>().size();
        // finished() is emitted for accepting and for rejecting alike, so zero signals means the
        // dialog did not close in either way, and an accepted row still has to check result().
        QSignalSpy finished(&dialog, &QDialog::finished);
        button(dialog, "Sign in")->click();
        QCOMPARE(finished.count(), accepted ? 1 : 0);
        QCOMPARE(dialog.isVisible(), !accepted);
        if (accepted) {
            QCOMPARE(dialog.result(), int(QDialog::Accepted));
            return;
        }
        // Stays as it was: no message appears.
        QCOMPARE(dialog.findChildren<QLabel *>().size(), labelsBefore);
        for (QLabel *l : dialog.findChildren<QLabel *>())
            QVERIFY(!l->isHidden());
    }

    // Return is pressed twice, first with the password empty and then with "pw" typed. The count
    // must go from 0 to 1, which shows that the key obeys the same both-fields rule as the button.
    // The user name comes from the request.
    void returnInPasswordSignsIn()
    {
        GitCredentialDialog dialog(request(GitAuthRequest::Https, "https://h/r.git", "h", QString(), "alice"), theme());
        dialog.show();
        QVERIFY(UiTestKit::waitExposed(&dialog));
        QSignalSpy accepted(&dialog, &QDialog::accepted);
        QTest::keyClick(passwordField(dialog), Qt::Key_Return);
        QCOMPARE(accepted.count(), 0);
        QTest::keyClicks(passwordField(dialog), "pw");
        QTest::keyClick(passwordField(dialog), Qt::Key_Return);
        QCOMPARE(accepted.count(), 1);
    }

    // The user name comes back trimmed, " alice " as "alice", while " pw " keeps its spaces, since
    // trimming could turn a valid password into a wrong one. The dialog is never shown; the key
    // events go straight to the fields.
    void answers()
    {
        GitCredentialDialog dialog(request(GitAuthRequest::Https, "https://h/r.git", "h"), theme());
        QTest::keyClicks(userField(dialog), " alice ");
        QTest::keyClicks(passwordField(dialog), " pw ");
        QCOMPARE(dialog.username(), QStringLiteral("alice"));
        QCOMPARE(dialog.password(), QStringLiteral(" pw "));
        QVERIFY(dialog.store());
        // The box starts ticked, so a single click turns it off and store() must follow.
        dialog.findChild<QCheckBox *>()->click();
        QVERIFY(!dialog.store());
    }

    // The password is left empty on purpose: cancelling must work where "Sign in" would be
    // refused.
    void cancelRejects()
    {
        GitCredentialDialog dialog(request(GitAuthRequest::Https, "https://h/r.git", "h", QString(), "alice"), theme());
        dialog.show();
        QVERIFY(UiTestKit::waitExposed(&dialog));
        QSignalSpy rejected(&dialog, &QDialog::rejected);
        button(dialog, "Cancel")->click();
        QCOMPARE(rejected.count(), 1);
    }

    // The getters must also work on the form without fields, giving empty strings and false for
    // store(). "Close" ends in Rejected, so a caller that checks the result does not take the SSH
    // form for an answer with credentials.
    void sshFormCloses()
    {
        GitCredentialDialog dialog(request(GitAuthRequest::Ssh, "git@h:me/r.git", "h",
                                           "git@h: Permission denied (publickey)."), theme());
        dialog.show();
        QVERIFY(UiTestKit::waitExposed(&dialog));
        QCOMPARE(dialog.username(), QString());
        QCOMPARE(dialog.password(), QString());
        QVERIFY(!dialog.store());
        QSignalSpy rejected(&dialog, &QDialog::rejected);
        button(dialog, "Close")->click();
        QCOMPARE(rejected.count(), 1);
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
    }

    // The limit depends on the form: 400 characters for HTTPS and 500 for SSH.
    void messageCut_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("shown");
        QTest::newRow("https") << int(GitAuthRequest::Https) << 400;
        QTest::newRow("ssh") << int(GitAuthRequest::Ssh) << 500;
    }

    void messageCut()
    {
        QFETCH(int, kind);
        QFETCH(int, shown);
        // 604 characters: 600 letters with two spaces at each end. The expected text is exactly
        // 400 or 500 letters, so trimming must come before cutting. Cutting first would keep the
        // two leading spaces within the 400 and leave only 398 letters.
        const QString message = QStringLiteral("  ") + QString(600, QLatin1Char('m')) + QStringLiteral("  ");
        GitCredentialDialog dialog(request(GitAuthRequest::Kind(kind), "https://h/r.git", "h", message), theme());
        QLabel *muted = label(dialog, "mutedLabel");
        QVERIFY(muted);
        QVERIFY(muted->wordWrap());
        QCOMPARE(muted->text(), QString(shown, QLatin1Char('m')));
    }

    void serverTextShownAsText_data()
    {
        QTest::addColumn<int>("kind");
        QTest::newRow("https") << int(GitAuthRequest::Https);
        QTest::newRow("ssh") << int(GitAuthRequest::Ssh);
    }

    // Puts markup in both the URL and the message. A QLabel guesses the format by default and
    // would render this as bold text and a link, so each label that can carry outside text must be
    // set to plain text and show the tags literally.
    void serverTextShownAsText()
    {
        QFETCH(int, kind);
        const QString markup = QStringLiteral("<b>x</b><a href='http://e'>y</a>");
        GitCredentialDialog dialog(request(GitAuthRequest::Kind(kind), markup, "h", markup), theme());
        for (const char *name : {"authTitle", "sectionHint", "mutedLabel"})
            QCOMPARE(label(dialog, name)->textFormat(), Qt::PlainText);
        QCOMPARE(label(dialog, "mutedLabel")->text(), markup);
        QVERIFY(label(dialog, "sectionHint")->text().contains(markup));
    }

    void urlCredentialsNeverShown_data()
    {
        QTest::addColumn<int>("kind");
        QTest::newRow("https") << int(GitAuthRequest::Https);
        QTest::newRow("ssh") << int(GitAuthRequest::Ssh);
    }

    void urlCredentialsNeverShown()
    {
        QFETCH(int, kind);
        // A request that did not come through the service may still carry them.
        GitCredentialDialog dialog(request(GitAuthRequest::Kind(kind), "https://user:tok@h/r.git", "h",
                                           "fatal: Authentication failed for 'https://user:tok@h/r.git/'",
                                           "user"), theme());
        QVERIFY(label(dialog, "sectionHint")->text().contains("https://h/r.git"));
        QCOMPARE(label(dialog, "mutedLabel")->text(), QStringLiteral("fatal: Authentication failed for 'https://h/r.git/'"));
        // "token" is a word of the texts; the secret is what follows "user:".
        for (const QString &text : texts(dialog))
            QVERIFY2(!text.contains(":tok") && !text.contains("tok@"), qPrintable(text));
        // The user name itself is no secret and is expected in its field; the SSH form has no such
        // field to look at.
        if (kind == GitAuthRequest::Https)
            QCOMPARE(userField(dialog)->text(), QStringLiteral("user"));
    }
};

VORLIX_UI_TEST_MAIN(TestCredentialDialog)

#include "tst_credentialdialog.moc"
