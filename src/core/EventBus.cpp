/*
 * Keeps a bounded, numbered log of events and announces each one. Publishing numbers and stamps
 * the event under the mutex, appends it to two deques that stay index-aligned, drops the oldest
 * past the limit, then signals on the bus's thread. Readers pass the last number they have seen,
 * and its distance from the front event's number gives the position to start at. JSON texts are
 * filled in on first request and reused by later ones.
 */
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
    // The registration has already run during static initialisation; this mention just keeps the
    // constant counted as used.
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
        // Numbering and appending share one lock, so numbers follow deque order without gaps.
        event.seq = m_nextSeq++;
        event.time = QDateTime::currentDateTimeUtc();
        m_events.push_back(event);
        // An empty placeholder keeps both deques the same length; eventTextsAfter fills it.
        m_texts.push_back(QByteArray());
        while (m_events.size() > size_t(kRetention)) {
            m_events.pop_front();
            m_texts.pop_front();
        }
    }
    // The lock is released by now, so a slot may call back into the bus without deadlocking on the
    // non-recursive mutex.
    if (QThread::currentThread() == thread()) {
        emit eventPublished(event);
    } else {
        // The lambda owns a copy of the event, since it runs later, from the bus thread's event
        // loop, possibly after publish() has returned.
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
    // With 501 at the front, afterSeq 700 skips 200 and starts at 701; afterSeq 100 clamps to 0
    // and starts at 501, without marking the gap.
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

QList<QByteArray> EventBus::eventTextsAfter(qint64 afterSeq, int limit) const
{
    QList<QByteArray> out;
    // Texts not written yet are written outside the lock, then kept if still retained.
    QList<BusEvent> missing;
    QList<qsizetype> missingAt;
    {
        QMutexLocker lock(&m_mutex);
        if (limit <= 0 || m_events.empty())
            return out;
        const qint64 firstSeq = m_events.front().seq;
        const qint64 skip = std::max<qint64>(0, afterSeq + 1 - firstSeq);
        if (skip >= qint64(m_events.size()))
            return out;
        const qint64 count = std::min<qint64>(limit, qint64(m_events.size()) - skip);
        out.reserve(count);
        for (qint64 i = 0; i < count; ++i) {
            const QByteArray &text = m_texts[size_t(skip + i)];
            if (text.isEmpty()) {
                missing.append(m_events[size_t(skip + i)]);
                missingAt.append(out.size());
            }
            out.append(text);
        }
    }
    if (missing.isEmpty())
        return out;
    for (qsizetype i = 0; i < missing.size(); ++i)
        out[missingAt.at(i)] = missing.at(i).toJsonText();
    QMutexLocker lock(&m_mutex);
    if (m_events.empty())
        return out;
    const qint64 firstSeq = m_events.front().seq;
    for (qsizetype i = 0; i < missing.size(); ++i) {
        // Publishing may have moved the front meanwhile, so the index is worked out again: event
        // 501 with 503 now in front gives -2 and is not stored.
        const qint64 at = missing.at(i).seq - firstSeq;
        if (at >= 0 && at < qint64(m_texts.size()))
            m_texts[size_t(at)] = out.at(missingAt.at(i));
    }
    return out;
}

qint64 EventBus::latestSeq() const
{
    QMutexLocker lock(&m_mutex);
    // Zero before the first publish; passed as afterSeq, zero selects everything retained.
    return m_nextSeq - 1;
}
