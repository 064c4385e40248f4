/*
 * Keeps a JSON array per conversation in one process-wide object and lets callers read, replace,
 * merge or drop it. Each public method on a list takes the same mutex for its whole body, so a
 * merge reads the old list and stores the new one as a single step.
 */
#include "agent/TodoStore.h"

#include <QJsonObject>
#include <QMutexLocker>

namespace {

// Non-strings and non-objects have no id.
QString itemId(const QJsonValue &item)
{
    return item.toObject().value(QLatin1String("id")).toString();
}

// Keeps the stored order so that a list reads the same in every process.
QJsonArray merged(const QJsonArray &stored, const QJsonArray &given)
{
    QJsonArray out;
    QHash<QString, qsizetype> slot; // id -> index in `out`
    // An id already in the output is overwritten in its slot, otherwise appended: stored a, b
    // merged with given b2 (id b), c gives a, b2, c. Repeated ids collapse into the first slot
    // with the last object.
    const auto put = [&out, &slot](const QString &id, const QJsonValue &item) {
        const auto at = slot.constFind(id);
        if (at != slot.constEnd()) {
            out.replace(*at, item);
        } else {
            slot.insert(id, out.size());
            out.append(item);
        }
    };
    for (const QJsonValue &item : stored) {
        const QString id = itemId(item);
        if (id.isEmpty())
            out.append(item);
        else
            put(id, item);
    }
    // Given items without an id are dropped here, while stored ones were kept above.
    for (const QJsonValue &item : given) {
        const QString id = itemId(item);
        if (!id.isEmpty())
            put(id, item);
    }
    return out;
}

} // namespace

TodoStore *TodoStore::instance()
{
    static TodoStore store;
    return &store;
}

QJsonArray TodoStore::todos(const QString &conversationId) const
{
    QMutexLocker lock(&m_mutex);
    return m_lists.value(conversationId);
}

QJsonArray TodoStore::write(const QString &conversationId, const QJsonArray &items, bool merge)
{
    QMutexLocker lock(&m_mutex);
    const QJsonArray current = m_lists.value(conversationId);
    const QJsonArray next = (!merge || current.isEmpty()) ? items : merged(current, items);
    m_lists.insert(conversationId, next);
    return next;
}

void TodoStore::remove(const QString &conversationId)
{
    QMutexLocker lock(&m_mutex);
    m_lists.remove(conversationId);
}

void TodoStore::clearAll()
{
    QMutexLocker lock(&m_mutex);
    m_lists.clear();
}
