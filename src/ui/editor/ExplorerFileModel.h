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

    // Null until the explorer sets it.
    QPointer<FileOperationsService> fileOps;
};
