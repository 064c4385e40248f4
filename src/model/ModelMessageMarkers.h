#pragma once

#include <QString>

// Marks the agent engine puts into the user messages it writes itself (a nudge out of a
// tool loop, a step of incremental thinking), so the wire codec tells them from the user's
// own words.
namespace ModelMessageMarkers {

inline QString toolLoopNudge()
{
    return QStringLiteral("<!-- vorlix-tool-loop-nudge -->");
}

inline QString incrementalThinking()
{
    return QStringLiteral("<!-- vorlix-incremental-thinking -->");
}

} // namespace ModelMessageMarkers
