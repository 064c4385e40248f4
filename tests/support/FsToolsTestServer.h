#pragma once

#include "support/LocalApiTestServer.h"
#include "tools/fs/FsTools.h"
#include "workspace/FileOperationsService.h"
#include "workspace/PendingWritesStore.h"
#include "workspace/WorkspaceService.h"

#include <QString>

namespace TestSupport {

// The test server with the fs tools registered, as the application registers them, and
// `root` opened (none when empty).
struct FsToolsTestServer
{
    LocalApiTestServer server;
    PendingWritesStore pending;
    FileOperationsService fileOps {server.workspace(), server.bus()};

    explicit FsToolsTestServer(const QString &root)
    {
        registerBuiltinFsTools(server.tools(), server.workspace(), server.bus(), &pending,
                               &fileOps);
        if (!root.isEmpty())
            opened = server.workspace()->open(root).ok;
        started = server.start();
    }
    bool opened = false;
    bool started = false;
};

} // namespace TestSupport
