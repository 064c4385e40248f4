// The built executable in askpass mode on a real X server, its window answered with real
// keys: what it prints, what it remembers for ssh, and a push over HTTP whose user name
// and password git asks through it.

#include "UiTestKit.h"

#include "settings/SecureStore.h"
#include "ssh/SshCredentialStore.h"

#include "support/GitHttpServer.h"
#include "support/GitTestRepo.h"
#include "support/TestSupport.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>

using namespace TestSupport;

namespace {

// waitForWindow puts these titles into an anchored pattern, so they must equal the window's title
// to the letter. A change of title in either mode shows up here as a window never seen.
const QString kGitTitle = QStringLiteral("Git Authentication");
const QString kSshTitle = QStringLiteral("SSH Authentication");

bool xdotool(const QStringList &args)
{
    // Success means exit code 0 within ten seconds. The limit has to cover the 40 ms delay per key
    // that answerWindow asks for.
    return runProcess(QStringLiteral("xdotool"), args, QByteArray(), 10000).exitCode == 0;
}

// The process that shows a window, as it tells the window manager.
QString windowPid(const QString &id)
{
    // The pid stays text because it is only compared with other pids. The trim drops the newline
    // xdotool prints after it.
    return QString::fromLatin1(
        runProcess(QStringLiteral("xdotool"), {"getwindowpid", id}, QByteArray(), 5000).out.trimmed());
}

// The id of a shown window with this exact title whose process is not `otherPid`; empty
// after 15 s. A later process's window may get the id of an earlier one back.
QString waitForWindow(const QString &title, const QString &otherPid = QString())
{
    // The first search runs at once and later ones 100 ms apart. The deadline is read only between
    // rounds, and qWait keeps this process's event loop turning meanwhile.
    for (QDeadlineTimer deadline(15000); !deadline.hasExpired(); QTest::qWait(100)) {
        // xdotool reads the name as a regular expression, so without ^ and $ any longer title that
        // contains this one would match too.
        const ProcessResult found = runProcess(
            QStringLiteral("xdotool"), {"search", "--onlyvisible", "--name", u'^' + title + u'$'}, QByteArray(), 5000);
        // Several windows may match, one id per line. The output ends in a newline, so the split
        // also yields an empty last piece, which the check below skips.
        for (const QByteArray &line : found.out.split('\n')) {
            const QString id = QString::fromLatin1(line.trimmed());
            if (!id.isEmpty() && (otherPid.isEmpty() || windowPid(id) != otherPid))
                return id;
        }
    }
    return QString();
}

// Brings the window forward and presses `keys` in it: text to type, or key names
// written as "key:Return".
bool answerWindow(const QString &id, const QStringList &keys)
{
    // Keys go to whichever window has the focus, so the window must be active first; --sync waits
    // until it is. The return value reports only the key presses.
    xdotool({"windowactivate", "--sync", id});
    QTest::qWait(200);
    for (const QString &key : keys) {
        // "key:Return" is cut after its fourth character and pressed as the key Return, while " pw
        // " is typed character by character, blanks included. Text that itself starts with "key:"
        // can't be typed this way.
        const bool ok = key.startsWith(QLatin1String("key:"))
                            ? xdotool({"key", "--delay", "40", key.mid(4)})
                            : xdotool({"type", "--delay", "40", key});
        if (!ok)
            return false;
    }
    return true;
}

// What one askpass run left behind. An exit code of -1 means the child did not start or had to be
// killed, and -2 that it crashed, so neither can pass for the 0 or 1 the tests expect.
struct Answer
{
    int exitCode = -1;
    QByteArray out;
    bool windowSeen = false;
};

QProcessEnvironment askpassEnvironment(bool ssh, const QString &target = QString())
{
    // The child inherits the tester's environment, which it needs for the display and the home
    // folder. The five variables are removed first so that a mode or secret set outside can't leak
    // into a run.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"VORLIX_GIT_ASKPASS", "VORLIX_SSH_ASKPASS", "VORLIX_SSH_TARGET", "VORLIX_SSH_SECRET",
                             "VORLIX_SSH_CHAIN"})
        env.remove(QString::fromLatin1(name));
    // Exactly one of the two mode variables is set. `target` counts only for ssh and is ignored in
    // git's mode.
    if (ssh) {
        env.insert("VORLIX_SSH_ASKPASS", "1");
        env.insert("VORLIX_SSH_TARGET", target);
    } else {
        env.insert("VORLIX_GIT_ASKPASS", "1");
    }
    return env;
}

