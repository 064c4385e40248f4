// The pseudo-terminal session against real shells: environment, window size, exit codes,
// split UTF-8, signal reset, large input, shell choice and that no process outlives it.
#include "TerminalTestSupport.h"

#include "shell/ShellProfile.h"
#include "terminal/UnixPtySession.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>

#include <sys/wait.h>

using TerminalTest::EnvGuard;

namespace {

// Process ids of the shells started by the current test. A set, because childPids may report a
// shell again that was recorded before.
QSet<qint64> g_shells;

// One session driven on the test thread, with everything it said collected.
struct Pty
{
    // Connects the signals before starting the session, since the start can report success or
    // failure before startSession returns; tests read program and failures right after
    // construction.
    explicit Pty(const QString &cwd = QDir::tempPath(), int cols = 80, int rows = 24)
    {
        QObject::connect(&session, &UnixPtySession::started, [this](quint64, const QString &p) {
            program = p;
        });
        QObject::connect(&session, &UnixPtySession::startFailed,
                         [this](quint64, const QString &e) { failures << e; });
        QObject::connect(&session, &UnixPtySession::output,
                         [this](quint64, const QString &chunk) { text += chunk; });
        QObject::connect(&session, &UnixPtySession::exited,
                         [this](quint64 gen, int code, const QString &error) {
                             exits << code;
                             exitErrors << error;
                             exitGenerations << gen;
                             // Freezes what had arrived when the exit was reported, so a test can
                             // tell output delivered before the exit from output that came later.
                             textAtExit = text;
                         });
        session.startSession(cwd, cols, rows, 1);
        // Recorded straight after the start, so that cleanup knows the shell even if the test
        // fails early.
        g_shells += TerminalTest::childPids();
    }
    // Sends the bytes as typed keys; the caller supplies the newline that makes the shell act.
    void type(const QByteArray &bytes) { session.writeBytesQueued(bytes); }

    QString program;
    QStringList failures;
    QString text;
    QString textAtExit;
    // Grows together with exitErrors and exitGenerations, one entry in each per reported exit, so
    // its size shows whether an exit was reported twice.
    QList<int> exits;
    QStringList exitErrors;
    QList<quint64> exitGenerations;
    // Last, so its final report still finds the fields above alive.
    UnixPtySession session;
};

} // namespace

class TestUnixPtySession : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void environment();
    void resize();
    void sizeClamp_data();
    void sizeClamp();
    void exitCodes_data();
    void exitCodes();
    void workingDirectoryIsFile();
    void stopAfterEndAndRestart();
    void splitUtf8();
    void signalsReset();
    void largeInputKept();
    void shellFromEnvironment_data();
    void shellFromEnvironment();
};

// The test's Pty is already destroyed here, and many tests do not stop the shell themselves, so
// this also checks that destroying a session ends its shell.
void TestUnixPtySession::cleanup()
{
    for (qint64 pid : std::as_const(g_shells))
        QTRY_VERIFY_WITH_TIMEOUT(TerminalTest::shellIsGone(pid), 5000);
    g_shells.clear();
}

