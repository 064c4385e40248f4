/*
 * Compares two trimmed texts exactly; two blank ones are not an echo.
 */
#include "agent/CloudDeltaParser.h"

bool CloudDeltaParser::isThinkingEcho(const QString &content, const QString &reasoning)
{
    const QString c = content.trimmed();
    const QString r = reasoning.trimmed();
    return !c.isEmpty() && !r.isEmpty() && c == r;
}
