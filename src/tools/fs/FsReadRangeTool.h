#pragma once

#include "tools/ITool.h"

class PendingWritesStore;
class WorkspaceService;

// fs.read_range: a slice of one workspace file, by lines (1-based, inclusive) or by bytes
// (0-based start, exclusive end). A line slice of a file on disk is a streaming scan that
// never holds the whole file; with a staged-writes store a staged file is sliced from its
// staged text. Stateless: one instance serves calls on any number of threads.
class FsReadRangeTool : public ITool
{
public:
    // Either pointer may be null; without a store nothing is read as staged.
    FsReadRangeTool(WorkspaceService *workspace, PendingWritesStore *pendingWrites);

    ToolDefinition definition() const override;
    ToolResult execute(const QJsonObject &arguments, const ToolExecutionContext &context) override;

private:
    WorkspaceService *m_workspace = nullptr;
    PendingWritesStore *m_pendingWrites = nullptr;
};
