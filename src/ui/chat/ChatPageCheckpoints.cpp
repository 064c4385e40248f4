// Checkpoint restores, forks and edited messages. Not built yet.

#include "ui/chat/ChatPage.h"

// These members have empty bodies, so calling them changes nothing, and restoreReportLines returns
// an empty list whatever it is given.
void ChatPage::restoreCheckpointForTask(const QString &)
{
}

void ChatPage::forkFromUserMessage(const QString &)
{
}

void ChatPage::editUserMessageAndResend(const QString &, const QString &)
{
}

void ChatPage::undoLastAgentTurn()
{
}

QStringList ChatPage::restoreReportLines(const QString &, const QStringList &, const QString &, int)
{
    return {};
}

void ChatPage::reportRestoredFiles(const QStringList &)
{
}
