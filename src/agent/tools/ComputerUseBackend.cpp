/*
 * Runs a batch of desktop actions on an X11 display and captures the screen as PNG, through
 * library functions looked up at run time. execute reads the screen size, then takes the actions
 * in order: clicks and moves go to pointerAction, captures to grabPngX11, and each of these opens
 * its own Connection. The size of a good capture is used to map later coordinates. Connection also
 * installs the process-wide Xlib error handlers, which turn a lost server into a flag that ends
 * the batch.
 */
#include "agent/tools/ComputerUseBackend.h"

#include <QBuffer>
#include <QImage>
#include <QImageWriter>
#include <QThread>
#include <QtGlobal>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <type_traits>
#include <vector>

#include <dlfcn.h>

// Last: the X11 headers define macros (Bool, Status, None) that clash with other code.
#include <X11/Xlib.h>
// The functions, not the macros that call through the image.
#define XUTIL_DEFINE_FUNCTIONS
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

namespace {

constexpr int kMaxWaitMs = 10000;
constexpr int kDefaultWaitMs = 500;
// The longest a wait sleeps between two stop checks, and so roughly how late a stop request can be
// noticed during a wait.
constexpr int kWaitSliceMs = 100;
constexpr int kMaxClicks = 10;

X11EntryPoints g_loaded;                       // written once under g_once
std::once_flag g_once;
// Null means the real implementation is used. Only the pointer is stored, so a table set here must
// outlive its use by every thread.
std::atomic<const X11EntryPoints *> g_override{nullptr};
std::atomic<void (*)(int)> g_sleepOverride{nullptr};

// The unnamed last parameter is there for its type alone: it lets the compiler compare the field
// with the library's own declaration, which the cast from dlsym would otherwise hide. A symbol
// that is not found leaves the field null.
template <class Field, class Declared>
void resolve(void *handle, const char *name, Field &field, Declared)
{
    static_assert(std::is_same_v<Field, Declared>, "entry point type differs from the library's");
    field = reinterpret_cast<Field>(dlsym(handle, name));
}

void loadOnce()
{
    X11EntryPoints &t = g_loaded;
    t.tried = true;
    t.x11Handle = dlopen("libX11.so.6", RTLD_LAZY);
    t.xtstHandle = dlopen("libXtst.so.6", RTLD_LAZY);
    // Both libraries are needed, since captures use libX11 and pointer events use libXtst. With
    // either one absent, loaded stays false and no entry point is looked up.
    if (!t.x11Handle || !t.xtstHandle)
        return; // never closed: a handle that opened stays open
    resolve(t.x11Handle, "XOpenDisplay", t.XOpenDisplay, &::XOpenDisplay);
    resolve(t.x11Handle, "XCloseDisplay", t.XCloseDisplay, &::XCloseDisplay);
    resolve(t.x11Handle, "XDefaultScreen", t.XDefaultScreen, &::XDefaultScreen);
    resolve(t.x11Handle, "XRootWindow", t.XRootWindow, &::XRootWindow);
    resolve(t.x11Handle, "XDisplayWidth", t.XDisplayWidth, &::XDisplayWidth);
    resolve(t.x11Handle, "XDisplayHeight", t.XDisplayHeight, &::XDisplayHeight);
    resolve(t.x11Handle, "XGetImage", t.XGetImage, &::XGetImage);
    resolve(t.x11Handle, "XGetPixel", t.XGetPixel, &::XGetPixel);
    resolve(t.x11Handle, "XDestroyImage", t.XDestroyImage, &::XDestroyImage);
    resolve(t.x11Handle, "XFlush", t.XFlush, &::XFlush);
    resolve(t.xtstHandle, "XTestFakeMotionEvent", t.XTestFakeMotionEvent, &::XTestFakeMotionEvent);
    resolve(t.xtstHandle, "XTestFakeButtonEvent", t.XTestFakeButtonEvent, &::XTestFakeButtonEvent);
    resolve(t.xtstHandle, "XTestQueryExtension", t.XTestQueryExtension, &::XTestQueryExtension);
    resolve(t.x11Handle, "XSetIOErrorHandler", t.XSetIOErrorHandler, &::XSetIOErrorHandler);
    resolve(t.x11Handle, "XSetIOErrorExitHandler", t.XSetIOErrorExitHandler,
            &::XSetIOErrorExitHandler);
    t.XSetErrorHandler = dlsym(t.x11Handle, "XSetErrorHandler");
    // All of these must be present, because callers check only loaded and then call most entries
    // without a null test of their own.
    t.loaded = t.XOpenDisplay && t.XCloseDisplay && t.XDefaultScreen && t.XRootWindow
        && t.XDisplayWidth && t.XDisplayHeight && t.XGetImage && t.XGetPixel && t.XDestroyImage
        && t.XFlush && t.XTestFakeMotionEvent && t.XTestFakeButtonEvent && t.XTestQueryExtension
        && t.XSetErrorHandler && t.XSetIOErrorHandler;
    // Without the exit hook a server that goes away ends the whole process, so an older
    // libX11 is not used at all.
    if (t.loaded && !t.XSetIOErrorExitHandler) {
        t.loaded = false;
        t.missing = "libX11 1.7 or later is needed (XSetIOErrorExitHandler)";
    }
}

// One connection of one operation, used on the calling thread only. Xlib's error handlers
// are process-wide: ours answer for the connections registered here and hand every other
// display (the window's own, say) to the handler installed before them.
class Connection
{
public:
    explicit Connection(const X11EntryPoints *t) : m_t(t)
    {
        // The handlers go in before the display is opened, so they are in place by the time this
        // connection is registered and used.
        installHandlers(t);
        m_dpy = t->XOpenDisplay(nullptr);
        if (!m_dpy)
            return;
        {
            const std::lock_guard<std::mutex> lock(s_mutex);
            // Registration makes the handlers treat errors of this display as ours. A display that
            // failed to open is never registered, and the destructor then has nothing to undo.
            s_open.push_back(this);
        }
        if (t->XSetIOErrorExitHandler)
            t->XSetIOErrorExitHandler(m_dpy, &Connection::onLost, this);
    }
    ~Connection()
    {
        if (!m_dpy)
            return;
        // After a loss too: Xlib then sends nothing and only frees the display.
        m_t->XCloseDisplay(m_dpy);
        const std::lock_guard<std::mutex> lock(s_mutex);
        s_open.erase(std::find(s_open.begin(), s_open.end(), this));
    }
    // s_open and Xlib's exit hook both hold the address of this object, so a copy would not be
    // known to either of them.
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    Display *display() const { return m_dpy; }
    bool lost() const { return m_lost; }

private:
    using ErrorHandler = int (*)(Display *, XErrorEvent *);
    using IOErrorHandler = int (*)(Display *);

