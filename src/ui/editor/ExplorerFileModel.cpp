#include "ui/editor/ExplorerFileModel.h"

#include "workspace/FileOperationsService.h"

ExplorerFileModel::ExplorerFileModel(QObject *parent)
    : WorkspaceTreeModel(parent)
{
}

bool ExplorerFileModel::setData(const QModelIndex &, const QVariant &, int)
{
    // In-place rename is not built yet: every rename is refused and the row keeps its name.
    return false;
}
