#pragma once

#include <QString>

#include <cstddef>

// Which file: the machine it is on (the host of a remote folder as the user knows it; empty
// for this machine), the folder it was opened in (a workspace URI: scheme, host and folder;
// empty for a file opened by its own path, outside any open folder) and its absolute path.
// An open document, a recovery record of its unsaved text and a change of the agent's that
// waits for review name their file by one. A plain value.
struct DocumentLocation
{
    QString host;
    QString folderUri;
    QString path;

    bool isRemote() const { return !host.isEmpty(); }
    // The same host and folder at another path.
    DocumentLocation at(const QString &otherPath) const { return {host, folderUri, otherPath}; }
    bool sameFolder(const DocumentLocation &other) const
    {
        return host == other.host && folderUri == other.folderUri;
    }
    // What tells one file from another. A file of this machine is one file whichever folder
    // it was opened in (the folder says whose recovery record or review list it belongs to);
    // a host's file is its folder's, read through that folder's connection.
    DocumentLocation whichFile() const { return {host, isRemote() ? folderUri : QString(), path}; }

    friend bool operator==(const DocumentLocation &, const DocumentLocation &) = default;
};

size_t qHash(const DocumentLocation &location, size_t seed = 0) noexcept;