// The shell gets its own TERM and COLORTERM and keeps other variables, but COLUMNS and LINES must
// not be passed on: a fixed size there would contradict the real window size.
void TestUnixPtySession::environment()
{
    EnvGuard shell("SHELL", "/bin/bash");
    EnvGuard columns("COLUMNS", "77");
    EnvGuard lines("LINES", "11");
    EnvGuard mine("VORLIX_TEST_KEEP", "kept value");
    Pty pty;
    QVERIFY(pty.failures.isEmpty());
    QCOMPARE(pty.program, QStringLiteral("/bin/bash (PTY)"));
    QCOMPARE(g_shells.size(), 1);
    pty.type("printf 'T=%s C=%s K=%s\\n' \"$TERM\" \"$COLORTERM\" \"$VORLIX_TEST_KEEP\"; "
             "env | grep -c -E '^(COLUMNS|LINES)=' | sed 's/^/N=/'; echo SID_$$\n");
    // The echoed command already contains "N=", so the digits after SID_ are what this wait
    // depends on. They are printed last, when the other two results are already in the text.
    QTRY_VERIFY_WITH_TIMEOUT(pty.text.contains(QStringLiteral("N=")) && pty.text.contains(QRegularExpression("SID_\\d+")), 10000);
    QVERIFY2(pty.text.contains(QStringLiteral("T=xterm-256color C=truecolor K=kept value")),
             qPrintable(pty.text));
    QVERIFY2(pty.text.contains(QStringLiteral("N=0")), qPrintable(pty.text));
    const qint64 sid = TerminalTest::numberAfter(pty.text, QStringLiteral("SID_"));
    QVERIFY(sid > 0);
    pty.session.stopSession();
    // The exit is reported before stopSession returns, so no wait is needed; the processes
    // themselves may take a little longer.
    QCOMPARE(pty.exits.size(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(TerminalTest::sessionIsEmpty(sid), 5000);
}

void TestUnixPtySession::resize()
{
    EnvGuard shell("SHELL", "/bin/bash");
    Pty pty;
    pty.session.resizeQueued(100, 40);
    pty.type("stty size | sed 's/^/SZ=/'\n");
    // The session takes columns first, while stty prints rows first, so 100 by 40 reads back as
    // "40 100".
    QTRY_VERIFY2_WITH_TIMEOUT(pty.text.contains(QStringLiteral("SZ=40 100")), qPrintable(pty.text), 10000);
}

// Sizes from 1 to 999 are kept. Values outside, such as 0 or 1000, fall back to 24 rows by 80
// columns and not to the nearest limit.
void TestUnixPtySession::sizeClamp_data()
{
    QTest::addColumn<int>("cols");
    QTest::addColumn<int>("rows");
    QTest::addColumn<QString>("expected");
    QTest::newRow("zero") << 0 << 0 << "SZ=24 80";
    QTest::newRow("too large") << 1000 << 1000 << "SZ=24 80";
    QTest::newRow("smallest kept") << 1 << 1 << "SZ=1 1";
    QTest::newRow("largest kept") << 999 << 999 << "SZ=999 999";
}

void TestUnixPtySession::sizeClamp()
{
    QFETCH(int, cols);
    QFETCH(int, rows);
    QFETCH(QString, expected);
    EnvGuard shell("SHELL", "/bin/dash");
    Pty pty(QDir::tempPath(), cols, rows);
    pty.type("stty size | sed 's/^/SZ=/'\n");
    // Requires digits after "SZ=", as the echoed command contains "SZ=" followed by a slash.
    QTRY_VERIFY_WITH_TIMEOUT(pty.text.contains(QRegularExpression("SZ=\\d+ \\d+")), 10000);
    QVERIFY2(pty.text.contains(expected), qPrintable(pty.text));
    // A resize goes through the same clamp.
    pty.session.resizeQueued(cols, rows);
    // Both rounds expect the same text, so the first answer must go or it would satisfy the second
    // check.
    pty.text.clear();
    pty.type("stty size | sed 's/^/SZ=/'\n");
    QTRY_VERIFY_WITH_TIMEOUT(pty.text.contains(QRegularExpression("SZ=\\d+ \\d+")), 10000);
    QVERIFY2(pty.text.contains(expected), qPrintable(pty.text));
}

void TestUnixPtySession::exitCodes_data()
{
    QTest::addColumn<QByteArray>("shell");
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<int>("code");
    QTest::newRow("bash exit 3") << QByteArray("/bin/bash") << QByteArray("echo BYE_$((2+2)); exit 3\n") << 3;
    QTest::newRow("zsh exit 3") << QByteArray("/usr/bin/zsh") << QByteArray("echo BYE_$((2+2)); exit 3\n") << 3;
    // A shell ended by a signal reports 128 plus the signal number: 128 + 9 = 137.
    QTest::newRow("bash kill -9") << QByteArray("/bin/bash") << QByteArray("echo BYE_$((2+2)); kill -9 $$\n") << 137;
    QTest::newRow("dash kill -9") << QByteArray("/bin/dash") << QByteArray("echo BYE_$((2+2)); kill -9 $$\n") << 137;
}

void TestUnixPtySession::exitCodes()
{
    QFETCH(QByteArray, shell);
    QFETCH(QByteArray, command);
    QFETCH(int, code);
    EnvGuard env("SHELL", shell);
    Pty pty;
    // A missing shell would be replaced by the profile's one, so this comparison stops the row
    // from passing with a different shell.
    QCOMPARE(pty.program, QString::fromLatin1(shell) + QStringLiteral(" (PTY)"));
    pty.type(command);
    QTRY_COMPARE_WITH_TIMEOUT(pty.exits.size(), 1, 10000);
    QCOMPARE(pty.exits.first(), code);
    QCOMPARE(pty.exitErrors.first(), QString());
    // The last output must be delivered before the exit report. BYE_4 is the evaluated form, which
    // the echoed command does not contain.
    QVERIFY2(pty.textAtExit.contains(QStringLiteral("BYE_4")), qPrintable(pty.textAtExit));
    QVERIFY(!pty.session.isRunning());
}

// A start in a path that is a file fails at once with a message, and leaves the session not
// running.
void TestUnixPtySession::workingDirectoryIsFile()
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("plain.txt"));
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.close();
    Pty pty(file);
    QCOMPARE(pty.failures, QStringList{QStringLiteral("Working directory is not a directory.")});
    QVERIFY(pty.program.isEmpty());
    QVERIFY(!pty.session.isRunning());
    // Nothing was forked: this process has no child to reap.
    int status = 0;
    // waitpid gives -1 when there are no children at all and 0 when one is still running. This
    // relies on cleanup having waited for the shells of earlier tests.
    QCOMPARE(waitpid(-1, &status, WNOHANG), -1);
    // Stopping a session that did not start must not report an exit.
    pty.session.stopSession();
    QVERIFY(pty.exits.isEmpty());
}

