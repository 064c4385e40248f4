/*
 * Plays a chat turn by hand: it builds bus events and tool payloads, feeds them to a page and
 * reads back what the page shows and stores. TurnPage opens a page on a conversation, running()
 * puts it in its mid-turn state, and sendFor() then hands it events one by one. The row helpers
 * look into the transcript, while stored() and agents() read the conversation itself. failTask and
 * completeTask take the other road and end a real task through the application's task manager.
 */
#pragma once

#include "ChatTurnKit.h"

#include "core/BusEvent.h"
#include "support/ChatTestServices.h"
#include "core/EventBus.h"
#include "sessions/TaskManager.h"
#include "support/BusReplay.h"
#include "support/TaskManagerTestAccess.h"

#include <QDateTime>
#include <QJsonObject>
#include <QPlainTextEdit>

// What the turn tests share: events made by hand, stored messages by role, the tool rows
// of the transcript and the end of a real task.
namespace TurnEventKit {

// The default time is one fixed UTC instant, so events built without a time all share it; pass ms
// where order or elapsed time matters.
inline BusEvent event(const QString &type, const QString &taskId, const QJsonObject &payload = {},
                      qint64 ms = 1700000000000)
{
    BusEvent e;
    e.type = type;
    e.taskId = taskId;
    e.payload = payload;
    e.time = QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
    return e;
}

inline TaskRecord taskOf(const QString &id)
{
    return UiTestKit::app()->taskManager()->getTask(id).task;
}

inline QList<ChatHistoryMessage> ofRole(const QList<ChatHistoryMessage> &messages,
                                        const QString &role)
{
    QList<ChatHistoryMessage> out;
    for (const ChatHistoryMessage &m : messages) {
        if (m.role == role)
            out.append(m);
    }
    return out;
}

inline QList<ChatTranscriptView::Item> toolRows(ChatPageTestAccess &a)
{
    return ChatTurnKit::itemsOfKind(a, ChatTranscriptView::Tool);
}

// Returns the first tool row with this call id, or null when no tool row carries it.
inline const ChatTranscriptView::Item *toolRow(ChatPageTestAccess &a, const QString &callId)
{
    for (const ChatTranscriptView::Item &item : ChatTurnKit::items(a)) {
        if (item.kind == ChatTranscriptView::Tool && item.callId == callId)
            return &item;
    }
    return nullptr;
}

// Accepts null, so a toolRow() result can be passed in unchecked. An empty string can mean no row,
// no widget, no terminal or a terminal without text.
inline QString terminalText(const ChatTranscriptView::Item *item)
{
    if (!item || !item->widget)
        return QString();
    auto *terminal = item->widget->findChild<QPlainTextEdit *>(QStringLiteral("chatToolTerminal"));
    return terminal ? terminal->toPlainText() : QString();
}

inline QJsonObject planned(const QString &tool, const QString &callId, const QJsonObject &arguments = {})
{
    return {{"tool", tool}, {"tool_call_id", callId}, {"arguments", arguments}};
}

inline QJsonObject finished(const QString &tool, const QString &callId, const QJsonObject &arguments = {},
                            const QJsonObject &data = {}, bool ok = true)
{
    return {{"tool", tool}, {"tool_call_id", callId}, {"arguments", arguments}, {"data", data}, {"ok", ok}};
}

// A page shown at a fixed size, so its rows are real widgets, with its stored history read.
struct TurnPage
{
    explicit TurnPage(const QString &id = ChatTurnKit::newConversation()) : page(chatServicesOfApp(), id), a(page)
    {
        page.resize(900, 700);
        page.show();
        ChatTurnKit::openReplayed(page);
    }
    // The page as while a turn runs, without a task behind it.
    void running(const QString &taskId, const QString &model = QStringLiteral("vx-small"))
    {
        a.activeTaskId() = taskId;
        a.turnModel() = model;
        a.busy() = true;
    }
    // The task id is passed on as given, not taken from running(), so events of a foreign task can
    // be sent too.
    void sendFor(const QString &type, const QString &taskId, const QJsonObject &payload = {},
                 qint64 ms = 1700000000000)
    {
        a.onBusEvent(event(type, taskId, payload, ms));
    }
    QList<ChatHistoryMessage> stored() { return ChatTurnKit::stored(a.conversationId()); }
    QList<ChatHistoryMessage> agents() { return ofRole(stored(), QStringLiteral("agent")); }

    // Declared before the access object, which is constructed from it: members are initialised in
    // declaration order.
    ChatPage page;
    ChatPageTestAccess a;
};

// Ends the page's real task as the engine would report it.
inline void failTask(const QString &taskId, const QString &code, const QString &message)
{
    QJsonObject result;
    // An empty code leaves the key out of the result instead of storing an empty string.
    if (!code.isEmpty())
        result.insert("error_code", code);
    TaskManagerTestAccess::finishAgent(*UiTestKit::app()->taskManager(), taskId, false, result, message);
}

inline void completeTask(const QString &taskId, const QString &finalText)
{
    TaskManagerTestAccess::finishAgent(*UiTestKit::app()->taskManager(), taskId, true,
                                       QJsonObject{{"final", finalText}}, QString());
}

} // namespace TurnEventKit
