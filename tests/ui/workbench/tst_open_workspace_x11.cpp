#include "ProgramKit.h"
#include "UiTestKit.h"

#include "support/TestSupport.h"
#include "workspace/WorkspaceHandle.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSettings>
#include <QTemporaryDir>

#include <csignal>

namespace {

const QString kVorlix = QStringLiteral(VORLIX_BINARY);
const QString kDesktopEntry = QStringLiteral(VORLIX_DESKTOP_ENTRY);

QStringList recentIn(const QString &settingsFile)
{
    QSettings settings(settingsFile, QSettings::IniFormat);
    return settings.value(QStringLiteral("workbench/recentWorkspaces")).toStringList();
}

// The process that shows the window, which xdg-open started and left behind.
qint64 windowPid(const QByteArray &window)
{
    const TestSupport::ProcessResult pid =
        TestSupport::runProcess(QStringLiteral("xdotool"), {"getwindowpid", QString::fromLatin1(window)}, {}, 5000);
    return pid.exitCode == 0 ? pid.out.trimmed().toLongLong() : 0;
}

} // namespace

// The built program opens a folder given on its command line, and from a file manager
// through the package's desktop entry, on a real X server.
class TestOpenWorkspaceX11 : public QObject
{
    Q_OBJECT
private slots:
    void openFolderOnCommandLine_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("shotName");
        QTest::newRow("--new-window --open-folder") << "option" << "open-folder";
        QTest::newRow("vorlix FOLDER") << "path" << "folder-argument";
        QTest::newRow("xdg-open FOLDER") << "xdg-open" << "xdg-open";
    }

    void openFolderOnCommandLine()
    {
        if (!UiTestKit::requireX11())
            return;
        QFETCH(QString, how);
        QFETCH(QString, shotName);
        QTemporaryDir home;
        QVERIFY(home.isValid());
        const QString proj = home.filePath(QStringLiteral("my proj"));
        QVERIFY(QDir().mkpath(proj));
        const QString settingsFile = home.filePath(QStringLiteral("settings.ini"));
        {
            // A first window would serve the Local API on the user's port, which other
            // programs of this machine may be using.
            QSettings settings(settingsFile, QSettings::IniFormat);
            settings.setValue(QStringLiteral("localApi/enabled"), false);
        }
        QProcessEnvironment env = ProgramKit::privateEnvironment(home.path());
        env.insert(QStringLiteral("VORLIX_SETTINGS_INI"), settingsFile);

        QProcess launcher;
        launcher.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        launcher.setStandardOutputFile(QProcess::nullDevice());
        if (how == QLatin1String("xdg-open")) {
            // The package's entry as the desktop finds it: the handler of folders, running
            // `vorlix` from the path.
            const QString applications = home.filePath(QStringLiteral("xdg_data_home/applications"));
            const QString bin = home.filePath(QStringLiteral("bin"));
            QVERIFY(QDir().mkpath(applications) && QDir().mkpath(bin));
            QVERIFY(QFile::copy(kDesktopEntry, applications + QStringLiteral("/vorlix.desktop")));
            QVERIFY(QFile::link(kVorlix, bin + QStringLiteral("/vorlix")));
            QVERIFY(QDir().mkpath(home.filePath(QStringLiteral("xdg_config_home"))));
            QVERIFY(!TestSupport::writeFile(home.filePath(QStringLiteral("xdg_config_home/mimeapps.list")),
                                            "[Default Applications]\ninode/directory=vorlix.desktop\n")
                         .isEmpty());
            env.insert(QStringLiteral("PATH"), bin + QLatin1Char(':') + env.value(QStringLiteral("PATH")));
            env.remove(QStringLiteral("XDG_CURRENT_DESKTOP"));
            env.remove(QStringLiteral("DESKTOP_SESSION"));
            launcher.setProcessEnvironment(env);
            launcher.start(QStringLiteral("xdg-open"), {proj});
        } else {
            launcher.setProcessEnvironment(env);
            launcher.start(kVorlix, how == QLatin1String("option")
                                        ? QStringList{QStringLiteral("--new-window"), QStringLiteral("--open-folder"), proj}
                                        : QStringList{proj});
        }
        QVERIFY(launcher.waitForStarted(10000));

        const QString uri = WorkspaceHandle::fromLocalPath(QFileInfo(proj).canonicalFilePath()).uri();
        const bool stored = TestSupport::waitFor([&] { return recentIn(settingsFile).value(0) == uri; }, 30000);
        const QByteArray window = ProgramKit::waitForVorlixWindow();
        const qint64 pid = window.isEmpty() ? 0 : windowPid(window);
        const auto end = [&] {
            if (launcher.state() != QProcess::NotRunning) {
                launcher.terminate();
                if (!launcher.waitForFinished(10000)) {
                    launcher.kill();
                    launcher.waitForFinished(5000);
                }
            }
            // xdg-open has handed the folder on and ended; the window is ended by its id.
            if (pid > 0 && pid != launcher.processId())
                ::kill(pid_t(pid), SIGTERM);
        };
        if (!stored || window.isEmpty())
            end();
        QVERIFY2(stored, qPrintable(recentIn(settingsFile).join(QLatin1Char(','))));
        QVERIFY2(!window.isEmpty(), "no mapped window titled Vorlix");
        // Let the window paint the opened state before the picture is taken.
        QTest::qWait(1000);

        // For a person to check: the status line reads "Workspace: my proj".
        const QString shot = QDir(ProgramKit::shotFolder(QStringLiteral("tst_open_workspace_x11")))
                                 .filePath(shotName + QStringLiteral(".png"));
        QFile::remove(shot);
        const TestSupport::ProcessResult capture = TestSupport::runProcess(
            QStringLiteral("import"), {"-window", "root", shot}, {}, 30000);
        end();
        QVERIFY2(capture.exitCode == 0, capture.err.constData());
        QVERIFY(!QImage(shot).isNull());
        qInfo("screenshot: %s", qPrintable(shot));
        // The window's process is gone before the folder is removed.
        QVERIFY(TestSupport::waitFor([&] { return pid <= 0 || ::kill(pid_t(pid), 0) != 0; }, 15000));
    }
};

VORLIX_UI_TEST_MAIN(TestOpenWorkspaceX11)

#include "tst_open_workspace_x11.moc"
