#pragma once

#include "ui/editor/WorkspaceTreeModel.h"

#include <QPointer>

class FileOperationsService;

// The explorer's tree model: the workspace tree with in-place rename through the file
// operations service.
class ExplorerFileModel : public WorkspaceTreeModel
{
    Q_OBJECT
public:
    explicit ExplorerFileModel(QObject *parent = nullptr);

    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    // Rows are moved as well as copied: with copying alone every drag inside the tree would
    // propose a copy, and the drop would copy what the user moved.
    Qt::DropActions supportedDragActions() const override;
    Qt::DropActions supportedDropActions() const override;

    // Null until the explorer sets it.
    QPointer<FileOperationsService> fileOps;
};
