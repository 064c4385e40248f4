// The askpass window built directly: which field a prompt gets, the title per mode, the
// remember box, the value handed back, Return and the focus, and prompts shown as text.

#include "UiTestKit.h"

#include "ui/scm/GitAskpassDialog.h"
#include "ui/workbench/PasswordLineEdit.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

namespace {

// Sets or clears ssh's askpass variable for the life of the object; the dialog reads it
// when it is built.
class SshMode
{
public:
    explicit SshMode(bool on)
    {
        // Off clears the variable instead of leaving it alone, so a value inherited from the shell
        // can't turn a git case into an ssh one.
        if (on)
            qputenv("VORLIX_SSH_ASKPASS", "1");
        else
            qunsetenv("VORLIX_SSH_ASKPASS");
    }
    // Clears the variable in either case and does not restore an earlier value. It also runs when
    // a failed check returns early from a test.
    ~SshMode() { qunsetenv("VORLIX_SSH_ASKPASS"); }
};

QLineEdit *plainField(GitAskpassDialog &dialog)
{
    // The search goes through all descendants, and a password field holds a QLineEdit too. That
    // one is told by its parent, so a dialog with only a secret field gives null.
    for (QLineEdit *edit : dialog.findChildren<QLineEdit *>()) {
        if (!qobject_cast<PasswordLineEdit *>(edit->parentWidget()))
            return edit;
    }
    return nullptr;
}

QLabel *label(GitAskpassDialog &dialog, const char *name)
{
    // Gives null for a name the dialog does not have. Callers use the result directly, so a
    // renamed label crashes the test rather than failing a check.
    return dialog.findChild<QLabel *>(QLatin1String(name));
}

QPushButton *button(QWidget &dialog, const QString &text)
{
    // The whole text must match, and the first such button wins; null if there is none.
    for (QPushButton *b : dialog.findChildren<QPushButton *>()) {
        if (b->text() == text)
            return b;
    }
    return nullptr;
}

// The application's theme, which the password field paints in.
ThemeManager *theme()
{
    return UiTestKit::app()->themeManager();
}

} // namespace

class TestAskpassDialog : public QObject
{
    Q_OBJECT
private slots:
    void fields_data()
    {
        // `secret` expects the masked field instead of the plain one, and `box` expects the
        // remember box. A box appears only in ssh mode and only with a secret field.
        QTest::addColumn<bool>("ssh");
        QTest::addColumn<QString>("prompt");
        QTest::addColumn<bool>("secret");
        QTest::addColumn<bool>("box");
        QTest::newRow("git user name") << false << "Username for 'https://h': " << false << false;
        QTest::newRow("git password") << false << "Password for 'https://alice@h': " << true << false;
        // The same kind of prompt gets a box under ssh further down; in git's mode nothing is
        // offered to be remembered.
        QTest::newRow("git passphrase") << false << "Enter passphrase for key '/k': " << true << false;
        // The words are matched whatever their case: TOKEN here, "secret" in the next row.
        QTest::newRow("git token") << false << "Personal access TOKEN:" << true << false;
        QTest::newRow("git secret") << false << "Client secret:" << true << false;
        QTest::newRow("git verification code") << false << "Verification code:" << true << false;
        QTest::newRow("git otp") << false << "OTP:" << true << false;
        QTest::newRow("git challenge") << false << "Challenge response:" << true << false;
        QTest::newRow("git 2fa") << false << "2FA code:" << true << false;
        QTest::newRow("git authenticator") << false << "Authenticator app code:" << true << false;
        QTest::newRow("ssh password") << true << "dev@box's password: " << true << true;
        QTest::newRow("ssh passphrase") << true << "Enter passphrase for key '/home/dev/.ssh/id': " << true
                                        << true;
        QTest::newRow("ssh verification code") << true << "(dev@box) Verification code: " << true << false;
        // The prompt contains "password" and still gets no box, so the one-time wording must
        // outweigh the password wording.
        QTest::newRow("ssh one-time password") << true << "One-time password:" << true << false;
        // ssh mode alone does not mask the field; with no secret word in the prompt it stays
        // plain.
        QTest::newRow("ssh user name") << true << "Login name:" << false << false;
        // Secret words count only as whole words, never inside another word or a name.
        QTest::newRow("otp inside a host name") << true << "(dev@hotpot) Login name:" << false << false;
        // "Tokenizer" begins with "token", so a plain substring search would wrongly mask this
        // field.
        QTest::newRow("token inside a word") << false << "Tokenizer profile:" << false << false;
        QTest::newRow("secret inside a word") << false << "Secretary name:" << false << false;
        QTest::newRow("2fa inside a name") << false << "Username for 'https://x2fay.example': " << false
                                           << false;
        // Brackets and commas end a word just as blanks do, so "(OTP)," still counts as the whole
        // word.
        QTest::newRow("otp after punctuation") << false << "Enter (OTP), please:" << true << false;
        // Two blanks stand between the words, so a search for the phrase with a single blank would
        // miss it.
        QTest::newRow("verification code across blanks") << false << "Verification  code:" << true << false;
    }

