// The terminal registry over real workspaces and real shells: ids, titles, events, the active
// terminal, workspace changes, lookups by id and the refusals of create.
#include "TerminalTestSupport.h"
#include "fakes/FakeFileBackend.h"
#include "support/WorkspaceFixture.h"

#include "core/EventBus.h"
#include "terminal/TerminalSession.h"
#include "terminal/TerminalSessionService.h"
#include "workspace/WorkspaceCapabilities.h"
#include "workspace/WorkspaceHandle.h"
#include "workspace/WorkspaceService.h"

#include <QSet>
#include <QSignalSpy>
#include <QTcpServer>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using TerminalTest::EnvGuard;
using TestSupport::WorkspaceFixture;

namespace {

// Terminal events on the bus, as "type:id".
struct TerminalEvents
{
    // Works only while events reach the bus in the test's own thread, as the lambda appends to
    // both lists without a lock.
    explicit TerminalEvents(EventBus *bus)
    {
        QObject::connect(bus, &EventBus::eventPublished, [this](const BusEvent &e) {
            if (e.type.startsWith(QLatin1String("terminal.session."))) {
                // The prefix "terminal.session." is 17 characters long, so mid(17) leaves the last
                // word: "terminal.session.created" for term-1 becomes "created:term-1".
                list << e.type.mid(17) + QLatin1Char(':') + e.taskId;
                payloads << e.payload;
            }
        });
    }
    // Filled in step with payloads: entry i here names the event whose payload is payloads.at(i).
    // A test that clears one has to clear the other.
    QStringList list;
    QList<QJsonObject> payloads;
};

// The shell's session id, asked of the shell itself.
qint64 askSid(TerminalSessionService &service, TerminalSession *session)
{
    // The id loses its "term-" prefix, so term-1 gives the marker "SID_1_". The command itself is
    // typed as SID_$((1))_$$, so the terminal's echo of it cannot match; the marker appears once
    // the shell has done the arithmetic.
    const QString marker = QStringLiteral("SID_%1_").arg(session->id().mid(5));
    if (!service.write(session->id(), QStringLiteral("echo SID_$((%1))_$$\n").arg(session->id().mid(5)).toUtf8()))
        return -1;
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 10000) {
        const qint64 sid = TerminalTest::numberAfter(session->outputSince(0).value("text").toString(), marker);
        if (sid > 0)
            return sid;
        // Waiting has to run the event loop, since the shell's output reaches the session through
        // it. A plain sleep would see the same text each time.
        QTest::qWait(20);
    }
    return -1;
}

} // namespace

class TestTerminalSessionService : public QObject
{
    Q_OBJECT

private slots:
    void init() { m_sids.clear(); }
    void cleanup();
    void idsNeverReused();
    void titlesFromProgram();
    void userTitles();
    void eventOrder();
    void activeId();
    void workspaceChangeClosesAll();
    void notFound();
    void duplicateTakesFolderAndSize();
    void refusals();
    void sshWorkspace();
    void readlineArrowKeysKeepTheText();
    void programsGetTheirAnswers_data();
    void programsGetTheirAnswers();
    void vttestDrawsItsMenuWithoutAKey();

private:
    // Session ids of the shells the current test started, checked by cleanup after the test
    // function has returned and its local service is gone.
    QList<qint64> m_sids;
};

// Runs after each test and each data row, also after a failed one. Processes die a little after
// the service lets go of them, so each session gets up to 5 seconds to become empty.
void TestTerminalSessionService::cleanup()
{
    for (qint64 sid : std::as_const(m_sids))
        QTRY_VERIFY_WITH_TIMEOUT(TerminalTest::sessionIsEmpty(sid), 5000);
}

