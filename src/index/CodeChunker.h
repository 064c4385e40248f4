#pragma once

#include <QList>
#include <QString>

// One line range of a source file, as the code index stores, embeds and ranks it.
struct CodeChunk
{
    QString path;
    int start = 1;
    int end = 1;
    QString text;
    QString symbol;
    QString kind;
    QString language;
};

// Cuts a file into chunks along its declarations, or into overlapping line windows.
class CodeChunker
{
public:
    CodeChunker() = delete;

    static QString languageForPath(const QString &path);
    static QList<CodeChunk> chunkFile(const QString &path, const QString &text);
};