    void fields()
    {
        QFETCH(bool, ssh);
        QFETCH(QString, prompt);
        QFETCH(bool, secret);
        QFETCH(bool, box);
        // Must stand before the dialog, which picks its mode while it is being built.
        SshMode mode(ssh);
        GitAskpassDialog dialog(prompt, theme());
        QCOMPARE(dialog.objectName(), QStringLiteral("gitAskpassDialog"));
        QVERIFY(dialog.isModal());
        QCOMPARE(dialog.minimumWidth(), 420);
        QCOMPARE(dialog.windowTitle(), ssh ? QStringLiteral("SSH Authentication") : QStringLiteral("Git Authentication"));
        QCOMPARE(label(dialog, "authTitle")->text(),
                 ssh ? QStringLiteral("SSH needs credentials") : QStringLiteral("Git needs credentials"));
        // The prompt is shown unchanged, including the blank at its end.
        QCOMPARE(label(dialog, "sectionHint")->text(), prompt);

        auto *secretField = dialog.findChild<PasswordLineEdit *>();
        // This and the next check together demand exactly one kind of field: a secret prompt has
        // no plain field, and a plain prompt no password field.
        QCOMPARE(secretField != nullptr, secret);
        QCOMPARE(plainField(dialog) != nullptr, !secret);
        if (secret)
            QCOMPARE(secretField->edit()->placeholderText(),
                     ssh ? QStringLiteral("Password, passphrase, or verification code")
                         : QStringLiteral("Password, token, or passphrase"));
        else
            QCOMPARE(plainField(dialog)->placeholderText(), QStringLiteral("Username"));

        auto *check = dialog.findChild<QCheckBox *>();
        QCOMPARE(check != nullptr, box);
        // Covers both cases: without a box nothing is remembered, and with one the answer starts
        // as yes because the box starts checked.
        QCOMPARE(dialog.remember(), box);
        if (check) {
            QCOMPARE(check->text(), QStringLiteral("Remember password for this host"));
            QVERIFY(check->isChecked());
            // remember() has to follow the box as it stands now, not the state it was built with.
            check->setChecked(false);
            QVERIFY(!dialog.remember());
        }
        QVERIFY(button(dialog, "Cancel"));
        QPushButton *ok = button(dialog, "Continue");
        QVERIFY(ok);
        QCOMPARE(ok->objectName(), QStringLiteral("authPrimaryButton"));
        // Being the default button is what lets Return accept the dialog from a field.
        QVERIFY(ok->isDefault());
    }

    void value_data()
    {
        QTest::addColumn<QString>("prompt");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("value");
        // Blanks around a user name are dropped, while the next row keeps them because they may be
        // part of a password.
        QTest::newRow("plain field trimmed") << "Username for 'https://h': " << " alice " << "alice";
        QTest::newRow("secret field exact") << "Password for 'https://h': " << " pw " << " pw ";
        QTest::newRow("secret field empty") << "Password:" << "" << "";
    }

