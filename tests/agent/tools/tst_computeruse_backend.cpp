// The desktop backend over an injected entry-point table: no X server, every call counted.
#include "agent/tools/ComputerUseBackend.h"

#include <QBuffer>
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QTest>

#include <vector>

// Last: the X11 headers define macros that clash with Qt's.
#include <X11/Xlib.h>

namespace {

// Replaces the X11 and XTest calls with functions that count calls and record pointer input in one
// global record, then runs JSON action batches through ComputerUseBackend and compares the results
// with that record. The table of fakes and the fake sleep are installed once before the first
// test, and the record is reset before each test row. A test adjusts the record first, for example
// with another image or a failing open, then runs its batch and reads the counts. The functions
// ending in _data supply rows to the test of the same name.
struct ButtonEvent
{
    unsigned int button;
    bool press;
};

// Holds both what a test sets up (screen size, openFails, image) and what the fakes write back
// (counts, motions, buttons, sleep time).
struct FakeServer
{
    int screenWidth = 1920;
    int screenHeight = 1080;
    bool openFails = false;
    // Borrowed: the image belongs to the test, and fakeDestroy frees nothing, so the same one can
    // be handed out repeatedly.
    XImage *image = nullptr; // handed out by XGetImage
    int opens = 0;
    int closes = 0;
    int getImages = 0;
    int getPixels = 0;
    int destroys = 0;
    int flushes = 0;
    std::vector<QPoint> motions;
    std::vector<ButtonEvent> buttons;
    int slept = 0;
    int sleeps = 0;
};

// Global because the fakes are plain functions and have no argument through which a test could
// pass its own state.
FakeServer g_server;
// Only its address matters: it serves as a non-null display handle that no fake dereferences.
char g_displayToken;

_XDisplay *fakeOpen(const char *)
{
    if (g_server.openFails)
        return nullptr;
    // Counted after the failure check, so a refused open needs no matching close when tests
    // compare opens with closes.
    ++g_server.opens;
    return reinterpret_cast<_XDisplay *>(&g_displayToken);
}
int fakeClose(_XDisplay *)
{
    ++g_server.closes;
    return 0;
}
int fakeDefaultScreen(_XDisplay *) { return 0; }
unsigned long fakeRoot(_XDisplay *, int) { return 42; }
int fakeWidth(_XDisplay *, int) { return g_server.screenWidth; }
int fakeHeight(_XDisplay *, int) { return g_server.screenHeight; }
// Ignores the requested rectangle, so the captured size is that of the image and may differ from
// the 1920 by 1080 screen.
_XImage *fakeGetImage(_XDisplay *, unsigned long, int, int, unsigned int, unsigned int, unsigned long, int)
{
    ++g_server.getImages;
    return g_server.image;
}
// 16 bits a pixel, least significant byte first, as the synthetic images are laid out.
unsigned long fakeGetPixel(_XImage *image, int x, int y)
{
    ++g_server.getPixels;
    // Steps by bytes_per_line rather than width times 2, so padded rows are read correctly.
    const auto *row = reinterpret_cast<const uchar *>(image->data) + y * image->bytes_per_line;
    // The bytes 0x00, 0xf8 give 0xf800, pure red in 5-6-5.
    return row[x * 2] | (row[x * 2 + 1] << 8);
}
int fakeDestroy(_XImage *)
{
    ++g_server.destroys;
    return 0;
}
int fakeFlush(_XDisplay *)
{
    ++g_server.flushes;
    return 0;
}
int fakeMotion(_XDisplay *, int screen, int x, int y, unsigned long)
{
    // For XTest, screen -1 means the screen the pointer is on. A motion for another screen number
    // is accepted but not recorded, so the tests that count motions would fail.
    if (screen == -1)
        g_server.motions.push_back(QPoint(x, y));
    return 1;
}
int fakeButton(_XDisplay *, unsigned int button, int press, unsigned long)
{
    g_server.buttons.push_back({button, press != 0});
    return 1;
}
// Returns at once and only adds up the time, so a wait of 10000 ms costs the test nothing.
void fakeSleep(int ms)
{
    ++g_server.sleeps;
    g_server.slept += ms;
}

// Presents itself as a table whose loading was tried and succeeded. Members not assigned here keep
// their defaults.
X11EntryPoints fakeTable()
{
    X11EntryPoints t;
    t.tried = true;
    t.loaded = true;
    t.XOpenDisplay = fakeOpen;
    t.XCloseDisplay = fakeClose;
    t.XDefaultScreen = fakeDefaultScreen;
    t.XRootWindow = fakeRoot;
    t.XDisplayWidth = fakeWidth;
    t.XDisplayHeight = fakeHeight;
    t.XGetImage = fakeGetImage;
    t.XGetPixel = fakeGetPixel;
    t.XDestroyImage = fakeDestroy;
    t.XFlush = fakeFlush;
    t.XTestFakeMotionEvent = fakeMotion;
    t.XTestFakeButtonEvent = fakeButton;
    return t;
}

// A synthetic ZPixmap image over caller-owned bytes.
XImage makeImage(int width, int height, int bitsPerPixel, int bytesPerLine, char *data,
                 unsigned long red, unsigned long green, unsigned long blue)
{
    // Zeroes the remaining members, including the function pointers that Xlib's XGetPixel and
    // XDestroyImage macros call through, so the image is only fit for use with the fakes.
    XImage image{};
    image.width = width;
    image.height = height;
    image.format = ZPixmap;
    // The returned copy still points at these bytes, so they must outlive each use of the image.
    image.data = data;
    image.byte_order = LSBFirst;
    image.bits_per_pixel = bitsPerPixel;
    // With 32 bits a pixel only 24 carry colour; the fourth byte is padding.
    image.depth = bitsPerPixel == 32 ? 24 : bitsPerPixel;
    image.bytes_per_line = bytesPerLine;
    image.red_mask = red;
    image.green_mask = green;
    image.blue_mask = blue;
    return image;
}

// Data that is not a PNG gives a null image of size 0 by 0, which the callers' size checks then
// report.
QImage decode(const QByteArray &png)
{
    QImage image;
    image.loadFromData(png, "PNG");
    return image;
}

// Gives a braced list the type QJsonObject, since a bare braced list cannot be an operand of <<.
QJsonObject act(const QJsonObject &o) { return o; }

} // namespace

