// The terminal page over the real terminal service: the status line and exit overlay for
// every state, restart, titles, snapshots, typing into real bash and zsh in a pseudo-terminal,
// and a pipe shell's echo. Sessions that must hold a state run over the in-memory backend.
#include "UiTestKit.h"

#include "terminal/TerminalTestSupport.h"
#include "support/WorkspaceFixture.h"

#include "terminal/LocalPtyBackend.h"
#include "terminal/MemoryPtyBackend.h"
#include "terminal/TerminalSession.h"
#include "terminal/TerminalSessionService.h"
#include "ui/terminal/TerminalPage.h"
#include "ui/terminal/TerminalView.h"

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using TerminalTest::EnvGuard;
using TestSupport::WorkspaceFixture;

namespace {

// Exercises a terminal page from the outside: a test installs a backend factory or names a shell,
// creates a session through the service, builds a page from that session's id, and then pushes the
// backend or types into the view. Results are read back from the status bar and the exit overlay,
// found by object name. init() builds workspace, kit and service for one test or data row, and
// cleanup() takes them down in reverse. The backend factory has to be set before the session is
// created, since that is when the service calls it.
QLabel *statusLabel(TerminalPage &page)
{
    // The exit overlay holds a label with the same object name, so the search starts at the bar;
    // searching from the page could return either one.
    auto *bar = page.findChild<QWidget *>(QStringLiteral("terminalStatusBar"));
    return bar ? bar->findChild<QLabel *>(QStringLiteral("mutedLabel")) : nullptr;
}

// findChild() also returns hidden children, so a pointer here says nothing about visibility; tests
// ask isHidden() or isVisible() themselves.
QWidget *overlay(TerminalPage &page)
{
    return page.findChild<QWidget *>(QStringLiteral("terminalExitOverlay"));
}

QLabel *exitLabel(TerminalPage &page)
{
    QWidget *o = overlay(page);
    return o ? o->findChild<QLabel *>(QStringLiteral("mutedLabel")) : nullptr;
}

QPushButton *restartButton(TerminalPage &page)
{
    QWidget *o = overlay(page);
    return o ? o->findChild<QPushButton *>(QStringLiteral("primaryButton")) : nullptr;
}

QString screenText(TerminalSession *session)
{
    // No session reads as empty text, so a polling contains() stays false instead of dereferencing
    // null.
    return session ? session->snapshotText() : QString();
}

// Types a command line into the page's view and presses Enter.
void typeLine(TerminalPage &page, const QString &line)
{
    // QTest delivers these keys to the view itself, which lets a page that was never shown or
    // focused be typed into.
    QTest::keyClicks(page.view(), line);
    QTest::keyClick(page.view(), Qt::Key_Return);
}

} // namespace

class TestTerminalPage : public QObject
{
    Q_OBJECT

private slots:
    // The workspace comes first because the service is built on its bus and workspace. Ownership
    // of the service moves into the kit; m_service keeps a plain pointer for the tests to use.
    void init()
    {
        m_ws = std::make_unique<WorkspaceFixture>();
        QVERIFY(m_ws->isValid());
        m_kit = std::make_unique<UiTestKit>();
        m_service = m_kit->replace(std::make_unique<TerminalSessionService>(m_ws->bus(), m_ws->workspace()));
    }

    void cleanup()
    {
        // Sessions are closed while the service, its bus and its workspace still exist. The check
        // covers a test whose service was never set up.
        if (m_service)
            m_service->closeAll();
        // The kit goes before the workspace because the service it took over refers to the
        // workspace's bus. m_service is cleared as well, so it never points at a service from an
        // earlier test.
        m_kit.reset();
        m_service = nullptr;
        m_ws.reset();
    }

