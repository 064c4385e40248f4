#pragma once

// Seeds the application's agent-session service with conversations as a test needs them,
// and reads the agent list back as a person sees it.

#include "UiTestKit.h"

#include "app/VorlixApp.h"
#include "sessions/AgentSessionService.h"
#include "ui/sessions/AgentListWidget.h"

#include <QDateTime>
#include <QFrame>
#include <QLabel>
#include <QLayout>
#include <QScrollArea>
#include <QToolButton>

namespace AgentListKit {

inline AgentSessionService *sessions()
{
    return UiTestKit::app()->agentSessions();
}

// The start-up load of the conversations replaces the store when it ends: wait for it.
inline bool waitLoaded()
{
    // The load is started from the event loop, a moment after the application is built.
    QTest::qWait(AgentSessionService::kReloadDelayMs + 20);
    return QTest::qWaitFor([] { return !sessions()->isLoading(); }, 10000);
}

// Removes every conversation and binding, so each test starts from an empty store.
inline void clearAll()
{
    AgentSessionService *agents = sessions();
    for (const QString &id : agents->runningConversationIds())
        agents->clearTask(id);
    for (const ConversationRecord &record : agents->sessions())
        agents->remove(record.id);
}

inline QString utc(const QDateTime &moment)
{
    return moment.toUTC().toString(Qt::ISODateWithMs);
}

struct Seed
{
    QString title;
    QString updatedAt; // stored as given
    bool archived = false;
    bool pinned = false;
    bool subagent = false;
    QList<QPair<QString, QString>> messages; // role, content
};

// A conversation with exactly these fields; no signal tells the list.
inline QString add(const Seed &seed)
{
    AgentSessionService *agents = sessions();
    const QString id = agents->create(QStringLiteral("seed"));
    ConversationRecord *record = agents->conversationStore()->conversation(id);
    record->title = seed.title;
    record->updatedAt = seed.updatedAt;
    record->archived = seed.archived;
    record->pinned = seed.pinned;
    record->isSubagent = seed.subagent;
    record->messages.clear();
    for (const auto &[role, content] : seed.messages) {
        ChatHistoryMessage message;
        message.role = role;
        message.content = content;
        record->messages.append(message);
    }
    return id;
}

inline QString add(const QString &title, const QDateTime &updated = QDateTime::currentDateTime())
{
    Seed seed;
    seed.title = title;
    seed.updatedAt = utc(updated);
    return add(seed);
}

inline QWidget *host(AgentListWidget *list)
{
    return list->findChild<QWidget *>(QStringLiteral("agentListHost"));
}

// The row of a conversation that is still in the list's layout.
inline QFrame *rowOf(AgentListWidget *list, const QString &id)
{
    QWidget *h = host(list);
    for (QFrame *frame : h->findChildren<QFrame *>()) {
        if (frame->property("sessionId").toString() == id && h->layout()->indexOf(frame) >= 0)
            return frame;
    }
    return nullptr;
}

template <class T>
T *part(AgentListWidget *list, const QString &id, const char *name)
{
    QFrame *row = rowOf(list, id);
    return row ? row->findChild<T *>(QLatin1String(name)) : nullptr;
}

inline QString titleOf(QWidget *row)
{
    auto *title = row->findChild<QLabel *>(QStringLiteral("agentSessionTitle"));
    return title ? title->text() : QString();
}

// What the host shows from top to bottom: "# header", "> toggle text" and row titles.
inline QStringList layoutOf(AgentListWidget *list)
{
    QStringList out;
    QLayout *layout = host(list)->layout();
    for (int i = 0; i < layout->count(); ++i) {
        QWidget *widget = layout->itemAt(i)->widget();
        if (!widget || widget->isHidden())
            continue;
        if (widget->objectName() == QLatin1String("agentDateGroupHeader"))
            out << QStringLiteral("# ") + static_cast<QLabel *>(widget)->text();
        else if (widget->objectName() == QLatin1String("agentArchivedToggle"))
            out << QStringLiteral("> ") + static_cast<QToolButton *>(widget)->text();
        else if (!widget->property("sessionId").toString().isEmpty())
            out << titleOf(widget);
    }
    return out;
}

// The titles of the rows shown, in layout order.
inline QStringList shownTitles(AgentListWidget *list)
{
    QStringList out;
    for (const QString &entry : layoutOf(list)) {
        if (!entry.startsWith(QLatin1String("# ")) && !entry.startsWith(QLatin1String("> ")))
            out << entry;
    }
    return out;
}

} // namespace AgentListKit