// The table and default image are members so that the addresses handed out in initTestCase and
// init stay valid through the tests.
class TstComputerUseBackend : public QObject
{
    Q_OBJECT

    X11EntryPoints m_table = fakeTable();
    // A 2 by 1 image, 32 bits a pixel, that every default capture returns.
    char m_pixels[2 * 4] = {};
    XImage m_defaultImage{};

    // With the default model size, the 1920 by 1080 screen gives factors of 1.5 across and 1.35
    // down. The differing factors make swapped axes show.
    ComputerUseResult run(const QJsonArray &actions, int w = 1280, int h = 800,
                          const ComputerUseBackend::StopCheck &stop = {})
    {
        return ComputerUseBackend::execute(actions, w, h, stop);
    }

private slots:
    void initTestCase()
    {
        qputenv("DISPLAY", ":fake");
        ComputerUseBackend::setEntryPointsForTesting(&m_table);
        ComputerUseBackend::setSleepForTesting(fakeSleep);
        m_defaultImage = makeImage(2, 1, 32, 8, m_pixels, 0xff0000, 0x00ff00, 0x0000ff);
    }
    // Takes the pointers back before the test object, and the table in it, goes away.
    void cleanupTestCase()
    {
        ComputerUseBackend::setEntryPointsForTesting(nullptr);
        ComputerUseBackend::setSleepForTesting(nullptr);
    }
    void init()
    {
        // Clears the image pointer too, so the default image has to be set after this line.
        g_server = FakeServer();
        g_server.image = &m_defaultImage;
        // Set again here because emptyDisplayIsUnavailable blanks it, and test order must not
        // matter.
        qputenv("DISPLAY", ":fake");
    }

    void actionName_data()
    {
        QTest::addColumn<QJsonObject>("action");
        QTest::addColumn<QString>("name");
        // The name is trimmed and lowercased before it is matched.
        QTest::newRow("action in mixed case with a blank")
            << act({{"action", "Left_Click "}}) << "left_click";
        QTest::newRow("type wins over action") << act({{"type", "move"}, {"action", "click"}}) << "move";
        // A type that is not a string is passed over, and action is used instead.
        QTest::newRow("type not a string") << act({{"type", 5}, {"action", "Wait"}}) << "wait";
        QTest::newRow("neither a string") << act({{"type", true}}) << "";
    }
    void actionName()
    {
        QFETCH(QJsonObject, action);
        QFETCH(QString, name);
        QCOMPARE(ComputerUseBackend::actionName(action), name);
    }

