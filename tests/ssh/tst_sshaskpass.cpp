// The built executable in ssh's askpass mode: what it answers on standard output, from
// the session password and from stored passwords, and what it keeps to itself.

#include "ssh/SshCredentialStore.h"
#include "ui/scm/GitAskpassDialog.h"

#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QProcessEnvironment>
#include <QTest>

namespace {

// Starts the real executable with a prompt as its argument and compares its exit code and output
// with what ssh should receive. What it may answer is steered through environment variables for
// the target, the session secret and the chain of hosts. The stored secrets are written once in
// initTestCase and have to exist before any run, because the child process looks them up itself. A
// refused prompt is recognised by exit code 1 together with empty output.
struct AskpassRun
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

AskpassRun askpass(const QStringList &args, const QMap<QString, QString> &vars)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Removed in case the surrounding environment has it, so that only the ssh variable selects
    // the mode.
    env.remove("VORLIX_GIT_ASKPASS");
    env.insert("VORLIX_SSH_ASKPASS", "1");
    env.insert("SSH_ASKPASS", VORLIX_EXE);
    env.insert("SSH_ASKPASS_REQUIRE", "force");
    env.insert("QT_QPA_PLATFORM", "offscreen");
    // Applied after the defaults, so a test can replace them. A null QString removes the variable,
    // while an empty but non-null one sets it to nothing.
    for (auto it = vars.begin(); it != vars.end(); ++it) {
        if (it.value().isNull())
            env.remove(it.key());
        else
            env.insert(it.key(), it.value());
    }
    const TestSupport::ProcessResult run = TestSupport::runProcess(VORLIX_EXE, args, env, QByteArray(), 30000);
    // A run that hit the 30000 ms limit becomes -2, which matches no expected code, so a hanging
    // dialog fails the test instead of passing for a refusal.
    return {run.timedOut ? -2 : run.exitCode, run.out, run.err};
}

} // namespace

