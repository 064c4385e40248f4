// The two lanes of the documents' file work, this machine's and the hosts', each a few
// threads of its own.

#include "ui/documents/DocumentPool.h"

#include "workspace/DocumentIo.h"

#include <QDeadlineTimer>
#include <QThreadPool>

namespace {

constexpr int kThreadsPerLane = 4;

QThreadPool *makePool(const char *name)
{
    // Never destroyed: a job stalled on a host when the process ends must not hold the end.
    auto *pool = new QThreadPool;
    pool->setObjectName(QString::fromLatin1(name));
    pool->setMaxThreadCount(kThreadsPerLane);
    return pool;
}

} // namespace

QThreadPool *DocumentPool::pool(Lane lane)
{
    static QThreadPool *const local = makePool("documentsLocal");
    static QThreadPool *const remote = makePool("documentsRemote");
    return lane == Lane::Remote ? remote : local;
}

QThreadPool *DocumentPool::poolFor(const DocumentIo &io)
{
    return poolFor(io.backendRef().get());
}

QThreadPool *DocumentPool::poolFor(const IFileBackend *backend)
{
    return pool(backend && backend->isRemote() ? Lane::Remote : Lane::Local);
}

bool DocumentPool::waitForDone(int msecs)
{
    const QDeadlineTimer deadline(msecs);
    const bool local = pool(Lane::Local)->waitForDone(int(qMax<qint64>(0, deadline.remainingTime())));
    const bool remote = pool(Lane::Remote)->waitForDone(int(qMax<qint64>(0, deadline.remainingTime())));
    return local && remote;
}
