#pragma once

#include <QStringList>

// Workspace text search. For now only the folder names every search and glob walk leaves
// out; the search itself comes with the rest of this class.
class WorkspaceSearch
{
public:
    WorkspaceSearch() = delete;

    // Folder names no walk enters, in a fixed order (the rg exclusion globs follow it).
    static QStringList defaultSkipDirectoryNames();
};
