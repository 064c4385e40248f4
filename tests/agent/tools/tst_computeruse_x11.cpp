// ComputerUse on a real X server: the screenshot shows the root colour and a window of the
// test, a move lands where the scaled point says, and clicks reach the window.
#include "UiTestKit.h"

#include "agent/tools/ComputerUseTool.h"
#include "tools/ToolExecutionContext.h"
#include "tools/ToolResult.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QMouseEvent>
#include <QPainter>
#include <QProcess>
#include <QTest>
#include <QWidget>
#include <QtConcurrent>

#include <memory>

namespace {

constexpr int kWaitMs = 20000;
// The same colour as the "#123456" given to xsetroot in initTestCase(); change both together.
const QColor kRoot(0x12, 0x34, 0x56);
const QColor kBefore(0xc0, 0x30, 0x30);
const QColor kPressed(0x30, 0xc0, 0x30);

// Records the buttons pressed on it and turns green on the first left press.
class Recorder : public QWidget
{
public:
    QList<Qt::MouseButton> presses;

protected:
    void mousePressEvent(QMouseEvent *event) override
    {
        presses.append(event->button());
        // The flag is not cleared again, so the window stays green for the rest of the run. A test
        // that expects kBefore has to come before the first left click, and Qt Test runs the slots
        // in the order of their declaration.
        if (event->button() == Qt::LeftButton)
            m_pressed = true;
        update();
    }
    void paintEvent(QPaintEvent *) override
    {
        QPainter(this).fillRect(rect(), m_pressed ? kPressed : kBefore);
    }

private:
    bool m_pressed = false;
};

// True only when the program ends by itself within 10 seconds with exit code 0. A program that
// can't be started also gives false, because waitForFinished() fails then. `out` is left untouched
// on that path.
bool run(const QString &program, const QStringList &args, QByteArray *out = nullptr)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(10000)) {
        p.kill();
        // Waits for the killed process to go, so that the QProcess is not destroyed while its
        // program still runs.
        p.waitForFinished(2000);
        return false;
    }
    if (out)
        *out = p.readAllStandardOutput();
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// Reads lines such as "X=683" and "Y=384", dropping the first two characters of each. A failed run
// gives (-1, -1), which no expected position equals, so the comparison in the test fails.
QPoint pointerLocation()
{
    QByteArray out;
    if (!run(QStringLiteral("xdotool"), {QStringLiteral("getmouselocation"), QStringLiteral("--shell")}, &out))
        return QPoint(-1, -1);
    QPoint p(-1, -1);
    for (const QByteArray &line : out.split('\n')) {
        if (line.startsWith("X="))
            p.setX(line.mid(2).toInt());
        else if (line.startsWith("Y="))
            p.setY(line.mid(2).toInt());
    }
    return p;
}

// A result without a screenshot decodes to a null image. Callers compare the size first, which
// fails before a pixel is read.
QImage screenshotOf(const ToolResult &r)
{
    QImage image;
    image.loadFromData(QByteArray::fromBase64(r.data.value("screenshot_png_base64").toString().toLatin1()), "PNG");
    return image;
}

// Building the QColor from a QRgb ignores alpha, so the comparison with the opaque constants
// depends on red, green and blue alone. The point must lie inside the image.
QColor at(const QImage &image, const QPoint &p)
{
    return QColor(image.pixel(p)).toRgb();
}

} // namespace

// The tool runs on a worker, as in an agent turn, while this thread serves the window.
#define CALL(out, actionsArray, width, height)                                                     \
    do {                                                                                           \
        const QJsonObject args_{{"actions", (actionsArray)}, {"display_width_px", (width)},        \
                                {"display_height_px", (height)}};                                  \
        QFuture<ToolResult> future_ = QtConcurrent::run([args_] {                                  \
            ComputerUseTool tool;                                                                  \
            return tool.execute(args_, ToolExecutionContext());                                    \
        });                                                                                        \
        QTRY_VERIFY_WITH_TIMEOUT(future_.isFinished(), kWaitMs);                                   \
        (out) = future_.result();                                                                  \
        QVERIFY2((out).ok, qPrintable((out).errorMessage));                                        \
    } while (false)

class TstComputerUseX11 : public QObject
{
    Q_OBJECT

    std::unique_ptr<Recorder> m_window;

    // For the 240 by 160 window the centre is (119, 79) from its top left corner. The global
    // position is asked for at each use, since a window manager may have placed the window
    // elsewhere than requested.
    QPoint windowCentre() const { return m_window->mapToGlobal(m_window->rect().center()); }

private slots:
    void initTestCase()
    {
        if (!UiTestKit::requireX11())
            return;
        // Painting the root first gives the screenshot tests a known background around the window.
        QVERIFY2(run(QStringLiteral("xsetroot"), {QStringLiteral("-solid"), QStringLiteral("#123456")}),
                 "xsetroot (x11-xserver-utils) failed");
        m_window = std::make_unique<Recorder>();
        m_window->setWindowTitle(QStringLiteral("ComputerUse target"));
        m_window->resize(240, 160);
        m_window->move(200, 150);
        m_window->show();
        QVERIFY(UiTestKit::waitExposed(m_window.get()));
        // Let the window manager's placement reach the window before positions are read.
        QTRY_VERIFY_WITH_TIMEOUT(m_window->mapToGlobal(QPoint(0, 0)).x() >= 200, 5000);
        QTest::qWait(200);
    }

