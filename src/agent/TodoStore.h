#pragma once

#include <QHash>
#include <QJsonArray>
#include <QMutex>
#include <QString>

// Each conversation's todo list: JSON objects with "id", "content" and "status", kept whole
// and unchecked (the tools that call the store check their input). Memory only; the
// conversation store saves and restores the lists. One instance per process; any thread.
class TodoStore
{
public:
    static TodoStore *instance();

    // A copy of the conversation's list; empty when it has none.
    QJsonArray todos(const QString &conversationId) const;
    // Replaces the list, or, with `merge` and a non-empty stored list, updates the stored
    // items whose ids are given (in place, the given object whole), appends new ids in the
    // given order and keeps the rest where they are. Returns the new list.
    QJsonArray write(const QString &conversationId, const QJsonArray &items, bool merge);
    void remove(const QString &conversationId);
    void clearAll();

private:
    TodoStore() = default;

    mutable QMutex m_mutex;
    QHash<QString, QJsonArray> m_lists;
};
