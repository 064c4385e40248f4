// The built executable started as git and ssh start their askpass program, where no window
// can be shown: the prompt it builds, the refusal it answers at once, and the stored
// answer that still comes without a window.

#include "ssh/SshCredentialStore.h"
#include "ui/scm/GitAskpassDialog.h"

#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcessEnvironment>
#include <QTest>

namespace {

struct Run
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

Run askpass(const QStringList &args, const QProcessEnvironment &env)
{
    const TestSupport::ProcessResult r = TestSupport::runProcess(VORLIX_EXE, args, env, QByteArray(), 20000);
    return {r.timedOut ? -2 : r.exitCode, r.out, r.err};
}

// The test's own environment without any askpass variable, with the platform given.
QProcessEnvironment environment(bool ssh, const QString &platform)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"VORLIX_GIT_ASKPASS", "VORLIX_SSH_ASKPASS", "VORLIX_SSH_TARGET", "VORLIX_SSH_SECRET",
                             "VORLIX_SSH_CHAIN", "QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
        env.remove(QString::fromLatin1(name));
    if (ssh) {
        env.insert("VORLIX_SSH_ASKPASS", "1");
        env.insert("VORLIX_SSH_TARGET", "dev@box:22");
    } else {
        env.insert("VORLIX_GIT_ASKPASS", "1");
    }
    if (!platform.isEmpty())
        env.insert("QT_QPA_PLATFORM", platform);
    return env;
}

} // namespace

class TestAskpassMode : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QCoreApplication::setOrganizationName("Vorlix");
        QCoreApplication::setApplicationName("Vorlix");
    }

    void prompt_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("prompt");
        QTest::newRow("two plain arguments") << QStringList{"/usr/bin/vorlix", "Password for", "'https://h': "}
                                             << "Password for 'https://h': ";
        QTest::newRow("option before the marker dropped")
            << QStringList{"/usr/bin/vorlix", "-x", "--git-askpass", "Password:"} << "Password:";
        QTest::newRow("option after the marker kept")
            << QStringList{"/usr/bin/vorlix", "--git-askpass", "-x", "Password:"} << "-x Password:";
        QTest::newRow("only the marker") << QStringList{"/usr/bin/vorlix", "--git-askpass"} << "";
    }

    void prompt()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, prompt);
        QCOMPARE(GitAskpassDialog::promptFromArguments(arguments), prompt);
    }

    // No window can be seen there: the prompt is refused at once instead of waiting.
    void refusedWithoutWindow_data()
    {
        QTest::addColumn<bool>("ssh");
        QTest::addColumn<QString>("platform");
        QTest::addColumn<QString>("prompt");
        QTest::newRow("git offscreen") << false << "offscreen" << "Password for 'https://h': ";
        QTest::newRow("git minimal") << false << "minimal" << "Username for 'https://h': ";
        QTest::newRow("ssh offscreen") << true << "offscreen" << "dev@box's password: ";
        QTest::newRow("ssh one-time code") << true << "offscreen" << "(dev@box) Verification code: ";
        QTest::newRow("git, display that cannot be opened") << false << "" << "Password for 'https://h': ";
    }

    void refusedWithoutWindow()
    {
        QFETCH(bool, ssh);
        QFETCH(QString, platform);
        QFETCH(QString, prompt);
        QProcessEnvironment env = environment(ssh, platform);
        if (platform.isEmpty())
            env.insert("DISPLAY", ":4999"); // no server has that number
        const Run run = askpass({prompt}, env);
        QCOMPARE(run.exitCode, 1);
        QCOMPARE(run.out, QByteArray());
    }

    void storedAnswerComesFirst()
    {
        QVERIFY(SshCredentialStore::writePassphrase("/home/dev/.ssh/id_mode", "stored-kp"));
        const Run run = askpass({"Enter passphrase for key '/home/dev/.ssh/id_mode': "},
                                environment(true, QStringLiteral("offscreen")));
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.out, QByteArray("stored-kp\n"));
    }

    // Started with nothing at all around it: no window is tried, so Qt says nothing about
    // a missing display either.
    void emptyEnvironment()
    {
        const Run run = askpass({"--git-askpass", "Password for 'https://h': "}, QProcessEnvironment());
        QCOMPARE(run.exitCode, 1);
        QCOMPARE(run.out, QByteArray());
        QVERIFY2(!run.err.contains("qt.qpa") && !run.err.contains("platform") && !run.err.contains("display"),
                 run.err.constData());
    }
};

QTEST_GUILESS_MAIN(TestAskpassMode)

#include "tst_askpassmode.moc"
