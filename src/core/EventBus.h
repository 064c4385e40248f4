#pragma once

#include "core/BusEvent.h"

#include <QList>
#include <QMutex>
#include <QObject>

#include <deque>

// The process-wide event log and broadcaster. publish() may be called from any thread;
// eventPublished is always emitted on the bus's own thread.
class EventBus : public QObject
{
    Q_OBJECT
public:
    static constexpr int kRetention = 2000;

    explicit EventBus(QObject *parent = nullptr);

    BusEvent publish(const QString &type, const QString &taskId = QString(),
                     const QJsonObject &payload = QJsonObject());
    QList<BusEvent> eventsAfter(qint64 afterSeq, int limit) const;
    // The compact JSON text of each of the same events (BusEvent::toJsonText), each written
    // once while it is retained.
    QList<QByteArray> eventTextsAfter(qint64 afterSeq, int limit) const;
    qint64 latestSeq() const;

signals:
    void eventPublished(const BusEvent &event);

private:
    mutable QMutex m_mutex;
    qint64 m_nextSeq = 1;
    std::deque<BusEvent> m_events; // oldest first, at most kRetention
    mutable std::deque<QByteArray> m_texts; // beside m_events; empty until first asked for
};
