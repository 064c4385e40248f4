/*
 * Cuts a source text into CodeChunks at the lines where declarations start, told by regular
 * expressions for each language family rather than by parsing. chunkFile() splits the text into
 * line views, collects spans for classes and then functions (or for headings), sorts them by start
 * and hands them to emitChunks(), which divides long ones. A text with no match goes to
 * fallbackWindows(). The views point into the caller's text, so they hold only during the call;
 * each chunk copies its own stretch.
 */
#include "index/CodeChunker.h"

#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <vector>

namespace {

// A declaration's stretch of lines, 1-based with both ends included. It runs to the line before
// the next match of the same pattern, not to a closing brace, so a class span also takes in the
// functions below it.
struct Span
{
    int start = 1;
    int end = 1;
    QString symbol;
    QString kind;
};

// A piece is closed at the line that brings it to this many UTF-16 units, so it can run over by
// the rest of that line.
constexpr int kPieceChars = 4000;
constexpr int kWindowLines = 80;
// Smaller than the window, so neighbours share 80 - 64 = 16 lines, and a passage of up to 16 lines
// across a cut is whole in one of them.
constexpr int kWindowStride = 64;

const QRegularExpression &pyClassRe()
{
    static const QRegularExpression re(QStringLiteral("^[ \\t]*class\\s+(\\w+)"));
    return re;
}

const QRegularExpression &pyDefRe()
{
    static const QRegularExpression re(QStringLiteral("^[ \\t]*(?:async\\s+)?def\\s+(\\w+)"));
    return re;
}

const QRegularExpression &jsClassRe()
{
    static const QRegularExpression re(
        QStringLiteral("^[ \\t]*(?:export\\s+)?(?:default\\s+)?class\\s+(\\w+)"));
    return re;
}

// The name is in group 1 for `function name` and in group 2 for `const name =`; spansFromRegex()
// tries them in that order.
const QRegularExpression &jsFnRe()
{
    static const QRegularExpression re(QStringLiteral(
        "^[ \\t]*(?:export\\s+)?(?:async\\s+)?(?:function\\s+(\\w+)|(?:const|let|var)\\s+(\\w+)\\s*=)"));
    return re;
}

const QRegularExpression &cClassRe()
{
    static const QRegularExpression re(QStringLiteral(
        "^[ \\t]*(?:export\\s+|template\\s*<[^>]+>\\s*)?(?:class|struct|enum(?:\\s+class)?)\\s+(\\w+)"));
    return re;
}

// Needs at least one word and a blank before the name: `int add(int a)` gives `add`, while a bare
// call `add(1)` does not match.
const QRegularExpression &cFnRe()
{
    static const QRegularExpression re(
        QStringLiteral("^[ \\t]*(?:[A-Za-z_][\\w:<>,\\s\\*&]*\\s+)([A-Za-z_]\\w*)\\s*\\("));
    return re;
}

const QRegularExpression &headingRe()
{
    static const QRegularExpression re(QStringLiteral("^[ \\t]*#{1,6}\\s+(.+)$"));
    return re;
}

// What a line must hold for one of the patterns above to match it; lines without it are not
// matched at all.
enum class Needle { Class, Def, JsFunction, CClass, CFunction, Heading };

// A cheap test ahead of the regular expression. It may let through lines that the pattern then
// rejects, but must not refuse one the pattern would take, so a change to a pattern needs the
// matching change here.
bool mayMatch(QStringView line, Needle needle)
{
    // Every pattern starts at the first unit after the line's blanks.
    qsizetype i = 0;
    while (i < line.size() && (line.at(i) == QLatin1Char(' ') || line.at(i) == QLatin1Char('\t')))
        ++i;
    if (i == line.size())
        return false;
    const char16_t first = line.at(i).unicode();
    const auto has = [&line, i](const char *word) {
        return line.indexOf(QLatin1String(word), i) >= 0;
    };
    const auto oneOf = [first](const char *starts) {
        for (; *starts; ++starts) {
            if (first == char16_t(*starts))
                return true;
        }
        return false;
    };
    switch (needle) {
    case Needle::Class: // "class", after "export" and "default" in scripts
        return oneOf("ced") && has("class");
    case Needle::Def: // "def", after "async"
        return oneOf("da") && has("def");
    case Needle::JsFunction: // "function", or "const", "let" or "var" and "=", after "export" and "async"
        return oneOf("eafclv") && (has("function") || line.indexOf(QLatin1Char('='), i) >= 0);
    case Needle::CClass: // "class", "struct" or "enum", after "export" or "template"
        return oneOf("etcs") && (has("class") || has("struct") || has("enum"));
    case Needle::CFunction: { // an identifier, then a parenthesis
        const bool start = (first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z')
            || first == '_';
        return start && line.indexOf(QLatin1Char('('), i) >= 0;
    }
    case Needle::Heading:
        return first == '#';
    }
    return true;
}

// A file's lines as views of its text, without their line feeds.
using Lines = std::vector<QStringView>;

QList<Span> spansFromRegex(const Lines &lines, const QRegularExpression &pattern,
                           Needle needle, const QString &kind)
{
    QList<Span> spans;
    for (int i = 0; i < int(lines.size()); ++i) {
        if (!mayMatch(lines[size_t(i)], needle))
            continue;
        const QRegularExpressionMatch m = pattern.match(lines[size_t(i)]);
        if (!m.hasMatch())
            continue;
        QString symbol = m.captured(1);
        if (symbol.isEmpty())
            symbol = m.captured(2);
        if (!spans.isEmpty())
            spans.last().end = i; // the line before this one, 1-based
        spans.append({i + 1, int(lines.size()), symbol, kind});
    }
    return spans;
}

// Lines `first` to `last` (1-based) joined by line feeds: the stretch of the text they
// cover, as the lines are views of one text.
QStringView joinedLines(const Lines &lines, int first, int last)
{
    // No copy is made: the line feeds between the lines are still there in the text the views
    // share, so the range from the first line's start to the last line's end holds them.
    const QChar *from = lines[size_t(first - 1)].data();
    const QStringView end = lines[size_t(last - 1)];
    return QStringView(from, end.data() + end.size() - from);
}

QList<CodeChunk> fallbackWindows(const QString &path, const QString &language,
                                 const Lines &lines)
{
    QList<CodeChunk> out;
    const int n = int(lines.size());
    for (int s = 0; s < n; s += kWindowStride) {
        CodeChunk c;
        c.path = path;
        c.start = s + 1;
        c.end = std::min(n, s + kWindowLines);
        c.text = joinedLines(lines, c.start, c.end).toString();
        c.kind = QStringLiteral("window");
        c.language = language;
        out.append(c);
        // 80 lines give one window; without this stop a second one, 65-80, would only repeat its
        // tail.
        if (c.end >= n)
            break;
    }
    return out;
}

QList<CodeChunk> emitChunks(const QString &path, const QString &language,
                            const Lines &lines, const QList<Span> &spans)
{
    QList<CodeChunk> out;
    const int n = int(lines.size());

    auto emitPiece = [&](int firstLine, int lastLine, const QString &symbol, const QString &kind) {
        int first = std::min(firstLine, n);
        if (first <= 0)
            first = 1;
        int last = std::min(lastLine, n);
        if (last < first)
            last = first;

        auto append = [&](int s, int e, QStringView text) {
            CodeChunk &c = out.emplace_back();
            c.path = path;
            c.start = s;
            c.end = e;
            c.text = text.toString();
            c.symbol = symbol;
            c.kind = kind;
            c.language = language;
        };

        int pieceStart = first;
        qsizetype total = 0;
        for (int l = first; l <= last; ++l) {
            // The 1 stands for the line feed. With lines of 99 characters the total reaches 4000
            // at the 40th, so a span of 100 lines becomes pieces of 40, 40 and 20.
            total += lines[size_t(l - 1)].size() + 1;
            if (total >= kPieceChars) {
                if (l == last)
                    break;
                append(pieceStart, l, joinedLines(lines, pieceStart, l));
                pieceStart = l + 1;
                total = 0;
            }
        }
        if (pieceStart > last)
            return;
        const QStringView rest = joinedLines(lines, pieceStart, last);
        if (!rest.trimmed().isEmpty())
            append(pieceStart, last, rest);
    };

    // Lines ahead of the first declaration go out as a preamble. Later spans start at or before
    // the cursor, because each list runs on without gaps. Class and function spans overlap, so the
    // same lines can appear in two chunks.
    int cursor = 1;
    for (const Span &span : spans) {
        if (span.start > cursor)
            emitPiece(cursor, span.start - 1, QString(), QStringLiteral("preamble"));
        emitPiece(span.start, span.end, span.symbol, span.kind);
        cursor = span.end + 1;
    }
    return out;
}

} // namespace

// The suffix, lower-cased, picks a family of patterns rather than the exact language: `kt` counts
// as java. An unlisted suffix is returned as it is, so `a.json` gives `json`, and a name without a
// dot gives an empty string.
QString CodeChunker::languageForPath(const QString &path)
{
    const QString name = QFileInfo(path).fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString suffix = dot < 0 ? QString() : name.mid(dot + 1).toLower();
    static const QHash<QString, QString> table = {
        {QStringLiteral("py"), QStringLiteral("python")},
        {QStringLiteral("js"), QStringLiteral("javascript")},
        {QStringLiteral("jsx"), QStringLiteral("javascript")},
        {QStringLiteral("mjs"), QStringLiteral("javascript")},
        {QStringLiteral("cjs"), QStringLiteral("javascript")},
        {QStringLiteral("ts"), QStringLiteral("typescript")},
        {QStringLiteral("tsx"), QStringLiteral("typescript")},
        {QStringLiteral("c"), QStringLiteral("cpp")},
        {QStringLiteral("h"), QStringLiteral("cpp")},
        {QStringLiteral("cc"), QStringLiteral("cpp")},
        {QStringLiteral("hh"), QStringLiteral("cpp")},
        {QStringLiteral("cpp"), QStringLiteral("cpp")},
        {QStringLiteral("hpp"), QStringLiteral("cpp")},
        {QStringLiteral("cxx"), QStringLiteral("cpp")},
        {QStringLiteral("mm"), QStringLiteral("cpp")},
        {QStringLiteral("rs"), QStringLiteral("rust")},
        {QStringLiteral("go"), QStringLiteral("go")},
        {QStringLiteral("java"), QStringLiteral("java")},
        {QStringLiteral("kt"), QStringLiteral("java")},
        {QStringLiteral("md"), QStringLiteral("markdown")},
        {QStringLiteral("mdc"), QStringLiteral("markdown")},
        {QStringLiteral("proto"), QStringLiteral("protobuf")},
    };
    return table.value(suffix, suffix);
}

QList<CodeChunk> CodeChunker::chunkFile(const QString &path, const QString &text)
{
    const QString language = languageForPath(path);
    Lines lines;
    // Text without a line feed, even empty text, still gives one line, so the code below can rely
    // on at least one. A line feed at the end gives an empty last line.
    for (qsizetype from = 0;;) {
        const qsizetype end = text.indexOf(QLatin1Char('\n'), from);
        lines.push_back(QStringView(text).sliced(from, (end < 0 ? text.size() : end) - from));
        if (end < 0)
            break;
        from = end + 1;
    }

    QList<Span> spans;
    if (language == QLatin1String("python")) {
        spans = spansFromRegex(lines, pyClassRe(), Needle::Class, QStringLiteral("class"));
        spans += spansFromRegex(lines, pyDefRe(), Needle::Def, QStringLiteral("function"));
    } else if (language == QLatin1String("javascript") || language == QLatin1String("typescript")) {
        spans = spansFromRegex(lines, jsClassRe(), Needle::Class, QStringLiteral("class"));
        spans += spansFromRegex(lines, jsFnRe(), Needle::JsFunction, QStringLiteral("function"));
    } else if (language == QLatin1String("cpp") || language == QLatin1String("java")
               || language == QLatin1String("rust") || language == QLatin1String("go")
               || language == QLatin1String("protobuf")) {
        spans = spansFromRegex(lines, cClassRe(), Needle::CClass, QStringLiteral("class"));
        spans += spansFromRegex(lines, cFnRe(), Needle::CFunction, QStringLiteral("function"));
    } else if (language == QLatin1String("markdown")) {
        spans = spansFromRegex(lines, headingRe(), Needle::Heading, QStringLiteral("section"));
    }

    // Languages without patterns, such as json, land here too.
    if (spans.isEmpty())
        return fallbackWindows(path, language, lines);

    // Stable: at an equal start the class span (collected first) comes before the function.
    std::stable_sort(spans.begin(), spans.end(),
                     [](const Span &a, const Span &b) { return a.start < b.start; });
    return emitChunks(path, language, lines, spans);
}
