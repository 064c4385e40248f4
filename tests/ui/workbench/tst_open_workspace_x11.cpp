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

namespace {

const QString kVorlix = QStringLiteral(VORLIX_BINARY);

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
        QProcessEnvironment env = ProgramKit::privateEnvironment(home.path());
        env.insert(QStringLiteral("VORLIX_SETTINGS_INI"), settingsFile);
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

        QVERIFY2(!ProgramKit::waitForVorlixWindow().isEmpty(), "no mapped window titled Vorlix");
        // Let the window paint the opened state before the picture is taken.
        QTest::qWait(1000);

        // For a person to check: the status line reads "Workspace: proj".
        const QString shot = QDir(ProgramKit::shotFolder(QStringLiteral("tst_open_workspace_x11"))).filePath(QStringLiteral("open-folder.png"));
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
