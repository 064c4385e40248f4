// The connect-to-host dialog: its widgets in order, Connect only with a host text, the
// saved-password hint worked out from the user's SSH configuration and the secure store
// (read again on every change of the host text), the initial target, and what the caller
// reads after acceptance.

#include "UiTestKit.h"

#include "ssh/SshCredentialStore.h"
#include "ui/ssh/ConnectHostDialog.h"
#include "ui/workbench/PasswordLineEdit.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

namespace {

// Drives ConnectHostDialog against a real .ssh/config under the home directory and the
// SshCredentialStore, then checks its widgets, its hint line and what its accessors return. Both
// sources outlive a dialog, so cleanup() clears them between tests. A hint that depends on them
// arrives some time after the text changed, so the tests poll for it; the hint for an empty target
// is compared at once. The hint texts are compared whole, so a change of wording in the dialog has
// to be repeated in these constants.
const QString kEmptyHint =
    QStringLiteral("After connect, pick a remote folder from the status bar or Open Remote Folder.");
const QString kSavedHint = QStringLiteral("A saved password will be used. Leave the password field empty.");
// The place marker takes the ProxyJump value, or the word "proxy" when the configuration has a
// ProxyCommand.
const QString kSavedJumpHint = QStringLiteral("Connects via %1. A saved password will be used if the field is empty.");
const QString kNoneHint = QStringLiteral("Enter the password once. It will be remembered for later connections.");
const QString kNoneJumpHint = QStringLiteral(
    "Connects via %1. Enter the destination password once; jump-host passwords are prompted separately if needed.");

// Replaces the whole configuration. The file is closed when it goes out of scope, so the text is
// on disk before a dialog created afterwards reads it. A failed QVERIFY leaves just this helper:
// the test is marked as failed, but its next lines still run.
void writeSshConfig(const QString &text)
{
    const QString dir = QDir::homePath() + QStringLiteral("/.ssh");
    QVERIFY(QDir().mkpath(dir));
    QFile file(dir + QStringLiteral("/config"));
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text.toUtf8());
}

// Found by object name, which widgetsInOrder ties to the item above the button row.
QLabel *hintLabel(QWidget &dialog)
{
    return dialog.findChild<QLabel *>(QStringLiteral("mutedLabel"));
}

// Found by type alone, so a second combo box placed earlier in the dialog would be picked up
// instead.
QComboBox *hostBox(QWidget &dialog)
{
    return dialog.findChild<QComboBox *>();
}

// PasswordLineEdit wraps the real line edit; keys have to be sent to the inner one.
QLineEdit *passwordEdit(QWidget &dialog)
{
    return dialog.findChild<PasswordLineEdit *>()->edit();
}

QPushButton *connectButton(QWidget &dialog)
{
    return dialog.findChild<QPushButton *>(QStringLiteral("authPrimaryButton"));
}

// The application's theme, which the password field paints in.
ThemeManager *theme()
{
    return UiTestKit::app()->themeManager();
}

} // namespace

