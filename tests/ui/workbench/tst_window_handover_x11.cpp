// A second start of the built program while a window runs, on a real X server: a file or
// the folder of the running window goes to that window and the start ends at once; another
// folder opens a secondary window that leaves the Local API to the first; and a window
// whose Local API port is taken says which port and by whom.
#include "ProgramKit.h"
#include "UiTestKit.h"
#include "WindowTestKit.h"

#include "app/InstanceGuard.h"
#include "app/VorlixApp.h"
#include "localapi/LocalApiServer.h"
#include "settings/AppSettings.h"
#include "support/TestSupport.h"
#include "ui/editor/EditorArea.h"
#include "ui/workbench/MainWindow.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QProcess>
#include <QSettings>
#include <QTcpServer>
#include <QTemporaryDir>

#include <csignal>

using namespace WindowTestKit;

namespace {

const QString kVorlix = QStringLiteral(VORLIX_BINARY);

// The product ends a handed-over start within 2 s; the test allows a busy machine more.
constexpr int kHandOverBoundMs = 15000;

// The program's environment: private folders and settings under `home`, the test's own
// run-time folder (where the running window's socket is).
QProcessEnvironment programEnvironment(const QString &home)
{
    QProcessEnvironment env = ProgramKit::privateEnvironment(home);
    env.insert(QStringLiteral("VORLIX_SETTINGS_INI"), QDir(home).filePath(QStringLiteral("settings.ini")));
    return env;
}

struct Run
{
    bool finished = false;
    int exitCode = -1;
    qint64 elapsedMs = 0;
};

// Starts the program with `args` and waits, turning the event loop, until it ends.
Run runProgram(const QString &home, const QStringList &args)
{
    QProcess process;
    process.setProcessEnvironment(programEnvironment(home));
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer clock;
    clock.start();
    process.start(kVorlix, args);
    Run run;
    if (!process.waitForStarted(10000))
        return run;
    run.finished = TestSupport::waitFor([&] { return process.state() == QProcess::NotRunning; }, kHandOverBoundMs);
    run.elapsedMs = clock.elapsed();
    if (!run.finished) {
        process.kill();
        process.waitForFinished(5000);
        return run;
    }
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return run;
}

// The ids of the mapped windows titled "Vorlix".
QList<QByteArray> vorlixWindows()
{
    const TestSupport::ProcessResult search = TestSupport::runProcess(
        QStringLiteral("xdotool"), {"search", "--onlyvisible", "--name", "^Vorlix$"}, {}, 5000);
    QList<QByteArray> ids;
    if (search.exitCode == 0) {
        for (const QByteArray &line : search.out.trimmed().split('\n')) {
            if (!line.trimmed().isEmpty())
                ids << line.trimmed();
        }
    }
    return ids;
}

qint64 windowPid(const QByteArray &window)
{
    const TestSupport::ProcessResult pid =
        TestSupport::runProcess(QStringLiteral("xdotool"), {"getwindowpid", QString::fromLatin1(window)}, {}, 5000);
    return pid.exitCode == 0 ? pid.out.trimmed().toLongLong() : 0;
}

QStringList commandLineOf(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/cmdline").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList args;
    for (const QByteArray &arg : file.readAll().split('\0'))
        args << QString::fromLocal8Bit(arg);
    if (!args.isEmpty() && args.last().isEmpty())
        args.removeLast();
    return args;
}

// Whether the process holds a listening TCP socket: its socket inodes against the table of
// listening ones.
bool listensOnTcp(qint64 pid)
{
    QSet<QByteArray> inodes;
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    for (const QString &fd : fds.entryList(QDir::System | QDir::NoDotAndDotDot)) {
        const QString target = QFile::symLinkTarget(fds.filePath(fd));
        if (target.contains(QLatin1String("socket:[")))
            inodes << target.section(u'[', 1).section(u']', 0, 0).toLatin1();
    }
    for (const char *table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        QFile file(QString::fromLatin1(table));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray &line : file.readAll().split('\n')) {
            const QList<QByteArray> fields = line.simplified().split(' ');
            // sl local rem st tx:rx tr:when retrnsmt uid timeout inode; 0A is LISTEN.
            if (fields.size() > 9 && fields.at(3) == "0A" && inodes.contains(fields.at(9)))
                return true;
        }
    }
    return false;
}

quint16 freePort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

QString statusText(MainWindow &window)
{
    auto *label = window.findChild<QLabel *>(QStringLiteral("statusMessageLabel"));
    return label ? label->text() : QString();
}

void endProcess(qint64 pid)
{
    if (pid <= 0)
        return;
    ::kill(pid_t(pid), SIGTERM);
    TestSupport::waitFor([&] { return ::kill(pid_t(pid), 0) != 0; }, 15000);
}

} // namespace

class TestWindowHandOverX11 : public QObject
{
    Q_OBJECT
private slots:
    void init()
    {
        QFile::remove(UiTestKit::launchReport());
    }

