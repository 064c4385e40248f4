#include "core/EventBus.h"

#include <QMetaObject>
#include <QThread>

#include <algorithm>

namespace {
const int kBusEventTypeId = qRegisterMetaType<BusEvent>("BusEvent");
}

EventBus::EventBus(QObject *parent)
    : QObject(parent)
{
    Q_UNUSED(kBusEventTypeId);
}

BusEvent EventBus::publish(const QString &type, const QString &taskId, const QJsonObject &payload)
{
    BusEvent event;
    event.type = type;
    event.taskId = taskId;
    event.payload = payload;
    {
        QMutexLocker lock(&m_mutex);
        event.seq = m_nextSeq++;
        event.time = QDateTime::currentDateTimeUtc();
        m_events.push_back(event);
        while (m_events.size() > size_t(kRetention))
            m_events.pop_front();
    }
    if (QThread::currentThread() == thread()) {
        emit eventPublished(event);
    } else {
        QMetaObject::invokeMethod(
            this, [this, event] { emit eventPublished(event); }, Qt::QueuedConnection);
    }
    return event;
}

QList<BusEvent> EventBus::eventsAfter(qint64 afterSeq, int limit) const
{
    QList<BusEvent> out;
    if (limit <= 0)
        return out;
    QMutexLocker lock(&m_mutex);
    if (m_events.empty())
        return out;
    // Numbers are contiguous in the retained window, so the first match is found directly.
    const qint64 firstSeq = m_events.front().seq;
    const qint64 skip = std::max<qint64>(0, afterSeq + 1 - firstSeq);
    if (skip >= qint64(m_events.size()))
        return out;
    const qint64 count = std::min<qint64>(limit, qint64(m_events.size()) - skip);
    out.reserve(count);
    auto it = m_events.begin() + skip;
    for (qint64 i = 0; i < count; ++i, ++it)
        out.append(*it);
    return out;
}

qint64 EventBus::latestSeq() const
{
    QMutexLocker lock(&m_mutex);
    return m_nextSeq - 1;
}
