#pragma once

#include <QString>

// The plain text WebFetch hands the model: scripts and styles dropped with their content,
// line-break tags turned into line feeds, every other tag removed, runs of three or more
// line feeds cut to two, blanks trimmed. Entities stay as written. Each step is one pass
// over the text. Pure; any thread.
namespace WebPageText {

QString convert(const QString &html);

// `text` with the entities amp, lt, gt, quot, apos and the numeric ones decoded; anything
// else that looks like an entity stays.
QString decodeEntities(const QString &text);

// The single steps, for tests.
QString removeBlocks(const QString &text, QLatin1String open, QLatin1String close);
QString breaksToLineFeeds(const QString &text);
QString removeTags(const QString &text);
QString squeezeLineFeeds(const QString &text);

} // namespace WebPageText
