#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <functional>

// Opaque X11 types, so this header stays free of the X11 headers and their macros.
struct _XDisplay;
struct _XImage;

// The X11 and XTest entry points the backend uses, loaded at run time. The types match the
// library declarations (checked where the table is filled).
struct X11EntryPoints
{
    bool tried = false;
    bool loaded = false;
    void *x11Handle = nullptr;
    void *xtstHandle = nullptr;

    _XDisplay *(*XOpenDisplay)(const char *) = nullptr;
    int (*XCloseDisplay)(_XDisplay *) = nullptr;
    int (*XDefaultScreen)(_XDisplay *) = nullptr;
    unsigned long (*XRootWindow)(_XDisplay *, int) = nullptr;
    int (*XDisplayWidth)(_XDisplay *, int) = nullptr;
    int (*XDisplayHeight)(_XDisplay *, int) = nullptr;
    _XImage *(*XGetImage)(_XDisplay *, unsigned long, int, int, unsigned int, unsigned int,
                          unsigned long, int) = nullptr;
    unsigned long (*XGetPixel)(_XImage *, int, int) = nullptr;
    int (*XDestroyImage)(_XImage *) = nullptr;
    int (*XFlush)(_XDisplay *) = nullptr;
    int (*XTestFakeMotionEvent)(_XDisplay *, int, int, int, unsigned long) = nullptr;
    int (*XTestFakeButtonEvent)(_XDisplay *, unsigned int, int, unsigned long) = nullptr;
    // Error handling: a protocol error or a lost server must not end the process. The
    // loaded table has all of them (the exit handler needs libX11 1.7); a test table may
    // leave them null, and then nothing is installed.
    // XSetErrorHandler as dlsym gives it: its handler type names XErrorEvent, an unnamed
    // struct this header cannot declare.
    void *XSetErrorHandler = nullptr;
    int (*(*XSetIOErrorHandler)(int (*)(_XDisplay *)))(_XDisplay *) = nullptr;
    void (*XSetIOErrorExitHandler)(_XDisplay *, void (*)(_XDisplay *, void *), void *) = nullptr;
    // Null in a test table: the server counts as offering XTEST.
    int (*XTestQueryExtension)(_XDisplay *, int *, int *, int *, int *) = nullptr;
    // Why the table did not load, for the tool's answer.
    const char *missing = nullptr;
};

struct ComputerUseResult
{
    bool ok = false;
    bool available = false;
    // With ok false: "computer_use_unavailable" or "display_lost" (the server went away).
    QString error;
    QString message;
    QJsonArray actionsResults;
    QByteArray screenshotPng;
    int screenWidth = 0;
    int screenHeight = 0;
    // The caller's stop check ended the batch early; no final capture was taken.
    bool stopped = false;
};

// Desktop actions on an X11 display: whole-screen PNG capture, pointer moves and clicks
// through XTest. Static functions over one process-wide entry-point table that is filled
// once and only read afterwards; each desktop operation opens, uses and closes its own
// connection on the calling thread, so concurrent calls from tool threads are safe.
class ComputerUseBackend
{
public:
    // Asked between actions and every 100 ms inside a wait; true ends the batch.
    using StopCheck = std::function<bool()>;

    static bool isAvailable();
    static QString backendName();
    static ComputerUseResult execute(const QJsonArray &actions, int displayWidth, int displayHeight,
                                     const StopCheck &shouldStop = {});

    static void mapModelToScreen(int x, int y, int modelWidth, int modelHeight, int screenWidth,
                                 int screenHeight, int *outX, int *outY);
    static int coordAt(const QJsonObject &action, const char *key, int index);
    // The action's name: `type` when a string, else `action`, trimmed and lower-cased.
    static QString actionName(const QJsonObject &action);

    // Replaces the loaded table (null restores it), so tests run without a server.
    static void setEntryPointsForTesting(const X11EntryPoints *table);
    // Replaces the sleep of `wait` slices (null restores it), so long waits test quickly.
    static void setSleepForTesting(void (*sleepMs)(int));

    // Whole-screen capture as PNG; empty on failure (`lost` set when the server went away).
    // Public for the benchmark.
    static QByteArray grabPngX11(int *width, int *height, bool *lost = nullptr);
    // The table loaded from the system libraries, whatever a test installed.
    static const X11EntryPoints *systemEntryPoints();

private:
    static const X11EntryPoints *x11();
};