    // An element that is not an object still gets its own result entry, so results stay aligned
    // with the actions.
    void nonObjectElementIsUnsupported()
    {
        const ComputerUseResult r = run(QJsonArray{5});
        QCOMPARE(r.actionsResults.size(), 1);
        const QJsonObject out = r.actionsResults.at(0).toObject();
        QCOMPARE(out.value("type").toString(), QString());
        // The default of true makes a missing "ok" fail the check instead of passing as false.
        QCOMPARE(out.value("ok").toBool(true), false);
        QCOMPARE(out.value("error").toString(), QStringLiteral("unsupported_action"));
    }

    void coordinates_data()
    {
        QTest::addColumn<QJsonObject>("action");
        QTest::addColumn<QPoint>("point");
        QTest::newRow("coordinate only") << act({{"coordinate", QJsonArray{100, 200}}}) << QPoint(100, 200);
        // Each axis is looked up separately: x comes from its own key, y from the second array
        // element.
        QTest::newRow("x without y takes y from coordinate")
            << act({{"x", 3}, {"coordinate", QJsonArray{7, 9}}}) << QPoint(3, 9);
        QTest::newRow("x without y or coordinate") << act({{"x", 3}}) << QPoint(3, 0);
        // Neither rounded nor parsed: a fraction and a numeric string both count as 0.
        QTest::newRow("not integral") << act({{"x", 1.5}, {"y", "4"}}) << QPoint(0, 0);
    }
    void coordinates()
    {
        QFETCH(QJsonObject, action);
        QFETCH(QPoint, point);
        // The last argument is the axis's index in the coordinate array, used when the named key
        // is absent.
        QCOMPARE(QPoint(ComputerUseBackend::coordAt(action, "x", 0),
                        ComputerUseBackend::coordAt(action, "y", 1)),
                 point);
    }

    void mapping_data()
    {
        QTest::addColumn<QPoint>("model");
        QTest::addColumn<QSize>("modelSize");
        QTest::addColumn<QPoint>("screen");
        // 640 * 1.5 = 960 and 400 * 1.35 = 540.
        QTest::newRow("centre") << QPoint(640, 400) << QSize(1280, 800) << QPoint(960, 540);
        // Scaling gives (1920, 1080), one past the last pixel on both axes.
        QTest::newRow("far corner clamped") << QPoint(1280, 800) << QSize(1280, 800) << QPoint(1919, 1079);
        // -5 scales below 0 and is clamped; 3 * 1.35 = 4.05 becomes 4.
        QTest::newRow("negative clamped") << QPoint(-5, 3) << QSize(1280, 800) << QPoint(0, 4);
        // 1.5 and 1.35 both become 1; rounding would give 2 for x.
        QTest::newRow("truncated") << QPoint(1, 1) << QSize(1280, 800) << QPoint(1, 1);
        // A zero model size offers no scale to divide by, so 3000 is cut to 1919 and 17 passes
        // unchanged.
        QTest::newRow("model 0 by 0: clamped only") << QPoint(3000, 17) << QSize(0, 0) << QPoint(1919, 17);
    }
    void mapping()
    {
        QFETCH(QPoint, model);
        QFETCH(QSize, modelSize);
        QFETCH(QPoint, screen);
        // Starts at a value no row expects, so an output left unwritten is noticed.
        int x = -1;
        int y = -1;
        ComputerUseBackend::mapModelToScreen(model.x(), model.y(), modelSize.width(),
                                             modelSize.height(), 1920, 1080, &x, &y);
        QCOMPARE(QPoint(x, y), screen);
        // The same through a move on the injected screen.
        run(QJsonArray{QJsonObject{{"type", "move"}, {"x", model.x()}, {"y", model.y()}}},
            modelSize.width(), modelSize.height());
        QCOMPARE(g_server.motions.size(), size_t(1));
        QCOMPARE(g_server.motions.front(), screen);
    }

    // A screen of size 0 has no last pixel; the result must be 0, not size minus one, which would
    // be -1.
    void unknownScreenMapsToZero()
    {
        int x = -1;
        int y = -1;
        ComputerUseBackend::mapModelToScreen(50, 60, 1280, 800, 0, 0, &x, &y);
        QCOMPARE(QPoint(x, y), QPoint(0, 0));
    }