    void screenshotShowsTheScreen()
    {
        ToolResult r;
        // The array is a named variable because the commas in a braced initialiser would be read
        // as separators between the arguments of CALL.
        const QJsonArray actions{QJsonObject{{"type", "screenshot"}}};
        // CALL is a macro so that a failed check inside it leaves the test itself. The requested
        // 999 by 555 differs from the screen on purpose: the result must report the real 1366 by
        // 768.
        CALL(r, actions, 999, 555);
        QCOMPARE(r.data.value("display_width_px").toInt(), 1366);
        QCOMPARE(r.data.value("display_height_px").toInt(), 768);
        const QImage shot = screenshotOf(r);
        QCOMPARE(shot.size(), QSize(1366, 768));
        // The count is of the decoded PNG bytes, not of the longer base64 text.
        QCOMPARE(r.data.value("screenshot_bytes").toInt(),
                 QByteArray::fromBase64(r.data.value("screenshot_png_base64").toString().toLatin1()).size());
        // These points lie clear of the window, which covers about x 200 to 439 and y 150 to 309
        // when it is placed as requested.
        for (const QPoint &p : {QPoint(20, 740), QPoint(1340, 20), QPoint(1340, 740), QPoint(700, 600)})
            QCOMPARE(at(shot, p), kRoot);
        QCOMPARE(at(shot, windowCentre()), kBefore);

        const QString dir = QDir(qEnvironmentVariable("VORLIX_BUILD_DIR", QDir::tempPath()))
                                .filePath(QStringLiteral("tests/ui/shots/tst_computeruse_x11"));
        QVERIFY(QDir().mkpath(dir));
        QVERIFY(shot.save(QDir(dir).filePath(QStringLiteral("computeruse-xvfb.png")), "PNG"));
    }

    void moveIsScaled()
    {
        ToolResult r;
        const QJsonArray actions{QJsonObject{{"type", "move"}, {"x", 640}, {"y", 400}}};
        CALL(r, actions, 1280, 800);
        // Each axis is scaled by itself: 640 * 1366 / 1280 = 683 and 400 * 768 / 800 = 384.
        QCOMPARE(pointerLocation(), QPoint(683, 384));
        QCOMPARE(r.data.value("actions_results").toArray().at(0).toObject().value("ok").toBool(), true);
        // No screenshot was asked for; one is taken after the batch.
        QCOMPARE(screenshotOf(r).size(), QSize(1366, 768));
    }

    void clicksReachTheWindow_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<int>("button");
        QTest::newRow("left") << "left_click" << int(Qt::LeftButton);
        QTest::newRow("right") << "right_click" << int(Qt::RightButton);
    }
    void clicksReachTheWindow()
    {
        QFETCH(QString, action);
        QFETCH(int, button);
        // The rows share one window, so the presses of the row before must go.
        m_window->presses.clear();
        const QPoint c = windowCentre();
        ToolResult r;
        const QJsonArray actions{QJsonObject{{"type", action}, {"coordinate", QJsonArray{c.x(), c.y()}}}};
        // The requested size equals the screen, so the scale is 1 and the point sent is the point
        // clicked.
        CALL(r, actions, 1366, 768);
        const QJsonObject out = r.data.value("actions_results").toArray().at(0).toObject();
        QCOMPARE(QPoint(out.value("x").toInt(), out.value("y").toInt()), c);
        // The press reaches the window through this thread's event loop, possibly after the tool
        // has returned, hence the polling. A size of 1 also rules out a doubled click.
        QTRY_COMPARE_WITH_TIMEOUT(m_window->presses.size(), 1, 5000);
        QCOMPARE(int(m_window->presses.first()), button);
    }

    // The second capture, taken after the window repainted, is the one returned.
    void lastScreenshotIsReturned()
    {
        const QPoint c = windowCentre();
        const QJsonArray actions{QJsonObject{{"type", "screenshot"}},
                                 QJsonObject{{"type", "click"}, {"x", c.x()}, {"y", c.y()}},
                                 QJsonObject{{"type", "wait"}, {"ms", 400}},
                                 QJsonObject{{"type", "screenshot"}}};
        ToolResult r;
        CALL(r, actions, 1366, 768);
        const QJsonArray results = r.data.value("actions_results").toArray();
        QCOMPARE(results.size(), 4);
        QCOMPARE(r.data.value("screenshot_bytes").toInt(), results.at(3).toObject().value("bytes").toInt());
        QCOMPARE(at(screenshotOf(r), c), kPressed);
    }
};

VORLIX_UI_TEST_MAIN(TstComputerUseX11)
#include "tst_computeruse_x11.moc"
