#pragma once

// Shared by the tests of agent and terminal tabs, tab titles and the tab menu: a temporary
// workspace whose conversation store has loaded, real conversations and real shells in it.

#include "AreaTestKit.h"

#include "sessions/AgentSessionService.h"
#include "sessions/ConversationStore.h"
#include "terminal/TerminalSession.h"
#include "terminal/TerminalSessionService.h"
#include "ui/chat/ChatPage.h"
#include "ui/terminal/TerminalPage.h"

#include <QPlainTextEdit>

#include <optional>

namespace AgentAreaKit {

inline AgentSessionService *agents()
{
    return UiTestKit::app()->agentSessions();
}

inline TerminalSessionService *terminals()
{
    return UiTestKit::app()->terminalSessions();
}

// Waits until the conversation store is the open workspace's and has finished loading.
inline bool waitStoreLoaded()
{
    WorkspaceService *ws = EditorTestKit::workspace();
    const QString expected = ConversationStore::storageIdForUri(ws->isOpen() ? ws->handle().uri() : QString());
    return QTest::qWaitFor(
        [&] { return !agents()->isLoading() && agents()->conversationStore()->storageId() == expected; }, 10000);
}

// A temporary workspace with its own, empty conversation store; its terminals are closed
// when it goes.
class AgentWorkspace
{
public:
    AgentWorkspace() { m_ok = m_ws.ok() && waitStoreLoaded() && agents()->sessions().isEmpty(); }
    ~AgentWorkspace()
    {
        terminals()->closeAll();
        QTest::qWait(0);
    }
    bool ok() const { return m_ok; }
    const EditorTestKit::Workspace &files() const { return m_ws; }

    QString terminal()
    {
        QString error;
        TerminalSession *session = terminals()->create(&error);
        return session ? session->id() : QString();
    }

private:
    EditorTestKit::Workspace m_ws;
    bool m_ok = false;
};

inline QPlainTextEdit *prompt(ChatPage *page)
{
    return page ? page->findChild<QPlainTextEdit *>(QStringLiteral("chatPrompt")) : nullptr;
}

inline TerminalPage *terminalPage(EditorArea &area, const QString &id)
{
    const EditorArea::TabLoc loc = area.locatePage(EditorArea::terminalPageId(id));
    return loc.valid() ? qobject_cast<TerminalPage *>(loc.widget()) : nullptr;
}

// The terminal's page wherever it is, in a tab or hidden.
inline TerminalPage *anyTerminalPage(EditorArea &area, const QString &id)
{
    for (TerminalPage *page : area.findChildren<TerminalPage *>()) {
        if (page->sessionId() == id)
            return page;
    }
    return nullptr;
}

} // namespace AgentAreaKit
