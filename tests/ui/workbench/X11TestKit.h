#pragma once

// Shared by the tests that drive a real window under Xvfb: the pointer through xdotool and
// the window's state as the X server reports it.

#include "support/TestSupport.h"

#include <QCursor>
#include <QEvent>
#include <QObject>
#include <QPoint>
#include <QProcess>
#include <QRegularExpression>
#include <QSize>
#include <QStringList>
#include <QTest>
#include <QWidget>

namespace X11TestKit {

inline bool xdotool(const QStringList &args)
{
    return TestSupport::runProcess(QStringLiteral("xdotool"), args, {}, 10000).exitCode == 0;
}

// The same with the event loop running meanwhile, so the window handles a press while the
// button is still down, as it does under a hand.
inline bool xdotoolLive(const QStringList &args)
{
    QProcess process;
    process.start(QStringLiteral("xdotool"), args);
    if (!process.waitForStarted(5000))
        return false;
    if (!QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, 10000))
        return false;
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// A real click (or `count` of them, as a double click is) at a point of the screen. The
// pointer goes there first unless it is there already: a synced move onto its own place
// waits for ever.
inline bool clickOnScreen(const QPoint &global, int count = 1)
{
    if (QCursor::pos() != global
        && !xdotool({QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(global.x()),
                     QString::number(global.y())}))
        return false;
    QStringList args{QStringLiteral("click")};
    if (count > 1)
        args << QStringLiteral("--repeat") << QString::number(count) << QStringLiteral("--delay")
             << QStringLiteral("60");
    args << QStringLiteral("1");
    return xdotool(args);
}

inline QStringList xy(const QPoint &point)
{
    return {QString::number(point.x()), QString::number(point.y())};
}

inline QString xwininfo(WId id)
{
    return QString::fromUtf8(
        TestSupport::runProcess(QStringLiteral("xwininfo"), {"-id", QString::number(id)}, {}, 10000).out);
}

// The window's top-left corner on the screen.
inline QPoint xwininfoPosition(WId id)
{
    const QString text = xwininfo(id);
    const auto x = QRegularExpression(QStringLiteral("Absolute upper-left X:\\s+(-?\\d+)")).match(text);
    const auto y = QRegularExpression(QStringLiteral("Absolute upper-left Y:\\s+(-?\\d+)")).match(text);
    if (!x.hasMatch() || !y.hasMatch())
        return QPoint(-10000, -10000);
    return QPoint(x.captured(1).toInt(), y.captured(1).toInt());
}

inline QSize xwininfoSize(WId id)
{
    const QString text = xwininfo(id);
    const auto width = QRegularExpression(QStringLiteral("Width:\\s+(\\d+)")).match(text);
    const auto height = QRegularExpression(QStringLiteral("Height:\\s+(\\d+)")).match(text);
    if (!width.hasMatch() || !height.hasMatch())
        return QSize();
    return QSize(width.captured(1).toInt(), height.captured(1).toInt());
}

inline bool maximizedInX(WId id)
{
    const QString state = QString::fromUtf8(
        TestSupport::runProcess(QStringLiteral("xprop"), {"-id", QString::number(id), "_NET_WM_STATE"},
                                {}, 10000)
            .out);
    return state.contains(QLatin1String("_NET_WM_STATE_MAXIMIZED_VERT"))
        && state.contains(QLatin1String("_NET_WM_STATE_MAXIMIZED_HORZ"));
}

// Counts the presses an object sees.
class PressWatcher : public QObject
{
public:
    int presses = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::MouseButtonPress)
            ++presses;
        return false;
    }
};

} // namespace X11TestKit