    void cleanup()
    {
        UiTestKit::app()->applyCliBindOverrides(QString(), 0);
        UiTestKit::settings()->setLocalApiEnabled(false);
        QFile::remove(UiTestKit::launchReport());
    }

    // The window of this process listens as the program's own does; the second start is
    // the built program.
    void handedOverToTheRunningWindow_data()
    {
        QTest::addColumn<QString>("argument");
        QTest::addColumn<bool>("opensTab");
        QTest::newRow("a file of its folder") << "sub/notes.txt" << true;
        QTest::newRow("a file by a file: URL") << "url:sub/notes.txt" << true;
        QTest::newRow("its own folder") << "." << false;
    }

    void handedOverToTheRunningWindow()
    {
        if (!UiTestKit::requireX11())
            return;
        QFETCH(QString, argument);
        QFETCH(bool, opensTab);
        UiTestKit kit;
        OpenWorkspace ws;
        QVERIFY(ws.ok);
        QVERIFY(QDir(ws.root).mkpath(QStringLiteral("sub")));
        const QString file = ws.write(QStringLiteral("sub/notes.txt"), "handed over\n");
        MainWindow window(VorlixApp::instance()->windowServices());
        InstanceGuard guard;
        QVERIFY(guard.listen());
        connect(&guard, &InstanceGuard::openUrlReceived, &window, &MainWindow::handleOpenUrl);
        window.resize(1100, 700);
        window.show();
        QVERIFY(UiTestKit::waitExposed(&window));
        auto *editors = window.findChild<EditorArea *>();
        const QString pageBefore = editors->currentPageId();

        QTemporaryDir home;
        QString arg = argument.startsWith(QLatin1String("url:"))
                          ? QUrl::fromLocalFile(QDir(ws.root).filePath(argument.mid(4))).toString()
                          : QDir(ws.root).filePath(argument);
        const Run run = runProgram(home.path(), {arg});
        QVERIFY2(run.finished, "the second start did not end");
        QCOMPARE(run.exitCode, 0);
        qInfo("the second start ended after %lld ms", run.elapsedMs);
        if (opensTab) {
            QTRY_COMPARE(editors->currentFilePath(), file);
        } else {
            QTest::qWait(300);
            QCOMPARE(editors->currentPageId(), pageBefore);
        }
        // Nothing else was started, and no window of its own shown.
        QTest::qWait(300);
        QVERIFY(!QFileInfo::exists(UiTestKit::launchReport()));
        QCOMPARE(vorlixWindows().size(), 1);
    }

    // A folder the window does not have open: the window starts a secondary one for it.
    void otherFolderGoesToASecondaryWindow()
    {
        if (!UiTestKit::requireX11())
            return;
        UiTestKit kit;
        OpenWorkspace ws;
        QVERIFY(ws.ok);
        QTemporaryDir other;
        const QString otherRoot = QDir(other.path()).canonicalPath();
        MainWindow window(VorlixApp::instance()->windowServices());
        InstanceGuard guard;
        QVERIFY(guard.listen());
        connect(&guard, &InstanceGuard::openUrlReceived, &window, &MainWindow::handleOpenUrl);
        QTemporaryDir home;
        const Run run = runProgram(home.path(), {otherRoot});
        QVERIFY(run.finished);
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(UiTestKit::readLaunchReport(), (QStringList{QStringLiteral("--new-window"), QStringLiteral("--open-folder"), otherRoot}));
    }

