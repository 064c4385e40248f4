#pragma once

#include <QString>

// Unified line diff of two texts, and the added and removed line counts of a diff text.
// Pure functions; any thread may call them.
namespace TextDiff {

// Up to this many lines on each side the alignment comes from a full LCS table (a tie
// removes before it adds); above it from a linear-space search whose work is bounded.
// Both give hunks.
constexpr int kMaxHunkItems = 900;

// "--- a/<path>" / "+++ b/<path>" and the hunks of a standard unified diff; an empty path
// is written "file". A last line without a line feed is followed by
// "\ No newline at end of file". "Binary files differ." when either side is "<binary>";
// "No textual differences." when equal.
QString unified(const QString &path, const QString &oldText, const QString &newText);

// Lines added and removed by a unified diff text (hunk bodies, or a listing without hunk
// headers); file headers are not counted.
int addedLines(const QString &diffText);
int removedLines(const QString &diffText);

} // namespace TextDiff