void TestUnixPtySession::stopAfterEndAndRestart()
{
    EnvGuard shell("SHELL", "/bin/bash");
    Pty pty;
    pty.type("exit 3\n");
    QTRY_COMPARE_WITH_TIMEOUT(pty.exits.size(), 1, 10000);
    // The shell has already ended by itself. Stopping it now must not add a second exit, and the
    // event loop is run once so that a queued report would show.
    pty.session.stopSession();
    QCoreApplication::processEvents();
    QCOMPARE(pty.exits.size(), 1);

    pty.session.startSession(QDir::tempPath(), 80, 24, 2);
    // The constructor recorded just the first shell, so the one from this second start is added by
    // hand.
    g_shells += TerminalTest::childPids();
    QVERIFY(pty.session.isRunning());
    pty.type("exit 5\n");
    QTRY_COMPARE_WITH_TIMEOUT(pty.exits.size(), 2, 10000);
    QCOMPARE(pty.exits.at(1), 5);
    // Each exit carries the generation passed to its own startSession, which lets a receiver tell
    // a late report from the current run.
    QCOMPARE(pty.exitGenerations, (QList<quint64>{1, 2}));
}

void TestUnixPtySession::splitUtf8()
{
    EnvGuard shell("SHELL", "/bin/bash");
    Pty pty;
    // The euro sign is three bytes in UTF-8, octal 342 202 254. The pause splits them over two
    // writes, so the session has to hold the first two until the third arrives.
    pty.type("printf '\\342\\202'; sleep 0.2; printf '\\254'; echo; echo DONE_$((5+5))\n");
    QTRY_VERIFY_WITH_TIMEOUT(pty.text.contains(QStringLiteral("DONE_10")), 10000);
    QVERIFY2(pty.text.contains(QString::fromUtf8("\u20ac")), qPrintable(pty.text));
    QVERIFY(!pty.text.contains(QChar(QChar::ReplacementCharacter)));
}

