#pragma once

// Search, splice and hint machinery behind StrReplaceEngine::apply. Only the
// engine and its tests include this header.

#include "tools/edit/StrReplaceEngine.h"

#include <QList>
#include <QString>

namespace StrReplaceEngine {

// Occurrences of `needle` in `content` (both LF) compared line by line with
// each line's leading and trailing white space ignored, in ascending order.
// Windows that share lines are all reported.
QList<TextSpan> findWhitespaceInsensitiveSpans(const QString &content, const QString &needle);

// Keeps spans left to right, dropping one that starts before the end of the
// last kept one.
QList<TextSpan> dropOverlappingSpans(const QList<TextSpan> &spans);

// Replaces each span of `text` by `replacement`, last span first. An empty
// replacement deletes, taking the whole line when nothing else is left on it.
QString applySpansNewestFirst(const QString &text, const QList<TextSpan> &spans,
                              const QString &replacement);

// The " Found a possible fuzzy match..." excerpt for a NotFound message, or
// empty when no line of `content` looks like `needle`.
QString fuzzyMatchHint(const QString &needle, const QString &content);

} // namespace StrReplaceEngine