// The counter behind the ids goes on after a close: with term-1 gone and the registry empty, the
// next terminal is still term-2. An old id held by a caller therefore cannot point at a newer
// terminal.
void TestTerminalSessionService::idsNeverReused()
{
    EnvGuard env("SHELL", "/bin/bash");
    WorkspaceFixture ws;
    TerminalSessionService service(ws.bus(), ws.workspace());
    TerminalSession *first = service.create();
    QVERIFY(first);
    QCOMPARE(first->id(), QStringLiteral("term-1"));
    QCOMPARE(first->workingDirectory(), ws.root());
    QTRY_COMPARE_WITH_TIMEOUT(first->state(), TerminalSession::Running, 10000);
    // The shell has to be asked before the close, while it can still answer; cleanup then proves
    // that close ended everything in its session.
    m_sids << askSid(service, first);
    QVERIFY(service.close(QStringLiteral("term-1")));
    // The id left the registry with the first close, so a second close reports false.
    QVERIFY(!service.close(QStringLiteral("term-1")));
    TerminalSession *second = service.create();
    QCOMPARE(second->id(), QStringLiteral("term-2"));
    QCOMPARE(service.sessions().size(), 1);
}

// A terminal has a placeholder title until its shell runs, then takes the title from the program.
// Both kinds are kept unique by a number from (2) upwards.
void TestTerminalSessionService::titlesFromProgram()
{
    EnvGuard env("SHELL", "/bin/bash");
    WorkspaceFixture ws;
    TerminalSessionService service(ws.bus(), ws.workspace());
    QStringList created;
    for (int i = 0; i < 3; ++i)
        created << service.create()->title();
    // The titles were read straight after each create, before the event loop could report a
    // running shell, so they are still the placeholders.
    QCOMPARE(created, (QStringList{"Terminal", "Terminal (2)", "Terminal (3)"}));
    const auto allRunning = [&service] {
        const QList<TerminalSession *> sessions = service.sessions();
        return std::all_of(sessions.begin(), sessions.end(),
                           [](TerminalSession *s) { return s->state() == TerminalSession::Running; });
    };
    QTRY_VERIFY_WITH_TIMEOUT(allRunning(), 10000);
    // Compared as a set because the shells may come up in any order; the test does not fix which
    // terminal gets which number.
    QSet<QString> titles;
    for (TerminalSession *s : service.sessions()) {
        titles << s->title();
        m_sids << askSid(service, s);
    }
    QCOMPARE(titles, (QSet<QString>{"bash (PTY)", "bash (PTY) (2)", "bash (PTY) (3)"}));
    service.closeAll();
    QVERIFY(service.sessions().isEmpty());
}

// Covers which names rename accepts, which of them survive a restart, and how they are trimmed and
// made unique.
void TestTerminalSessionService::userTitles()
{
    EnvGuard env("SHELL", "/bin/bash");
    WorkspaceFixture ws;
    TerminalSessionService service(ws.bus(), ws.workspace());
    TerminalSession *a = service.create();
    TerminalSession *b = service.create();
    QTRY_VERIFY_WITH_TIMEOUT(a->state() == TerminalSession::Running && b->state() == TerminalSession::Running, 10000);
    // A name of blanks alone is refused, and so is an id that is not registered.
    QVERIFY(!service.rename(a->id(), QStringLiteral("   ")));
    QVERIFY(!service.rename(QStringLiteral("term-9"), QStringLiteral("x")));
    // The name starts with the placeholder word "Terminal". It is accepted as it stands, but the
    // restart below replaces it with the program's title, while "mine" is kept.
    QVERIFY(service.rename(a->id(), QStringLiteral("Terminal build")));
    QVERIFY(service.rename(b->id(), QStringLiteral("mine")));
    QCOMPARE(a->title(), QStringLiteral("Terminal build"));

    QVERIFY(service.restart(a->id()));
    QVERIFY(service.restart(b->id()));
    QTRY_VERIFY_WITH_TIMEOUT(a->state() == TerminalSession::Running && b->state() == TerminalSession::Running, 10000);
    QCOMPARE(a->title(), QStringLiteral("bash (PTY)"));
    QCOMPARE(b->title(), QStringLiteral("mine"));

    // The blanks are trimmed first, and the result "bash (PTY)" is already the title of the other
    // terminal, so this one ends up as "bash (PTY) (2)".
    QVERIFY(service.rename(b->id(), QStringLiteral(" bash (PTY) ")));
    QCOMPARE(b->title(), QStringLiteral("bash (PTY) (2)"));
    m_sids << askSid(service, a) << askSid(service, b);
}

