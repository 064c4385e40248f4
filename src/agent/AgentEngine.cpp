#include "agent/AgentEngine.h"

QString AgentEngine::toolLoopNudgeMarker()
{
    return QStringLiteral("<!-- vorlix-tool-loop-nudge -->");
}

QString AgentEngine::emptyContinueReminder()
{
    return QStringLiteral(
        "<system_reminder>Please continue. Respond to the user or make tool calls.</system_reminder>");
}
