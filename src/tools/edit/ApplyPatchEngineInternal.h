#pragma once

// Parser and matching machinery behind ApplyPatchEngine::apply. Only the engine
// and its tests include this header.

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include "core/LineViews.h"

#include <stdexcept>
#include <vector>

namespace ApplyPatchEngine {

// One replacement in the old lines.
struct Chunk
{
    int origIndex = 0;    // first old line replaced
    QStringList delLines; // only their count matters to the splice
    QStringList insLines;
};

// One hunk body as read by parseHunkLines.
struct HunkSection
{
    QStringList context;  // old side: context and removed lines
    QList<Chunk> chunks;  // origIndex counted within context
    int endIndex = 0;     // first patch line not consumed
    bool endOfFile = false;
};

// Thrown inside the parser only; apply() turns it into result fields.
class PatchParseError : public std::runtime_error
{
public:
    explicit PatchParseError(const QString &message);
    ~PatchParseError() override;
    QString message() const { return m_message; }

private:
    QString m_message;
};

// NFC, then the typographic folding table.
QString fuzzNormalize(const QString &text);
// Drops trailing QChar::isSpace characters.
QString trimEnd(const QString &text);
// First index >= start where `context` matches `lines` (exact, then trailing
// white space ignored, then both ends ignored), or -1.
int findContext(const QStringList &lines, const QStringList &context, int start);

HunkSection parseHunkLines(const QStringList &lines, int start);
QString wrapParserError(bool formatError, const QString &message);

class Parser
{
public:
    // `lines` are the patch lines with the file header removed; parsing starts
    // at `index`, just after "*** Begin Patch".
    explicit Parser(const QStringList &lines, int index = 1);

    // Locates every hunk in `text` (LF line ends) and returns the chunks in
    // patch order with file positions. Throws PatchParseError.
    QList<Chunk> parseUpdateFile(const QString &text);

    // Splices `chunks` into the lines of `text`. Never fails.
    QStringList applyPatch(const QString &text, QList<Chunk> chunks) const;
    // The same lines joined with line feeds. `carriageReturn`, when given, tells whether
    // `text` holds a carriage return.
    QString applyPatchText(const QString &text, QList<Chunk> chunks,
                           bool *carriageReturn = nullptr) const;

    int index() const { return m_index; }

    // Splits `text` into lines for the calls above, as far as they read, unless that
    // began already.
    void splitOnce(const QString &text) const;
    // Whether `text` holds a carriage return; reads only what is not split yet.
    bool hasReturn(const QString &text) const;
    // Whether the first lines of `text`, a block of them, hold one.
    bool returnInFirstLines(const QString &text) const;

private:
    void checkNothingAfterEnd() const;

    QStringList m_lines;
    int m_index = 1;
    mutable bool m_splitDone = false;
    mutable QString m_splitText; // holds the text that m_split views
    mutable LineViewSplitter m_split;
    // The text's copy the split makes as it reads (see LineViewSplitter::copyInto), which
    // the result starts from.
    mutable QString m_copy;
};

} // namespace ApplyPatchEngine
