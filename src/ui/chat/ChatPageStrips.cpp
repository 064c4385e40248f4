// The todo and plan strips above the composer.

#include "ui/chat/ChatPage.h"

#include "agent/AgentModeStore.h"
#include "agent/TodoStore.h"
#include "workspace/WorkspaceService.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QLayout>
#include <QListWidget>
#include <QToolButton>

void ChatPage::refreshTodoPanel()
{
    if (!todoStrip || !todoList)
        return;
    const QJsonArray todos = services.todos ? services.todos->todos(conversationId) : QJsonArray();
    todoList->clear();
    if (todos.isEmpty()) {
        todoStrip->hide();
        return;
    }
    int done = 0;
    for (const QJsonValue &value : todos) {
        const QJsonObject todo = value.toObject();
        const QString status = todo.value(QLatin1String("status")).toString();
        // The open circle stands for pending and for any status not matched below.
        QChar glyph(0x25CB);
        if (status == QLatin1String("completed")) {
            glyph = QChar(0x2713);
            ++done;
        } else if (status == QLatin1String("cancelled")) {
            glyph = QChar(0x2013);
        } else if (status == QLatin1String("in_progress")) {
            glyph = QChar(0x25CF);
        }
        todoList->addItem(QStringLiteral("%1  %2")
                              .arg(QString(glyph), todo.value(QLatin1String("content")).toString()));
    }
    if (todoTitleLabel)
        todoTitleLabel->setText(tr("Todos · %1/%2").arg(done).arg(todos.size()));
    todoStrip->show();
    // Collapsing hides only the list; the title with its count stays visible.
    todoList->setVisible(todosExpanded);
    if (todoToggleButton)
        todoToggleButton->setText(todosExpanded ? QStringLiteral("\u2304") : QStringLiteral("\u203A"));
}

void ChatPage::refreshPlanPanel()
{
    if (!planStrip)
        return;
    AgentModeStore *modes = services.agentModes;
    if (latestPlanPath.isEmpty() && modes)
        latestPlanPath = modes->latestPlanPath(conversationId);
    if (latestPlanPath.isEmpty()) {
        planStrip->hide();
        return;
    }
    // A known path is not enough: the plan must be flagged ready or the conversation must be in
    // plan mode. Without a mode store only the flag counts.
    if (!planReady && (!modes || modes->mode(conversationId) != QLatin1String("plan"))) {
        planStrip->hide();
        return;
    }
    if (planTitleLabel) {
        // Only the last suffix is dropped, so "plans/login.plan.md" is shown as "login.plan".
        planTitleLabel->setText(tr("Plan ready · %1 — review, then Build to execute in Agent mode")
                                    .arg(QFileInfo(latestPlanPath).completeBaseName()));
    }
    planStrip->show();
}

void ChatPage::openLatestPlan()
{
    if (latestPlanPath.isEmpty() && services.agentModes)
        latestPlanPath = services.agentModes->latestPlanPath(conversationId);
    if (latestPlanPath.isEmpty())
        return;
    // A relative plan path needs the root of an open workspace to resolve against.
    if (!services.workspaceService || !services.workspaceService->isOpen())
        return;
    // The path as the plan tool reported it; an absolute one stays as it is.
    emit openCitationRequested(QDir(services.workspaceService->root()).filePath(latestPlanPath), 1);
}
