#pragma once

#include "UiTestKit.h"

#include "agent/AgentModeStore.h"
#include "app/VorlixApp.h"
#include "sessions/AgentSessionService.h"
#include "sessions/ConversationStore.h"
#include "settings/AppSettings.h"
#include "support/ChatPageTestAccess.h"
#include "support/ChatTranscriptTestAccess.h"
#include "support/FakeCloudServer.h"
#include "terminal/MemoryPtyBackend.h"
#include "terminal/TerminalSession.h"
#include "terminal/TerminalSessionService.h"
#include "ui/chat/MentionPopup.h"
#include "workspace/AgentChangeLedger.h"
#include "workspace/WorkspaceService.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThreadPool>

#include <memory>

// The application as a chat page runs turns in it: an open temporary workspace, a signed-in
// session and the cloud on the loopback fake, which keeps each run open until it is cancelled.
class ChatTurnKit
{
public:
    bool start(QString *error)
    {
        if (!m_root.isValid()) {
            *error = QStringLiteral("no temporary folder");
            return false;
        }
        if (!m_server.start(error))
            return false;
        AppSettings *settings = UiTestKit::settings();
        settings->setCustomApiBaseUrlEnabled(true);
        settings->setApiBaseUrl(m_server.baseUrl());
        signIn();
        if (!openWorkspace()) {
            *error = QStringLiteral("the workspace's conversations did not load");
            return false;
        }
        return true;
    }

    FakeCloudServer &server() { return m_server; }
    QString root() const { return QDir(m_root.path()).canonicalPath(); }

    static void signIn()
    {
        UiTestKit::settings()->setSession(QStringLiteral("test-token"), QStringLiteral("test-refresh"),
                                          1, QStringLiteral("user@example.com"),
                                          QStringLiteral("Test User"));
    }

    // Opening or closing swaps the conversation store a moment later; both wait for it.
    bool openWorkspace() { return switchWorkspace([this] { workspace()->open(root()); }); }
    bool closeWorkspace() { return switchWorkspace([this] { workspace()->close(); }); }

    // Between tests: every run cancelled, the fake fresh, the modes forgotten.
    void reset()
    {
        sessions()->cancelAllRunning();
        m_server.reset();
        AgentModeStore::instance()->clearAll();
    }

    static AgentSessionService *sessions() { return UiTestKit::app()->agentSessions(); }
    static WorkspaceService *workspace() { return UiTestKit::app()->workspaceService(); }
    static QString newConversation(const QString &title = QStringLiteral("Turn test"))
    {
        return sessions()->create(title);
    }
    static QList<ChatHistoryMessage> stored(const QString &conversationId)
    {
        return sessions()->conversationStore()->messages(conversationId);
    }
    static QList<ChatTranscriptView::Item> &items(ChatPageTestAccess &a)
    {
        return ChatTranscriptTestAccess::items(*a.transcript());
    }
    static QList<ChatTranscriptView::Item> itemsOfKind(ChatPageTestAccess &a,
                                                      ChatTranscriptView::Kind kind)
    {
        QList<ChatTranscriptView::Item> out;
        for (const ChatTranscriptView::Item &item : items(a)) {
            if (item.kind == kind)
                out.append(item);
        }
        return out;
    }

    // The texts of the activity lines the page appended, in order.
    static QStringList systemLines(ChatPageTestAccess &a)
    {
        QStringList out;
        for (const ChatTranscriptView::Item &item : itemsOfKind(a, ChatTranscriptView::System))
            out << item.text;
        return out;
    }

    static bool writeFile(const QString &path, const QByteArray &bytes)
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return false;
        return f.write(bytes) == bytes.size();
    }
    // A terminal of the window on the in-memory backend; `pty` receives its backend.
    static TerminalSession *memoryTerminal(MemoryPtyBackend **pty = nullptr)
    {
        TerminalSessionService *terminals = UiTestKit::app()->terminalSessions();
        MemoryPtyBackend *made = nullptr;
        terminals->setLocalBackendFactory([&made] { return made = new MemoryPtyBackend; });
        TerminalSession *session = terminals->create();
        terminals->setLocalBackendFactory({});
        if (pty)
            *pty = made;
        return session;
    }
    // The page's mention popup, made here as the page would on a workspace change.
    static MentionPopup *attachMentionPopup(ChatPageTestAccess &a)
    {
        auto *popup = new MentionPopup(&a.page());
        popup->setEditor(a.promptEdit());
        a.mentionPopup() = popup;
        return popup;
    }

    // Runs the page's deferred set-up and nothing posted after it.
    static void runDeferredSetup(ChatPage &page)
    {
        QCoreApplication::sendPostedEvents(&page, QEvent::MetaCall);
        // The composer's own calls (the mention index, its results) are posted to it.
        if (auto *composer = page.findChild<ChatComposer *>())
            QCoreApplication::sendPostedEvents(composer, QEvent::MetaCall);
    }
    // Runs the deferred set-up and waits for the replay of the stored history.
    static bool openReplayed(ChatPage &page)
    {
        runDeferredSetup(page);
        ChatPageTestAccess a(page);
        return waitReplayed(a);
    }
    // One pass of the event loop, once the work on the thread pool has posted its result.
    static void onePass()
    {
        QThreadPool::globalInstance()->waitForDone(5000);
        // Checkpoint restores and verdicts run on the ledger's own threads.
        if (AgentChangeLedger *ledger = VorlixApp::instance()->changeLedger())
            ledger->workPool()->waitForDone(5000);
        QCoreApplication::processEvents();
    }
    // Until the replay has shown its last message (bounded).
    static bool waitReplayed(ChatPageTestAccess &a)
    {
        for (int pass = 0; pass < 2000 && a.historyReplayPending(); ++pass)
            onePass();
        return !a.historyReplayPending();
    }

private:
    template <class Change>
    bool switchWorkspace(Change change)
    {
        QSignalSpy loaded(sessions(), &AgentSessionService::sessionsLoadFinished);
        change();
        return loaded.wait(10000);
    }

    QTemporaryDir m_root;
    FakeCloudServer m_server;
};