// Starts the askpass child with the prompt, answers its window with `keys` and collects
// what it printed.
Answer runAskpass(const QString &prompt, const QProcessEnvironment &env, const QString &title,
                  const QStringList &keys)
{
    Answer answer;
    QProcess child;
    child.setProcessEnvironment(env);
    // Standard error stays apart, because the tests compare `out` byte for byte and a single
    // warning mixed into it would fail them.
    child.setProcessChannelMode(QProcess::SeparateChannels);
    // git and ssh call an askpass program the same way: the prompt is its one argument and the
    // answer is read from its standard output.
    child.start(QStringLiteral(VORLIX_EXE), {prompt});
    if (!child.waitForStarted(5000))
        return answer;
    const QString id = waitForWindow(title);
    answer.windowSeen = !id.isEmpty();
    if (answer.windowSeen)
        answerWindow(id, keys);
    // A child whose window was never found, or whose keys did not close it, would wait for ever.
    // It is killed after 15 s, and the exit code stays -1.
    if (!child.waitForFinished(15000)) {
        child.kill();
        child.waitForFinished(3000);
        return answer;
    }
    // After a crash exitCode() has no meaning, so the exit status is asked first.
    answer.exitCode = child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -2;
    answer.out = child.readAllStandardOutput();
    return answer;
}

// Every secret kept in the store's files; the store runs on its file fallback here.
int storedSecrets()
{
    // "probe" is no stored secret; its path only serves to find the folder. Each file there counts
    // as one secret, and a folder not yet created counts as 0.
    const QDir dir = QFileInfo(SecureStore::fallbackPath(QStringLiteral("probe"))).dir();
    return dir.exists() ? int(dir.entryList(QDir::Files).size()) : 0;
}

} // namespace

class TestAskpassX11 : public QObject
{
    Q_OBJECT
private slots:
    void gitAnswers_data()
    {
        QTest::addColumn<QString>("prompt");
        QTest::addColumn<QStringList>("keys");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QByteArray>("out");
        // The answer is printed with one newline after it, and the blanks around a password belong
        // to it: " pw " gives " pw " and then the newline.
        QTest::newRow("password exactly as typed")
            << "Password for 'https://alice@h': " << QStringList{" pw ", "key:Return"} << 0 << QByteArray(" pw \n");
        QTest::newRow("user name trimmed") << "Username for 'https://h': " << QStringList{" alice ", "key:Return"}
                                           << 0 << QByteArray("alice\n");
        // Text already typed must not be printed when the window is cancelled. The exit code 1 is
        // how the caller learns of it.
        QTest::newRow("cancelled with Escape") << "Password for 'https://alice@h': "
                                               << QStringList{"typed", "key:Escape"} << 1 << QByteArray();
        // An empty answer is still an answer: exit code 0 and a lone newline, unlike the cancelled
        // row with code 1 and no output.
        QTest::newRow("empty answer") << "Password for 'https://alice@h': " << QStringList{"key:Return"} << 0
                                      << QByteArray("\n");
    }

    void gitAnswers()
    {
        if (!UiTestKit::requireX11())
            return;
        QFETCH(QString, prompt);
        QFETCH(QStringList, keys);
        QFETCH(int, exitCode);
        QFETCH(QByteArray, out);
        const Answer answer = runAskpass(prompt, askpassEnvironment(false), kGitTitle, keys);
        // Checked first, so that a missing window is reported as such and not as a wrong exit
        // code.
        QVERIFY(answer.windowSeen);
        QCOMPARE(answer.exitCode, exitCode);
        QCOMPARE(answer.out, out);
    }

