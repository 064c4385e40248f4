// The sign-in dialog: its state table, the owner's opening order, the sign-in link with
// Copy link and Open again, the error label, and every close forgetting the link.

#include "UiTestKit.h"

#include "settings/AppSettings.h"
#include "support/FakeCloudServer.h"
#include "ui/account/AuthDialog.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

namespace {

// One link for the whole file, so that the field, the clipboard and the opened URL can be compared
// with the same value.
const QUrl kLink(QStringLiteral(
    "https://vorlix.dev/en/account/desktop?uuid=3f2a9c1e5b7d4e08&challenge=Yq3vH8kP2mZr&mode=login"));

// Compares the whole text and returns null when no button has it.
QPushButton *buttonByText(AuthDialog &dialog, const QString &text)
{
    for (QPushButton *button : dialog.findChildren<QPushButton *>()) {
        if (button->text() == text)
            return button;
    }
    return nullptr;
}

// The tests rely on the order of this list: index 0 is the sign-in segment and index 1 the
// create-account one.
QList<QPushButton *> segments(AuthDialog &dialog)
{
    return dialog.findChildren<QPushButton *>(QStringLiteral("authSegmentButton"));
}

QPushButton *submit(AuthDialog &dialog)
{
    return dialog.findChild<QPushButton *>(QStringLiteral("authSubmit"));
}

QLineEdit *linkField(AuthDialog &dialog)
{
    return dialog.findChild<QLineEdit *>(QStringLiteral("authFieldError"));
}

QLabel *errorLabelOf(AuthDialog &dialog)
{
    return dialog.findChild<QLabel *>(QStringLiteral("authFieldError"));
}

QLabel *hintLabel(AuthDialog &dialog)
{
    // The description and the hint share a name; the hint comes after the submit button.
    const QList<QLabel *> hints = dialog.findChildren<QLabel *>(QStringLiteral("sectionHint"));
    // value(1) yields a null pointer when there are fewer than two labels, where at(1) would
    // assert.
    return hints.value(1);
}

} // namespace

