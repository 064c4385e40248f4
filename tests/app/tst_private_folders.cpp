// Folders the program makes for its own data are its user's alone, whatever the umask of
// the session that starts it.
#include "core/PrivateFolder.h"
#include "support/TestSupport.h"
#include "ui/documents/UnsavedEditsRecovery.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

namespace {

const QString kVorlix = QStringLiteral(VORLIX_EXE);

// Uses lstat, so a symbolic link is judged itself and not the folder it points to. The mask 07777
// keeps setuid, setgid and sticky beside the permission bits, so 0700 must match exactly. A path
// that cannot be read gives 0, which fails the comparisons with 0700 and 0755 below, so a missing
// folder counts as a failure.
mode_t modeOf(const QString &path)
{
    struct stat st = {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

} // namespace

class TestPrivateFolders : public QObject
{
    Q_OBJECT

private slots:
    void makesEveryMissingFolderPrivate()
    {
        QTemporaryDir dir;
        // With umask 0 the system takes no bits off, so the modes seen below are the ones the code
        // asked for. The umask belongs to the whole process, and the guard puts it back even when
        // a failed QVERIFY returns early.
        const mode_t old = ::umask(0);
        const auto restore = qScopeGuard([old] { ::umask(old); });
        QVERIFY(QDir().mkdir(dir.filePath("open")));
        // Qt keeps one hex digit each for owner, user, group and others, so 0x7755 is 0755 on
        // disk.
        QVERIFY(QFile::setPermissions(dir.filePath("open"), QFile::Permissions(0x7755)));
        QVERIFY(PrivateFolder::make(dir.filePath("open/a/b/c")));
        // A folder that was there before keeps its mode; make tightens only what it creates.
        QCOMPARE(modeOf(dir.filePath("open")), mode_t(0755));
        for (const char *made : {"open/a", "open/a/b", "open/a/b/c"})
            QCOMPARE(modeOf(dir.filePath(made)), mode_t(0700));
        // A second call on a finished path has nothing to create and must still succeed.
        QVERIFY(PrivateFolder::make(dir.filePath("open/a/b/c")));
        // Opening for writing leaves an empty plain file. No folder can be made below a file, so
        // make has to report false.
        QVERIFY(QFile(dir.filePath("plain")).open(QIODevice::WriteOnly));
        QVERIFY(!PrivateFolder::make(dir.filePath("plain/x")));
    }

    // The window's recovery of unsaved edits: its folder and the ones made on the way to it.
    void recoveryFolderUnderAnOpenUmask()
    {
        QTemporaryDir dir;
        const mode_t old = ::umask(0);
        const auto restore = qScopeGuard([old] { ::umask(old); });
        UnsavedEditsRecovery::Record record;
        record.edits.append({dir.filePath("a.txt"), QStringLiteral("typed")});
        QString error;
        QVERIFY2(UnsavedEditsRecovery::write(dir.filePath("data/Vorlix/recovery"), &record, &error),
                 qPrintable(error));
        // The two parents are checked with the last folder, since a parent made on the way could
        // be left open while the leaf is private.
        for (const char *made : {"data", "data/Vorlix", "data/Vorlix/recovery"})
            QCOMPARE(modeOf(dir.filePath(made)), mode_t(0700));
    }

    // The settings folder and its parents, made by whichever start comes first under umask
    // 000, are the user's alone.
    void settingsFolderUnderAnOpenUmask_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("help") << QStringList{"--help"};
        QTest::newRow("status") << QStringList{"--headless", "--api-port", "0", "status"};
        QTest::newRow("install-host") << QStringList{"--headless", "install-host"};
    }
    void settingsFolderUnderAnOpenUmask()
    {
        QFETCH(QStringList, args);
        QTemporaryDir root;
        const QString home = root.filePath("home");
        QVERIFY(QDir().mkpath(home));
        // The helper's folders go to "unused", and the variables below then point into home in the
        // usual desktop layout. Home exists but .config does not, so the program has to make it.
        QProcessEnvironment env = TestSupport::privateEnvironment(root.filePath("unused"));
        env.insert("HOME", home);
        env.insert("XDG_CONFIG_HOME", home + "/.config");
        env.insert("XDG_DATA_HOME", home + "/.local/share");
        env.insert("XDG_CACHE_HOME", home + "/.cache");
        // A child process inherits the umask, which is how the setting reaches the program. Home
        // is made before this line and is not judged.
        const mode_t old = ::umask(0);
        const auto restore = qScopeGuard([old] { ::umask(old); });
        const TestSupport::ProcessResult run = TestSupport::runProcess(kVorlix, args, env, QByteArray(), 60000);
        // The exit code is not checked: a row needs only to start and end in time, and the folder
        // modes decide the result.
        QVERIFY2(run.started && !run.timedOut, run.err.constData());
        for (const char *folder : {"home/.config", "home/.config/Vorlix"})
            QCOMPARE(modeOf(root.filePath(folder)), mode_t(0700));
    }

    // The program started under umask 000 in a home without its data folders: every folder
    // it makes for itself is 0700.
    void programFoldersUnderAnOpenUmask()
    {
        QTemporaryDir root;
        const QString home = root.filePath("home");
        const QString workspace = root.filePath("ws");
        QVERIFY(QDir().mkpath(home) && QDir().mkpath(workspace));
        QVERIFY(QDir().mkdir(root.filePath("run")));
        QVERIFY(QFile::setPermissions(root.filePath("run"),
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        QFile seed(QDir(workspace).filePath("a.txt"));
        QVERIFY(seed.open(QIODevice::WriteOnly));
        seed.write("one\n");
        seed.close();

        QProcessEnvironment env = TestSupport::privateEnvironment(root.filePath("unused"));
        env.insert("HOME", home);
        env.insert("XDG_CONFIG_HOME", home + "/.config");
        env.insert("XDG_DATA_HOME", home + "/.local/share");
        env.insert("XDG_CACHE_HOME", home + "/.cache");
        env.insert("XDG_RUNTIME_DIR", root.filePath("run"));

        // The test's own folders are made above this line, under the session's umask. The children
        // started below inherit 0.
        const mode_t old = ::umask(0);
        const auto restore = qScopeGuard([old] { ::umask(old); });
        const auto run = [&](const QStringList &args) {
            return TestSupport::runProcess(kVorlix, QStringList{"--headless", "--api-port", "0"} + args,
                                           env, QByteArray(), 60000);
        };
        QCOMPARE(run({"status", "--workspace", workspace}).exitCode, 0);
        // The scripted provider takes its tool calls from the JSON given to --plan: one shell
        // command, then one file written in the workspace. The two permissions are granted on the
        // command line.
        const TestSupport::ProcessResult agent
            = run({"agent", "--workspace", workspace, "--prompt", "x", "--provider", "scripted",
                   "--permission", "terminal.execute", "--permission", "fs.write", "--plan",
                   "[{\"tool\":\"Shell\",\"input\":{\"command\":\"echo hi\"}},"
                   "{\"tool\":\"Write\",\"input\":{\"path\":\"b.txt\",\"contents\":\"x\"}}]"});
        QVERIFY2(agent.exitCode == 0, agent.out.constData());

        QProcess serve;
        serve.setProcessEnvironment(env);
        serve.start(kVorlix, {"--headless", "--api-port", "0", "serve"});
        QVERIFY(serve.waitForStarted(10000));
        // The first output shows that the server has got through its start. Ending it sooner could
        // leave folders unmade and so unjudged.
        QVERIFY(serve.waitForReadyRead(30000));
        serve.terminate();
        if (!serve.waitForFinished(10000))
            serve.kill();
        serve.waitForFinished(5000);

        int judged = 0;
        // Hidden is needed because .config, .local, .cache and .vorlix start with a dot and would
        // be passed over without it.
        QDirIterator it(root.path(), QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            const QString relative = QDir(root.path()).relativeFilePath(path);
            // The test's own folders, and the user's project files.
            if (relative == "home" || relative == "run" || relative == "ws"
                || relative.startsWith("unused") || (relative.startsWith("ws/")
                                                     && !relative.startsWith("ws/.vorlix")))
                continue;
            ++judged;
            QVERIFY2(modeOf(path) == 0700,
                     qPrintable(relative + QStringLiteral(" is 0") + QString::number(modeOf(path), 8)));
        }
        // Without a lower bound the loop would also pass when the program made no folders at all.
        QVERIFY2(judged >= 6, qPrintable(QString::number(judged)));
    }
};

QTEST_GUILESS_MAIN(TestPrivateFolders)
#include "tst_private_folders.moc"
