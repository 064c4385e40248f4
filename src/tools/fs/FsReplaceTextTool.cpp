#include "tools/fs/FsReplaceTextTool.h"

FsReplaceTextTool::FsReplaceTextTool(WorkspaceService *, EventBus *, PendingWritesStore *)
    : UnavailableTool(QStringLiteral("fs.replace_text")) {}