    void sshRemembers_data()
    {
        QTest::addColumn<QString>("prompt");
        QTest::addColumn<QStringList>("keys");
        QTest::addColumn<QString>("passphraseKey");
        QTest::addColumn<QString>("passwordOf");
        QTest::addColumn<bool>("stored");
        // Each passphrase row has a key path of its own, so what the first row stores can't be
        // read back by the second.
        const QString key1 = QDir::homePath() + "/.ssh/id_one";
        const QString key2 = QDir::homePath() + "/.ssh/id_two";
        QTest::newRow("passphrase, box checked") << "Enter passphrase for key '" + key1 + "': "
                                                 << QStringList{"kp one", "key:Return"} << key1 << "" << true;
        // Tab goes from the field past its eye button to the box.
        QTest::newRow("passphrase, box unchecked")
            << "Enter passphrase for key '" + key2 + "': " << QStringList{"kp two", "key:Tab", "key:Tab", "key:space",
                                                                          "key:Return"}
            << key2 << "" << false;
        // The prompt names dev@box, the target the test passes, and the password is filed under
        // the full target with its port, "dev@box:22".
        QTest::newRow("password of the target") << "dev@box's password: " << QStringList{"box pw", "key:Return"}
                                                << "" << "dev@box:22" << true;
        // A code is printed for ssh like any answer, but nothing may be stored for the target.
        QTest::newRow("one-time code") << "(dev@box) Verification code: " << QStringList{"123456", "key:Return"}
                                       << "" << "dev@box:22" << false;
        // The prompt names someone other than the target dev@box. The answer goes to ssh, yet it
        // must not be kept under mallory's name.
        QTest::newRow("identity the server named") << "mallory@elsewhere's password: "
                                                   << QStringList{"m pw", "key:Return"} << ""
                                                   << "mallory@elsewhere:22" << false;
    }

    void sshRemembers()
    {
        if (!UiTestKit::requireX11())
            return;
        QFETCH(QString, prompt);
        QFETCH(QStringList, keys);
        QFETCH(QString, passphraseKey);
        QFETCH(QString, passwordOf);
        QFETCH(bool, stored);
        // An earlier row may have stored this password. Overwriting it would add no file and the
        // count below would not rise, so it is removed before `before` is taken.
        SshCredentialStore::removePassword(QStringLiteral("dev@box:22"));
        const int before = storedSecrets();
        const Answer answer = runAskpass(prompt, askpassEnvironment(true, QStringLiteral("dev@box:22")), kSshTitle,
                                         keys);
        QVERIFY(answer.windowSeen);
        QCOMPARE(answer.exitCode, 0);
        // The typed text is printed whether or not it was kept.
        QCOMPARE(answer.out, keys.first().toUtf8() + '\n');
        // Each row fills either passphraseKey or passwordOf, and the filled one decides which kind
        // of secret is read back.
        const QString kept = passphraseKey.isEmpty() ? SshCredentialStore::readPassword(passwordOf)
                                                     : SshCredentialStore::readPassphrase(passphraseKey);
        QCOMPARE(kept, stored ? keys.first() : QString());
        // The count catches a secret filed under a name the read above does not ask for, such as
        // mallory's password under dev@box:22.
        QCOMPARE(storedSecrets(), before + (stored ? 1 : 0));
    }

    // Without the box, the second Tab after the field (past its eye button) reaches Cancel.
    void oneTimeCodeWindowHasNoBox()
    {
        if (!UiTestKit::requireX11())
            return;
        // The same Tab, Tab, space unchecks the box in the passphrase window. If a box appeared
        // here, space would toggle it, the window would stay open and the exit code would be -1
        // instead of 1.
        const Answer answer = runAskpass(QStringLiteral("(dev@box) Verification code: "),
                                         askpassEnvironment(true, QStringLiteral("dev@box:22")), kSshTitle,
                                         {"123456", "key:Tab", "key:Tab", "key:space"});
        QVERIFY(answer.windowSeen);
        QCOMPARE(answer.exitCode, 1);
        QCOMPARE(answer.out, QByteArray());
    }