    static void installHandlers(const X11EntryPoints *t)
    {
        // Checked before call_once, so a table without handlers does not use up the single
        // installation; a later table that has them can still install them.
        if (!t->XSetErrorHandler || !t->XSetIOErrorHandler)
            return;
        static std::once_flag once;
        std::call_once(once, [t] {
            const auto setError = reinterpret_cast<decltype(&::XSetErrorHandler)>(t->XSetErrorHandler);
            // The previous handler is atomic because Xlib may call onError from another thread.
            // Until the store is done, that thread reads null and onError returns 0.
            s_previousError.store(setError(&Connection::onError));
            s_previousIOError.store(t->XSetIOErrorHandler(&Connection::onIOError));
        });
    }

    // Newest first: a display freed by a closing connection may come back at the same
    // address for a newer one before the old entry is gone.
    static Connection *findLocked(Display *dpy)
    {
        for (auto it = s_open.rbegin(); it != s_open.rend(); ++it) {
            if ((*it)->m_dpy == dpy)
                return *it;
        }
        return nullptr;
    }

    // A protocol error (a capture outside the screen, say): the call returns its failure.
    static int onError(Display *dpy, XErrorEvent *event)
    {
        {
            const std::lock_guard<std::mutex> lock(s_mutex);
            if (findLocked(dpy))
                return 0;
        }
        // The lock is released before the previous handler is called, so unknown code never runs
        // while s_mutex is held.
        const ErrorHandler previous = s_previousError.load();
        return previous ? previous(dpy, event) : 0;
    }