    void wait_data()
    {
        QTest::addColumn<QJsonObject>("action");
        QTest::addColumn<int>("ms");
        QTest::newRow("above the bound") << act({{"type", "wait"}, {"ms", 60000}}) << 10000;
        QTest::newRow("negative") << act({{"type", "sleep"}, {"ms", -5}}) << 0;
        QTest::newRow("absent") << act({{"type", "wait"}}) << 500;
    }
    void wait()
    {
        QFETCH(QJsonObject, action);
        QFETCH(int, ms);
        const ComputerUseResult r = run(QJsonArray{action});
        const QJsonObject out = r.actionsResults.at(0).toObject();
        QCOMPARE(out.value("ok").toBool(), true);
        QCOMPARE(out.value("ms").toInt(-1), ms);
        // Compares the total slept, not the number of sleeps, because a wait is split into slices.
        QCOMPARE(g_server.slept, ms);
    }

    void clicks_data()
    {
        QTest::addColumn<QJsonObject>("action");
        QTest::addColumn<unsigned int>("button");
        QTest::addColumn<int>("clicks");
        QTest::newRow("click") << act({{"type", "click"}}) << 1u << 1;
        QTest::newRow("count 3") << act({{"type", "left_click"}, {"count", 3}}) << 1u << 3;
        // A count below 1 is raised to one click.
        QTest::newRow("count 0") << act({{"type", "click"}, {"count", 0}}) << 1u << 1;
        QTest::newRow("double ignores count") << act({{"type", "double_click"}, {"count", 5}}) << 1u << 2;
        QTest::newRow("right") << act({{"type", "right_click"}}) << 3u << 1;
        // Bounded to 10 clicks, so one action cannot flood the server with events.
        QTest::newRow("count bounded") << act({{"type", "click"}, {"count", 1000000}}) << 1u << 10;
    }
    void clicks()
    {
        QFETCH(QJsonObject, action);
        QFETCH(unsigned int, button);
        QFETCH(int, clicks);
        // The same point for each row; it maps to (960, 540) as in the mapping test.
        action.insert("coordinate", QJsonArray{640, 400});
        const ComputerUseResult r = run(QJsonArray{action});
        QVERIFY(r.ok);
        const QJsonObject out = r.actionsResults.at(0).toObject();
        QCOMPARE(out.value("ok").toBool(), true);
        QCOMPARE(out.value("x").toInt(), 960);
        QCOMPARE(out.value("y").toInt(), 540);
        QCOMPARE(out.value("count").toInt(), clicks);
        // Each click is a press and a release, so a count of 3 gives 6 events.
        QCOMPARE(g_server.buttons.size(), size_t(clicks * 2));
        for (size_t i = 0; i < g_server.buttons.size(); ++i) {
            QCOMPARE(g_server.buttons[i].button, button);
            // Strict alternation starting with a press; the even total then means no button is
            // left held down.
            QCOMPARE(g_server.buttons[i].press, i % 2 == 0);
        }
        // The pointer moves once, however many clicks follow.
        QCOMPARE(g_server.motions.size(), size_t(1));
        QCOMPARE(g_server.opens, g_server.closes);
        // Xlib buffers requests, so without a flush the events could remain unsent.
        QVERIFY(g_server.flushes >= 1);
    }

    // A failed open fails the action, not the batch: r.ok stays true while the entry's own ok is
    // false.
    void clickWithoutConnection()
    {
        g_server.openFails = true;
        const ComputerUseResult r = run(QJsonArray{QJsonObject{{"type", "click"}, {"x", 10}, {"y", 20}}}, 0, 0);
        QVERIFY(r.ok);
        const QJsonObject out = r.actionsResults.at(0).toObject();
        QCOMPARE(out.value("ok").toBool(true), false);
        // The screen size is unknown, so the point clamps to 0.
        QCOMPARE(out.value("x").toInt(-1), 0);
        QCOMPARE(out.value("y").toInt(-1), 0);
        // The capture after the batch has no connection either, so there is neither an image nor a
        // size.
        QVERIFY(r.screenshotPng.isEmpty());
        QCOMPARE(r.screenWidth, 0);
    }

