/*
 * Starts the harness as a live program on an X11 display and checks from outside that its window
 * is there. It polls xdotool until a visible window with the expected title turns up, activates
 * that window by its id, then captures the whole screen with import. The harness has to keep
 * running through all of this and is stopped only at the end.
 */
#include "UiTestKit.h"

#include "support/TestSupport.h"

#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

namespace {

const QString kHarness = QStringLiteral(VORLIX_UI_HARNESS);

} // namespace

// The harness without --out keeps a real window that outside tools find and capture.
class TestHarnessX11 : public QObject
{
    Q_OBJECT
private slots:
    void windowIsMappedAndCaptured()
    {
        if (!UiTestKit::requireX11())
            return;
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QProcess harness;
        // Messages of the harness go straight to the error output of the test, where they help
        // explain a window that never came.
        harness.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        harness.start(kHarness, {"--scene", "brand", "--theme", "dark"});
        QVERIFY(harness.waitForStarted(10000));

        QByteArray window;
        // The process counts as started before its window is mapped, so the search is repeated
        // until it succeeds or time runs out.
        const bool found = TestSupport::waitFor(
            [&] {
                const TestSupport::ProcessResult search = TestSupport::runProcess(
                    QStringLiteral("xdotool"),
                    {"search", "--onlyvisible", "--name", "vorlix_ui_harness: brand"}, {}, 5000);
                // xdotool prints one window id per line; the first is taken, and no match leaves
                // an empty string.
                window = search.out.trimmed().split('\n').value(0);
                return search.exitCode == 0 && !window.isEmpty();
            },
            30000);
        QVERIFY2(found, "xdotool found no mapped harness window");

        // Real input reaches it: the window manager raises and focuses it on request.
        const TestSupport::ProcessResult activate = TestSupport::runProcess(
            QStringLiteral("xdotool"), {"windowactivate", "--sync", QString::fromLatin1(window)}, {},
            10000);
        QCOMPARE(activate.exitCode, 0);

        const QString shot = dir.filePath(QStringLiteral("root.png"));
        const TestSupport::ProcessResult capture = TestSupport::runProcess(
            QStringLiteral("import"), {"-window", "root", shot}, {}, 30000);
        QVERIFY2(capture.exitCode == 0, capture.err.constData());
        const QImage image(shot);
        // The root window is captured, so this is the size of the screen and not of the harness
        // window. The test needs a display of 1366x768.
        QCOMPARE(image.size(), QSize(1366, 768));

        // Ask politely first and kill only after ten seconds; the waits let the process end before
        // its QProcess goes out of scope.
        harness.terminate();
        if (!harness.waitForFinished(10000)) {
            harness.kill();
            harness.waitForFinished(5000);
        }
    }
};

VORLIX_UI_TEST_MAIN(TestHarnessX11)

#include "tst_harness_x11.moc"
