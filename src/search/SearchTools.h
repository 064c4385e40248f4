#pragma once

#include "tools/ToolResult.h"

#include <functional>

struct ToolExecutionContext;
struct WorkspaceSearchOutcome;

// What "search.grep" and "search.files" share: the shape of their answer and their stop test.
namespace SearchTools {

// 499 for a cancelled search before anything else, 404 for a missing path or one that is no
// folder, 400 for other refusals; else the hits, with line and snippet when `withLines`.
ToolResult fromOutcome(const WorkspaceSearchOutcome &outcome, bool withLines);

// True once the call is cancelled or past its deadline. Keeps its own copy of the context,
// so it outlives the caller's.
std::function<bool()> cancelFn(const ToolExecutionContext &context);

// The output schema both tools declare.
QJsonObject outputSchema();

} // namespace SearchTools
