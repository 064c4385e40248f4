/*
 * Starts the built program as a child process with a private environment under a temporary home,
 * then waits for its window to be mapped. The window id feeds xprop, whose output shows whether
 * the window asks for no decorations. A capture of the root window then has to measure 1366 by
 * 768, so the X screen must have that size.
 */
#include "ProgramKit.h"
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
        // Declared before the process, so it is destroyed after it: an early return from a failed
        // check ends the program before its home is deleted.
        QTemporaryDir home;
        QVERIFY(home.isValid());
        QProcess vorlix;
        vorlix.setProcessEnvironment(ProgramKit::privateEnvironment(home.path()));
        vorlix.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        vorlix.setStandardOutputFile(QProcess::nullDevice());
        // A secondary window starts no Local API and restores no workspace.
        vorlix.start(kVorlix, {QStringLiteral("--new-window")});
        QVERIFY(vorlix.waitForStarted(10000));

        const QByteArray window = ProgramKit::waitForVorlixWindow();
        QVERIFY2(!window.isEmpty(), "no mapped window titled Vorlix");

        const TestSupport::ProcessResult hints = TestSupport::runProcess(
            QStringLiteral("xprop"), {"-id", QString::fromLatin1(window), "_MOTIF_WM_HINTS"}, {}, 10000);
        QCOMPARE(hints.exitCode, 0);
        // flags, functions, decorations, ...: the decorations flag (2) set and no decorations.
        const QString text = QString::fromUtf8(hints.out);
        // For "... = 0x2, 0x0, 0x0, 0x0, 0x0" this leaves five fields; base 0 below accepts the 0x
        // prefix.
        const QStringList fields = text.section(QLatin1Char('='), 1).split(QLatin1Char(','), Qt::SkipEmptyParts);
        QVERIFY2(fields.size() >= 3, qPrintable(text));
        bool ok = false;
        const qulonglong flags = fields[0].trimmed().toULongLong(&ok, 0);
        QVERIFY2(ok && (flags & 2), qPrintable(text));
        QCOMPARE(fields[2].trimmed().toULongLong(nullptr, 0), 0ull);

        const QString shot = QDir(ProgramKit::shotFolder(QStringLiteral("tst_mainwindow_x11"))).filePath(QStringLiteral("window.png"));
        // An image left by an earlier run could otherwise satisfy the size check.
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
