#pragma once

#include <QString>

// The agent run loop. So far only the texts it puts into a conversation, which the
// cloud codec recognises again.
class AgentEngine
{
public:
    // Carried by the tool-loop nudge reminder.
    static QString toolLoopNudgeMarker();
    // The user text added when a model response asked for nothing further.
    static QString emptyContinueReminder();
};