void TestUnixPtySession::signalsReset()
{
    // An ignored signal stays ignored across fork and exec. It is set before the session starts,
    // so the shell would inherit it unless the start resets it.
    auto *previous = std::signal(SIGPIPE, SIG_IGN);
    EnvGuard shell("SHELL", "/bin/bash");
    Pty pty;
    // Grep reads its own status, which shows what it inherited from the shell.
    pty.type("grep SigIgn /proc/self/status | sed 's/^SigIgn:[[:space:]]*/IGN=/'\n");
    QTRY_VERIFY_WITH_TIMEOUT(pty.text.contains(QRegularExpression("IGN=[0-9a-f]+")), 10000);
    std::signal(SIGPIPE, previous);
    const QRegularExpressionMatch m = QRegularExpression("IGN=([0-9a-f]+)").match(pty.text);
    bool ok = false;
    const qulonglong mask = m.captured(1).toULongLong(&ok, 16);
    QVERIFY(ok);
    // Signal n is bit n - 1 of the mask. SIGPIPE is 13 on Linux, so bit 12, hex 1000, must be
    // clear.
    QCOMPARE(mask & (1ull << (SIGPIPE - 1)), 0ull);
}

void TestUnixPtySession::largeInputKept()
{
    EnvGuard shell("SHELL", "/bin/bash");
    QTemporaryDir dir;
    Pty pty(dir.path());
    // Echo is turned off so the payload does not come back as output, and READY_7 shows that this
    // has happened before the payload is sent.
    pty.type("stty -echo; echo READY_$((3+4)); cat > out.txt\n");
    QTRY_VERIFY_WITH_TIMEOUT(pty.text.contains(QStringLiteral("READY_7")), 10000);

    QByteArray payload;
    // Each line is 6 digits, 73 letters and a newline, 80 bytes in all. 819 lines make 65520
    // bytes, and the last 16 are 15 times "z" and a newline. Short lines matter because a terminal
    // in line mode limits the length of one line.
    for (int i = 0; payload.size() + 80 <= 64 * 1024; ++i)
        payload += QByteArray::number(i).rightJustified(6, '0') + QByteArray(73, char('a' + i % 26)) + '\n';
    payload += QByteArray(64 * 1024 - payload.size() - 1, 'z') + '\n';
    QCOMPARE(payload.size(), 64 * 1024);
    // Ctrl-D ends the input of cat because it follows a newline; in the middle of a line it would
    // just hand over the pending bytes.
    pty.type(payload + "\x04");

    const QString out = dir.filePath(QStringLiteral("out.txt"));
    QTRY_COMPARE_WITH_TIMEOUT(QFileInfo(out).size(), qint64(payload.size()), 20000);
    // CAT_12 shows that cat has finished and the shell reads commands again, so the file is
    // complete when it is compared.
    pty.type("echo CAT_$((6+6))\n");
    QTRY_VERIFY_WITH_TIMEOUT(pty.text.contains(QStringLiteral("CAT_12")), 10000);
    QFile file(out);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.readAll() == payload);
}

void TestUnixPtySession::shellFromEnvironment_data()
{
    QTest::addColumn<QByteArray>("shell");
    QTest::addColumn<QString>("expected");
    QTest::newRow("dash over installed zsh") << QByteArray("/bin/dash") << "/bin/dash";
    // An empty expectation means the profile's shell, which depends on the machine and is looked
    // up in the test.
    QTest::newRow("missing falls back to the profile") << QByteArray("/nonexistent/fish") << QString();
}

// Checks the choice three ways: what resolveShell returns, what the session reports as its
// program, and what the running shell gives as $0.
void TestUnixPtySession::shellFromEnvironment()
{
    QFETCH(QByteArray, shell);
    QFETCH(QString, expected);
    EnvGuard env("SHELL", shell);
    if (expected.isEmpty()) {
        expected = ShellProfile::current().program;
        QVERIFY(!expected.isEmpty());
    }
    QCOMPARE(UnixPtySession::resolveShell(), expected);
    Pty pty;
    QCOMPARE(pty.program, expected + QStringLiteral(" (PTY)"));
    pty.type("echo \"ZERO=$0\"\n");
    QTRY_VERIFY_WITH_TIMEOUT(pty.text.contains(QStringLiteral("ZERO=") + expected), 10000);
}

QTEST_GUILESS_MAIN(TestUnixPtySession)
#include "tst_unixptysession.moc"
