// Scenes of the chat page's composer side: debug mode with its strip, and a mention being typed.

#include "support/ChatTestServices.h"
#include "UiScene.h"

#include "agent/AgentModeStore.h"
#include "app/VorlixApp.h"
#include "sessions/AgentSessionService.h"
#include "support/ChatPageTestAccess.h"
#include "ui/chat/ChatPage.h"
#include "ui/chat/MentionPopup.h"
#include "workspace/WorkspaceService.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextCursor>

namespace {

// A workspace open in this process, so the page's debug log has a home.
void openWorkspace()
{
    VorlixApp *app = VorlixApp::instance();
    if (!app || app->workspaceService()->isOpen())
        return;
    static QTemporaryDir root;
    QSignalSpy loaded(app->agentSessions(), &AgentSessionService::sessionsLoadFinished);
    app->workspaceService()->open(QDir(root.path()).canonicalPath());
    loaded.wait(10000);
}

void settle(QWidget *page)
{
    page->show();
    const QDeadlineTimer deadline(1000);
    while (!deadline.hasExpired()) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QTest::qWait(20); // events in turn, without holding a core
    }
}

// Debug mode: the strip's title naming the log, two reproduction steps and the live tail.
QWidget *chatDebugMode()
{
    openWorkspace();
    const QString id = VorlixApp::instance()->agentSessions()->create(QStringLiteral("Debug session"));
    const QString path = AgentModeStore::instance()->debugLogPath(id);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile log(path);
    if (log.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        log.write("# Vorlix debug session log\n"
                  "[10:20:31] Loader::load path=/etc/app/config.toml exists=false\n"
                  "[10:20:31] Loader::load returning null config\n"
                  "[10:20:32] App::start config=null -> crash in Settings::apply\n");
        log.close();
    }
    auto *page = new ChatPage(chatServicesOfApp(), id);
    page->resize(900, 680);
    ChatPageTestAccess a(*page);
    QCoreApplication::sendPostedEvents(page, QEvent::MetaCall);
    qobject_cast<QLabel *>(a.widget("debugStepsLabel"))
        ->setText(QStringLiteral("1. Start the app without a config file.\n"
                                 "2. Open Settings and press Apply."));
    a.modeCombo()->setCurrentIndex(a.modeCombo()->findData(QStringLiteral("debug")));
    settle(page);
    return page;
}

// The composer holding "fix @sr" with the mention list open under the cursor. The list is a
// window of its own in the product; here it becomes a child so the shot holds both.
QWidget *chatMention()
{
    openWorkspace();
    const QString id = VorlixApp::instance()->agentSessions()->create(QStringLiteral("Mention"));
    auto *page = new ChatPage(chatServicesOfApp(), id);
    page->resize(900, 640);
    ChatPageTestAccess a(*page);
    QCoreApplication::sendPostedEvents(page, QEvent::MetaCall);
    settle(page);
    auto *popup = new MentionPopup(page);
    popup->setEditor(a.promptEdit());
    a.mentionPopup() = popup;
    a.mentionIndex() = QStringList{QStringLiteral("src/"), QStringLiteral("src/ui/"),
                                   QStringLiteral("src/main.cpp"), QStringLiteral("src/ui/SearchResults.cpp"),
                                   QStringLiteral("tests/tst_search.cpp")};
    a.promptEdit()->setFocus();
    a.promptEdit()->setPlainText(QStringLiteral("fix @sr"));
    a.promptEdit()->moveCursor(QTextCursor::End);
    a.updateMentionPopup();
    const QRect global = popup->geometry();
    popup->setWindowFlags(Qt::Widget);
    popup->move(page->mapFromGlobal(global.topLeft()));
    popup->show();
    popup->raise();
    return page;
}

} // namespace

VORLIX_UI_SCENE("chat-debug-mode", [] { return chatDebugMode(); });
VORLIX_UI_SCENE("chat-mention", [] { return chatMention(); });
