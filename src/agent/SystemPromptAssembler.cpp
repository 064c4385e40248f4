#include "agent/SystemPromptAssembler.h"

QString SystemPromptAssembler::incrementalThinkingMarker()
{
    return QStringLiteral("<!-- vorlix-incremental-thinking -->");
}
