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
};

struct ComputerUseResult
{
    bool ok = false;
    bool available = false;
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

    // Whole-screen capture as PNG; empty on failure. Public for the benchmark.
    static QByteArray grabPngX11(int *width, int *height);

private:
    static const X11EntryPoints *x11();
};