    // Both windows are the built program: the first serves the Local API, `vorlix OTHERDIR`
    // ends at once and a secondary window shows the other folder without the Local API.
    void secondaryWindowOfTheProgram()
    {
        if (!UiTestKit::requireX11())
            return;
        QTemporaryDir home;
        const QString first = home.filePath(QStringLiteral("first"));
        const QString second = home.filePath(QStringLiteral("second"));
        QVERIFY(QDir().mkpath(first) && QDir().mkpath(second));
        const quint16 port = freePort();
        QVERIFY(port != 0);
        {
            QSettings settings(home.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat);
            settings.setValue(QStringLiteral("localApi/enabled"), true);
            settings.setValue(QStringLiteral("localApi/port"), port);
        }
        QProcess firstWindow;
        firstWindow.setProcessEnvironment(programEnvironment(home.path()));
        firstWindow.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        firstWindow.setStandardOutputFile(QProcess::nullDevice());
        firstWindow.start(kVorlix, {first});
        QVERIFY(firstWindow.waitForStarted(10000));
        qint64 secondPid = 0;
        const auto end = [&] {
            endProcess(secondPid);
            if (firstWindow.state() != QProcess::NotRunning) {
                firstWindow.terminate();
                if (!firstWindow.waitForFinished(15000)) {
                    firstWindow.kill();
                    firstWindow.waitForFinished(5000);
                }
            }
        };
        const bool firstUp = TestSupport::waitFor([&] { return vorlixWindows().size() == 1; }, 30000)
                             && TestSupport::waitFor([&] { return listensOnTcp(firstWindow.processId()); }, 30000)
                             // The guard listens once the window shows; its socket is there.
                             && TestSupport::waitFor([&] { return QFileInfo::exists(InstanceGuard::socketName()); }, 30000);
        if (!firstUp)
            end();
        QVERIFY2(firstUp, "the first window did not come up serving the Local API");

        const Run run = runProgram(home.path(), {second});
        if (!run.finished || run.exitCode != 0)
            end();
        QVERIFY2(run.finished, "the second start did not end");
        QCOMPARE(run.exitCode, 0);
        qInfo("the second start ended after %lld ms", run.elapsedMs);

        QList<QByteArray> windows;
        const bool two = TestSupport::waitFor([&] { return (windows = vorlixWindows()).size() == 2; }, 30000);
        for (const QByteArray &id : std::as_const(windows)) {
            const qint64 pid = windowPid(id);
            if (pid != firstWindow.processId())
                secondPid = pid;
        }
        if (!two || secondPid <= 0)
            end();
        QVERIFY2(two, "no secondary window showed");
        QVERIFY(secondPid > 0);
        const QStringList args = commandLineOf(secondPid);
        QVERIFY2(args.contains(QStringLiteral("--new-window")), qPrintable(args.join(u' ')));
        QVERIFY2(args.contains(QDir::cleanPath(second)), qPrintable(args.join(u' ')));
        // Up long enough to have started a Local API had it tried; the first keeps serving.
        QTest::qWait(1500);
        const bool secondListens = listensOnTcp(secondPid);
        const bool firstListens = listensOnTcp(firstWindow.processId());
        const QString shot = QDir(ProgramKit::shotFolder(QStringLiteral("tst_window_handover_x11")))
                                 .filePath(QStringLiteral("two-windows.png"));
        QFile::remove(shot);
        TestSupport::runProcess(QStringLiteral("import"), {"-window", "root", shot}, {}, 30000);
        end();
        QVERIFY(!secondListens);
        QVERIFY(firstListens);
    }

    void portHeldSaysByWhom_data()
    {
        QTest::addColumn<bool>("byWindow");
        QTest::newRow("another program") << false;
        QTest::newRow("another Vorlix window") << true;
    }

    // The Local API of this window finds its port taken: the status line names the port,
    // who holds it and where another is chosen.
    void portHeldSaysByWhom()
    {
        if (!UiTestKit::requireX11())
            return;
        QFETCH(bool, byWindow);
        UiTestKit kit;
        QTcpServer holder;
        quint16 port = 0;
        QTemporaryDir home;
        QProcess other;
        if (byWindow) {
            // A first window of the program serves its Local API on the port.
            port = freePort();
            QVERIFY(port != 0);
            {
                QSettings stored(home.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat);
                stored.setValue(QStringLiteral("localApi/enabled"), true);
                stored.setValue(QStringLiteral("localApi/port"), port);
            }
            other.setProcessEnvironment(programEnvironment(home.path()));
            other.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            other.setStandardOutputFile(QProcess::nullDevice());
            other.start(kVorlix, QStringList());
            QVERIFY(other.waitForStarted(10000));
            const bool up = TestSupport::waitFor([&] { return listensOnTcp(other.processId()); }, 30000)
                            && TestSupport::waitFor([] { return InstanceGuard::otherWindowListens(); }, 30000);
            if (!up)
                other.kill();
            QVERIFY2(up, "the other window did not come up serving the Local API");
        } else {
            QVERIFY(holder.listen(QHostAddress::LocalHost, 0));
            port = holder.serverPort();
        }
        // As `vorlix --api-port N` asks for it; the settings' port is the same road.
        UiTestKit::app()->applyCliBindOverrides(QString(), port);
        UiTestKit::settings()->setLocalApiEnabled(true);
        MainWindow window(VorlixApp::instance()->windowServices());
        window.resize(1100, 700);
        window.show();
        QVERIFY(UiTestKit::waitExposed(&window));
        const QString want = byWindow
                                 ? QStringLiteral("Local API port %1 is in use by another Vorlix window; "
                                                  "change the port in Settings > Network").arg(port)
                                 : QStringLiteral("Local API port %1 is in use by another program; "
                                                  "change the port in Settings > Network").arg(port);
        const bool said = TestSupport::waitFor([&] { return statusText(window).contains(want); }, 10000);
        const QString text = statusText(window);
        kit.shot(&window, byWindow ? QStringLiteral("port-held-by-window") : QStringLiteral("port-held"));
        if (byWindow) {
            other.terminate();
            if (!other.waitForFinished(15000)) {
                other.kill();
                other.waitForFinished(5000);
            }
        }
        QVERIFY2(said, qPrintable(text));
    }
};

VORLIX_UI_TEST_MAIN(TestWindowHandOverX11)

#include "tst_window_handover_x11.moc"
