#include "core/HostRequestPool.h"

#include <QThreadPool>

QThreadPool *HostRequestPool::pool()
{
    // Never destroyed: a request stalled on a host when the process ends must not hold the end.
    static QThreadPool *const threads = [] {
        auto *made = new QThreadPool;
        made->setObjectName(QStringLiteral("hostRequests"));
        made->setMaxThreadCount(kThreads);
        return made;
    }();
    return threads;
}

QThreadPool *HostRequestPool::poolFor(bool reachesHost)
{
    return reachesHost ? pool() : QThreadPool::globalInstance();
}
