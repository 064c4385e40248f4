#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>
#include <QVarLengthArray>

#include <array>
#include <vector>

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
        const auto start = [](QChar c) { return isIdentifierStart(c.unicode()); };
        const auto part = [](QChar c) { return isIdentifierPart(c.unicode()); };
        forEachRun(text, start, part, f);
    }

    // What may start an identifier ([A-Za-z_]) and what may follow ([A-Za-z0-9_]).
    static bool isIdentifierStart(char16_t u) { return u < 128 && (kAsciiClass[u] & kStart); }
    static bool isIdentifierPart(char16_t u) { return u < 128 && (kAsciiClass[u] & kPart); }

    // splitIdentifier() of a run forEachIdentifier() gives (ASCII letters, digits and '_'):
    // `f` is called with each part in turn, as a view of `identifier` or of its lower-case
    // copy made in `lower`, valid during the call.
    template <typename F>
    static void forEachIdentifierPart(QStringView identifier, std::vector<char16_t> &lower, F &&f)
    {
        const qsizetype n = identifier.size();
        if (n < 2)
            return;
        const char16_t *u = identifier.utf16();
        const auto isLowerCase = [](char16_t c) { return c >= 'a' && c <= 'z'; };
        const auto isUpper = [](char16_t c) { return c >= 'A' && c <= 'Z'; };
        const auto isDigit = [](char16_t c) { return c >= '0' && c <= '9'; };
        const auto isLetter = [&](char16_t c) { return isUpper(c) || isLowerCase(c); };
        bool allLower = true;
        for (qsizetype i = 0; i < n && allLower; ++i)
            allLower = isLowerCase(u[i]);
        if (allLower) {
            f(identifier);
            return;
        }
        lower.resize(size_t(n));
        for (qsizetype i = 0; i < n; ++i)
            lower[size_t(i)] = isUpper(u[i]) ? char16_t(u[i] + 32) : u[i];
        const QStringView all(lower.data(), n);
        QVarLengthArray<QStringView, 16> given;
        const auto give = [&](QStringView part) {
            for (QStringView g : given) {
                if (g == part)
                    return;
            }
            given.append(part);
            f(part);
        };
        give(all);
        // Parts between runs of '_', when there are two or more.
        int parts = 0;
        for (qsizetype i = 0; i < n;) {
            while (i < n && u[i] == '_')
                ++i;
            if (i < n)
                ++parts;
            while (i < n && u[i] != '_')
                ++i;
        }
        if (parts > 1) {
            for (qsizetype i = 0; i < n;) {
                while (i < n && u[i] == '_')
                    ++i;
                const qsizetype from = i;
                while (i < n && u[i] != '_')
                    ++i;
                if (i - from > 1)
                    give(all.mid(from, i - from));
            }
        }
        // camelCase, digit and acronym boundaries.
        qsizetype from = -1;
        const auto flush = [&](qsizetype end) {
            if (from >= 0 && end - from > 1)
                give(all.mid(from, end - from));
            from = -1;
        };
        for (qsizetype i = 0; i < n; ++i) {
            const char16_t c = u[i];
            if (c == '_') {
                flush(i);
                continue;
            }
            if (from >= 0) {
                const char16_t prev = u[i - 1];
                const bool boundary = (isLowerCase(prev) && isUpper(c))
                    || (isLetter(prev) && isDigit(c)) || (isDigit(prev) && isLetter(c))
                    || (isUpper(prev) && isUpper(c) && i + 1 < n && isLowerCase(u[i + 1]));
                if (boundary)
                    flush(i);
            }
            if (from < 0)
                from = i;
        }
        flush(n);
    }

    // Calls `f` with every run of two or more characters of the Arabic block.
    template <typename F>
    static void forEachArabicRun(QStringView text, F &&f)
    {
        const auto arabic = [](QChar c) { return c.unicode() >= 0x0600 && c.unicode() <= 0x06FF; };
        forEachRun(text, arabic, arabic, f);
    }

private:
    static constexpr unsigned char kStart = 1;
    static constexpr unsigned char kPart = 2;
    // Looked up rather than compared: the scan runs over every unit the index reads.
    static constexpr std::array<unsigned char, 128> kAsciiClass = [] {
        std::array<unsigned char, 128> t{};
        for (int c = 0; c < 128; ++c) {
            const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
            const bool digit = c >= '0' && c <= '9';
            t[size_t(c)] = (letter ? kStart | kPart : 0) | (digit ? kPart : 0);
        }
        return t;
    }();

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
