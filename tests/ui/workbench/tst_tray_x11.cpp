// The hub's tray icon on a real system tray: trayer under Xvfb takes the icon through the
// X11 tray protocol, and a screenshot of the root window shows it in the tray's place.
#include "UiTestKit.h"

#include "account/NotificationHub.h"
#include "core/EventBus.h"
#include "support/TestSupport.h"

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QColor kIconColor(230, 20, 20);

// Pixels near the icon's colour in the rectangle.
int iconPixels(const QImage &image, const QRect &area)
{
    int n = 0;
    // Clipping keeps pixelColor within the image. A null image, as from an unreadable screenshot,
    // gives an empty rectangle, so the loops do not run and the count is 0.
    const QRect bounded = area.intersected(image.rect());
    for (int y = bounded.top(); y <= bounded.bottom(); ++y) {
        for (int x = bounded.left(); x <= bounded.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // Red has to lie above 200 and green and blue below 60, which leaves room for slight
            // blending at the icon's edges.
            n += (qAbs(c.red() - kIconColor.red()) < 30 && c.green() < 60 && c.blue() < 60) ? 1 : 0;
        }
    }
    return n;
}

} // namespace

class TestTrayX11 : public QObject
{
    Q_OBJECT
private slots:
    void iconSitsInTheTray()
    {
        if (!UiTestKit::requireX11())
            return;
        if (QStandardPaths::findExecutable(QStringLiteral("trayer")).isEmpty())
            QSKIP("trayer is not installed: no system tray to show the icon in");
        QProcess trayer;
        trayer.start(QStringLiteral("trayer"),
                     {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"),
                      QStringLiteral("right"), QStringLiteral("--widthtype"), QStringLiteral("pixel"),
                      QStringLiteral("--width"), QStringLiteral("120"), QStringLiteral("--height"),
                      QStringLiteral("22"), QStringLiteral("--transparent"), QStringLiteral("true"),
                      QStringLiteral("--alpha"), QStringLiteral("0"), QStringLiteral("--tint"),
                      QStringLiteral("0x203040")});
        QVERIFY(trayer.waitForStarted(5000));
        // A started process is not yet a tray: trayer still has to register itself on the display,
        // so this waits up to 10 seconds for that.
        QTRY_VERIFY_WITH_TIMEOUT(QSystemTrayIcon::isSystemTrayAvailable(), 10000);

        QPixmap icon(22, 22);
        icon.fill(kIconColor);
        // The hub is given no icon directly, so the colour searched for below comes from the
        // window icon, which is set before the hub is built.
        QGuiApplication::setWindowIcon(QIcon(icon));
        EventBus bus;
        NotificationHub hub(UiTestKit::settings(), &bus);
        QVERIFY(hub.hasTrayIcon());
        bus.publish(QStringLiteral("agent.completed"), QString(), QJsonObject{{"summary", "done"}});

        // The icon is embedded once the tray has taken it; look for it along the top edge.
        QTemporaryDir dir;
        const QString shot = dir.filePath(QStringLiteral("root.png"));
        int found = 0;
        // Up to 50 tries at least 100 ms apart, ending early on success. The full icon has 22 x 22
        // = 484 pixels, so 100 still passes if it is scaled down or partly covered.
        for (int attempt = 0; attempt < 50 && found < 100; ++attempt) {
            QTest::qWait(100);
            const TestSupport::ProcessResult grab = TestSupport::runProcess(
                QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), shot}, {}, 10000);
            // A failed grab only uses up one attempt; the image file is not read in that case.
            if (grab.exitCode != 0)
                continue;
            const QImage image(shot);
            // The strip of 140 x 30 at the top right corner covers the 120 x 22 panel requested
            // above, with a small margin.
            found = iconPixels(image, QRect(image.width() - 140, 0, 140, 30));
        }
        QVERIFY2(found >= 100, qPrintable(QStringLiteral("%1 icon pixels in the tray").arg(found)));
        trayer.terminate();
        trayer.waitForFinished(5000);
    }
};

VORLIX_UI_TEST_MAIN(TestTrayX11)
#include "tst_tray_x11.moc"