    // Returning lets Xlib go on to the display's exit hook, which for ours does not exit.
    static int onIOError(Display *dpy)
    {
        {
            const std::lock_guard<std::mutex> lock(s_mutex);
            if (findLocked(dpy))
                return 0;
        }
        const IOErrorHandler previous = s_previousIOError.load();
        return previous ? previous(dpy) : 0;
    }

    // Xlib calls this in place of its default exit hook, inside the call that noticed the loss.
    // That call then returns to its caller, so code has to ask lost() after talking to the server.
    static void onLost(Display *, void *self) { static_cast<Connection *>(self)->m_lost = true; }

    static inline std::mutex s_mutex;
    static inline std::vector<Connection *> s_open; // guarded by s_mutex
    static inline std::atomic<ErrorHandler> s_previousError{nullptr};
    static inline std::atomic<IOErrorHandler> s_previousIOError{nullptr};

    const X11EntryPoints *m_t;
    Display *m_dpy = nullptr;
    bool m_lost = false;
};

// Extracts one channel through its mask and widens it to 8 bits.
struct Channel
{
    int shift = 0;
    int bits = 0;
    unsigned long mask = 0;

    // A mask of 0xF800 gives shift 11 and 5 bits; 0xFF0000 gives shift 16 and 8 bits. The mask
    // must not be zero when pixels are converted, as 0 bits would make the divisor in operator()
    // zero; convertImage turns such images down first.
    explicit Channel(unsigned long m) : mask(m)
    {
        if (m) {
            shift = std::countr_zero(m);
            bits = std::popcount(m);
        }
    }
    uchar operator()(unsigned long pixel) const
    {
        const unsigned long v = (pixel & mask) >> shift;
        // Wider channels keep their top 8 bits: for 10 bits, 1023 >> 2 is 255.
        if (bits >= 8)
            return uchar(v >> (bits - 8));
        const unsigned long max = (1ul << bits) - 1;
        // Scales to the full range with rounding instead of just shifting. For 5 bits max is 31,
        // so 31 gives (7905 + 15) / 31 = 255 and 16 gives (4080 + 15) / 31 = 132.
        return uchar((v * 255 + max / 2) / max);
    }
};

// Reads the image into RGB888. False for an image without colour masks (not TrueColor).
bool convertImage(const X11EntryPoints *t, XImage *img, QImage *out)
{
    const int w = img->width;
    const int h = img->height;
    if (!img->red_mask || !img->green_mask || !img->blue_mask || w < 1 || h < 1)
        return false;
    const Channel r(img->red_mask), g(img->green_mask), b(img->blue_mask);
    QImage rgb(w, h, QImage::Format_RGB888);
    if (rgb.isNull())
        return false;
    const int bpp = img->bits_per_pixel;
    // Reading the bytes directly avoids a library call per pixel. It needs whole-byte pixels and
    // rows long enough for the width; other layouts, such as 16 bits per pixel, go through
    // XGetPixel.
    const bool direct = img->format == ZPixmap && img->data && (bpp == 32 || bpp == 24)
        && img->bytes_per_line >= w * (bpp / 8);
    const int step = bpp / 8;
    for (int y = 0; y < h; ++y) {
        // The row start is fetched anew for each line because QImage pads rows to 4 bytes: 5
        // pixels take 15 bytes but the next row starts at 16.
        uchar *dst = rgb.scanLine(y);
        if (direct) {
            const auto *src = reinterpret_cast<const uchar *>(img->data) + qsizetype(y) * img->bytes_per_line;
            for (int x = 0; x < w; ++x, src += step, dst += 3) {
                unsigned long p = 0;
                // Builds the pixel value from the image's own byte order, not the machine's. With
                // LSBFirst the bytes 01 02 03 00 become 0x00030201, so a red mask of 0xFF0000
                // yields 3; otherwise the first byte is the highest.
                if (img->byte_order == LSBFirst) {
                    for (int i = step - 1; i >= 0; --i)
                        p = (p << 8) | src[i];
                } else {
                    for (int i = 0; i < step; ++i)
                        p = (p << 8) | src[i];
                }
                dst[0] = r(p);
                dst[1] = g(p);
                dst[2] = b(p);
            }
        } else {
            for (int x = 0; x < w; ++x, dst += 3) {
                const unsigned long p = t->XGetPixel(img, x, y);
                dst[0] = r(p);
                dst[1] = g(p);
                dst[2] = b(p);
            }
        }
    }
    *out = std::move(rgb);
    return true;
}

QByteArray encodePng(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    if (!writer.write(image))
        return QByteArray();
    return bytes;
}

bool integral(const QJsonValue &v, qint64 *out)
{
    if (!v.isDouble())
        return false;
    const double d = v.toDouble();
    // Accepts 3 and 3.0 but not 3.5 or the string "3". The limit lies just under 2^53, where a
    // double still holds each whole number exactly, and keeps the cast in range.
    if (!std::isfinite(d) || std::trunc(d) != d || std::fabs(d) > 9.0e15)
        return false;
    *out = qint64(d);
    return true;
}

int intOr(const QJsonObject &o, const char *key, int fallback)
{
    // A missing, non-numeric or fractional value gives the fallback, while a whole number too
    // large for int, such as 1e12, is clamped to INT_MAX.
    qint64 v = 0;
    if (!integral(o.value(QLatin1String(key)), &v))
        return fallback;
    return int(std::clamp<qint64>(v, INT_MIN, INT_MAX));
}

struct ScreenSize
{
    int width = 0;
    int height = 0;
    bool lost = false;
};

// Without a connection the result is 0 x 0 with lost false. execute then carries on, and
// mapModelToScreen places each point at 0,0.
ScreenSize querySize(const X11EntryPoints *t)
{
    ScreenSize s;
    Connection c(t);
    Display *dpy = c.display();
    if (!dpy)
        return s;
    const int screen = t->XDefaultScreen(dpy);
    s.width = t->XDisplayWidth(dpy, screen);
    s.height = t->XDisplayHeight(dpy, screen);
    s.lost = c.lost();
    return s;
}

enum class PointerOutcome { Done, NoConnection, Lost, NoXTest };

// Whether the server offers XTEST, asked once a batch: 0 not asked yet, 1 yes, -1 no.
struct XTestState
{
    int offered = 0;
};

// Moves the pointer and, with a button, presses and releases it `clicks` times.
PointerOutcome pointerAction(const X11EntryPoints *t, int x, int y, unsigned int button,
                             int clicks, XTestState *xtest)
{
    Connection c(t);
    Display *dpy = c.display();
    if (!dpy)
        return PointerOutcome::NoConnection;
    if (xtest->offered == 0) {
        int event = 0, error = 0, major = 0, minor = 0;
        const bool offered
            = !t->XTestQueryExtension || t->XTestQueryExtension(dpy, &event, &error, &major, &minor);
        // Tested before the answer is stored: a query that failed because the server went away
        // must not be recorded as a missing XTEST extension.
        if (c.lost())
            return PointerOutcome::Lost;
        xtest->offered = offered ? 1 : -1;
    }
    if (xtest->offered < 0)
        return PointerOutcome::NoXTest;
    // The motion goes first so that the clicks land on the target. Screen -1 means the one the
    // pointer is on, and the last argument asks for no delay. With button 0 the loop below is
    // skipped, which makes this a plain move.
    t->XTestFakeMotionEvent(dpy, -1, x, y, 0);
    for (int i = 0; button && i < clicks; ++i) {
        t->XTestFakeButtonEvent(dpy, button, True, 0);
        t->XTestFakeButtonEvent(dpy, button, False, 0);
    }
    // The events may still sit in Xlib's buffer, so they are pushed out before lost() is read; a
    // broken connection can show up only at this write.
    t->XFlush(dpy);
    return c.lost() ? PointerOutcome::Lost : PointerOutcome::Done;
}

// Sleeps up to `ms` in slices; false when the stop check ended it early.
bool sleepChecked(int ms, const ComputerUseBackend::StopCheck &shouldStop)
{
    // 250 ms is slept as 100, 100 and 50, with the stop check asked before each slice. For 0 the
    // loop does not run and the result is true.
    int left = ms;
    while (left > 0) {
        if (shouldStop && shouldStop())
            return false;
        const int slice = std::min(left, kWaitSliceMs);
        if (auto *sleep = g_sleepOverride.load(std::memory_order_acquire))
            sleep(slice);
        else
            QThread::msleep(ulong(slice));
        left -= slice;
    }
    return true;
}

} // namespace