    void unsupportedActions_data()
    {
        QTest::addColumn<QJsonObject>("action");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("extraKey");
        QTest::addColumn<QJsonValue>("extra");
        // Counts characters, not bytes: the text has 5 characters but takes 6 bytes in UTF-8.
        QTest::newRow("type") << act({{"type", "type"}, {"text", "héllo"}}) << "type_not_supported_on_backend"
                              << "chars" << QJsonValue(5);
        // With no key member in the action, the reported key is taken from text.
        QTest::newRow("key from text") << act({{"type", "hotkey"}, {"text", "ctrl+c"}})
                                       << "key_not_supported_on_backend" << "key" << QJsonValue("ctrl+c");
        // An empty error means the entry carries no error text; only its ok is false.
        QTest::newRow("scroll") << act({{"type", "scroll"}}) << "" << "" << QJsonValue();
        QTest::newRow("drag") << act({{"type", "left_click_drag"}}) << "" << "" << QJsonValue();
        QTest::newRow("unknown") << act({{"type", "paint"}}) << "unsupported_action" << "" << QJsonValue();
    }
    void unsupportedActions()
    {
        QFETCH(QJsonObject, action);
        QFETCH(QString, error);
        QFETCH(QString, extraKey);
        QFETCH(QJsonValue, extra);
        const ComputerUseResult r = run(QJsonArray{action});
        QVERIFY(r.ok);
        const QJsonObject out = r.actionsResults.at(0).toObject();
        QCOMPARE(out.value("ok").toBool(true), false);
        QCOMPARE(out.value("error").toString(), error);
        if (!extraKey.isEmpty())
            QCOMPARE(out.value(extraKey), extra);
        // A refused action must not have touched the pointer on its way to the error.
        QVERIFY(g_server.buttons.empty());
        QVERIFY(g_server.motions.empty());
        // The screenshot after the batch is still taken.
        QCOMPARE(g_server.getImages, 1);
        QVERIFY(!r.screenshotPng.isEmpty());
    }

    void captures_data()
    {
        QTest::addColumn<QJsonArray>("actions");
        QTest::addColumn<int>("captures");
        // The closing capture is made only when the batch took no screenshot itself.
        QTest::newRow("no screenshot: one after the batch") << QJsonArray{QJsonObject{{"type", "move"}}} << 1;
        QTest::newRow("one screenshot: none after") << QJsonArray{QJsonObject{{"type", "screenshot"}}} << 1;
        QTest::newRow("two screenshots")
            << QJsonArray{QJsonObject{{"type", "screenshot"}}, QJsonObject{{"type", "screen_shot"}}} << 2;
    }
    void captures()
    {
        QFETCH(QJsonArray, actions);
        QFETCH(int, captures);
        const ComputerUseResult r = run(actions);
        QCOMPARE(g_server.getImages, captures);
        // Each captured image is destroyed exactly once, or a long session would leak them.
        QCOMPARE(g_server.destroys, captures);
        QVERIFY(!r.screenshotPng.isEmpty());
        QCOMPARE(r.screenWidth, 2); // the captured size
        QCOMPARE(r.screenHeight, 1);
        QCOMPARE(g_server.opens, g_server.closes);
    }

    void capture32Bit()
    {
        // 3 by 2 pixels, rows padded to 16 bytes, least significant byte first.
        char data[2 * 16] = {};
        // The first pixel has three different channel values, so swapped channels would show.
        const quint32 px[6] = {0x123456, 0xff0000, 0x00ff00, 0x0000ff, 0xffffff, 0x000000};
        // Pixel 4 is row 1, column 1, and so starts at byte 16 + 4 = 20. Each row uses 12 bytes
        // and leaves 4 as padding, which exposes code that takes width times 4 as the stride.
        for (int i = 0; i < 6; ++i)
            memcpy(data + (i / 3) * 16 + (i % 3) * 4, &px[i], 4);
        XImage image = makeImage(3, 2, 32, 16, data, 0xff0000, 0x00ff00, 0x0000ff);
        g_server.image = &image;
        const ComputerUseResult r = run(QJsonArray{QJsonObject{{"type", "screenshot"}}});
        const QJsonObject out = r.actionsResults.at(0).toObject();
        QCOMPARE(out.value("ok").toBool(), true);
        QCOMPARE(out.value("width").toInt(), 3);
        QCOMPARE(out.value("height").toInt(), 2);
        QCOMPARE(out.value("bytes").toInt(), r.screenshotPng.size());
        QCOMPARE(out.value("format").toString(), QStringLiteral("png"));
        const QImage png = decode(r.screenshotPng);
        QCOMPARE(png.size(), QSize(3, 2));
        // The mask drops the alpha byte, which the source pixels do not define.
        for (int i = 0; i < 6; ++i)
            QCOMPARE(png.pixel(i % 3, i / 3) & 0xffffff, px[i]);
        QCOMPARE(g_server.getPixels, 0); // read straight from the rows
    }

