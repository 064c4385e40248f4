#pragma once

#include "tools/ITool.h"

#include <QFileInfo>
#include <QJsonObject>
#include <QString>

class WorkspaceService;

struct FileStat;

// fs.stat: the metadata of one workspace entry, read through the workspace's file backend,
// which opens every entry beneath its root. A link is described as itself (its own path,
// size and times, where it points); what it leads to is told only when that lies inside the
// workspace roots. Stateless; callable from several threads at once.
class FsStatTool : public ITool
{
public:
    explicit FsStatTool(WorkspaceService *workspace);
    ~FsStatTool() override;

    ToolDefinition definition() const override;
    ToolResult execute(const QJsonObject &arguments, const ToolExecutionContext &context) override;

    // The metadata object of one entry, shared with fs.tree's nodes. `path` is reported as
    // given; `root` is the workspace root a link's target is judged against.
    static QJsonObject statObject(const FileStat &stat, const QString &path, const QString &root);
    // The keys a link adds to an entry's object: "link_target" (its text), and, while what
    // it leads to lies inside `root`, "target_type"; `escaped` receives whether it leaves it
    // (or leads nowhere that can be told).
    static QJsonObject linkFacts(const FileStat &stat, const QString &root, bool *escaped);

    // "rwxr-x---" from the owner, group and other flags (never the current user's).
    static QString permissionString(QFileDevice::Permissions permissions);

private:
    WorkspaceService *m_workspace = nullptr; // not owned
};
