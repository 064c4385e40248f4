#pragma once

#include <QString>

// A subagent launched in the background settled while its parent did not wait for it.
struct BackgroundAgentNotification
{
    QString agentId;
    QString parentConversationId;
    QString status; // "completed", "failed" or "cancelled"
    QString description;
    QString subagentType;
    QString summary;
};
