#pragma once

#include "tools/ITool.h"
#include "tools/fs/FsReplaceTextTool.h"

class AgentChangeLedger;
class EventBus;
class PendingWritesStore;
class WorkspaceService;

// "StrReplace": one exact piece of text in one workspace file, or every occurrence of it,
// through fs.replace_text under the file's lock. Written at once or staged as the user's
// auto-apply setting alone decides. Any thread; no state between calls.
class AgentStrReplaceTool : public ITool
{
public:
    // None is owned; each may be null.
    AgentStrReplaceTool(WorkspaceService *workspace, EventBus *bus,
                        PendingWritesStore *pendingWrites, AgentChangeLedger *changes = nullptr);

    ToolDefinition definition() const override;
    ToolResult execute(const QJsonObject &arguments, const ToolExecutionContext &context) override;

private:
    WorkspaceService *m_workspace = nullptr;
    FsReplaceTextTool m_replace;
};

// The model's sentence for a successful replacement: the count only with `replaceAll`, the
// staging note when `staged`, and a non-blank snippet after one empty line.
QString strReplaceResultForModel(const QString &path, qint64 replacements, bool replaceAll,
                                 bool staged, const QString &snippet);

// Attaches strReplaceResultForModel to a successful fs.replace_text result; `replaceAll`
// from the arguments it was called with.
void attachStrReplaceResult(ToolResult *result, const QJsonObject &calledWith);