class TestSshAskpass : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QCoreApplication::setOrganizationName("Vorlix");
        QCoreApplication::setApplicationName("Vorlix");
        // Passwords are filed under user@host:port and passphrases under the path of the key, so a
        // lookup needs exactly these spellings.
        QVERIFY(SshCredentialStore::writePassword("dev@box:22", "stored-box-pw"));
        QVERIFY(SshCredentialStore::writePassword("alice@bank:22", "stored-bank-pw"));
        QVERIFY(SshCredentialStore::writePassphrase("/home/u/.ssh/id_ed25519", "stored-key-phrase"));
    }

    void promptFromArguments_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("prompt");
        QTest::newRow("ssh's one argument") << QStringList{"/bin/vorlix", "dev@box's password: "} << "dev@box's password: ";
        // Everything up to and including the marker is dropped, so -x disappears, while -h stays
        // because it comes after the marker and is part of the prompt.
        QTest::newRow("options before the marker left out")
            << QStringList{"/bin/vorlix", "-x", "--git-askpass", "Username", "for", "-h"} << "Username for -h";
        // The words are joined with single spaces, and blanks inside them are kept, here the
        // leading one.
        QTest::newRow("words joined") << QStringList{"/bin/vorlix", " Password", "for", "x: "} << " Password for x: ";
        QTest::newRow("nothing") << QStringList{"/bin/vorlix"} << "";
    }

    void promptFromArguments()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, prompt);
        QCOMPARE(GitAskpassDialog::promptFromArguments(arguments), prompt);
    }

    void answers_data()
    {
        QTest::addColumn<QString>("prompt");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("secret");
        QTest::addColumn<QString>("chain");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QByteArray>("out");
        QTest::newRow("session secret") << "dev@box's password: " << "dev@box:22" << "session-pw" << ""
                                        << 0 << QByteArray("session-pw\n");
        // Nothing is stored for port 2222, so the answer can only come from the session secret.
        QTest::newRow("session secret, other port") << "dev@box's password: " << "dev@box:2222"
                                                    << "session-pw" << "" << 0 << QByteArray("session-pw\n");
        QTest::newRow("stored password of the target") << "dev@box's password: " << "dev@box:22" << "" << ""
                                                        << 0 << QByteArray("stored-box-pw\n");
        // A password is stored for alice@bank, but she is neither the target nor in the chain, so
        // neither it nor the session secret is given out.
        QTest::newRow("identity outside the chain") << "alice@bank's password: " << "dev@box:22"
                                                    << "session-pw" << "" << 1 << QByteArray();
        // The same prompt is answered once the chain names that identity.
        QTest::newRow("identity in the chain") << "alice@bank's password: " << "dev@box:22" << ""
                                               << "dev@box:22;alice@bank:22" << 0 << QByteArray("stored-bank-pw\n");
        // A password is no answer to a request for a code, even though the prompt names the right
        // identity and a session secret is set.
        QTest::newRow("one-time code") << "(dev@box) Verification code: " << "dev@box:22" << "session-pw" << ""
                                       << 1 << QByteArray();
        // A key's passphrase answers ssh's own prompt only; a server's text (target or jump
        // host) that asks for it gets nothing and, without a display, no dialog either.
        const QString own = QStringLiteral("Enter passphrase for key '/home/u/.ssh/id_ed25519': ");
        QTest::newRow("own passphrase prompt") << own << "dev@box:22" << "" << "" << 0
                                               << QByteArray("stored-key-phrase\n");
        // One extra character is enough to make the text differ from ssh's own prompt, and the
        // passphrase is then withheld.
        QTest::newRow("passphrase prompt with a leading blank") << " " + own << "dev@box:22" << "" << "" << 1
                                                                << QByteArray();
        QTest::newRow("passphrase prompt with a trailing no-break space")
            << own + QChar(0x00a0) << "dev@box:22" << "" << "" << 1 << QByteArray();
        QTest::newRow("target's server asks for the passphrase")
            << "(dev@box) " + own << "dev@box:22" << "" << "" << 1 << QByteArray();
        // Being in the chain entitles a host to its own password, not to the passphrase of a key.
        QTest::newRow("jump host asks for the passphrase")
            << "(alice@bank) " + own << "dev@box:22" << "" << "dev@box:22;alice@bank:22" << 1 << QByteArray();
        // The dotted path leads to the same key file as the stored one, so the row would give the
        // passphrase away if only the path were compared after cleaning.
        QTest::newRow("evil host, dotted key path")
            << "(mallory@evil.example) Enter passphrase for key '/home/u/.ssh/../.ssh/id_ed25519':"
            << "dev@box:22" << "" << "" << 1 << QByteArray();
        // The secret must come out as the same UTF-8 bytes, with only the newline added.
        QTest::newRow("unicode secret") << "dev@box's password: " << "dev@box:22" << QString::fromUtf8("p\xc3\xa4ss")
                                        << "" << 0 << QByteArray("p\xc3\xa4ss\n");
    }

    void answers()
    {
        QFETCH(QString, prompt);
        QFETCH(QString, target);
        QFETCH(QString, secret);
        QFETCH(QString, chain);
        QFETCH(int, exitCode);
        QFETCH(QByteArray, out);
        QMap<QString, QString> vars{{"VORLIX_SSH_TARGET", target}};
        // An empty column means that the variable is not set at all.
        if (!secret.isEmpty())
            vars.insert("VORLIX_SSH_SECRET", secret);
        if (!chain.isEmpty())
            vars.insert("VORLIX_SSH_CHAIN", chain);
        const AskpassRun run = askpass({prompt}, vars);
        QCOMPARE(run.exitCode, exitCode);
        QCOMPARE(run.out, out);
        // Standard error is searched for the stored secrets in every row, including those that
        // were not asked for.
        for (const QByteArray &value : {secret.toUtf8(), QByteArray("stored-box-pw"), QByteArray("stored-bank-pw"),
                                        QByteArray("stored-key-phrase")}) {
            // An empty secret has to be skipped, because every byte array contains the empty one.
            if (!value.isEmpty())
                QVERIFY2(!run.err.contains(value), run.err.constData());
        }
    }

    void answersWithoutDisplay()
    {
        // ssh hands over a display that cannot be opened; a stored answer needs none.
        const AskpassRun run = askpass({"dev@box's password: "}, {{"VORLIX_SSH_TARGET", "dev@box:22"},
                                                                  {"QT_QPA_PLATFORM", QString()},
                                                                  {"DISPLAY", "localhost:0"}});
        // The null QString took away the offscreen platform, so success shows that the password
        // was printed without a display being opened.
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.out, QByteArray("stored-box-pw\n"));
    }
};

QTEST_GUILESS_MAIN(TestSshAskpass)

#include "tst_sshaskpass.moc"