    // git asks twice, the user name and then the password, each in a window of its own.
    void pushAsksThroughTheWindow_data()
    {
        QTest::addColumn<bool>("answered");
        QTest::newRow("answered") << true;
        QTest::newRow("cancelled") << false;
    }

    void pushAsksThroughTheWindow()
    {
        if (!UiTestKit::requireX11())
            return;
        QFETCH(bool, answered);
        // Has to come before the first git command, which cloneAheadBehind below already runs.
        QVERIFY(GitTestRepo::setUpEnvironment());
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString served = dir.filePath("served");
        const QString origin = served + "/x.git";
        const QString work = dir.filePath("work");
        QVERIFY(QDir().mkpath(served));
        QString error;
        QVERIFY2(GitTestRepo::cloneAheadBehind(origin, work, dir.filePath("scratch"), 1, 0, &error), qPrintable(error));
        // The credentials the server is given are the ones typed into the two windows further
        // down; change them together.
        GitHttpServer server(served, QStringLiteral("alice"), QStringLiteral("pa55word"));
        QVERIFY(server.port() != 0);
        const QString workHead = QString::fromUtf8(GitTestRepo::git(work, {"rev-parse", "HEAD"}).out).trimmed();
        const QString originBefore = QString::fromUtf8(GitTestRepo::git(origin, {"rev-parse", "main"}).out).trimmed();
        // If both were equal, the push would have nothing to send and the comparisons at the end
        // would prove nothing.
        QVERIFY(workHead != originBefore);

        QProcessEnvironment env = askpassEnvironment(false);
        // git starts this program once per question. It inherits VORLIX_GIT_ASKPASS from git's
        // environment, which puts it in git's mode.
        env.insert("GIT_ASKPASS", QStringLiteral(VORLIX_EXE));
        // When askpass fails git falls back to asking on the terminal. This forbids it, so the
        // cancelled push ends instead of waiting for input.
        env.insert("GIT_TERMINAL_PROMPT", "0");
        // The cancelled case looks for git's English message, which a translated git would not
        // print.
        env.insert("LC_ALL", "C");
        QProcess push;
        push.setProcessEnvironment(env);
        push.setWorkingDirectory(work);
        push.start(QStringLiteral("git"), {"push", server.url(), "main"});
        QVERIFY(push.waitForStarted(5000));
        const QString first = waitForWindow(kGitTitle);
        QVERIFY(!first.isEmpty());
        // Read while the first window is still open, since its process ends once it is answered.
        const QString firstPid = windowPid(first);
        QVERIFY(!firstPid.isEmpty());
        if (answered) {
            QVERIFY(answerWindow(first, {"alice", "key:Return"}));
            // Both windows bear the same title and the first may linger for a moment, so only the
            // process tells them apart.
            const QString second = waitForWindow(kGitTitle, firstPid);
            QVERIFY(!second.isEmpty());
            QVERIFY(answerWindow(second, {"pa55word", "key:Return"}));
        } else {
            // Escape makes askpass exit with 1, so git gets no user name and gives up before
            // asking for a password.
            QVERIFY(answerWindow(first, {"key:Escape"}));
        }
        QVERIFY(push.waitForFinished(30000));
        const QByteArray err = push.readAllStandardError();
        // Read from the origin repository itself, so the result does not rest on what the push
        // reported.
        const QString originAfter = QString::fromUtf8(GitTestRepo::git(origin, {"rev-parse", "main"}).out).trimmed();
        if (answered) {
            QVERIFY2(push.exitCode() == 0, err.constData());
            QCOMPARE(originAfter, workHead);
        } else {
            QVERIFY(push.exitCode() != 0);
            QVERIFY2(err.contains("could not read Username"), err.constData());
            QCOMPARE(originAfter, originBefore);
        }
    }
};

VORLIX_UI_TEST_MAIN(TestAskpassX11)

#include "tst_askpass_x11.moc"
