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

namespace {

const QString kVorlix = QStringLiteral(VORLIX_BINARY);

// Where this test leaves its screenshot, beside the kit's shots.
QString outputFolder()
{
    QString base = qEnvironmentVariable("VORLIX_BUILD_DIR");
    if (base.isEmpty())
        base = QDir::tempPath();
    const QString dir = QDir(base).filePath(QStringLiteral("tests/ui/shots/tst_open_workspace_x11"));
    QDir().mkpath(dir);
    return dir;
}

QStringList recentIn(const QString &settingsFile)
{
    QSettings settings(settingsFile, QSettings::IniFormat);
    return settings.value(QStringLiteral("workbench/recentWorkspaces")).toStringList();
}

} // namespace

// The built program, started with --open-folder, opens that folder on a real X server.
class TestOpenWorkspaceX11 : public QObject
{
    Q_OBJECT
private slots:
    void openFolderOnCommandLine()
    {
        if (!UiTestKit::requireX11())
            return;
        QTemporaryDir home;
        QVERIFY(home.isValid());
        const QString proj = home.filePath(QStringLiteral("proj"));
        QVERIFY(QDir().mkpath(proj));
        const QString settingsFile = home.filePath(QStringLiteral("settings.ini"));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home.path());
        for (const char *name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
            env.insert(QString::fromLatin1(name), home.filePath(QString::fromLatin1(name).toLower()));
        env.insert(QStringLiteral("VORLIX_SETTINGS_INI"), settingsFile);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        QProcess vorlix;
        vorlix.setProcessEnvironment(env);
        vorlix.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        vorlix.setStandardOutputFile(QProcess::nullDevice());
        // A secondary window keeps the Local API off; the folder still opens.
        vorlix.start(kVorlix, {QStringLiteral("--new-window"), QStringLiteral("--open-folder"), proj});
        QVERIFY(vorlix.waitForStarted(10000));

        const QString uri = WorkspaceHandle::fromLocalPath(QFileInfo(proj).canonicalFilePath()).uri();
        const bool stored = TestSupport::waitFor([&] { return recentIn(settingsFile).value(0) == uri; }, 30000);
        QVERIFY2(stored, qPrintable(recentIn(settingsFile).join(QLatin1Char(','))));

        QByteArray window;
        const bool found = TestSupport::waitFor(
            [&] {
                const TestSupport::ProcessResult search = TestSupport::runProcess(
                    QStringLiteral("xdotool"), {"search", "--onlyvisible", "--name", "^Vorlix$"}, {}, 5000);
                window = search.out.trimmed().split('\n').value(0);
                return search.exitCode == 0 && !window.isEmpty();
            },
            30000);
        QVERIFY2(found, "no mapped window titled Vorlix");
        // Let the window paint the opened state before the picture is taken.
        QTest::qWait(1000);

        // For a person to check: the status line reads "Workspace: proj".
        const QString shot = QDir(outputFolder()).filePath(QStringLiteral("open-folder.png"));
        QFile::remove(shot);
        const TestSupport::ProcessResult capture = TestSupport::runProcess(
            QStringLiteral("import"), {"-window", "root", shot}, {}, 30000);
        QVERIFY2(capture.exitCode == 0, capture.err.constData());
        QVERIFY(!QImage(shot).isNull());
        qInfo("screenshot: %s", qPrintable(shot));

        vorlix.terminate();
        if (!vorlix.waitForFinished(10000)) {
            vorlix.kill();
            vorlix.waitForFinished(5000);
        }
    }
};

VORLIX_UI_TEST_MAIN(TestOpenWorkspaceX11)

#include "tst_open_workspace_x11.moc"
