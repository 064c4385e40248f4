// A turn's tallies, working status and context usage. Not built yet.

#include "ui/chat/ChatPage.h"

void ChatPage::noteTurnActivity(const QString &, const QJsonObject &, bool)
{
}

void ChatPage::noteTurnFile(const QString &, const QJsonObject &)
{
}

void ChatPage::resetTurnActivity()
{
}

void ChatPage::showWorkingStatus()
{
}

void ChatPage::flushTurnActivitySummary()
{
}

QString ChatPage::summarizeBusEvent(const QString &, const QJsonObject &)
{
    return {};
}

QString ChatPage::truncateOneLine(const QString &, int)
{
    return {};
}

void ChatPage::applyContextUsage(const QJsonObject &)
{
}

QString ChatPage::nestedToolKind(const QString &)
{
    return {};
}

QPair<QString, QString> ChatPage::nestedToolTarget(const QJsonObject &)
{
    return {};
}
