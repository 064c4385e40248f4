#pragma once

#include "tools/ITool.h"

class PendingWritesStore;
class WorkspaceService;

// fs.glob: workspace files (and, on request, folders) whose paths match a glob, under one
// search folder or every workspace root. Lists files through rg when only files are wanted
// and rg is there, else walks the folders itself; both keep to the roots and the ignore
// rules. With a store, staged new files that match are added. Stateless; one instance
// serves several threads at once.
class FsGlobTool : public ITool
{
public:
    // Neither is owned; the store may be null (then no staged files are added).
    FsGlobTool(WorkspaceService *workspace, PendingWritesStore *pendingWrites);

    ToolDefinition definition() const override;
    ToolResult execute(const QJsonObject &arguments, const ToolExecutionContext &context) override;

    // The anchored, case-sensitive expression of a glob in rg's glob language: "**" as a
    // whole name spans folders, "*" and "?" stay within one name, "[...]" is a class (ranges,
    // "!" or "^" negation), "{a,b}" alternates (nested too), "\" makes the next character
    // literal, and a leading "/" anchors at the search root. Empty for a malformed glob.
    static QString globToRegex(const QString &pattern);

private:
    WorkspaceService *const m_workspace;
    PendingWritesStore *const m_pendingWrites;
};
