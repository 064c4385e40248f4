#pragma once

#include "tools/ToolExecutionContext.h"
#include "tools/ToolResult.h"
#include "workspace/AgentChangeLedger.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

struct FileOpResult;

// How the file tools tell what an agent's call did to files: to the change ledger, where the
// change waits for the user's verdict, and in the result's "file_changes" list, from which the
// transcript draws the call's change cards. The user's own calls (the window, the Local API
// with the user's token) record nothing. Stateless; any thread.
namespace FsChangeReport {

// Whether the call's changes are recorded: there is a ledger and the agent started the call.
bool recording(const AgentChangeLedger *changes, const ToolExecutionContext &context);

// What the path holds now, captured only when the call records (an unknown state otherwise).
AgentFileState before(const AgentChangeLedger *changes, const ToolExecutionContext &context,
                      const QString &absolutePath, const QString &path);
AgentFileState beforeByName(const AgentChangeLedger *changes, const ToolExecutionContext &context,
                            const QString &workspacePath);

// Records the change from `before` to what the path holds now.
void written(AgentChangeLedger *changes, const ToolExecutionContext &context,
             const AgentFileState &before);
// Records a file the call created where nothing was.
void created(AgentChangeLedger *changes, const ToolExecutionContext &context,
             const QString &absolutePath, const QString &path);
// Records a file the call deleted.
void deleted(AgentChangeLedger *changes, const ToolExecutionContext &context,
             const AgentFileState &before);
// Records a file the call moved from `from` to the given place.
void moved(AgentChangeLedger *changes, const ToolExecutionContext &context,
           const AgentFileState &from, const QString &absolutePath, const QString &path);
// After a rename or move of `from`: records a file that went elsewhere and adds it to `out`.
void movedBy(AgentChangeLedger *changes, const ToolExecutionContext &context,
             const AgentFileState &from, const FileOpResult &done, QJsonArray *out);

// The display text of captured content: "<binary>" for content that is not text.
QString textOf(const AgentFileState &state);

// One element of "file_changes": the file, the kind of change ("modified", "created",
// "deleted" or "moved", then with "from") and the unified diff of the whole file from
// before the call to after it, or "large" true in place of a diff too big to show.
QJsonObject fileChange(const QString &kind, const QString &path, const QString &absolutePath,
                       const QString &beforeText, const QString &afterText, bool large = false,
                       const QString &fromPath = QString());
// Adds "file_changes" to a successful result's data.
void attach(ToolResult *result, const QJsonArray &changes);

} // namespace FsChangeReport