    // Walks one session through Starting, Running and Exited. The backend calls are followed at
    // once by the checks, with no event loop turn between, so the page has to react within the
    // call.
    void statusAndOverlayFollowTheState()
    {
        // The factory fills this in by reference when create() runs. The test only borrows the
        // backend to steer it and doesn't delete it.
        MemoryPtyBackend *backend = nullptr;
        m_service->setLocalBackendFactory([&backend] {
            backend = new MemoryPtyBackend;
            // Holds the session in Starting until completeStart(). Without this the in-memory
            // backend starts at once, and the first block of checks would already see Running.
            backend->setCompleteAtOnce(false);
            return backend;
        });
        TerminalSession *session = m_service->create();
        QVERIFY(session && backend);
        TerminalPage page(UiTestKit::app()->terminalSessions(), UiTestKit::app()->themeManager(), session->id());
        page.resize(700, 400);
        // The status line shows only the last part of the path: a root of /tmp/demo reads "demo".
        const QString folder = QFileInfo(m_ws->root()).fileName();
        QCOMPARE(session->state(), TerminalSession::Starting);
        QCOMPARE(statusLabel(page)->text(), session->title() + QStringLiteral("  \u00b7  ") + folder
                                                + QStringLiteral("  \u00b7  starting"));
        // The page is not shown in this test, so isVisible() would be false for any child.
        // isHidden() reports whether the overlay itself was hidden.
        QVERIFY(overlay(page)->isHidden());
        QVERIFY(!page.view()->localEcho());

        backend->completeStart();
        QCOMPARE(session->state(), TerminalSession::Running);
        QVERIFY(statusLabel(page)->text().endsWith(QStringLiteral("  \u00b7  running")));
        QVERIFY(overlay(page)->isHidden());
        QVERIFY(!page.view()->localEcho());
        // The page paints the session's own screen.
        QCOMPARE(page.view()->screen(), &session->screen());
        backend->feed(QStringLiteral("hello from the shell"));
        QVERIFY(page.view()->screen()->visibleText().startsWith(QStringLiteral("hello from the shell")));

        // Code 0 with no error text selects the neutral sentence checked below rather than one
        // that names a code.
        backend->finish(0, QString());
        QVERIFY(statusLabel(page)->text().endsWith(QStringLiteral("  \u00b7  exited")));
        QVERIFY(!overlay(page)->isHidden());
        QVERIFY(!restartButton(page)->isHidden());
        QCOMPARE(restartButton(page)->text(), QStringLiteral("Restart"));
        QCOMPARE(exitLabel(page)->text(), QStringLiteral("The shell has exited."));
    }

    // "/" has no last path component, so QFileInfo::fileName() gives an empty string. The page has
    // to fall back to the path itself, or the line would have two separators with nothing between
    // them.
    void rootFolderIsShownWhole()
    {
        m_service->setLocalBackendFactory([] { return new MemoryPtyBackend; });
        TerminalSession *session = m_service->createIn(QStringLiteral("/"));
        QVERIFY(session);
        TerminalPage page(UiTestKit::app()->terminalSessions(), UiTestKit::app()->themeManager(), session->id());
        QCOMPARE(statusLabel(page)->text(),
                 session->title() + QStringLiteral("  \u00b7  /  \u00b7  running"));
    }

