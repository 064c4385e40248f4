// Remote commands and copies through the real OpenSSH client against a loopback sshd, the
// executable answering password prompts as ssh's askpass program, and the error classes
// of a scripted stand-in ssh.

#include "ssh/SshCredentialStore.h"
#include "ssh/SshSession.h"

#include "support/SshdFixture.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTest>

#include <memory>

// Drives SshSession's exec, scp, echoUname and askpass environment through Qt Test and checks the
// outcome fields of the results they return. One sshd fixture is built before the first test and
// shared through m_sshd; the live tests log in to it, under control folders of their own where a
// shared connection would blur the result. The error tests instead put a folder with a scripted
// client first on PATH and steer it with FAKE_SSH_ variables held by guards for the length of a
// test. Secrets and the askpass override are process-wide state, so session secrets are cleared
// after every test row and tests that depend on the override set it first.
struct SshSessionTestAccess
{
    // An empty path returns to the default, which is the running executable, as askpassEnvironment
    // checks.
    static void setAskpassProgram(const QString &path) { SshSession::setAskpassProgramForTest(path); }
};

namespace {

using TestSupport::EnvGuard;

// Joined by the compiler from two adjacent literals, so VORLIX_TEST_SUPPORT_DIR has to be defined
// as a quoted string.
const QByteArray kFakeDir = VORLIX_TEST_SUPPORT_DIR "/ssh-fake";

SshHostConfig plainTarget(const QString &host = QStringLiteral("box.example"))
{
    SshHostConfig config;
    config.alias = host;
    config.hostName = host;
    config.user = QStringLiteral("dev");
    return config;
}

// A control socket folder of its own, so no shared connection logs a row in.
SshArgOptions ownConnection(const QString &name)
{
    SshArgOptions options;
    options.controlMaster = true;
    const QString folder = QDir::tempPath() + "/ctl-" + name;
    // ssh does not create the folder of a control socket, so it has to exist before the command
    // runs. mkpath also succeeds when it is already there.
    QDir().mkpath(folder);
    // ssh replaces %C with a hash of the connection's parameters. Two tests with the same target
    // get the same hash, so the folder name is what separates them: "hi" gives ctl-hi/<hash> and
    // "stdin" gives ctl-stdin/<hash>.
    options.controlPath = folder + "/%C";
    return options;
}

} // namespace