class TestConnectHostDialog : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this slot by its name after each test function and each data row, failed ones
    // included. Without it a password or a jump host from one row would change the hint of the
    // next. A test that saves under another account name has to remove that entry too.
    void cleanup()
    {
        QFile::remove(QDir::homePath() + QStringLiteral("/.ssh/config"));
        SshCredentialStore::removePassword(QStringLiteral("dev@devbox:22"));
    }

    void widgetsInOrder()
    {
        ConnectHostDialog dialog({QStringLiteral("devbox"), QStringLiteral("web")}, QString(), theme());
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Connect to Host"));
        QCOMPARE(dialog.objectName(), QStringLiteral("connectHostDialog"));
        QVERIFY(dialog.isModal());
        QCOMPARE(dialog.minimumWidth(), 460);

        auto *layout = qobject_cast<QVBoxLayout *>(dialog.layout());
        QVERIFY(layout);
        QCOMPARE(layout->contentsMargins(), QMargins(24, 20, 24, 20));
        QCOMPARE(layout->spacing(), 10);
        // The fixed indexes below rest on this count: three labels, the host box, the password
        // caption and field, the check box, the hint and the button row. Checking it first matters
        // because itemAt() returns null past the end.
        QCOMPARE(layout->count(), 9);

        const struct
        {
            const char *objectName;
            QString text;
            bool wrap;
        } labels[] = {
            {"authTitle", QStringLiteral("Connect to SSH host"), false},
            {"sectionHint",
             QStringLiteral("Choose a host from ~/.ssh/config or enter user@host:port.\n"
                            "The password is stored on this computer and reused silently."),
             true},
            {"authFieldLabel", QStringLiteral("Host"), false},
        };
        // A wrong widget type makes the cast null, and the message then gives the index that
        // failed.
        for (int i = 0; i < 3; ++i) {
            auto *label = qobject_cast<QLabel *>(layout->itemAt(i)->widget());
            QVERIFY2(label, qPrintable(QString::number(i)));
            QCOMPARE(label->objectName(), QLatin1String(labels[i].objectName));
            QCOMPARE(label->text(), labels[i].text);
            QCOMPARE(label->wordWrap(), labels[i].wrap);
        }

        auto *host = qobject_cast<QComboBox *>(layout->itemAt(3)->widget());
        QVERIFY(host);
        QVERIFY(host->isEditable());
        // With any other policy, Return in the edit field could add the typed text to the list of
        // aliases.
        QCOMPARE(host->insertPolicy(), QComboBox::NoInsert);
        QCOMPARE(host->count(), 2);
        QCOMPARE(host->itemText(0), QStringLiteral("devbox"));
        QCOMPARE(host->itemText(1), QStringLiteral("web"));
        QCOMPARE(host->lineEdit()->placeholderText(), QStringLiteral("alias or user@host:port"));

        auto *passwordCaption = qobject_cast<QLabel *>(layout->itemAt(4)->widget());
        QVERIFY(passwordCaption);
        QCOMPARE(passwordCaption->objectName(), QStringLiteral("authFieldLabel"));
        QCOMPARE(passwordCaption->text(), QStringLiteral("Password"));

        auto *password = qobject_cast<PasswordLineEdit *>(layout->itemAt(5)->widget());
        QVERIFY(password);
        QCOMPARE(password->edit()->placeholderText(), QStringLiteral("Leave empty to use a saved password"));
        QCOMPARE(password->edit()->echoMode(), QLineEdit::Password);
        QVERIFY(password->text().isEmpty());

        auto *remember = qobject_cast<QCheckBox *>(layout->itemAt(6)->widget());
        QVERIFY(remember);
        QCOMPARE(remember->text(), QStringLiteral("Remember password"));
        QVERIFY(remember->isChecked());
        // Ticked from the start, and the accessor follows the box: after the click below it must
        // answer false without the dialog having been accepted.
        QVERIFY(dialog.rememberPassword());
        remember->click();
        QVERIFY(!dialog.rememberPassword());

        auto *hint = qobject_cast<QLabel *>(layout->itemAt(7)->widget());
        QVERIFY(hint);
        QCOMPARE(hint->objectName(), QStringLiteral("mutedLabel"));
        QVERIFY(hint->wordWrap());

        auto *row = qobject_cast<QHBoxLayout *>(layout->itemAt(8)->layout());
        QVERIFY(row);
        QCOMPARE(row->count(), 3);
        // The row opens with a spacer, which pushes both buttons to its end; that is why they are
        // items 1 and 2.
        QVERIFY(row->itemAt(0)->spacerItem());
        auto *cancel = qobject_cast<QPushButton *>(row->itemAt(1)->widget());
        auto *connect = qobject_cast<QPushButton *>(row->itemAt(2)->widget());
        QVERIFY(cancel && connect);
        QCOMPARE(cancel->text(), QStringLiteral("Cancel"));
        QCOMPARE(connect->text(), QStringLiteral("Connect"));
        QCOMPARE(connect->objectName(), QStringLiteral("authPrimaryButton"));
        QVERIFY(connect->isDefault());

        QSignalSpy rejected(&dialog, &QDialog::rejected);
        QTest::mouseClick(cancel, Qt::LeftButton);
        QCOMPARE(rejected.count(), 1);
    }

    void emptyTargetCannotConnect_data()
    {
        QTest::addColumn<QStringList>("aliases");
        QTest::addColumn<QString>("initial");
        QTest::addColumn<QString>("typed");
        QTest::newRow("empty") << QStringList() << QString() << QString();
        QTest::newRow("blank initial") << QStringList() << QStringLiteral("   ") << QString();
        // The box holds an alias at first, so this row covers a target that was valid and then
        // becomes blank.
        QTest::newRow("blank typed over an alias") << QStringList{QStringLiteral("devbox")} << QString()
                                                   << QStringLiteral("   ");
    }

    void emptyTargetCannotConnect()
    {
        QFETCH(QStringList, aliases);
        QFETCH(QString, initial);
        QFETCH(QString, typed);
        ConnectHostDialog dialog(aliases, initial, theme());
        QComboBox *host = hostBox(dialog);
        // A null text means that the row types nothing. The blank row is not null, so its three
        // spaces replace the alias.
        if (!typed.isNull()) {
            // The alias's hint may be under way; the blank text's hint must win.
            host->lineEdit()->selectAll();
            QTest::keyClicks(host->lineEdit(), typed);
        }
        // Blanks do not count as a host: three spaces give an empty target, and the button stays
        // disabled.
        QVERIFY(dialog.target().isEmpty());
        QVERIFY(!connectButton(dialog)->isEnabled());
        QCOMPARE(hintLabel(dialog)->text(), kEmptyHint);

        QSignalSpy accepted(&dialog, &QDialog::accepted);
        // Tries each way to accept in turn: Return in the host box, Return in the password field
        // and a click on the disabled button.
        QTest::keyClick(host, Qt::Key_Return);
        QTest::keyClick(passwordEdit(dialog), Qt::Key_Return);
        QTest::mouseClick(connectButton(dialog), Qt::LeftButton);
        // Lets the event loop run, so a late acceptance or a late hint for the alias would show up
        // before the checks below.
        QTest::qWait(50);
        QCOMPARE(accepted.count(), 0);
        // 0 is both QDialog::Rejected and the result before any answer, so it is the signal count
        // above that tells whether the dialog was accepted.
        QCOMPARE(dialog.result(), 0);
        QCOMPARE(hintLabel(dialog)->text(), kEmptyHint);
    }

    void savedPasswordHint_data()
    {
        QTest::addColumn<bool>("saved");
        QTest::addColumn<QString>("config");
        QTest::addColumn<QString>("hint");
        // The Host pattern has to match the host part of dev@devbox:22, without the user and the
        // port.
        const QString jump = QStringLiteral("Host devbox\n    ProxyJump jump1\n");
        QTest::newRow("saved, direct") << true << QString() << kSavedHint;
        QTest::newRow("saved, via jump1") << true << jump << kSavedJumpHint.arg(QStringLiteral("jump1"));
        QTest::newRow("none, direct") << false << QString() << kNoneHint;
        QTest::newRow("none, via jump1") << false << jump << kNoneJumpHint.arg(QStringLiteral("jump1"));
        // A proxy command names no jump host to show, so the hint reads "Connects via proxy." The
        // arg() call works on the hint text and leaves the %h and %p of the configuration alone.
        QTest::newRow("none, via a proxy command")
            << false << QStringLiteral("Host devbox\n    ProxyCommand nc %h %p\n")
            << kNoneJumpHint.arg(QStringLiteral("proxy"));
    }

    void savedPasswordHint()
    {
        QFETCH(bool, saved);
        QFETCH(QString, config);
        QFETCH(QString, hint);
        // Both sources are filled before the dialog exists, since it works out the first hint from
        // the initial target without any typing. An empty config text still writes a file, just
        // one with no entries.
        writeSshConfig(config);
        if (saved)
            QVERIFY(SshCredentialStore::writePassword(QStringLiteral("dev@devbox:22"), QStringLiteral("pw")));
        ConnectHostDialog dialog({}, QStringLiteral("dev@devbox:22"), theme());
        QVERIFY(connectButton(dialog)->isEnabled());
        // The hint may still be another text at first; the macro keeps running the event loop
        // until it matches or five seconds have passed.
        QTRY_COMPARE_WITH_TIMEOUT(hintLabel(dialog)->text(), hint, 5000);
    }

    // The configuration and the store are read again for each change of the host text.
    void hintFollowsEachChange()
    {
        // Starts with neither a password nor a configuration, so the later hints can come only
        // from what the test adds while the dialog is open.
        ConnectHostDialog dialog({}, QStringLiteral("dev@devbox:22"), theme());
        QLabel *hint = hintLabel(dialog);
        QTRY_COMPARE_WITH_TIMEOUT(hint->text(), kNoneHint, 5000);

        QVERIFY(SshCredentialStore::writePassword(QStringLiteral("dev@devbox:22"), QStringLiteral("pw")));
        QLineEdit *edit = hostBox(dialog)->lineEdit();
        // The space changes the text but not the trimmed target, so a new hint shows that the
        // store was read again and not that another host was looked up.
        QTest::keyClick(edit, Qt::Key_Space);
        QTRY_COMPARE_WITH_TIMEOUT(hint->text(), kSavedHint, 5000);

        writeSshConfig(QStringLiteral("Host devbox\n    ProxyJump jump1\n"));
        // Takes the space away again, which is one more change of the text. The password is still
        // saved, so the hint now has to combine it with the jump host.
        QTest::keyClick(edit, Qt::Key_Backspace);
        QTRY_COMPARE_WITH_TIMEOUT(hint->text(), kSavedJumpHint.arg(QStringLiteral("jump1")), 5000);

        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Delete);
        // Compared without waiting: the hint for an empty text has to be there as soon as the key
        // has been handled.
        QCOMPARE(hint->text(), kEmptyHint);
        // An answer for an older text never replaces the newest one's.
        QTest::qWait(100);
        QCOMPARE(hint->text(), kEmptyHint);
    }

    void initialTarget_data()
    {
        QTest::addColumn<QString>("initial");
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("target");
        QTest::newRow("equal to an alias") << QStringLiteral("devbox") << 1 << QStringLiteral("devbox");
        QTest::newRow("alias with blanks") << QStringLiteral("  devbox ") << 1 << QStringLiteral("devbox");
        // Aliases are matched by exact letter case. "DevBox" is not the alias "devbox", so the box
        // stays on index 0, "web", while its edit field shows "DevBox".
        QTest::newRow("other letter case") << QStringLiteral("DevBox") << 0 << QStringLiteral("DevBox");
        QTest::newRow("user@host:port") << QStringLiteral("dev@10.0.0.5:2222") << 0
                                        << QStringLiteral("dev@10.0.0.5:2222");
    }

    void initialTarget()
    {
        QFETCH(QString, initial);
        QFETCH(int, index);
        QFETCH(QString, target);
        ConnectHostDialog dialog({QStringLiteral("web"), QStringLiteral("devbox")}, initial, theme());
        QComboBox *host = hostBox(dialog);
        // For a target that is no alias, index and text disagree, so the dialog has to take its
        // target from the text and not from the current item.
        QCOMPARE(host->currentIndex(), index);
        QCOMPARE(host->currentText(), target);
        QCOMPARE(dialog.target(), target);
        // Put into the edit field, not added as an item.
        QCOMPARE(host->count(), 2);
        QVERIFY(connectButton(dialog)->isEnabled());
    }

    void returnAccepts_data()
    {
        QTest::addColumn<bool>("inPassword");
        QTest::newRow("in the password field") << true;
        QTest::newRow("in the host field") << false;
    }

    void returnAccepts()
    {
        QFETCH(bool, inPassword);
        ConnectHostDialog dialog({QStringLiteral("devbox")}, QString(), theme());
        dialog.show();
        // The focus check below needs a window that is really on screen.
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        // Keys go where the focus is: the box, which hands them to its edit field.
        QComboBox *host = hostBox(dialog);
        QCOMPARE(QApplication::focusWidget(), host);
        // Selects the alias already in the field so that the typed text replaces it instead of
        // being added to it.
        host->lineEdit()->selectAll();
        QTest::keyClicks(host, QStringLiteral("  dev@devbox:22  "));
        QTest::keyClicks(passwordEdit(dialog), QStringLiteral("  pw  "));

        QSignalSpy accepted(&dialog, &QDialog::accepted);
        // One branch is cast to QWidget because the two pointer types have no common type of their
        // own.
        QTest::keyClick(inPassword ? static_cast<QWidget *>(passwordEdit(dialog)) : host, Qt::Key_Return);
        // Exactly one: Return can reach acceptance through the field and through the default
        // button, and the two must not both count.
        QCOMPARE(accepted.count(), 1);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(dialog.target(), QStringLiteral("dev@devbox:22"));
        // The target loses its outer blanks, but the password keeps them, as blanks may be part of
        // a password.
        QCOMPARE(dialog.password(), QStringLiteral("  pw  "));
        QVERIFY(dialog.rememberPassword());
    }

    // A jump host's name comes from the user's configuration: shown as it is, never as markup.
    void jumpLabelIsPlainText()
    {
        writeSshConfig(QStringLiteral("Host devbox\n    ProxyJump <b>x</b>\n"));
        ConnectHostDialog dialog({}, QStringLiteral("dev@devbox:22"), theme());
        QLabel *hint = hintLabel(dialog);
        QTRY_COMPARE_WITH_TIMEOUT(hint->text(), kNoneJumpHint.arg(QStringLiteral("<b>x</b>")), 5000);
        // text() returns the raw string in any format, so the comparison above would also pass for
        // a label that draws the name in bold. This check is the one that rules it out.
        QCOMPARE(hint->textFormat(), Qt::PlainText);
    }
};

VORLIX_UI_TEST_MAIN(TestConnectHostDialog)
#include "tst_connecthostdialog.moc"