    // Fixes the order of choice: error text first, then a non-zero code, then the neutral
    // sentence. The first two rows share code 130 so that only the error text can explain the
    // difference.
    void exitTexts_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("text");
        QTest::newRow("an error wins over the code") << 130 << "Shell could not start." << "Exited \u00b7 Shell could not start.";
        QTest::newRow("code 130") << 130 << QString() << "Exited with code 130";
        QTest::newRow("code 0") << 0 << QString() << "The shell has exited.";
    }

    void exitTexts()
    {
        QFETCH(int, code);
        QFETCH(QString, error);
        QFETCH(QString, text);
        MemoryPtyBackend *backend = nullptr;
        m_service->setLocalBackendFactory([&backend] { return backend = new MemoryPtyBackend; });
        TerminalSession *session = m_service->create();
        TerminalPage page(UiTestKit::app()->terminalSessions(), UiTestKit::app()->themeManager(), session->id());
        // The page already exists here, so the text has to arrive through a state change and not
        // through the page's first setup.
        backend->finish(code, error);
        QCOMPARE(exitLabel(page)->text(), text);
        QVERIFY(!overlay(page)->isHidden());
    }

    // A page can be built for an id the service doesn't know. It then shows the closed texts and
    // offers no restart, because there is no session to restart.
    void unknownSession()
    {
        TerminalPage page(UiTestKit::app()->terminalSessions(), UiTestKit::app()->themeManager(), QStringLiteral("term-404"));
        QCOMPARE(statusLabel(page)->text(), QStringLiteral("Terminal closed"));
        QVERIFY(!overlay(page)->isHidden());
        QCOMPARE(exitLabel(page)->text(), QStringLiteral("This terminal was closed."));
        QVERIFY(restartButton(page)->isHidden());
        // Nothing is sent for it.
        QSignalSpy spy(page.view(), &TerminalView::bytesToSend);
        QTest::keyClicks(page.view(), QStringLiteral("ls"));
        // The view still emits once per key, two for "ls", as it knows nothing of sessions. The
        // next line checks that typing did not bring a session with that id into being.
        QCOMPARE(spy.count(), 2);
        QVERIFY(!m_service->session(QStringLiteral("term-404")));
    }

    // A page that outlives its session stops painting the session's screen.
    void sessionDeletedUnderThePage()
    {
        m_service->setLocalBackendFactory([] { return new MemoryPtyBackend; });
        TerminalSession *session = m_service->create();
        QVERIFY(session);
        TerminalPage page(UiTestKit::app()->terminalSessions(), UiTestKit::app()->themeManager(), session->id());
        page.resize(500, 300);
        // Kept only to compare addresses. After the deletion below it points at a screen that is
        // gone and must not be dereferenced.
        const VtScreen *sessionScreen = &session->screen();
        QCOMPARE(page.view()->screen(), sessionScreen);
        QVERIFY(m_service->close(session->id()));
        // close() leaves the session to be deleted later. Naming the DeferredDelete type makes Qt
        // carry out pending deletions here, without running an event loop.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!m_service->session(page.sessionId()));
        QVERIFY(page.view()->screen() != sessionScreen);
        // Grabbing paints the view, so this would read the deleted screen if the page still held
        // it.
        QVERIFY(!page.captureView().isNull());
        QCOMPARE(statusLabel(page)->text(), QStringLiteral("Terminal closed"));
        QVERIFY(!overlay(page)->isHidden());
        QVERIFY(restartButton(page)->isHidden());
    }

    void overlayCoversTheView_data()
    {
        QTest::addColumn<bool>("exited");
        QTest::newRow("shown") << true;
        QTest::newRow("hidden") << false;
    }

    void overlayCoversTheView()
    {
        QFETCH(bool, exited);
        MemoryPtyBackend *backend = nullptr;
        m_service->setLocalBackendFactory([&backend] { return backend = new MemoryPtyBackend; });
        TerminalSession *session = m_service->create();
        TerminalPage page(UiTestKit::app()->terminalSessions(), UiTestKit::app()->themeManager(), session->id());
        // The exit comes before show(), so the "shown" row also covers an overlay that was already
        // up when the page got its first layout.
        if (exited)
            backend->finish(1, QString());
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        for (const QSize size : {QSize(500, 300), QSize(900, 620), QSize(320, 240)}) {
            page.resize(size);
            // Geometry is relative to the parent while rect() starts at 0,0, so equality means the
            // overlay sits at its parent's origin with the view's size. It is polled because
            // layouts may settle later. The sizes both grow and shrink, and the "hidden" row
            // requires the overlay to follow even while it can't be seen.
            QTRY_COMPARE(overlay(page)->geometry(), page.view()->rect());
            QCOMPARE(overlay(page)->isVisible(), exited);
        }
    }

    void titleChangeUpdatesTheStatus()
    {
        m_service->setLocalBackendFactory([] { return new MemoryPtyBackend; });
        TerminalSession *session = m_service->create();
        TerminalPage page(UiTestKit::app()->terminalSessions(), UiTestKit::app()->themeManager(), session->id());
        QVERIFY(m_service->rename(session->id(), QStringLiteral("Build watcher")));
        QVERIFY(statusLabel(page)->text().startsWith(QStringLiteral("Build watcher  \u00b7  ")));
    }

    void captureView()
    {
        m_service->setLocalBackendFactory([] { return new MemoryPtyBackend; });
        TerminalSession *session = m_service->create();
        TerminalPage page(UiTestKit::app()->terminalSessions(), UiTestKit::app()->themeManager(), session->id());
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        page.resize(400, 300);
        QTRY_VERIFY(page.view()->width() >= 16);
        const QPixmap shot = page.captureView();
        QVERIFY(!shot.isNull());
        // The grab is in device pixels: a view of 400 x 274 at a ratio of 2 gives a picture of 800
        // x 548.
        QCOMPARE(shot.size(), page.view()->size() * shot.devicePixelRatio());
        // The status bar is 26 pixels high: a page of 40 leaves a view of 14.
        page.resize(400, 40);
        QTRY_COMPARE(page.view()->height(), 14);
        // A view 14 pixels high is too small for a picture, and callers get a null pixmap instead
        // of a sliver.
        QVERIFY(page.captureView().isNull());
    }

    void restartBringsARealShellBack()
    {
        EnvGuard shell("SHELL", "/bin/bash");
        TerminalSession *session = m_service->create();
        QVERIFY(session);
        TerminalPage page(UiTestKit::app()->terminalSessions(), UiTestKit::app()->themeManager(), session->id());
        page.resize(700, 400);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        QTRY_COMPARE_WITH_TIMEOUT(session->state(), TerminalSession::Running, 10000);
        // A non-zero code makes the overlay name it, which proves that the shell's own exit status
        // came through.
        typeLine(page, QStringLiteral("exit 3"));
        QTRY_COMPARE_WITH_TIMEOUT(session->state(), TerminalSession::Exited, 10000);
        QVERIFY(overlay(page)->isVisible());
        QCOMPARE(exitLabel(page)->text(), QStringLiteral("Exited with code 3"));
        QTest::mouseClick(restartButton(page), Qt::LeftButton);
        // The same session pointer is polled after the click: a restart keeps the session object
        // and its id, so the page stays bound to it.
        QTRY_COMPARE_WITH_TIMEOUT(session->state(), TerminalSession::Running, 10000);
        QVERIFY(!overlay(page)->isVisible());
        // A widget can't hold focus in an inactive window, so focus is required only where the
        // platform activated the page.
        QVERIFY(page.view()->hasFocus() || !page.isActiveWindow());
        // The typed line holds "back_$((40+2))" and never "back_42", so the match can come only
        // from a shell that evaluated it, not from the echo of the keys.
        typeLine(page, QStringLiteral("echo back_$((40+2))"));
        QTRY_VERIFY_WITH_TIMEOUT(screenText(session).contains(QStringLiteral("back_42")), 10000);
    }

    void realShells_data()
    {
        QTest::addColumn<QString>("shell");
        QTest::newRow("bash") << "/bin/bash";
        QTest::newRow("zsh") << "/usr/bin/zsh";
    }

    // The program sees the terminal type and the view's size, also after a resize.
    void realShells()
    {
        QFETCH(QString, shell);
        // QSKIP ends only the current data row; the other shell is still tested.
        if (!QFileInfo(shell).isExecutable())
            QSKIP("the shell is not installed");
        EnvGuard env("SHELL", shell.toLocal8Bit());
        TerminalSession *session = m_service->create();
        QVERIFY(session);
        TerminalPage page(UiTestKit::app()->terminalSessions(), UiTestKit::app()->themeManager(), session->id());
        page.resize(800, 460);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        page.focusTerminal();
        QTRY_COMPARE_WITH_TIMEOUT(session->state(), TerminalSession::Running, 10000);
        // The view takes its size in cells once the resize pause is over; the session follows.
        TerminalView *view = page.view();
        // Whole cells only: with a margin of 6 and cells 8 wide, a view of 800 pixels has 788 / 8
        // = 98 columns.
        QTRY_COMPARE(view->cols(), (view->width() - 2 * view->gridMargin()) / view->cellWidth());
        // The session gets its size in a second step after the view. Asking the shell before both
        // agree could show the old width.
        QTRY_COMPARE(session->cols(), view->cols());
        const int cols = page.view()->cols();
        typeLine(page, QStringLiteral("echo T=$TERM C=$COLUMNS"));
        QTRY_VERIFY2_WITH_TIMEOUT(screenText(session).contains(QStringLiteral("T=xterm-256color C=%1").arg(cols)),
                                  qPrintable(screenText(session)), 10000);

        // Adding exactly 40 cell widths leaves the pixel remainder unchanged, so the column count
        // must grow by exactly 40 whatever the font.
        page.resize(page.width() + 40 * page.view()->cellWidth(), page.height());
        QTRY_COMPARE(page.view()->cols(), cols + 40);
        QTRY_COMPARE(session->cols(), cols + 40);
        // tput is a separate program that looks up the terminal's width, so this reaches past the
        // shell's own COLUMNS variable.
        typeLine(page, QStringLiteral("echo W=$(tput cols)"));
        QTRY_VERIFY2_WITH_TIMEOUT(screenText(session).contains(QStringLiteral("W=%1").arg(cols + 40)),
                                  qPrintable(screenText(session)), 10000);
    }

    // A pipe shell does not echo; the session shows the typed text, once.
    void pipeShellShowsTypedTextOnce()
    {
        EnvGuard env("SHELL", "/bin/bash");
        m_service->setLocalBackendFactory([] {
            auto *backend = new LocalPtyBackend;
            // Makes the real backend run the shell over pipes, where no terminal driver echoes
            // input.
            backend->setPtyDisabledForTesting(true);
            return backend;
        });
        TerminalSession *session = m_service->create();
        QVERIFY(session);
        TerminalPage page(UiTestKit::app()->terminalSessions(), UiTestKit::app()->themeManager(), session->id());
        QTRY_COMPARE_WITH_TIMEOUT(session->state(), TerminalSession::Running, 10000);
        QVERIFY(!session->conpty());
        QVERIFY(page.view()->localEcho());
        QTest::keyClicks(page.view(), QStringLiteral("ab"));
        const QString text = page.view()->screen()->visibleText();
        QCOMPARE(text.count(QStringLiteral("ab")), 1);
        // Echoing each key twice would give "aabb", which still contains "ab" exactly once. The
        // count alone would pass, so the doubled form is ruled out separately.
        QVERIFY(!text.contains(QStringLiteral("aabb")));
    }

private:
    // Members are destroyed in reverse order, so the workspace outlives the kit even when
    // cleanup() has not reset them.
    std::unique_ptr<WorkspaceFixture> m_ws;
    std::unique_ptr<UiTestKit> m_kit;
    TerminalSessionService *m_service = nullptr;
};

VORLIX_UI_TEST_MAIN(TestTerminalPage)

#include "tst_terminalpage.moc"