// Fixes the order in which the events of one terminal appear, and the state each carries. The
// comparisons directly after create and close also show that these events are published before the
// calls return.
void TestTerminalSessionService::eventOrder()
{
    EnvGuard env("SHELL", "/bin/bash");
    WorkspaceFixture ws;
    TerminalSessionService service(ws.bus(), ws.workspace());
    TerminalEvents events(ws.bus());
    TerminalSession *s = service.create();
    // The session's first output and state change come before its created event, so a listener
    // must cope with an id it has not been told about yet.
    QCOMPARE(events.list, (QStringList{"output:term-1", "updated:term-1", "created:term-1"}));
    // The output event carries the id and no text; a listener has to fetch the text itself.
    QCOMPARE(events.payloads.at(0).keys(), QStringList{QStringLiteral("id")});
    QCOMPARE(events.payloads.at(1).value("state").toString(), QStringLiteral("starting"));
    QTRY_COMPARE_WITH_TIMEOUT(s->state(), TerminalSession::Running, 10000);
    m_sids << askSid(service, s);
    // Drops what the start and the askSid output published, so that the next comparison sees the
    // close alone.
    events.list.clear();
    events.payloads.clear();
    QVERIFY(service.close(s->id()));
    QCOMPARE(events.list, (QStringList{"closed:term-1", "updated:term-1"}));
    // The closed event is published first and still describes a running shell; the update after it
    // reports the exit.
    QCOMPARE(events.payloads.at(0).value("state").toString(), QStringLiteral("running"));
    QCOMPARE(events.payloads.at(1).value("state").toString(), QStringLiteral("exited"));
}

// Follows the active id through creating, selecting and closing, and counts the signals to show
// that a call without effect stays silent.
void TestTerminalSessionService::activeId()
{
    EnvGuard env("SHELL", "/bin/bash");
    WorkspaceFixture ws;
    TerminalSessionService service(ws.bus(), ws.workspace());
    QSignalSpy active(&service, &TerminalSessionService::activeSessionChanged);
    service.create();
    service.create();
    service.create();
    QCOMPARE(service.activeId(), QStringLiteral("term-3"));
    QCOMPARE(active.size(), 3);
    // An unknown id and the id that is already active both change nothing, so the count stays at
    // the three signals from the creates.
    service.setActiveId(QStringLiteral("term-9"));
    service.setActiveId(QStringLiteral("term-3"));
    QCOMPARE(active.size(), 3);
    service.setActiveId(QStringLiteral("term-1"));
    QCOMPARE(service.activeId(), QStringLiteral("term-1"));
    // Closing the active terminal hands over to the last one left: of term-2 and term-3 it is
    // term-3. Closing term-2 afterwards leaves the active id alone, as it was not active.
    QVERIFY(service.close(QStringLiteral("term-1")));
    QCOMPARE(service.activeId(), QStringLiteral("term-3"));
    QVERIFY(service.close(QStringLiteral("term-2")));
    QCOMPARE(service.activeId(), QStringLiteral("term-3"));
    // An empty id is accepted, unlike an unknown one, and means that no terminal is active.
    service.setActiveId(QString());
    QCOMPARE(service.activeId(), QString());
    service.setActiveId(QStringLiteral("term-3"));
    // The count below is to cover just the close of the last terminal, which must give one signal
    // with an empty id.
    active.clear();
    QVERIFY(service.close(QStringLiteral("term-3")));
    QCOMPARE(active.size(), 1);
    QCOMPARE(active.first().first().toString(), QString());
}

// Opening another folder closes the old folder's terminals before open returns, which is why the
// registry is checked without waiting. The service stays usable and can start a terminal in the
// new folder.
void TestTerminalSessionService::workspaceChangeClosesAll()
{
    EnvGuard env("SHELL", "/bin/bash");
    WorkspaceFixture ws;
    TerminalSessionService service(ws.bus(), ws.workspace());
    TerminalEvents events(ws.bus());
    service.create();
    service.create();
    QTemporaryDir other;
    QVERIFY(ws.workspace()->open(other.path()).ok);
    QVERIFY(service.sessions().isEmpty());
    // Looks for the two closed events among the others, since creates and updates are recorded in
    // the same list.
    QVERIFY(events.list.contains(QStringLiteral("closed:term-1")));
    QVERIFY(events.list.contains(QStringLiteral("closed:term-2")));
    QVERIFY(service.create());
}

