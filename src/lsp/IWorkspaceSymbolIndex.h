#pragma once

#include "lsp/LspRecords.h"

#include <QList>
#include <QtPlugin>

// The workspace's symbols as the code index (index/RetrievalEngine) keeps them, for a
// workspace symbol query no language server answers. The tool finds it on the object the
// workspace holds as its code index (WorkspaceService::retrievalEngine). Any thread.
class IWorkspaceSymbolIndex
{
public:
    virtual ~IWorkspaceSymbolIndex() = default;
    virtual QList<LspWorkspaceSymbol> workspaceSymbols() const = 0;
};

#define IWorkspaceSymbolIndex_iid "org.vorlix.IWorkspaceSymbolIndex"
Q_DECLARE_INTERFACE(IWorkspaceSymbolIndex, IWorkspaceSymbolIndex_iid)
