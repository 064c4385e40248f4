#pragma once

#include <QString>

// Unified line diff of two texts, and the added and removed line counts of a diff text.
// Pure functions; any thread may call them.
namespace TextDiff {

// Above this many items (lines, plus an empty last one after a final line feed) on either
// side the diff is a resynchronising listing instead of hunks; this bounds the LCS table.
constexpr int kMaxHunkItems = 900;

// "--- a/<path>" / "+++ b/<path>" and the hunks; an empty path is written "file".
// "Binary files differ." when either side is "<binary>"; "No textual differences." when equal.
QString unified(const QString &path, const QString &oldText, const QString &newText);

// Lines added and removed by a unified diff text (hunk bodies, or a listing without hunk
// headers); file headers are not counted.
int addedLines(const QString &diffText);
int removedLines(const QString &diffText);

} // namespace TextDiff