// Each call that takes an id gives its own empty or false result and the same message for an id
// that is not registered. No shell is started, so SHELL is left as it is.
void TestTerminalSessionService::notFound()
{
    WorkspaceFixture ws;
    TerminalSessionService service(ws.bus(), ws.workspace());
    const QString missing = QStringLiteral("term-404");
    const QString expected = QStringLiteral("Terminal not found.");
    QString error;
    QVERIFY(!service.duplicate(missing, &error));
    QCOMPARE(error, expected);
    // Emptied before each call, otherwise the message of the previous one would satisfy the next
    // comparison.
    error.clear();
    QVERIFY(!service.write(missing, "x", &error));
    QCOMPARE(error, expected);
    error.clear();
    QVERIFY(!service.resize(missing, 80, 24, &error));
    QCOMPARE(error, expected);
    error.clear();
    QVERIFY(!service.restart(missing, &error));
    QCOMPARE(error, expected);
    error.clear();
    QCOMPARE(service.snapshot(missing, &error), QString());
    QCOMPARE(error, expected);
    error.clear();
    QVERIFY(service.outputSince(missing, 0, &error).isEmpty());
    QCOMPARE(error, expected);
}

// The copy takes the source's folder and its present size. It is made without waiting for the
// source's shell to run.
void TestTerminalSessionService::duplicateTakesFolderAndSize()
{
    EnvGuard env("SHELL", "/bin/bash");
    WorkspaceFixture ws;
    QVERIFY(ws.mkdir(QStringLiteral("sub")));
    TerminalSessionService service(ws.bus(), ws.workspace());
    TerminalSession *source = service.createIn(ws.path(QStringLiteral("sub")), nullptr, 100, 40);
    // Differs from the 100 by 40 given at creation, so a copy made with the original size would
    // fail.
    QVERIFY(service.resize(source->id(), 110, 42));
    TerminalSession *copy = service.duplicate(source->id());
    QVERIFY(copy);
    QCOMPARE(copy->workingDirectory(), ws.path(QStringLiteral("sub")));
    QCOMPARE(copy->cols(), 110);
    QCOMPARE(copy->rows(), 42);
    QTRY_COMPARE_WITH_TIMEOUT(copy->state(), TerminalSession::Running, 10000);
    // The sed prefix marks the real output: the echoed command has a quote after "CWD=/", so it
    // cannot match the full path waited for.
    QVERIFY(service.write(copy->id(), "pwd | sed 's/^/CWD=/'\n"));
    QTRY_VERIFY_WITH_TIMEOUT(copy->outputSince(0).value("text").toString().contains("CWD=" + ws.path("sub")), 10000);
    m_sids << askSid(service, copy);
    // Waited for just now because askSid needs a running shell; nothing above depended on it.
    QTRY_COMPARE_WITH_TIMEOUT(source->state(), TerminalSession::Running, 10000);
    m_sids << askSid(service, source);
}

// Three reasons to refuse a local terminal: no workspace service, a service with no folder open,
// and a workspace without the Pty capability. The first two share one message.
void TestTerminalSessionService::refusals()
{
    QString error;
    TerminalSessionService noService(nullptr, nullptr);
    QVERIFY(!noService.create(&error));
    QCOMPARE(error, QStringLiteral("Open a folder to start a terminal."));

    WorkspaceService closed(nullptr);
    TerminalSessionService noFolder(nullptr, &closed);
    error.clear();
    QVERIFY(!noFolder.create(&error));
    QCOMPARE(error, QStringLiteral("Open a folder to start a terminal."));

    WorkspaceFixture ws;
    ws.workspace()->setDeclaredCapabilities(WorkspaceCapabilities::localDefaults().without(WorkspaceCapability::Pty));
    TerminalSessionService noPty(ws.bus(), ws.workspace());
    error.clear();
    QVERIFY(!noPty.create(&error));
    QCOMPARE(error, QStringLiteral("Workspace does not provide an interactive terminal."));
    // A refused create must leave nothing behind in the registry.
    QVERIFY(noPty.sessions().isEmpty());
}

