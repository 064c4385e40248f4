#pragma once

#include <QString>

// Builds the system prompt. So far only the marker of the incremental-thinking
// reminder, which the cloud codec recognises again.
class SystemPromptAssembler
{
public:
    static QString incrementalThinkingMarker();
};
