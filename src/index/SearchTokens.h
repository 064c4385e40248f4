#pragma once

#include <QString>
#include <QStringList>

// Identifier splitting shared by the hashed embeddings and the BM25 tokenizer.
class SearchTokens
{
public:
    SearchTokens() = delete;

    // The identifier lower-cased, then its separator parts and its camelCase/digit parts
    // (each longer than one character), without duplicates.
    static QStringList splitIdentifier(const QString &identifier);
};