const X11EntryPoints *ComputerUseBackend::x11()
{
    if (const X11EntryPoints *t = g_override.load(std::memory_order_acquire))
        return t;
    return systemEntryPoints();
}

void ComputerUseBackend::setEntryPointsForTesting(const X11EntryPoints *table)
{
    g_override.store(table, std::memory_order_release);
}

void ComputerUseBackend::setSleepForTesting(void (*sleepMs)(int))
{
    g_sleepOverride.store(sleepMs, std::memory_order_release);
}

bool ComputerUseBackend::isAvailable()
{
    // An unset DISPLAY answers at once, without loading the libraries. No connection is tried
    // here, so true does not promise that a server will respond.
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        return false;
    return x11()->loaded;
}

QString ComputerUseBackend::backendName()
{
    return isAvailable() ? QStringLiteral("linux-x11-xtest") : QStringLiteral("unavailable");
}

QString ComputerUseBackend::actionName(const QJsonObject &action)
{
    const QJsonValue type = action.value(QLatin1String("type"));
    // A string in "type" wins even when it is empty. An element that is not an object ends up with
    // an empty name, which execute reports as unsupported_action.
    const QJsonValue name = type.isString() ? type : action.value(QLatin1String("action"));
    return name.isString() ? name.toString().trimmed().toLower() : QString();
}

