#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

// Identifier splitting shared by the hashed embeddings and the BM25 tokenizer.
class SearchTokens
{
public:
    SearchTokens() = delete;

    // The identifier lower-cased, then its separator parts and its camelCase/digit parts
    // (each longer than one character), without duplicates.
    static QStringList splitIdentifier(const QString &identifier);

    // Calls `f` with every run matching [A-Za-z_][A-Za-z0-9_]+, left to right. A plain scan:
    // it runs for every line the index reads.
    template <typename F>
    static void forEachIdentifier(QStringView text, F &&f)
    {
        const auto start = [](QChar c) {
            const char16_t u = c.unicode();
            return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || u == '_';
        };
        const auto part = [&start](QChar c) {
            return start(c) || (c.unicode() >= '0' && c.unicode() <= '9');
        };
        forEachRun(text, start, part, f);
    }

    // Calls `f` with every run of two or more characters of the Arabic block.
    template <typename F>
    static void forEachArabicRun(QStringView text, F &&f)
    {
        const auto arabic = [](QChar c) { return c.unicode() >= 0x0600 && c.unicode() <= 0x06FF; };
        forEachRun(text, arabic, arabic, f);
    }

private:
    template <typename S, typename P, typename F>
    static void forEachRun(QStringView text, const S &start, const P &part, F &f)
    {
        const qsizetype n = text.size();
        qsizetype i = 0;
        while (i < n) {
            if (!start(text[i])) {
                ++i;
                continue;
            }
            qsizetype j = i + 1;
            while (j < n && part(text[j]))
                ++j;
            if (j - i >= 2)
                f(text.mid(i, j - i));
            i = j;
        }
    }
};