    void capture16Bit()
    {
        // 2 by 1 pixels in 5-6-5 bits: pure red, then a mid grey-green.
        char data[4];
        const quint16 px[2] = {0xf800, quint16((16 << 11) | (32 << 5) | 16)};
        memcpy(data, px, 4);
        XImage image = makeImage(2, 1, 16, 4, data, 0xf800, 0x07e0, 0x001f);
        g_server.image = &image;
        const ComputerUseResult r = run(QJsonArray{QJsonObject{{"type", "screenshot"}}});
        const QImage png = decode(r.screenshotPng);
        QCOMPARE(png.size(), QSize(2, 1));
        QCOMPARE(png.pixel(0, 0) & 0xffffff, 0xff0000u);
        // Channels are scaled to 0..255 and rounded: 16 * 255 / 31 = 131.6 gives 132, and 32 * 255
        // / 63 = 129.5 gives 130.
        QCOMPARE(qRed(png.pixel(1, 0)), 132);   // 16 of 31
        QCOMPARE(qGreen(png.pixel(1, 0)), 130); // 32 of 63
        QCOMPARE(qBlue(png.pixel(1, 0)), 132);
        // One call a pixel: this depth goes through XGetPixel, unlike the 32-bit rows.
        QCOMPARE(g_server.getPixels, 2);
    }

    void captureWithoutColourMasks()
    {
        char data[4] = {};
        // With all masks 0 there is no way to split a pixel into channels, so the capture has to
        // fail.
        XImage image = makeImage(4, 1, 8, 4, data, 0, 0, 0);
        g_server.image = &image;
        const ComputerUseResult r = run(QJsonArray{QJsonObject{{"type", "screenshot"}}});
        QVERIFY(r.ok);
        const QJsonObject out = r.actionsResults.at(0).toObject();
        QCOMPARE(out.value("ok").toBool(true), false);
        QCOMPARE(out.value("bytes").toInt(-1), 0);
        QVERIFY(r.screenshotPng.isEmpty());
        // The image must be released on the failing path too; how many captures are tried is left
        // open.
        QCOMPARE(g_server.destroys, g_server.getImages);
        // The size read at the start stays.
        QCOMPARE(r.screenWidth, 1920);
    }

    void stopEndsTheBatch()
    {
        int checks = 0;
        // Answers false three times and true from the fourth check on. That fourth check falls
        // after the wait's first slice, so the test depends on how often the backend asks.
        const auto stop = [&checks] { return ++checks > 3; };
        const QJsonArray actions{QJsonObject{{"type", "move"}}, QJsonObject{{"type", "wait"}, {"ms", 10000}},
                                 QJsonObject{{"type", "click"}}};
        const ComputerUseResult r = run(actions, 1280, 800, stop);
        QVERIFY(r.stopped);
        QVERIFY(!r.ok);
        QCOMPARE(r.actionsResults.size(), 1); // the move; the wait was cut short
        QCOMPARE(g_server.slept, 100); // one slice, then the stop
        QVERIFY(g_server.buttons.empty());
        // A stopped batch also skips the closing screenshot.
        QCOMPARE(g_server.getImages, 0);
    }

    // The fake table is still installed here, so the empty DISPLAY alone makes the backend
    // unavailable.
    void emptyDisplayIsUnavailable()
    {
        qputenv("DISPLAY", "");
        QVERIFY(!ComputerUseBackend::isAvailable());
        QCOMPARE(ComputerUseBackend::backendName(), QStringLiteral("unavailable"));
        const ComputerUseResult r = run(QJsonArray{QJsonObject{{"type", "screenshot"}}});
        QVERIFY(!r.ok);
        QVERIFY(!r.available);
        QCOMPARE(r.message, QStringLiteral("Computer Use on Linux requires X11 DISPLAY with libX11/libXtst "
                                           "(Wayland not supported yet)."));
        QVERIFY(r.actionsResults.isEmpty());
        // The refusal comes before a connection is even tried.
        QCOMPARE(g_server.opens, 0);
    }

    void availableMessage()
    {
        QCOMPARE(ComputerUseBackend::backendName(), QStringLiteral("linux-x11-xtest"));
        const ComputerUseResult r = run(QJsonArray{QJsonObject{{"type", "move"}}});
        QVERIFY(r.available);
        QCOMPARE(r.message, QStringLiteral("Computer Use executed via linux-x11-xtest"));
    }
};

// Runs on a QCoreApplication, so Qt itself needs no display. The moc include below is required
// because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TstComputerUseBackend)
#include "tst_computeruse_backend.moc"
