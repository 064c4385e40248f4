#pragma once

#include <QList>
#include <QMetaType>
#include <QString>

struct SshRemoteDirEntry
{
    QString name;
    // Only folders are listed.
    bool isDirectory = true;
};

// The sub-folders of one remote folder, as the remote folder picker shows them.
struct SshRemoteDirList
{
    bool ok = false;
    // As the remote side printed it.
    QString directory;
    QString home;
    // "not_a_directory", "list_failed", or the ssh call's code.
    QString errorCode;
    QString errorMessage;
    QList<SshRemoteDirEntry> entries;
};

Q_DECLARE_METATYPE(SshRemoteDirList)
