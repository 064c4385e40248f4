// Scenes of the chat page.

#include "UiScene.h"

#include "app/VorlixApp.h"
#include "sessions/AgentSessionService.h"
#include "ui/chat/ChatPage.h"

namespace {

// A page on a conversation without messages: the empty pane with its chips over the composer.
QWidget *emptyChat(int width)
{
    const QString id = VorlixApp::instance()
                           ? VorlixApp::instance()->agentSessions()->create(QStringLiteral("Empty chat"))
                           : QStringLiteral("empty-chat");
    auto *page = new ChatPage(id);
    page->resize(width, 760);
    return page;
}

} // namespace

VORLIX_UI_SCENE("chat-empty", [] { return emptyChat(1100); });
VORLIX_UI_SCENE("chat-empty-narrow", [] { return emptyChat(420); });
