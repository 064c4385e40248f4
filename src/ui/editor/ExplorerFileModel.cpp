#include "ui/editor/ExplorerFileModel.h"

#include "workspace/FileOperationsService.h"

ExplorerFileModel::ExplorerFileModel(QObject *parent)
    : WorkspaceTreeModel(parent)
{
}

// setData, the in-place rename, lives with the other file operations (FileExplorerWidgetOps.cpp).

Qt::DropActions ExplorerFileModel::supportedDragActions() const
{
    return Qt::CopyAction | Qt::MoveAction;
}

Qt::DropActions ExplorerFileModel::supportedDropActions() const
{
    return Qt::CopyAction | Qt::MoveAction;
}