// In a remote workspace create depends on the endpoint: refused without one, allowed once it is
// set, refused again after it is cleared. It does not fall back to a local shell.
void TestTerminalSessionService::sshWorkspace()
{
    WorkspaceService workspace(nullptr);
    auto *remote = new FakeFileBackend(&workspace);
    remote->addEntry(QStringLiteral("/home/ana/proj"), true);
    remote->setRemote(true);
    QVERIFY(workspace.openSsh(WorkspaceHandle::parse(QStringLiteral("ssh+devbox:///home/ana/proj")), remote).ok);
    TerminalSessionService service(nullptr, &workspace);

    QString error;
    QVERIFY(!service.create(&error));
    QCOMPARE(error, QStringLiteral("Remote terminal requires an open SSH tunnel."));

    // A port nothing listens on: the host cannot be reached.
    quint16 closedPort = 0;
    {
        // Port 0 lets the system pick a free port. The server goes away at the end of the block,
        // so the number is kept while nothing listens on it.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        closedPort = probe.serverPort();
    }
    // A blank host is replaced by 127.0.0.1.
    service.setRemoteEndpoint(QStringLiteral("  "), closedPort, QStringLiteral("tok"));
    QCOMPARE(service.remoteHost(), QStringLiteral("127.0.0.1"));
    // Create succeeds although the host cannot be reached. The failure comes later, as the Exited
    // state and a line on the terminal's screen.
    TerminalSession *s = service.create(&error);
    QVERIFY(s);
    QCOMPARE(s->workingDirectory(), QStringLiteral("/home/ana/proj"));
    QTRY_COMPARE_WITH_TIMEOUT(s->state(), TerminalSession::Exited, 10000);
    QVERIFY(s->snapshotText().contains(QStringLiteral("Disconnected from host.")));

    service.clearRemoteEndpoint();
    error.clear();
    QVERIFY(!service.create(&error));
    QCOMPARE(error, QStringLiteral("Remote terminal requires an open SSH tunnel."));
}

// Bash's readline moves the cursor left with backspaces: the typed text stays on the screen.
void TestTerminalSessionService::readlineArrowKeysKeepTheText()
{
    EnvGuard env("SHELL", "/bin/bash");
    WorkspaceFixture ws;
    TerminalSessionService service(ws.bus(), ws.workspace());
    TerminalSession *s = service.create();
    QVERIFY(s);
    QTRY_COMPARE_WITH_TIMEOUT(s->state(), TerminalSession::Running, 10000);
    // A known prompt makes the preview line predictable. The wait is for exactly "vt>", without
    // the trailing blank, so the echoed assignment does not count.
    QVERIFY(service.write(s->id(), "PS1='vt> '\r"));
    QTRY_COMPARE_WITH_TIMEOUT(s->previewLine(), QStringLiteral("vt>"), 10000);
    QVERIFY(service.write(s->id(), "abc"));
    QTRY_VERIFY_WITH_TIMEOUT(s->previewLine().endsWith(QStringLiteral("abc")), 10000);
    // A reference to the live screen, so the cursor read in the wait below moves as output
    // arrives.
    const VtScreen &screen = s->screen();
    const int end = screen.cursorCol();
    QVERIFY(service.write(s->id(), "\x1b[D\x1b[D"));
    // Counting from 0, the prompt fills columns 0 to 3 and "abc" columns 4 to 6, leaving the
    // cursor at 7. Two left arrows bring it to 5, which holds the "b" checked below.
    QTRY_COMPARE_WITH_TIMEOUT(screen.cursorCol(), end - 2, 10000);
    QVERIFY(s->previewLine().endsWith(QStringLiteral("abc")));
    // Rows passed to cellAt count from the top of the scrollback, while cursorRow counts from the
    // top of the screen, so the scrollback size is added.
    QCOMPARE(screen.cellAt(screen.scrollbackSize() + screen.cursorRow(), screen.cursorCol()).text,
             QStringLiteral("b"));
    // Ctrl-C throws away the unfinished line. Otherwise askSid's command would be inserted between
    // "a" and "bc".
    QVERIFY(service.write(s->id(), "\x03"));
    m_sids << askSid(service, s);
}

