#pragma once

#include <functional>

#include <QList>
#include <QString>

class IFileBackend;
class IgnoreMatcher;

// Lists a workspace tree through a file backend, breadth first, skipping heavy tool and
// cache folders and ignored paths, within a file and a folder limit. Never leaves the walk
// root through a link and enters each folder once. Stateless; callable from any thread.
class FileTreeWalk
{
public:
    FileTreeWalk() = delete;

    struct Options
    {
        int maxFiles = 12000; // the walk ends once this many files are collected
        int maxDirs = 4000; // at most this many folders are listed, the root included
        bool includeHidden = false; // hidden and system entries are listed
        // Every entry is one of its own, as the folder holds it: a link (wherever it leads)
        // and a FIFO, socket or device are entries, and a link is never followed into.
        bool linksAsEntries = false;
        std::function<bool()> cancelled; // asked before each folder; true ends the walk
    };

    struct Entry
    {
        QString relativePath; // '/' separators, no leading separator
        QString absolutePath;
        bool isDir = false;
        bool isFile = false;
        char type = 0;       // the entry itself, as FileListEntry::type
        char targetType = 0; // for a link: what it leads to
        qint64 size = 0; // 0 for folders
    };

    // `matcher` may be null; when given, it gathers the rules of every ignore file met.
    static QList<Entry> walk(IFileBackend *backend, const QString &root, IgnoreMatcher *matcher,
                             const Options &options);
    static bool hardSkipDirectoryName(const QString &name);
};

Q_DECLARE_TYPEINFO(FileTreeWalk::Entry, Q_RELOCATABLE_TYPE);
