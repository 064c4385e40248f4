/*
 * Builds the built-in fs.* tools and hands each to the registry as a unique_ptr, so the tools
 * change owner while the services inside them stay borrowed raw pointers that must outlive every
 * call to a tool. Some tools get the workspace, others only the file operations service, and those
 * that share staged content get the same pending-writes store.
 */
#include "tools/fs/FsTools.h"

#include "tools/ToolRegistry.h"
#include "tools/fs/FsApplyPatchTool.h"
#include "tools/fs/FsCopyTool.h"
#include "tools/fs/FsCreateTool.h"
#include "tools/fs/FsDeleteTool.h"
#include "tools/fs/FsGlobTool.h"
#include "tools/fs/FsListTool.h"
#include "tools/fs/FsMkdirTool.h"
#include "tools/fs/FsMoveTool.h"
#include "tools/fs/FsReadRangeTool.h"
#include "tools/fs/FsReadTool.h"
#include "tools/fs/FsRenameTool.h"
#include "tools/fs/FsReplaceTextTool.h"
#include "tools/fs/FsStatTool.h"
#include "tools/fs/FsTreeTool.h"
#include "tools/fs/FsWriteAtomicTool.h"
#include "tools/fs/FsWriteTool.h"

#include <memory>

void registerBuiltinFsTools(ToolRegistry *registry, WorkspaceService *workspace, EventBus *bus,
                            PendingWritesStore *pendingWrites,
                            FileOperationsService *fileOperations, AgentChangeLedger *changes)
{
    // Only the registry is checked. A null service is passed on, because the tools test it at call
    // time: FsTreeTool, for one, answers "unavailable" without a workspace.
    if (!registry)
        return;
    registry->registerTool(std::make_unique<FsListTool>(workspace));
    registry->registerTool(std::make_unique<FsReadTool>(workspace, pendingWrites));
    registry->registerTool(std::make_unique<FsWriteTool>(workspace, bus, pendingWrites, changes));
    // From here to FsDeleteTool the tools get FileOperationsService instead of the workspace.
    // FsMkdirTool is the one among them that takes no change ledger.
    registry->registerTool(std::make_unique<FsCreateTool>(fileOperations, changes));
    registry->registerTool(std::make_unique<FsMkdirTool>(fileOperations));
    registry->registerTool(std::make_unique<FsRenameTool>(fileOperations, changes));
    registry->registerTool(std::make_unique<FsCopyTool>(fileOperations, changes));
    registry->registerTool(std::make_unique<FsMoveTool>(fileOperations, changes));
    registry->registerTool(std::make_unique<FsDeleteTool>(fileOperations, changes));
    registry->registerTool(std::make_unique<FsStatTool>(workspace));
    registry->registerTool(std::make_unique<FsTreeTool>(workspace));
    // Reads and edits see staged content, and writes to disk clear a path's staged write.
    registry->registerTool(std::make_unique<FsGlobTool>(workspace, pendingWrites));
    registry->registerTool(std::make_unique<FsReadRangeTool>(workspace, pendingWrites));
    // These three take the same four services as FsWriteTool. FsWriteAtomicTool needs the whole
    // set because it passes it on to an FsWriteTool when a write has to be staged.
    registry->registerTool(std::make_unique<FsWriteAtomicTool>(workspace, bus, pendingWrites, changes));
    registry->registerTool(std::make_unique<FsApplyPatchTool>(workspace, bus, pendingWrites, changes));
    registry->registerTool(std::make_unique<FsReplaceTextTool>(workspace, bus, pendingWrites, changes));
}
