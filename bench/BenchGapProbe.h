#pragma once

// The longest time the event loop was held: a precise timer (16 ms unless told) notes the
// longest interval between two of its ticks, counting the interval still open when asked.

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <algorithm>

namespace BenchSupport {

class GapProbe
{
public:
    explicit GapProbe(int intervalMs = 16)
    {
        timer.setTimerType(Qt::PreciseTimer);
        timer.setInterval(intervalMs);
        QObject::connect(&timer, &QTimer::timeout, &timer, [this] {
            worst = std::max(worst, elapsedMs());
            since.restart();
        });
    }
    GapProbe(const GapProbe &) = delete;
    GapProbe &operator=(const GapProbe &) = delete;

    void start()
    {
        worst = 0;
        since.start();
        timer.start();
    }
    // Gaps so far are forgotten; the next one counts from now.
    void restart()
    {
        worst = 0;
        since.restart();
    }
    double longestMs() const { return std::max(worst, elapsedMs()); }
    double stop()
    {
        timer.stop();
        return longestMs();
    }

private:
    double elapsedMs() const { return since.isValid() ? double(since.nsecsElapsed()) / 1e6 : 0.0; }

    QTimer timer;
    QElapsedTimer since;
    double worst = 0;
};

} // namespace BenchSupport