// A shell asks the terminal and reads the answer from its own input, as programs do that
// wait for it; the answer comes back with its escape shown as \E.
void TestTerminalSessionService::programsGetTheirAnswers_data()
{
    // The queries hold a backslash and digits as text, and the shell's printf turns them into the
    // escape byte. The last byte is the one that ends the answer, used as the delimiter for read.
    QTest::addColumn<QByteArray>("query");
    QTest::addColumn<QByteArray>("lastByte");
    QTest::addColumn<QString>("answer");
    QTest::newRow("primary device attributes") << QByteArray("\\033[c") << QByteArray("c")
                                               << QStringLiteral("\\E[?62;22c");
    QTest::newRow("secondary device attributes") << QByteArray("\\033[>c") << QByteArray("c")
                                                 << QStringLiteral("\\E[>1;10;0c");
    QTest::newRow("device status") << QByteArray("\\033[5n") << QByteArray("n") << QStringLiteral("\\E[0n");
    // Moves the cursor to row 6, column 9 before asking, so the answer has to reflect the real
    // position and not a fixed reply.
    QTest::newRow("cursor position") << QByteArray("\\033[6;9H\\033[6n") << QByteArray("R")
                                     << QStringLiteral("\\E[6;9R");
}

void TestTerminalSessionService::programsGetTheirAnswers()
{
    QFETCH(QByteArray, query);
    QFETCH(QByteArray, lastByte);
    QFETCH(QString, answer);
    EnvGuard env("SHELL", "/bin/bash");
    WorkspaceFixture ws;
    TerminalSessionService service(ws.bus(), ws.workspace());
    TerminalSession *s = service.create();
    QVERIFY(s);
    QTRY_COMPARE_WITH_TIMEOUT(s->state(), TerminalSession::Running, 10000);
    // The read gives up after 20 s, so a missing answer fails the row instead of hanging it.
    QVERIFY(service.write(s->id(), "clear; printf '" + query + "'; IFS= read -rs -t 20 -d " + lastByte
                                       + " got; printf '\\nANSWER<%s%s>\\n' \"${got//$'\\e'/\\\\E}\" '" + lastByte
                                       + "'\r"));
    const QString expected = QStringLiteral("ANSWER<") + answer + QLatin1Char('>');
    // Waits longer than the read's 20 seconds, so a failing row still shows what the shell printed
    // after giving up.
    QTRY_VERIFY2_WITH_TIMEOUT(s->snapshotText().contains(expected), qPrintable(s->snapshotText()), 30000);
    m_sids << askSid(service, s);
}

// Runs a real program that blocks on the terminal's answers, and sends it no key until its menu is
// drawn.
void TestTerminalSessionService::vttestDrawsItsMenuWithoutAKey()
{
    if (QStandardPaths::findExecutable(QStringLiteral("vttest")).isEmpty())
        QSKIP("vttest is not installed (./dev.sh deps installs it)");
    EnvGuard env("SHELL", "/bin/bash");
    WorkspaceFixture ws;
    TerminalSessionService service(ws.bus(), ws.workspace());
    TerminalSession *s = service.create();
    QVERIFY(s);
    QTRY_COMPARE_WITH_TIMEOUT(s->state(), TerminalSession::Running, 10000);
    // With exec the program takes the shell's place, so leaving its menu ends the session itself
    // instead of returning to a prompt.
    QVERIFY(service.write(s->id(), "exec vttest\r"));
    // It asks the terminal who it is first; only an answer lets it go on to its menu.
    QTRY_VERIFY2_WITH_TIMEOUT(s->snapshotText().contains(QStringLiteral("Exit")), qPrintable(s->snapshotText()),
                              30000);
    QVERIFY(s->snapshotText().contains(QStringLiteral("Test of cursor movements")));
    // Entry 0 of the menu leaves the program, which must bring the terminal to Exited.
    QVERIFY(service.write(s->id(), "0\r"));
    QTRY_COMPARE_WITH_TIMEOUT(s->state(), TerminalSession::Exited, 20000);
}

// Runs with a core application, so the tests need no display.
QTEST_GUILESS_MAIN(TestTerminalSessionService)
#include "tst_terminalsessionservice.moc"