class TestAuthDialog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // From here on https links passed to QDesktopServices go to the recorder's open slot, so
        // the tests start no real browser and can read what would have been opened.
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &m_browser, "open");
    }
    // The handler is a member of this object, so Qt must stop pointing at it before the object
    // goes away.
    void cleanupTestCase() { QDesktopServices::unsetUrlHandler(QStringLiteral("https")); }
    // Runs before every test function and every data row, so a recorded URL can only come from the
    // current one.
    void init() { m_browser.urls.clear(); }

    void layout()
    {
        AuthDialog dialog(UiTestKit::settings(), AuthDialog::Login);
        QCOMPARE(dialog.objectName(), QStringLiteral("authDialog"));
        QVERIFY(dialog.isModal());
        QCOMPARE(dialog.minimumWidth(), 440);
        QCOMPARE(dialog.maximumWidth(), 520);
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Account"));
        QCOMPARE(dialog.findChild<QLabel *>(QStringLiteral("authMark"))->size(), QSize(40, 40));
        QVERIFY(submit(dialog)->isDefault());
        QCOMPARE(segments(dialog).size(), 2);
        for (QPushButton *button : dialog.findChildren<QPushButton *>())
            QCOMPARE(button->cursor().shape(), Qt::PointingHandCursor);
        // The description names the site the browser sign-in opens.
        const QString host = QUrl(UiTestKit::settings()->websiteBaseUrl()).host();
        // An empty host would leave the same gap in the expected text as in the dialog's, and the
        // comparison below would still pass.
        QVERIFY(!host.isEmpty());
        QCOMPARE(dialog.findChildren<QLabel *>(QStringLiteral("sectionHint")).value(0)->text(),
                 QStringLiteral("We'll open %1 in your browser. After you finish there, this window "
                                "signs in automatically.")
                     .arg(host));
        // The dialog is never shown here, so isVisible() would be false for every child.
        // isHidden() tells whether the widget itself was hidden, which is what the test needs.
        QVERIFY(linkField(dialog)->isHidden());
        QVERIFY(errorLabelOf(dialog)->isHidden());
        // Both buttons are usable before a link has arrived. They are disabled only after an empty
        // link is set, as link() checks.
        QVERIFY(buttonByText(dialog, QStringLiteral("Copy link"))->isEnabled());
        QVERIFY(buttonByText(dialog, QStringLiteral("Open again"))->isEnabled());
    }

    void stateTable_data()
    {
        QTest::addColumn<bool>("busy");
        QTest::addColumn<bool>("waiting");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QString>("submitText");
        QTest::addColumn<QString>("hint");
        const QString hint = QStringLiteral("Complete sign-in in the browser, then return here.");
        // In the four rows the controls are enabled exactly when the dialog is not busy, while the
        // waiting text and the hint appear when it is busy, waiting or both.
        QTest::newRow("idle") << false << false << true << "Continue in browser" << "";
        QTest::newRow("waiting") << false << true << true << "Waiting for browser…" << hint;
        QTest::newRow("busy") << true << false << false << "Waiting for browser…" << hint;
        QTest::newRow("busy and waiting") << true << true << false << "Waiting for browser…" << hint;
    }
    void stateTable()
    {
        QFETCH(bool, busy);
        QFETCH(bool, waiting);
        QFETCH(bool, enabled);
        QFETCH(QString, submitText);
        QFETCH(QString, hint);
        AuthDialog dialog(UiTestKit::settings(), AuthDialog::Login);
        // Waiting has no setter in this test; it is reached by starting the browser sign-in. Busy
        // is set afterwards, and the check on isWaiting() proves that setBusy() leaves the waiting
        // state alone in both directions.
        if (waiting)
            dialog.startBrowserAuth();
        dialog.setBusy(busy);
        QCOMPARE(dialog.isWaiting(), waiting);
        QCOMPARE(submit(dialog)->isEnabled(), enabled);
        for (QPushButton *segment : segments(dialog))
            QCOMPARE(segment->isEnabled(), enabled);
        QCOMPARE(submit(dialog)->text(), submitText);
        QCOMPARE(hintLabel(dialog)->text(), hint);
    }

    // After a failed sign-in the session is no longer busy, but the dialog still waits.
    void failedSignInKeepsWaitingUntilCleared()
    {
        AuthDialog dialog(UiTestKit::settings(), AuthDialog::Login);
        dialog.startBrowserAuth();
        dialog.setBusy(true);
        // Going from busy back to idle models the failed attempt. Only the busy half of the state
        // ends, so the button can be pressed again but keeps its waiting text.
        dialog.setBusy(false);
        QVERIFY(submit(dialog)->isEnabled());
        QCOMPARE(submit(dialog)->text(), QStringLiteral("Waiting for browser…"));
        QSignalSpy requests(&dialog, &AuthDialog::browserAuthRequested);
        // The button is a retry here: pressing it while the dialog already waits must still send a
        // request.
        submit(dialog)->click();
        QCOMPARE(requests.count(), 1);
        // clearSecrets() is what ends the waiting, which brings back the idle text of the button.
        dialog.clearSecrets();
        QCOMPARE(submit(dialog)->text(), QStringLiteral("Continue in browser"));
    }

    void ownerOpeningOrder_data()
    {
        QTest::addColumn<int>("builtAs");
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("requested");
        QTest::addColumn<QString>("heading");
        // Each row builds the dialog in one mode and opens it in the other, so a heading or
        // request still taken from the constructor's mode would fail. The modes are carried as int
        // and cast back in the test.
        QTest::newRow("create account on a sign-in dialog") << int(AuthDialog::Login) << int(AuthDialog::Signup)
                                                          << "signup" << "Create your account";
        QTest::newRow("sign in on a create-account dialog") << int(AuthDialog::Signup) << int(AuthDialog::Login)
                                                          << "login" << "Sign in";
    }
    void ownerOpeningOrder()
    {
        QFETCH(int, builtAs);
        QFETCH(int, mode);
        QFETCH(QString, requested);
        QFETCH(QString, heading);
        AuthDialog dialog{UiTestKit::settings(), AuthDialog::Mode(builtAs)};
        QSignalSpy requests(&dialog, &AuthDialog::browserAuthRequested);
        // The same steps in the same order as an owner that reuses one dialog: old error and link
        // are cleared, then the mode is set, and only then does the sign-in start.
        dialog.clearError();
        dialog.clearSecrets();
        dialog.setMode(AuthDialog::Mode(mode));
        // Setting the mode must be silent. If it sent a request too, the count after
        // startBrowserAuth() would be two and the owner would open two sign-ins.
        QCOMPARE(requests.count(), 0);
        dialog.startBrowserAuth();
        QCOMPARE(requests.count(), 1);
        // The signal's first argument is the mode as text, taken from the last setMode() call: a
        // dialog built as Login and switched to Signup asks for "signup".
        QCOMPARE(requests.at(0).at(0).toString(), requested);
        QCOMPARE(dialog.findChild<QLabel *>(QStringLiteral("authTitle"))->text(), heading);
        const QList<QPushButton *> both = segments(dialog);
        QCOMPARE(both.at(0)->isChecked(), mode == AuthDialog::Login);
        QCOMPARE(both.at(1)->isChecked(), mode == AuthDialog::Signup);
    }

    // A segment click switches the mode and asks for the sign-in, even on the checked one.
    void segmentClickSwitchesAndRequests_data()
    {
        QTest::addColumn<int>("segment");
        QTest::addColumn<QString>("requested");
        QTest::newRow("create account") << 1 << "signup";
        // The dialog starts as Login, so segment 0 is already checked and the click changes no
        // check state. A dialog that listened for toggles and not for clicks would send nothing
        // here.
        QTest::newRow("sign in, already checked") << 0 << "login";
    }
    void segmentClickSwitchesAndRequests()
    {
        QFETCH(int, segment);
        QFETCH(QString, requested);
        AuthDialog dialog(UiTestKit::settings(), AuthDialog::Login);
        // A leftover error is put in place first, so that the hidden label below proves the click
        // cleared it.
        dialog.setError(QStringLiteral("old failure"));
        QSignalSpy requests(&dialog, &AuthDialog::browserAuthRequested);
        segments(dialog).at(segment)->click();
        QCOMPARE(requests.count(), 1);
        QCOMPARE(requests.at(0).at(0).toString(), requested);
        // The segment index doubles as the mode's number, so the check holds only while the enum
        // and the order of the segments agree.
        QCOMPARE(int(dialog.mode()), segment);
        QVERIFY(segments(dialog).at(segment)->isChecked());
        // 1 - segment is the other button: 1 gives 0 and 0 gives 1.
        QVERIFY(!segments(dialog).at(1 - segment)->isChecked());
        QVERIFY(errorLabelOf(dialog)->isHidden());
        QVERIFY(dialog.isWaiting());
    }

    void link_data()
    {
        QTest::addColumn<QString>("state");
        QTest::newRow("empty link") << "empty";
        QTest::newRow("with a link") << "link";
        QTest::newRow("no link yet") << "none";
    }
    void link()
    {
        QFETCH(QString, state);
        AuthDialog dialog(UiTestKit::settings(), AuthDialog::Login);
        QClipboard *clipboard = QGuiApplication::clipboard();
        // A known text on the clipboard lets the last case prove that Copy link wrote nothing when
        // there was no link.
        clipboard->setText(QStringLiteral("before"));
        QSignalSpy requests(&dialog, &AuthDialog::browserAuthRequested);
        QPushButton *copy = buttonByText(dialog, QStringLiteral("Copy link"));
        QPushButton *open = buttonByText(dialog, QStringLiteral("Open again"));
        if (state == QLatin1String("empty")) {
            // A real link is set first, so the empty one has something to take away. This state
            // differs from a dialog that never had a link, whose two buttons stay enabled.
            dialog.setLoginUrl(kLink);
            dialog.setLoginUrl(QUrl());
            QVERIFY(linkField(dialog)->isHidden());
            QVERIFY(!copy->isEnabled());
            QVERIFY(!open->isEnabled());
            return;
        }
        if (state == QLatin1String("link")) {
            dialog.setLoginUrl(kLink);
            QVERIFY(!linkField(dialog)->isHidden());
            QCOMPARE(linkField(dialog)->text(), kLink.toString());
            // With the cursor at 0 a link longer than the field shows its start, where the site's
            // name stands.
            QCOMPARE(linkField(dialog)->cursorPosition(), 0);
            QVERIFY(linkField(dialog)->isReadOnly());
            copy->click();
            QCOMPARE(clipboard->text(), kLink.toString());
            open->click();
            // With a link at hand, Open again opens that same link and asks for no new sign-in, as
            // the request count below confirms.
            QCOMPARE(m_browser.urls, QList<QUrl>{kLink});
            QCOMPARE(requests.count(), 0);
            return;
        }
        copy->click();
        QCOMPARE(clipboard->text(), QStringLiteral("before"));
        open->click();
        // One request for the two clicks together: without a link there is nothing to open, so the
        // dialog asks its owner for a sign-in and the recorder stays empty.
        QCOMPARE(requests.count(), 1);
        QVERIFY(m_browser.urls.isEmpty());
    }

    // With no browser to start, the dialog stops waiting on one and points at the link.
    void noBrowserPointsAtTheLink()
    {
        // Without the handler the link is no longer taken by the recorder but goes to the
        // platform's own opener, which is expected to fail in the test environment.
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        AuthDialog dialog(UiTestKit::settings(), AuthDialog::Login);
        dialog.startBrowserAuth();
        dialog.setLoginUrl(kLink);
        QCOMPARE(submit(dialog)->text(), QStringLiteral("Waiting for browser…"));
        buttonByText(dialog, QStringLiteral("Open again"))->click();
        // The failure may be reported after the click has returned, so the text is polled. The
        // checks that follow need no polling once it is there.
        QTRY_COMPARE(errorLabelOf(dialog)->text(), QStringLiteral("Could not open a browser: copy the link"));
        QVERIFY(!errorLabelOf(dialog)->isHidden());
        // The dialog still waits, but for the sign-in and no longer for a browser, because the
        // user can finish with the copied link. That is why the link field must stay in view.
        QCOMPARE(submit(dialog)->text(), QStringLiteral("Waiting for sign-in…"));
        QVERIFY(!linkField(dialog)->isHidden());
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &m_browser, "open");
    }

    void errorLabel_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("shown");
        // Text made only of blanks counts as no error: the label stays hidden, and its text is not
        // compared for this row.
        QTest::newRow("blanks") << "   " << false;
        QTest::newRow("markup shows as typed") << "<b>x</b>" << true;
        QTest::newRow("a sentence") << "The sign-in expired." << true;
    }
    void errorLabel()
    {
        QFETCH(QString, text);
        QFETCH(bool, shown);
        AuthDialog dialog(UiTestKit::settings(), AuthDialog::Login);
        dialog.setError(text);
        QLabel *label = errorLabelOf(dialog);
        QCOMPARE(!label->isHidden(), shown);
        // Plain text keeps Qt from reading the message as rich text, so "<b>x</b>" appears with
        // its tags and not as a bold x.
        QCOMPARE(label->textFormat(), Qt::PlainText);
        if (shown)
            QCOMPARE(label->text(), text);
        dialog.clearError();
        QVERIFY(label->isHidden());
        // Clearing must empty the text as well as hide the label, so that an old message cannot
        // come back when the label is next shown.
        QVERIFY(label->text().isEmpty());
    }

    void escapeForgetsTheLink()
    {
        AuthDialog dialog(UiTestKit::settings(), AuthDialog::Login);
        QSignalSpy rejected(&dialog, &QDialog::rejected);
        // open() shows the modal dialog and returns at once, where exec() would block the test in
        // its own event loop.
        dialog.open();
        QVERIFY(UiTestKit::waitExposed(&dialog));
        dialog.startBrowserAuth();
        dialog.setLoginUrl(kLink);
        QVERIFY(dialog.isWaiting());
        // Escape makes a QDialog reject itself, so this follows the dialog's normal closing path
        // and the rejected signal is expected exactly once.
        QTest::keyClick(&dialog, Qt::Key_Escape);
        QVERIFY(!dialog.isVisible());
        QCOMPARE(rejected.count(), 1);
        // The close ends the waiting, empties the field and hides it. Checking the text as well as
        // the visibility matters, since a hidden field could still hold the link.
        QVERIFY(!dialog.isWaiting());
        QVERIFY(linkField(dialog)->text().isEmpty());
        QVERIFY(linkField(dialog)->isHidden());
        // With the link gone, Open again asks for a new sign-in.
        QSignalSpy requests(&dialog, &AuthDialog::browserAuthRequested);
        buttonByText(dialog, QStringLiteral("Open again"))->click();
        QCOMPARE(requests.count(), 1);
        // Nothing was opened during the whole test, so the old link did not reach the browser
        // after the close.
        QVERIFY(m_browser.urls.isEmpty());
    }

    // The dialog paints its window colour, whatever lies beneath it.
    void paintsItsWindowColour()
    {
        AuthDialog dialog(UiTestKit::settings(), AuthDialog::Login);
        dialog.resize(460, 400);
        // grab() renders the widget without showing it on the screen. The pixel at (2, 2) lies
        // near the corner, where the dialog's own background is expected.
        const QImage image = dialog.grab().toImage();
        QCOMPARE(image.pixelColor(2, 2), dialog.palette().color(QPalette::Window));
    }

private:
    // Receives the https links from initTestCase() until cleanupTestCase(), except while
    // noBrowserPointsAtTheLink() takes the handler away.
    UrlRecorder m_browser;
};

VORLIX_UI_TEST_MAIN(TestAuthDialog)
#include "tst_auth_dialog.moc"
