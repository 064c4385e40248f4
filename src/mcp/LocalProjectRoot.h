#pragma once

#include "workspace/IFileBackend.h"
#include "workspace/WorkspaceService.h"

#include <QFileInfo>
#include <QString>

// The canonical root of the open workspace when its project files may be read here; empty
// without an open workspace, and for a remote one, whose root names a folder on the host.
inline QString localProjectRoot(WorkspaceService *workspace)
{
    if (!workspace || !workspace->isOpen())
        return {};
    const IFileBackend *backend = workspace->fileBackend();
    if (backend && backend->isRemote())
        return {};
    const QString root = workspace->root();
    const QString canonical = QFileInfo(root).canonicalFilePath();
    return canonical.isEmpty() ? root : canonical;
}