int ComputerUseBackend::coordAt(const QJsonObject &action, const char *key, int index)
{
    const QJsonValue direct = action.value(QLatin1String(key));
    // For {"coordinate": [120, 45]} index 0 gives 120 and index 1 gives 45. The array is used only
    // when the key is absent; a null or fractional value under the key itself gives 0.
    const QJsonValue v = direct.isUndefined()
        ? action.value(QLatin1String("coordinate")).toArray().at(index)
        : direct;
    qint64 n = 0;
    if (!integral(v, &n))
        return 0;
    return int(std::clamp<qint64>(n, INT_MIN, INT_MAX));
}

void ComputerUseBackend::mapModelToScreen(int x, int y, int modelWidth, int modelHeight,
                                          int screenWidth, int screenHeight, int *outX, int *outY)
{
    double mx = x;
    double my = y;
    // Model x 640 of 1280 on a 1920 screen becomes 960, and 333 becomes 499 because 499.5 is cut
    // off. If one of the sizes is unknown the point is not scaled, only clamped. Doubles keep the
    // product from overflowing int.
    if (modelWidth > 0 && modelHeight > 0 && screenWidth > 0 && screenHeight > 0) {
        mx = std::trunc(double(x) * screenWidth / modelWidth);
        my = std::trunc(double(y) * screenHeight / modelHeight);
    }
    const auto clampTo = [](double v, int size) {
        // The last valid pixel is size - 1, so model x 1280 of 1280 maps to 1920 and is pulled
        // back to 1919; negative values become 0.
        return size < 1 ? 0 : int(std::clamp(v, 0.0, double(size - 1)));
    };
    if (outX)
        *outX = clampTo(mx, screenWidth);
    if (outY)
        *outY = clampTo(my, screenHeight);
}

const X11EntryPoints *ComputerUseBackend::systemEntryPoints()
{
    std::call_once(g_once, loadOnce);
    return &g_loaded;
}

QByteArray ComputerUseBackend::grabPngX11(int *width, int *height, bool *lost)
{
    if (lost)
        *lost = false;
    const X11EntryPoints *t = x11();
    if (!t->loaded)
        return QByteArray();
    QImage rgb;
    {
        // The inner scope closes the connection before the slower PNG encoding, which needs only
        // the converted copy of the pixels.
        Connection c(t);
        Display *dpy = c.display();
        if (!dpy)
            return QByteArray();
        const int screen = t->XDefaultScreen(dpy);
        const int w = t->XDisplayWidth(dpy, screen);
        const int h = t->XDisplayHeight(dpy, screen);
        const Window root = t->XRootWindow(dpy, screen);
        XImage *img = w > 0 && h > 0
            ? t->XGetImage(dpy, root, 0, 0, unsigned(w), unsigned(h), AllPlanes, ZPixmap)
            : nullptr;
        // Reported before the null test, since a lost server usually shows as a missing image and
        // the caller must tell it from an ordinary failed capture.
        if (c.lost() && lost)
            *lost = true;
        if (!img)
            return QByteArray();
        const bool converted = convertImage(t, img, &rgb);
        // The image is freed before the conversion result is looked at, so both outcomes release
        // it.
        t->XDestroyImage(img);
        if (!converted)
            return QByteArray();
    }
    QByteArray png = encodePng(rgb);
    if (png.isEmpty())
        return png;
    if (width)
        *width = rgb.width();
    if (height)
        *height = rgb.height();
    return png;
}

