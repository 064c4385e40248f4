#pragma once

#include <QByteArray>
#include <QString>

// The str_replace edit: old string, new string, replace-all and an optional
// expected count, applied to a file's text exactly or with indentation and
// trailing white space relaxed. Pure text in, text out: the caller reads,
// decodes and writes. Also the helpers at the border between file bytes and
// editable text that every text tool shares.
namespace StrReplaceEngine {

// Offsets into the LF-normalised text, in UTF-16 code units; end exclusive.
struct TextSpan
{
    int start = 0;
    int end = 0;
};

struct Outcome
{
    enum class Status {
        Applied,
        OldStringEmpty,
        NoChange,
        NotFound,
        MultipleMatches,
        CountMismatch,
        AlreadyApplied,
    };

    Status status = Status::NotFound;
    QString content;  // Applied: the new text; AlreadyApplied: the input without a BOM
    int replacements = 0;
    int matches = 0;  // occurrences found by the search that decided
    bool usedWhitespaceInsensitive = false;
    QString message;  // model-facing refusal text; empty when applied
    QString snippet;  // Applied: up to 20 lines around the first replacement
};

// expectedCount below 1 means no count is expected; one of 1 or more
// overrides replaceAll.
Outcome apply(const QString &content, const QString &oldString, const QString &newString,
              bool replaceAll, int expectedCount = -1);

// True when the bytes start with a UTF-16 (or UTF-32 LE) byte-order mark.
bool hasNonUtf8Bom(const QByteArray &bytes);

// Drops one leading U+FEFF.
QString stripUtf8Bom(const QString &text);

// Strict UTF-8 to text, BOM removed. UTF-16 and invalid UTF-8 are refused:
// `error` (when given) receives the message and the result is empty. `error`
// is left untouched on success.
QString decodeUtf8WorkspaceBytes(const QByteArray &bytes, QString *error = nullptr);

// Removes "%1|" and "L%1:" line-number prefixes a model copied from a
// listing, only when every non-blank line carries one. Lines come back joined
// by LF when anything was removed.
QString stripCopiedLineNumberPrefixes(const QString &text);

// The line-number prefix shown to the model for `modelId`: "L7:" for the
// GPT-5 family, "     7|" otherwise. Read tools use it too, so every listing
// is numbered the way stripCopiedLineNumberPrefixes undoes.
QString lineNumberPrefix(int lineNumber, const QString &modelId);

// The model id numbering follows: the user's selected model, else the
// cloud default model. Any thread.
QString currentModelId();

} // namespace StrReplaceEngine