class TestSshSession : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test calls this once before the first test. Qt derives its default settings and data
    // locations from the two names, so they are set before anything else is built.
    void initTestCase()
    {
        QCoreApplication::setOrganizationName("Vorlix");
        QCoreApplication::setApplicationName("Vorlix");
        m_sshd = std::make_unique<TestSupport::SshdFixture>();
    }

    void cleanupTestCase()
    {
        // The fixture ends here, inside the test run, and not only when the test object is
        // destroyed.
        m_sshd.reset();
        SshSessionTestAccess::setAskpassProgram(QString());
    }

    void cleanup() { SshCredentialStore::clearSessionSecret(); }

    void execAsKeyUser()
    {
        VORLIX_REQUIRE_SSHD(m_sshd.get());
        const SshExecResult result = SshSession::exec(m_sshd->keyTarget(), "echo hi", ownConnection("hi"), 20000);
        QVERIFY2(result.ok, qPrintable(result.stderrText));
        QCOMPARE(result.exitCode, 0);
        // echo sends "hi" and a line break; the result is expected without the trailing break.
        QCOMPARE(result.stdoutText, QStringLiteral("hi"));
        // For a successful command the probe output repeats standard output. Failed commands leave
        // it empty, see fakeErrors.
        QCOMPARE(result.probeOutput, QStringLiteral("hi"));
        QVERIFY(result.errorCode.isEmpty());
    }

    void identityProbe()
    {
        VORLIX_REQUIRE_SSHD(m_sshd.get());
        const SshExecResult result = SshSession::echoUname(m_sshd->keyTarget(), false, 20000);
        QVERIFY2(result.ok, qPrintable(result.stderrText));
        // The probe prints the login shell's path directly behind the marker, with the uname line
        // in front. SshSession relies on this marker to tell a complete answer from a cut one, see
        // stalled_data.
        QVERIFY2(result.probeOutput.contains("__VORLIX_SHELL__:" + m_sshd->loginShell()), qPrintable(result.probeOutput));
        QVERIFY(result.probeOutput.startsWith("Linux "));
    }

    void standardInput()
    {
        VORLIX_REQUIRE_SSHD(m_sshd.get());
        // The last argument is fed to the remote command's standard input. IFS= and -r make read
        // keep blanks and backslashes, so x is exactly the line that was sent.
        const SshExecResult result = SshSession::exec(m_sshd->keyTarget(), "IFS= read -r x; echo \"$x\"",
                                                      ownConnection("stdin"), 20000, "abc\n");
        QVERIFY2(result.ok, qPrintable(result.stderrText));
        QCOMPARE(result.stdoutText, QStringLiteral("abc"));
        // Without input the command reads end of file at once.
        const SshExecResult closed = SshSession::exec(m_sshd->keyTarget(), "IFS= read -r x; echo \"[$x]\"",
                                                      ownConnection("stdin2"), 20000);
        // The brackets tell an empty read from a command that printed nothing, as both would
        // otherwise compare equal to an empty string. Had the input stayed open, read would have
        // waited until the 20000 ms limit.
        QCOMPARE(closed.stdoutText, QStringLiteral("[]"));
    }

    void passwordLogins_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("ok");
        QTest::newRow("session secret") << "session" << true;
        QTest::newRow("stored password") << "stored" << true;
        QTest::newRow("wrong password") << "wrong" << false;
    }

    // Puts the password in one place per row, the session or the store, and lets the real client
    // ask for it through the askpass program. The wrong password also goes through the session, so
    // that row tests the server's refusal and not a lack of any answer.
    void passwordLogins()
    {
        QFETCH(QString, how);
        QFETCH(bool, ok);
        VORLIX_REQUIRE_SSHD(m_sshd.get());
        if (m_sshd->passwordUser().isEmpty())
            QSKIP("password logins need the fixture to run as root");
        // The default askpass program is the running executable, here the test itself, which
        // cannot answer a prompt. The application has to be named instead.
        SshSessionTestAccess::setAskpassProgram(QStringLiteral(VORLIX_EXE));
        const SshHostConfig target = m_sshd->passwordTarget();
        const QString identity = SshCredentialStore::identityFor(target);
        // Starts from an empty store, so a password left by an earlier run cannot log in the row
        // that expects a failure.
        SshCredentialStore::removePassword(identity);
        if (how == "session")
            SshCredentialStore::setSessionSecret(identity, m_sshd->password());
        else if (how == "stored")
            QVERIFY(SshCredentialStore::writePassword(identity, m_sshd->password()));
        else
            SshCredentialStore::setSessionSecret(identity, "not the password");
        const SshExecResult result = SshSession::exec(target, "id -un", ownConnection("pw-" + how), 30000);
        // Comes before the comparisons because a failed QCOMPARE returns from the function at once
        // and would leave the password stored.
        SshCredentialStore::removePassword(identity);
        QCOMPARE(result.ok, ok);
        if (ok) {
            QCOMPARE(result.stdoutText, m_sshd->passwordUser());
        } else {
            QCOMPARE(result.errorCode, QStringLiteral("auth_failed"));
            QCOMPARE(result.message, QStringLiteral("SSH authentication failed."));
        }
        // Checked for success and failure alike: the error text must not repeat the password.
        QVERIFY(!result.stderrText.contains(m_sshd->password()));
    }

    void copies()
    {
        VORLIX_REQUIRE_SSHD(m_sshd.get());
        const QString source = TestSupport::writeFile(QDir::tempPath() + "/upload.txt", "copied bytes");
        // A relative destination is resolved against the remote user's home, hence the lookup in
        // home() below. The server runs on this machine, so the file can be read back directly.
        const SshExecResult copy = SshSession::scp(m_sshd->keyTarget(), source, "uploaded.txt", SshArgOptions(), 30000);
        QVERIFY2(copy.ok, qPrintable(copy.stderrText));
        QVERIFY(copy.probeOutput.isEmpty());
        QFile landed(m_sshd->home() + "/uploaded.txt");
        QVERIFY(landed.open(QIODevice::ReadOnly));
        QCOMPARE(landed.readAll(), QByteArray("copied bytes"));
    }

    // A destination of blanks counts as empty just like a source of no characters at all. Both are
    // refused with -1 where a finished client would leave its exit code.
    void copyWithoutPaths()
    {
        for (const auto &[source, destination] : {std::pair{QString("/tmp/x"), QString("  ")}, std::pair{QString(""), QString("d")}}) {
            const SshExecResult result = SshSession::scp(plainTarget(), source, destination, SshArgOptions(), 1000);
            QCOMPARE(result.errorCode, QStringLiteral("invalid_path"));
            QCOMPARE(result.message, QStringLiteral("scp source or destination is empty."));
            QCOMPARE(result.exitCode, -1);
        }
    }

    void fakeErrors_data()
    {
        QTest::addColumn<QByteArray>("stdoutText");
        QTest::addColumn<QByteArray>("stderrText");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<bool>("crash");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("message");
        // ssh exits with 255 for errors of its own, so the cases have to be told apart by the
        // text. The capitals make sure the match ignores case.
        QTest::newRow("permission denied") << QByteArray() << QByteArray("dev@box: PERMISSION DENIED (publickey,password).")
                                           << 255 << false << "auth_failed" << "SSH authentication failed.";
        QTest::newRow("too many failures") << QByteArray() << QByteArray("Received disconnect: Too many authentication failures")
                                           << 255 << false << "auth_failed" << "SSH authentication failed.";
        // The text also holds "Host key verification failed.", which on its own means another
        // error. The changed key has to win, so it must be tested for first. The literal holds a
        // backslash and an n, not a line break.
        QTest::newRow("identification changed")
            << QByteArray() << QByteArray("@@@ WARNING: REMOTE HOST IDENTIFICATION HAS CHANGED! @@@\\nHost key verification failed.")
            << 255 << false << "host_key_changed"
            << "Remote host identification has changed. The host key was not overwritten.";
        // Here only the eavesdropping sentence hints at a changed key, and it is enough to pick
        // host_key_changed over the plain verification failure.
        QTest::newRow("verification failed, eavesdropping")
            << QByteArray() << QByteArray("Someone could be eavesdropping on you right now!\\nHost key verification failed.")
            << 255 << false << "host_key_changed"
            << "Remote host identification has changed. The host key was not overwritten.";
        // The same closing sentence without either hint gives the general code.
        QTest::newRow("verification failed") << QByteArray() << QByteArray("Host key verification failed.") << 255 << false
                                             << "host_key_verification_failed" << "Host key verification failed.";
        QTest::newRow("unresolved") << QByteArray()
                                    << QByteArray("ssh: Could not resolve hostname nowhere: Name or service not known")
                                    << 255 << false << "host_unresolved" << "Could not resolve SSH host.";
        QTest::newRow("refused") << QByteArray() << QByteArray("ssh: connect to host 127.0.0.1 port 1: Connection refused")
                                 << 255 << false << "connect_failed" << "Could not connect to SSH host.";
        // Exit code 0 and no text: only the way the process ended can mark this as a failure.
        QTest::newRow("crash") << QByteArray() << QByteArray() << 0 << true << "ssh_crashed" << "SSH command failed.";
        // With no error text to show, the message falls back to a fixed sentence. The output that
        // did arrive is still handed back.
        QTest::newRow("exit 1, nothing said") << QByteArray("partial") << QByteArray() << 1 << false << "ssh_failed"
                                              << "SSH command failed.";
        // An error text that matches no known case becomes the message itself, cut to 400
        // characters: 1000 go in and 400 are expected.
        const QByteArray longText(1000, 'x');
        QTest::newRow("long error text") << QByteArray() << longText << 3 << false << "ssh_failed" << QString(400, 'x');
    }

    void fakeErrors()
    {
        QFETCH(QByteArray, stdoutText);
        QFETCH(QByteArray, stderrText);
        QFETCH(int, exitCode);
        QFETCH(bool, crash);
        QFETCH(QString, code);
        QFETCH(QString, message);
        // The scripted client comes first so that it is found in place of the real one; the system
        // folders stay for the tools a script may call.
        EnvGuard path("PATH", kFakeDir + ":/usr/bin:/bin");
        EnvGuard out("FAKE_SSH_STDOUT", stdoutText);
        EnvGuard err("FAKE_SSH_STDERR", stderrText);
        EnvGuard exit("FAKE_SSH_EXIT", QByteArray::number(exitCode));
        EnvGuard crashed("FAKE_SSH_CRASH", crash ? "1" : "0");
        const SshExecResult result = SshSession::exec(plainTarget(), "true", SshArgOptions(), 10000);
        QVERIFY(!result.ok);
        QCOMPARE(result.errorCode, code);
        QCOMPARE(result.message, message);
        // Holds even in the row that printed "partial": the text stays in stdoutText, but a
        // failure offers no probe output.
        QVERIFY(result.probeOutput.isEmpty());
        // QProcess gives no meaningful exit code for a crashed process, so there is nothing to
        // compare in that row.
        if (!crash)
            QCOMPARE(result.exitCode, exitCode);
        QCOMPARE(result.stdoutText, QString::fromUtf8(stdoutText));
    }

    // The guards add up: exit code 1 holds for all three copies, the error text joins for the
    // second and the sleep for the third.
    void fakeCopyErrors()
    {
        EnvGuard path("PATH", kFakeDir + ":/usr/bin:/bin");
        EnvGuard exit("FAKE_SSH_EXIT", "1");
        const SshExecResult failed = SshSession::scp(plainTarget(), "/tmp/a", "b", SshArgOptions(), 10000);
        QCOMPARE(failed.errorCode, QStringLiteral("scp_failed"));
        QCOMPARE(failed.message, QStringLiteral("scp failed."));
        EnvGuard err("FAKE_SSH_STDERR", "scp: b: Permission denied");
        const SshExecResult denied = SshSession::scp(plainTarget(), "/tmp/a", "b", SshArgOptions(), 10000);
        QCOMPARE(denied.errorCode, QStringLiteral("auth_failed"));
        // The code is the same as for a refused login, but a copy keeps scp's own words, since a
        // denial may concern the file and not the login. The same class from exec has a fixed
        // message.
        QCOMPARE(denied.message, QStringLiteral("scp: b: Permission denied"));
        EnvGuard sleep("FAKE_SSH_SLEEP", "30");
        const SshExecResult stalled = SshSession::scp(plainTarget(), "/tmp/a", "b", SshArgOptions(), 1000);
        // The denial text is still set here, yet the expired limit decides the code.
        QCOMPARE(stalled.errorCode, QStringLiteral("timeout"));
        QCOMPARE(stalled.message, QStringLiteral("scp timed out."));
    }

    // Cases of a client that prints something and then hangs past the time limit. Only a probe
    // whose marker arrived, with no refusal in the error text, counts as a success.
    void stalled_data()
    {
        QTest::addColumn<bool>("probe");
        QTest::addColumn<QByteArray>("stdoutText");
        QTest::addColumn<QByteArray>("stderrText");
        QTest::addColumn<bool>("ok");
        QTest::newRow("command with output") << false << QByteArray("partial listing") << QByteArray() << false;
        // The marker means something only to the probe. An ordinary command that prints it may
        // still have been cut short.
        QTest::newRow("command with the marker") << false << QByteArray("Linux x\\n__VORLIX_SHELL__:/bin/sh") << QByteArray() << false;
        // A blank line between the uname text and the marker does not spoil the match.
        QTest::newRow("probe with the marker") << true << QByteArray("Linux x\\n\\n__VORLIX_SHELL__:/bin/sh") << QByteArray() << true;
        QTest::newRow("probe without the marker") << true << QByteArray("Linux x") << QByteArray() << false;
        // A refusal in the error text outweighs a complete marker. The reported code stays
        // timeout, as for the other failing rows.
        QTest::newRow("probe, refused login") << true << QByteArray("Linux x\\n__VORLIX_SHELL__:/bin/sh")
                                              << QByteArray("Permission denied (publickey).") << false;
        QTest::newRow("probe, no output") << true << QByteArray() << QByteArray() << false;
    }

    void stalled()
    {
        QFETCH(bool, probe);
        QFETCH(QByteArray, stdoutText);
        QFETCH(QByteArray, stderrText);
        QFETCH(bool, ok);
        EnvGuard path("PATH", kFakeDir + ":/usr/bin:/bin");
        EnvGuard out("FAKE_SSH_STDOUT", stdoutText);
        EnvGuard err("FAKE_SSH_STDERR", stderrText);
        EnvGuard sleep("FAKE_SSH_SLEEP", "30");
        // The limit of 1500 ms is far below the sleep of 30, so no row can end by the client
        // finishing on its own.
        const SshExecResult result = probe ? SshSession::echoUname(plainTarget(), false, 1500)
                                           : SshSession::exec(plainTarget(), "ls", SshArgOptions(), 1500);
        QCOMPARE(result.ok, ok);
        if (ok) {
            // Reported as 0 although the client had not exited by itself: the answer was complete,
            // so the hang afterwards is not held against it.
            QCOMPARE(result.exitCode, 0);
            QVERIFY(result.probeOutput.contains("__VORLIX_SHELL__:"));
        } else {
            QCOMPARE(result.errorCode, QStringLiteral("timeout"));
            QCOMPARE(result.message, QStringLiteral("SSH timed out."));
        }
    }

    void missingPrograms()
    {
        // The programs are looked up on PATH when the call is made, so changing the variable in
        // this process is enough to hide them.
        EnvGuard path("PATH", "/nonexistent");
        const SshExecResult ssh = SshSession::exec(plainTarget(), "true", SshArgOptions(), 1000);
        QCOMPARE(ssh.errorCode, QStringLiteral("ssh_missing"));
        QCOMPARE(ssh.message, QStringLiteral("OpenSSH client (ssh) was not found."));
        const SshExecResult scp = SshSession::scp(plainTarget(), "/a", "b", SshArgOptions(), 1000);
        QCOMPARE(scp.errorCode, QStringLiteral("scp_missing"));
        QCOMPARE(scp.message, QStringLiteral("OpenSSH client (scp) was not found."));
    }

    void emptyTarget()
    {
        // Should a call get past the check for an empty host, it would meet the scripted client
        // and not the real one.
        EnvGuard path("PATH", kFakeDir + ":/usr/bin:/bin");
        SshHostConfig empty;
        empty.alias = "  ";
        // All three calls finish before the first comparison, and the list keeps their results
        // alive for the whole loop.
        for (const SshExecResult &result : {SshSession::exec(empty, "true", SshArgOptions(), 1000),
                                            SshSession::scp(empty, "/a", "b", SshArgOptions(), 1000),
                                            SshSession::echoUname(empty, true, 1000)}) {
            QCOMPARE(result.errorCode, QStringLiteral("invalid_target"));
            QCOMPARE(result.message, QStringLiteral("SSH host is empty."));
            QCOMPARE(result.exitCode, -1);
        }
    }

    // A null display stands for an unset variable and QByteArray("") for one that is set but
    // empty. Both have to end up as localhost:0, while a real value such as :7 is kept.
    void askpassEnvironment_data()
    {
        QTest::addColumn<QByteArray>("display");
        QTest::addColumn<QString>("expectedDisplay");
        QTest::addColumn<QString>("secretFor");
        QTest::addColumn<bool>("secretPassed");
        QTest::newRow("display kept, secret of the target") << QByteArray(":7") << ":7" << "dev@box.example:22" << true;
        QTest::newRow("empty display") << QByteArray("") << "localhost:0" << "" << false;
        // Same host and port but another user: the identity differs, so the secret must not reach
        // this target.
        QTest::newRow("secret of another identity") << QByteArray() << "localhost:0" << "other@box.example:22" << false;
    }

    void askpassEnvironment()
    {
        QFETCH(QByteArray, display);
        QFETCH(QString, expectedDisplay);
        QFETCH(QString, secretFor);
        QFETCH(bool, secretPassed);
        SshSessionTestAccess::setAskpassProgram(QString());
        // This and the stale secret are set on purpose, to show that inherited values do not leak
        // into ssh's environment: the first must vanish, the second must be replaced or removed.
        EnvGuard git("VORLIX_GIT_ASKPASS", "1");
        EnvGuard stale("VORLIX_SSH_SECRET", "stale");
        // Held by pointer because only some rows need it and it has to outlive the branch that
        // makes it.
        std::unique_ptr<EnvGuard> displayGuard;
        if (display.isNull())
            qunsetenv("DISPLAY");
        else
            displayGuard = std::make_unique<EnvGuard>("DISPLAY", display);
        if (!secretFor.isEmpty())
            SshCredentialStore::setSessionSecret(secretFor, "s3cret");
        SshHostConfig target = plainTarget();
        SshHostConfig hop = plainTarget("jump.example");
        // Without a user the identity has no "@" part, so the hop appears as jump.example:22.
        hop.user.clear();
        target.jumpHops << hop;
        const QProcessEnvironment env = SshSession::sshAskpassEnvironment(target);
        QCOMPARE(env.value("SSH_ASKPASS"), QDir::toNativeSeparators(QCoreApplication::applicationFilePath()));
        // Makes ssh use the askpass program even when it has a terminal to ask on.
        QCOMPARE(env.value("SSH_ASKPASS_REQUIRE"), QStringLiteral("force"));
        QCOMPARE(env.value("VORLIX_SSH_ASKPASS"), QStringLiteral("1"));
        QVERIFY(!env.contains("VORLIX_GIT_ASKPASS"));
        QCOMPARE(env.value("VORLIX_SSH_TARGET"), QStringLiteral("dev@box.example:22"));
        // The target comes first and its hop after it, separated by a semicolon.
        QCOMPARE(env.value("VORLIX_SSH_CHAIN"), QStringLiteral("dev@box.example:22;jump.example:22"));
        QCOMPARE(env.contains("VORLIX_SSH_SECRET"), secretPassed);
        if (secretPassed)
            QCOMPARE(env.value("VORLIX_SSH_SECRET"), QStringLiteral("s3cret"));
        QCOMPARE(env.value("DISPLAY"), expectedDisplay);
    }

private:
    // Exists from initTestCase to cleanupTestCase; the tests only borrow the pointer.
    std::unique_ptr<TestSupport::SshdFixture> m_sshd;
};

// Supplies main with a QCoreApplication and no GUI, so the tests run without a display and
// applicationFilePath has a value.
QTEST_GUILESS_MAIN(TestSshSession)

#include "tst_sshsession.moc"