ComputerUseResult ComputerUseBackend::execute(const QJsonArray &actions, int displayWidth,
                                              int displayHeight, const StopCheck &shouldStop)
{
    ComputerUseResult result;
    result.available = isAvailable();
    if (!result.available) {
        result.error = QStringLiteral("computer_use_unavailable");
        result.message = QStringLiteral(
            "Computer Use on Linux requires X11 DISPLAY with libX11/libXtst (Wayland not supported yet).");
        if (const char *missing = x11()->missing)
            result.message += QLatin1Char(' ') + QLatin1String(missing) + QLatin1Char('.');
        return result;
    }
    const X11EntryPoints *t = x11();
    ScreenSize screen = querySize(t);
    XTestState xtest;
    // The batch ends with the tool's error: the server went away, or cannot move the pointer.
    const auto fail = [&result](const char *error, const QString &message) {
        result.ok = false;
        result.error = QLatin1String(error);
        result.message = message;
        if (result.error == QLatin1String("computer_use_unavailable"))
            result.available = false;
        return result;
    };
    const auto lostDuring = [&fail](const QString &what) {
        return fail("display_lost",
                    QStringLiteral("The connection to the X display was lost during %1.").arg(what));
    };
    // Returns true when the batch must end, with result already filled in by then. NoConnection is
    // not such a case: the action gets ok false and the batch goes on.
    const auto pointer = [&](const QString &name, int x, int y, unsigned int button, int clicks,
                             QJsonObject *out) {
        const PointerOutcome outcome = pointerAction(t, x, y, button, clicks, &xtest);
        out->insert(QStringLiteral("ok"), outcome == PointerOutcome::Done);
        if (outcome == PointerOutcome::Lost)
            lostDuring(name);
        else if (outcome == PointerOutcome::NoXTest)
            fail("computer_use_unavailable",
                 QStringLiteral("The X server does not offer the XTEST extension, so the pointer "
                                "cannot be moved or clicked."));
        return outcome == PointerOutcome::Lost || outcome == PointerOutcome::NoXTest;
    };
    if (screen.lost)
        return lostDuring(QStringLiteral("the screen size query"));

    for (const QJsonValue &element : actions) {
        if (shouldStop && shouldStop()) {
            result.stopped = true;
            break;
        }
        const QJsonObject action = element.toObject();
        const QString name = actionName(action);
        QJsonObject out{{QStringLiteral("type"), name}};

        if (name == QLatin1String("screenshot") || name == QLatin1String("screen_shot")) {
            int w = 0;
            int h = 0;
            bool lost = false;
            result.screenshotPng = grabPngX11(&w, &h, &lost);
            if (lost)
                return lostDuring(QStringLiteral("a screenshot"));
            // Later clicks are mapped with the captured size, so a resolution change during the
            // batch is picked up here. A failed capture keeps the old size.
            if (!result.screenshotPng.isEmpty()) {
                screen.width = w;
                screen.height = h;
            }
            out.insert(QStringLiteral("ok"), !result.screenshotPng.isEmpty());
            out.insert(QStringLiteral("width"), screen.width);
            out.insert(QStringLiteral("height"), screen.height);
            out.insert(QStringLiteral("bytes"), result.screenshotPng.size());
            out.insert(QStringLiteral("format"), QStringLiteral("png"));
        } else if (name == QLatin1String("click") || name == QLatin1String("left_click")
                   || name == QLatin1String("right_click") || name == QLatin1String("double_click")) {
            int x = 0;
            int y = 0;
            mapModelToScreen(coordAt(action, "x", 0), coordAt(action, "y", 1), displayWidth,
                             displayHeight, screen.width, screen.height, &x, &y);
            const unsigned int button = name.contains(QLatin1String("right")) ? 3 : 1;
            // Bounded so one action cannot hold the thread clicking.
            const int clicks = name.contains(QLatin1String("double"))
                ? 2
                : std::clamp(intOr(action, "count", 1), 1, kMaxClicks);
            if (pointer(QStringLiteral("a click"), x, y, button, clicks, &out))
                return result;
            out.insert(QStringLiteral("x"), x);
            out.insert(QStringLiteral("y"), y);
            out.insert(QStringLiteral("count"), clicks);
        } else if (name == QLatin1String("move") || name == QLatin1String("mouse_move")) {
            int x = 0;
            int y = 0;
            mapModelToScreen(coordAt(action, "x", 0), coordAt(action, "y", 1), displayWidth,
                             displayHeight, screen.width, screen.height, &x, &y);
            if (pointer(QStringLiteral("a pointer move"), x, y, 0, 0, &out))
                return result;
        } else if (name == QLatin1String("wait") || name == QLatin1String("sleep")) {
            // A missing "ms" waits 500, 60000 is cut to 10000 and a negative value becomes 0.
            const int ms = std::clamp(intOr(action, "ms", kDefaultWaitMs), 0, kMaxWaitMs);
            // A wait cut short leaves the loop before the append below, so it has no entry in
            // actionsResults.
            if (!sleepChecked(ms, shouldStop)) {
                result.stopped = true;
                break;
            }
            out.insert(QStringLiteral("ok"), true);
            out.insert(QStringLiteral("ms"), ms);
        } else if (name == QLatin1String("type") || name == QLatin1String("type_text")) {
            // Text entry is reported as a failed action, not as a failed batch: the actions after
            // it still run. The answer carries the text's length, not the text.
            out.insert(QStringLiteral("ok"), false);
            out.insert(QStringLiteral("error"), QStringLiteral("type_not_supported_on_backend"));
            out.insert(QStringLiteral("chars"), action.value(QLatin1String("text")).toString().size());
        } else if (name == QLatin1String("key") || name == QLatin1String("keypress")
                   || name == QLatin1String("hotkey")) {
            const QJsonValue key = action.value(QLatin1String("key"));
            const QJsonValue text = action.value(QLatin1String("text"));
            out.insert(QStringLiteral("ok"), false);
            out.insert(QStringLiteral("error"), QStringLiteral("key_not_supported_on_backend"));
            out.insert(QStringLiteral("key"), key.isString() ? key.toString() : text.toString());
        } else if (name == QLatin1String("key_down") || name == QLatin1String("key_up")
                   || name == QLatin1String("scroll") || name == QLatin1String("mouse_scroll")
                   || name == QLatin1String("drag") || name == QLatin1String("left_click_drag")) {
            out.insert(QStringLiteral("ok"), false);
        } else {
            out.insert(QStringLiteral("ok"), false);
            out.insert(QStringLiteral("error"), QStringLiteral("unsupported_action"));
        }
        result.actionsResults.append(out);
    }

    // A stopped batch returns with ok false and an empty error, so callers must look at stopped to
    // tell it from a failure. The screen size fields stay 0.
    if (result.stopped)
        return result;
    // Taken only when the batch holds no picture, either because no action asked for one or
    // because the latest attempt failed.
    if (result.screenshotPng.isEmpty()) {
        int w = 0;
        int h = 0;
        bool lost = false;
        result.screenshotPng = grabPngX11(&w, &h, &lost);
        if (lost)
            return lostDuring(QStringLiteral("the closing screenshot"));
        if (!result.screenshotPng.isEmpty()) {
            screen.width = w;
            screen.height = h;
        }
    }
    // Here ok means that the batch ran to its end. Single actions may still have failed, which
    // only their own "ok" entries show, and the picture may be empty.
    result.ok = true;
    result.message = QStringLiteral("Computer Use executed via %1").arg(backendName());
    result.screenWidth = screen.width;
    result.screenHeight = screen.height;
    return result;
}