    void value()
    {
        QFETCH(QString, prompt);
        QFETCH(QString, typed);
        QFETCH(QString, value);
        SshMode mode(false);
        GitAskpassDialog dialog(prompt, theme());
        auto *secretField = dialog.findChild<PasswordLineEdit *>();
        // The prompt decides which field exists, so the test takes the one that is there.
        QLineEdit *edit = secretField ? secretField->edit() : plainField(dialog);
        // The events go straight to the field, so the dialog need not be shown or have the focus.
        QTest::keyClicks(edit, typed);
        QCOMPARE(dialog.value(), value);
    }

    void emptyPromptSaysPassword()
    {
        SshMode mode(false);
        // An empty prompt would leave the user without a hint, so the dialog puts a word of its
        // own there.
        GitAskpassDialog dialog(QString(), theme());
        QCOMPARE(label(dialog, "sectionHint")->text(), QStringLiteral("Password"));
    }

    void returnAccepts_data()
    {
        QTest::addColumn<QString>("prompt");
        QTest::newRow("plain field") << "Username for 'https://h': ";
        QTest::newRow("secret field") << "Password for 'https://h': ";
    }

    void returnAccepts()
    {
        QFETCH(QString, prompt);
        SshMode mode(false);
        GitAskpassDialog dialog(prompt, theme());
        dialog.show();
        // Focus is settled only once the window is really on screen, so the check below has to
        // wait for that.
        QVERIFY(UiTestKit::waitExposed(&dialog));
        auto *secretField = dialog.findChild<PasswordLineEdit *>();
        QLineEdit *edit = secretField ? secretField->edit() : plainField(dialog);
        // The field holds the focus as soon as the window shows.
        QCOMPARE(dialog.focusWidget(), edit);
        // The spy must exist before Return is pressed, since it records only what is emitted after
        // it was made.
        QSignalSpy accepted(&dialog, &QDialog::accepted);
        QTest::keyClicks(edit, "x");
        QTest::keyClick(edit, Qt::Key_Return);
        // Exactly once: a field and a default button that both reacted to Return would give 2.
        QCOMPARE(accepted.count(), 1);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        // The caller reads the value after the dialog has closed, so it must outlast the accept.
        QCOMPARE(dialog.value(), QStringLiteral("x"));
    }

    void buttons_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("result");
        QTest::newRow("Continue accepts") << "Continue" << int(QDialog::Accepted);
        QTest::newRow("Cancel rejects") << "Cancel" << int(QDialog::Rejected);
    }

    void buttons()
    {
        QFETCH(QString, text);
        QFETCH(int, result);
        SshMode mode(true);
        GitAskpassDialog dialog(QStringLiteral("dev@box's password: "), theme());
        dialog.show();
        QVERIFY(UiTestKit::waitExposed(&dialog));
        // QDialog emits finished for accepting and rejecting alike, so one spy serves both rows.
        QSignalSpy finished(&dialog, &QDialog::finished);
        // click() runs the handlers before it returns, so the checks need no wait.
        button(dialog, text)->click();
        QCOMPARE(finished.count(), 1);
        QCOMPARE(dialog.result(), result);
        QVERIFY(!dialog.isVisible());
    }

    void promptShownAsText()
    {
        // A keyboard-interactive server writes part of ssh's prompt.
        const QString markup = QStringLiteral("<b>x</b><a href='http://e'>y</a>");
        SshMode mode(true);
        GitAskpassDialog dialog(markup, theme());
        QLabel *hint = label(dialog, "sectionHint");
        // text() returns the raw string whether or not the label renders it, so the format is the
        // check that counts. With Qt's default AutoText the bold text and the link would be
        // rendered.
        QCOMPARE(hint->textFormat(), Qt::PlainText);
        QCOMPARE(hint->text(), markup);
        // The title is held to plain text as well, though its wording is the dialog's own.
        QCOMPARE(label(dialog, "authTitle")->textFormat(), Qt::PlainText);
    }
};

VORLIX_UI_TEST_MAIN(TestAskpassDialog)

#include "tst_askpassdialog.moc"
