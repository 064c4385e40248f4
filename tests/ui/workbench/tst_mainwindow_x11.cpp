#include "UiTestKit.h"

#include "support/TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

namespace {

const QString kVorlix = QStringLiteral(VORLIX_BINARY);

// Where this test leaves its screenshot, beside the kit's shots.
QString outputFolder()
{
    QString base = qEnvironmentVariable("VORLIX_BUILD_DIR");
    if (base.isEmpty())
        base = QDir::tempPath();
    const QString dir = QDir(base).filePath(QStringLiteral("tests/ui/shots/tst_mainwindow_x11"));
    QDir().mkpath(dir);
    return dir;
}

} // namespace

// The built program opens its workbench window on a real X server.
class TestMainWindowX11 : public QObject
{
    Q_OBJECT
private slots:
    void windowOpens()
    {
        if (!UiTestKit::requireX11())
            return;
        QTemporaryDir home;
        QVERIFY(home.isValid());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home.path());
        for (const char *name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
            env.insert(QString::fromLatin1(name), home.filePath(QString::fromLatin1(name).toLower()));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        QProcess vorlix;
        vorlix.setProcessEnvironment(env);
        vorlix.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        vorlix.setStandardOutputFile(QProcess::nullDevice());
        // A secondary window starts no Local API and restores no workspace.
        vorlix.start(kVorlix, {QStringLiteral("--new-window")});
        QVERIFY(vorlix.waitForStarted(10000));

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

        const TestSupport::ProcessResult hints = TestSupport::runProcess(
            QStringLiteral("xprop"), {"-id", QString::fromLatin1(window), "_MOTIF_WM_HINTS"}, {}, 10000);
        QCOMPARE(hints.exitCode, 0);
        // flags, functions, decorations, ...: the decorations flag (2) set and no decorations.
        const QString text = QString::fromUtf8(hints.out);
        const QStringList fields = text.section(QLatin1Char('='), 1).split(QLatin1Char(','), Qt::SkipEmptyParts);
        QVERIFY2(fields.size() >= 3, qPrintable(text));
        bool ok = false;
        const qulonglong flags = fields[0].trimmed().toULongLong(&ok, 0);
        QVERIFY2(ok && (flags & 2), qPrintable(text));
        QCOMPARE(fields[2].trimmed().toULongLong(nullptr, 0), 0ull);

        const QString shot = QDir(outputFolder()).filePath(QStringLiteral("window.png"));
        QFile::remove(shot);
        const TestSupport::ProcessResult capture = TestSupport::runProcess(
            QStringLiteral("import"), {"-window", "root", shot}, {}, 30000);
        QVERIFY2(capture.exitCode == 0, capture.err.constData());
        QCOMPARE(QImage(shot).size(), QSize(1366, 768));

        vorlix.terminate();
        if (!vorlix.waitForFinished(10000)) {
            vorlix.kill();
            vorlix.waitForFinished(5000);
        }
    }
};

VORLIX_UI_TEST_MAIN(TestMainWindowX11)

#include "tst_mainwindow_x11.moc"
