#pragma once

#include "tools/ITool.h"

#include <QFileInfo>
#include <QJsonObject>
#include <QString>

class WorkspaceService;

// fs.stat: the metadata of one workspace file or folder, read from the local file system
// (not the file backend). Stateless; callable from several threads at once.
class FsStatTool : public ITool
{
public:
    explicit FsStatTool(WorkspaceService *workspace);
    ~FsStatTool() override;

    ToolDefinition definition() const override;
    ToolResult execute(const QJsonObject &arguments, const ToolExecutionContext &context) override;

    // The metadata object of one entry, shared with fs.tree's nodes. `path` is reported as
    // given; `root` is the workspace root a link's target is judged against. Pass a fresh
    // QFileInfo: a cached one may describe the entry as it was.
    static QJsonObject statObject(const QFileInfo &info, const QString &path, const QString &root);

    // "rwxr-x---" from the owner, group and other flags (never the current user's).
    static QString permissionString(QFileDevice::Permissions permissions);

private:
    WorkspaceService *m_workspace = nullptr; // not owned
};
