// Markdown rendering and file links of the transcript.

#include "ui/chat/ChatTranscriptView.h"

#include "ui/chat/ChatMarkdownHtml.h"
#include "ui/chat/TextDirection.h"
#include "ui/workbench/BrandPalette.h"

#include <QAbstractTextDocumentLayout>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTextOption>
#include <QUrlQuery>

namespace ChatMarkdownHtml {

// Reads the palette once and turns each colour into its name, so the renderers below only splice
// strings into HTML. QColor::name() gives #rrggbb without alpha, so a translucent palette colour
// comes out solid. Links and inference badges share the accent colour.
MdTheme mdThemeOf(const ThemeManager *theme)
{
    const BrandPalette p = BrandPalette::of(theme);
    MdTheme t;
    // These two badge text colours are fixed here; the rest of the theme follows the palette.
    t.badgeTextColor = BrandPalette::isDark(theme) ? QStringLiteral("#141413")
                                                   : QStringLiteral("#f7f7f4");
    t.textColor = p.text.name();
    t.mutedColor = p.textSecondary.name();
    t.codeBackground = p.inset.name();
    t.cellBackground = p.panel.name();
    t.headerBackground = p.surface.name();
    t.ruleColor = p.border.name();
    t.linkColor = p.accent.name();
    t.factColor = p.success.name();
    t.inferenceColor = p.accent.name();
    t.gapColor = p.danger.name();
    t.recommendationColor = p.primary.name();
    return t;
}

// Returns the three-character marker, or an empty string for an ordinary line. The line is trimmed
// first, so an indented fence counts too. Both splitMarkdown and markdownToHtml keep the returned
// marker and compare later lines with it, which lets a ~~~ line stand as plain content inside a
// ``` block.
QString fenceMarker(const QString &line)
{
    const QString trimmed = line.trimmed();
    if (trimmed.startsWith(QLatin1String("```")))
        return QStringLiteral("```");
    if (trimmed.startsWith(QLatin1String("~~~")))
        return QStringLiteral("~~~");
    return {};
}

QString htmlEsc(const QString &text)
{
    // "&", "<", ">" and the double quote; the single quote stays.
    return text.toHtmlEscaped();
}

QString makeFileHref(const QString &path, int line)
{
    QUrl url(QStringLiteral("vorlix://file"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("path"), path);
    // Zero or a negative number means that no line is known; the query then holds the path alone.
    if (line > 0)
        query.addQueryItem(QStringLiteral("line"), QString::number(line));
    url.setQuery(query);
    return url.toString();
}

// One outer pipe is taken off at each end, since otherwise the split would give an empty cell
// before the first column and after the last. The row "| a | | b |" becomes "a", "" and "b".
QStringList splitTableCells(const QString &row)
{
    QString t = row.trimmed();
    if (t.startsWith(QLatin1Char('|')))
        t.remove(0, 1);
    if (t.endsWith(QLatin1Char('|')))
        t.chop(1);
    // Empty parts are kept so that the cells after an empty one stay in their own column.
    QStringList cells = t.split(QLatin1Char('|'), Qt::KeepEmptyParts);
    for (QString &cell : cells)
        cell = cell.trimmed();
    return cells;
}

namespace {

// Stands in for a code span while the marks around it are read; never in shown text.
constexpr QChar kCodeMark(0x0001);
// Closes the number that follows kCodeMark. For a first code span directly followed by the digit
// 5, the text holds mark, 0, end, 5; without the end mark the index would be read as 05.
constexpr QChar kCodeEnd(0x0002);

// Steps after the links, on one escaped run of text or one escaped link label. A code span is
// literal: it is set aside before any mark is read and put back as one element at the end, so
// no mark applies inside it and every tag around it nests.
QString formatRun(const QString &escaped, const MdTheme &theme)
{
    static const QRegularExpression code(QStringLiteral("`([^`]+)`"));
    // The shortest match is taken, so "**a** and **b**" gives two bold pieces and not one that
    // spans both.
    static const QRegularExpression bold(QStringLiteral("\\*\\*(.+?)\\*\\*"));
    static const QRegularExpression strike(QStringLiteral("~~(.+?)~~"));
    // The lookarounds accept single asterisks only, so a "**" left over without a partner is not
    // taken for an italic mark.
    static const QRegularExpression italic(
        QStringLiteral("(?<!\\*)\\*(?!\\*)(.+?)(?<!\\*)\\*(?!\\*)"));
    // The word counts only before "confidence", a slash, a closing parenthesis, a comma or the end
    // of the run. "HIGH confidence" and "(low)" match, "high value" does not. The lookahead
    // consumes nothing, so what follows the word keeps its look.
    static const QRegularExpression confidence(
        QStringLiteral("\\b(HIGH|MEDIUM|LOW)\\b(?=\\s*(?:confidence|/|\\)|,|$))"),
        QRegularExpression::CaseInsensitiveOption);

    QString s = escaped;
    // Marks already present in the input would be taken for placeholders in the last step and
    // replaced with a code span, so they go before any are written.
    s.remove(kCodeMark);
    s.remove(kCodeEnd);
    QStringList spans;
    if (s.contains(QLatin1Char('`'))) {
        QString held;
        qsizetype last = 0;
        auto it = code.globalMatch(s);
        while (it.hasNext()) {
            const QRegularExpressionMatch m = it.next();
            held += QStringView(s).mid(last, m.capturedStart() - last);
            // The number is the index the span is about to get in the list, so the placeholder has
            // to be written before the span is appended.
            held += kCodeMark + QString::number(spans.size()) + kCodeEnd;
            // All values go into one arg() call, which fills the places in a single pass: a "%1"
            // inside the code stays as text, where chained calls would replace it. The captured
            // code is escaped already and must not be escaped again.
            spans << QStringLiteral("<code style=\"font-family:Consolas,'IBM Plex Mono',"
                                    "monospace;font-size:12.5px;background-color:%1;"
                                    "color:%2;padding:1px 4px;\">%3</code>")
                         .arg(theme.codeBackground, theme.textColor, m.captured(1));
            last = m.capturedEnd();
        }
        held += QStringView(s).mid(last);
        s = held;
    }
    // Bold is read before italic, and the badges below look for the <b> tags made here. The
    // contains() checks spare the patterns for text without the mark.
    if (s.contains(QLatin1Char('*')))
        s.replace(bold, QStringLiteral("<b>\\1</b>"));
    if (s.contains(QLatin1String("~~")))
        s.replace(strike, QStringLiteral("<s>\\1</s>"));
    if (s.contains(QLatin1Char('*')))
        s.replace(italic, QStringLiteral("<i>\\1</i>"));
    // A badge replaces a bold piece that is exactly one of the four words in capitals. "**FACT**"
    // turns into a badge, while "**FACT:**" and "**fact**" stay bold.
    if (s.contains(QLatin1String("<b>"))) {
        const QString &fg = theme.badgeTextColor;
        const struct { const char *word; const QString *bg; } badges[] = {
            {"FACT", &theme.factColor},
            {"INFERENCE", &theme.inferenceColor},
            {"GAP", &theme.gapColor},
            {"RECOMMENDATION", &theme.recommendationColor},
        };
        for (const auto &badge : badges) {
            const QString word = QLatin1String(badge.word);
            s.replace(QStringLiteral("<b>%1</b>").arg(word),
                      analysisBadgeHtml(word, *badge.bg, fg));
        }
    }
    // arg() fills in the colour first, and replace() then reads \1 as the matched word, so its
    // letter case is kept. Words inside code are not reached, as the spans are still set aside.
    s.replace(confidence, QStringLiteral("<span style=\"font-size:11px;font-weight:600;"
                                         "color:%1;\">\\1</span>")
                              .arg(theme.mutedColor));
    if (spans.isEmpty())
        return s;
    // The result is built in a new string, so code that has been put back is not searched again.
    static const QRegularExpression held(QStringLiteral("\\x{0001}(\\d+)\\x{0002}"));
    QString out;
    qsizetype last = 0;
    auto it = held.globalMatch(s);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        out += QStringView(s).mid(last, m.capturedStart() - last);
        // value() returns an empty string for an index outside the list, where at() would assert.
        out += spans.value(m.captured(1).toInt());
        last = m.capturedEnd();
    }
    out += QStringView(s).mid(last);
    return out;
}

// The href of a link target, or empty when the target may not become a link.
QString linkHref(const QString &target)
{
    // A drive letter, a colon, a slash of either kind and at least one more character, so a bare
    // "C:/" does not count as a path here.
    static const QRegularExpression drive(QStringLiteral("^[A-Za-z]:[\\\\/].+"));
    if (target.startsWith(QLatin1String("vorlix:"), Qt::CaseInsensitive)) {
        // Only file links: any other application link could act on a click unseen. The
        // scheme is read as URLs read it, whatever its letter case.
        const QUrl url(target);
        return url.scheme() == QLatin1String("vorlix") && url.host() == QLatin1String("file")
                   ? target : QString();
    }
    // Tested before the path rules below: a web address that contains ".canvas.tsx" would
    // otherwise be turned into a file link.
    if (target.startsWith(QLatin1String("http://")) || target.startsWith(QLatin1String("https://"))
        || target.startsWith(QLatin1String("mailto:")))
        return target;
    if (target.startsWith(QLatin1String("file:"))) {
        const QString local = QUrl(target).toLocalFile();
        return local.isEmpty() ? target : makeFileHref(local, 0);
    }
    if (drive.match(target).hasMatch() || target.startsWith(QLatin1String("./"))
        || target.startsWith(QLatin1String("../")) || target.startsWith(QLatin1String(".vorlix/"))
        || target.startsWith(QLatin1Char('/')) || target.contains(QLatin1String(".canvas.tsx")))
        return makeFileHref(target, 0);
    return target;
}

} // namespace

// Links are read on the raw text, because escaping first would change their targets. The text
// between links is collected, escaped and then given to formatRun, in that order, so that the tags
// formatRun adds are not escaped themselves. Each run is formatted alone, which means a mark has
// to open and close on the same side of a link.
QString formatInline(const QString &text, const MdTheme &theme)
{
    // The label ends at the first "]" and the target at the first ")", so neither can contain its
    // own closing character.
    static const QRegularExpression link(QStringLiteral("\\[([^\\]]+)\\]\\(([^)]+)\\)"));
    QString out;
    out.reserve(text.size() * 2);
    // Plain text waiting to be escaped and formatted as one run.
    QString pending;
    qsizetype last = 0;
    // A code span is literal, links inside it too: its range is known before links are read.
    static const QRegularExpression codeSpan(QStringLiteral("`[^`]+`"));
    QList<std::pair<qsizetype, qsizetype>> codeRanges;
    if (text.contains(QLatin1Char('`'))) {
        auto spans = codeSpan.globalMatch(text);
        while (spans.hasNext()) {
            const QRegularExpressionMatch m = spans.next();
            codeRanges.append({m.capturedStart(), m.capturedEnd()});
        }
    }
    // Both ranges exclude their end, so neighbours do not overlap. In "`a`[b](c)" the code covers
    // 0 to 3 and the link starts at 3, and the link is accepted.
    const auto touchesCode = [&codeRanges](qsizetype start, qsizetype end) {
        for (const auto &[from, to] : codeRanges) {
            if (start < to && from < end)
                return true;
        }
        return false;
    };
    // A link needs "](": most text has none, and a pattern run over a long text costs more
    // than its length says.
    auto it = text.contains(QLatin1String("](")) ? link.globalMatch(text)
                                                 : QRegularExpressionMatchIterator();
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        // Nothing is consumed here: last stays where it is, so the skipped link is copied as
        // ordinary text together with the next piece.
        if (touchesCode(m.capturedStart(), m.capturedEnd()))
            continue;
        pending += text.mid(last, m.capturedStart() - last);
        last = m.capturedEnd();
        QString target = m.captured(2).trimmed();
        // Angle brackets may enclose a target, for instance a path with blanks in it; they are not
        // part of the path.
        if (target.startsWith(QLatin1Char('<')) && target.endsWith(QLatin1Char('>')))
            target = target.mid(1, target.size() - 2).trimmed();
        const QString href = linkHref(target);
        if (href.isEmpty()) {
            // A refused link leaves its label in the pending text, still unescaped. It is escaped
            // once with the rest of that run, and marks around it can still pair up.
            pending += m.captured(1);
            continue;
        }
        // The waiting text has to go out before the anchor, or the two would change places.
        out += formatRun(htmlEsc(pending), theme);
        pending.clear();
        // Escaping the href turns "&" into "&amp;", which the HTML reader turns back, so the
        // clicked URL has its original query. The label may hold marks of its own and goes through
        // formatRun separately.
        out += QStringLiteral("<a href=\"%1\" style=\"color:%2;text-decoration:none;\">%3</a>")
                   .arg(htmlEsc(href), theme.linkColor,
                        formatRun(htmlEsc(m.captured(1)), theme));
    }
    pending += text.mid(last);
    out += formatRun(htmlEsc(pending), theme);
    return out;
}

// The label is inserted without escaping, because formatRun passes fixed words. A caller with free
// text has to escape it first.
QString analysisBadgeHtml(const QString &label, const QString &background,
                          const QString &foreground)
{
    return QStringLiteral("<span style=\"display:inline-block;font-size:11px;font-weight:700;"
                          "letter-spacing:0.04em;padding:1px 7px;margin-right:4px;"
                          "background-color:%1;color:%2;\">%3</span>")
        .arg(background, foreground, label);
}

} // namespace ChatMarkdownHtml

using namespace ChatMarkdownHtml;

namespace {

// Code reads left to right whatever the direction of the text around it. Its content is escaped
// but not read as Markdown; a path with a line number in it still becomes a link, since
// linkifyCitations runs over the finished HTML.
QString codeBlockHtml(const QString &code, const MdTheme &theme)
{
    return QStringLiteral("<div dir=\"ltr\" align=\"left\"><pre style=\"background-color:%1;"
                          "color:%2;font-family:Consolas,'IBM Plex Mono',monospace;"
                          "font-size:12.5px;padding:8px 10px;white-space:pre-wrap;"
                          "margin-top:6px;margin-bottom:6px;\">%3</pre></div>")
        .arg(theme.codeBackground, theme.textColor, htmlEsc(code));
}

// Expects a trimmed line. It must start with a pipe and have another one later, so "| a" is text
// and "| a |" is a row. Rows written without the leading pipe are not recognised.
bool isTableRowLine(const QString &trimmed)
{
    return trimmed.startsWith(QLatin1Char('|')) && trimmed.indexOf(QLatin1Char('|'), 1) > 0;
}

void emitTable(QString &out, const QStringList &header, const QList<QStringList> &rows,
               const MdTheme &theme)
{
    QStringList dirs;
    for (const QString &cell : header)
        dirs << TextDirection::htmlBlockAttributes(cell);
    out += QStringLiteral("<table %1 cellspacing=\"0\" cellpadding=\"6\" style=\"color:%2;"
                          "background-color:transparent;margin-top:6px;margin-bottom:6px;\">")
               .arg(dirs.join(QLatin1Char(' ')), theme.textColor);
    out += QLatin1String("<tr>");
    for (const QString &cell : header)
        out += QStringLiteral("<th style=\"color:%1;background-color:%2;padding:4px 8px;"
                              "font-weight:600;\"><p %3 style=\"color:%1;margin:0;\">%4</p></th>")
                   .arg(theme.textColor, theme.headerBackground,
                        TextDirection::htmlBlockAttributes(cell), formatInline(cell, theme));
    out += QLatin1String("</tr>");
    for (const QStringList &row : rows) {
        out += QLatin1String("<tr>");
        // The header decides the number of columns. With three header cells, a row of two gets an
        // empty third cell, and the fourth cell of a longer row is dropped.
        for (qsizetype c = 0; c < header.size(); ++c) {
            const QString cell = c < row.size() ? row.at(c) : QString();
            out += QStringLiteral("<td style=\"color:%1;background-color:%2;padding:4px 8px;\">"
                                  "<p %3 style=\"color:%1;margin:0;\">%4</p></td>")
                       .arg(theme.textColor, theme.cellBackground,
                            TextDirection::htmlBlockAttributes(cell), formatInline(cell, theme));
        }
        out += QLatin1String("</tr>");
    }
    out += QLatin1String("</table>");
}

bool startsIndented(const QString &raw)
{
    return raw.startsWith(QLatin1String("    ")) || raw.startsWith(QLatin1Char('\t'));
}

// Call it only for a line that startsIndented accepts, as it cuts four characters without looking
// at them when there is no tab. A single level is removed: a line with six leading blanks keeps
// two.
QString withoutIndent(const QString &raw)
{
    return raw.startsWith(QLatin1Char('\t')) ? raw.mid(1) : raw.mid(4);
}

// Citations: a path with an extension, a colon and a line number, starting a text run or
// after a character that cannot continue a path, a URL or an attribute.
QString linkifyRun(const QString &run)
{
    static const QRegularExpression citation(
        QStringLiteral("(?<![\\w\"/=.:\\\\-])((?:[A-Za-z]:)?[\\w./\\\\-]+\\.\\w{1,8}):(\\d{1,6})\\b"));
    static const QRegularExpression numeric(QStringLiteral("^[\\d.]+$"));
    // A citation needs a colon; a run without one is left as it is.
    if (!run.contains(QLatin1Char(':')))
        return run;
    QString out;
    qsizetype last = 0;
    auto it = citation.globalMatch(run);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        const QString path = m.captured(1);
        if (numeric.match(path).hasMatch())
            continue; // an address such as 127.0.0.1, not a file
        if (out.isEmpty())
            out.reserve(run.size() + 64);
        // Copies from the end of the last link placed, so citations that were passed over are kept
        // as text.
        out += QStringView(run).mid(last, m.capturedStart() - last);
        // The run is already HTML, yet escaping the path again cannot double anything: the pattern
        // allows no character that escaping changes. The href needs it for the "&" before the line
        // number.
        out += QStringLiteral("<a href=\"%1\">%2:%3</a>")
                   .arg(htmlEsc(makeFileHref(path, m.captured(2).toInt())), htmlEsc(path),
                        htmlEsc(m.captured(2)));
        last = m.capturedEnd();
    }
    // A match ends after position 0, so zero means that no link was placed and the run can go back
    // unchanged.
    if (last == 0)
        return run;
    out += QStringView(run).mid(last);
    return out;
}

} // namespace

QString ChatTranscriptView::escapeHtml(const QString &text)
{
    return htmlEsc(text);
}

QString ChatTranscriptView::fileHref(const QString &path, int line)
{
    return makeFileHref(path, line);
}

// Reports a file through the same signal as a clicked link, so receivers handle both in one place.
// No line is given, and an empty path sends nothing.
void ChatTranscriptView::emitFileOpen(const QString &path)
{
    if (path.isEmpty())
        return;
    emit citationClicked(QUrl(fileHref(path, 0)));
}

// Reads what follows the opening marker, in one of three forms: "12:40:src/a.cpp" is a line range
// with a path, "cpp src/a.cpp" a language with a path, and a single word is one or the other. Each
// output may be null and is cleared first, so no old value survives an empty header.
void ChatTranscriptView::parseFenceHeader(const QString &header, QString *lang, QString *path,
                                          bool *lineRange)
{
    static const QRegularExpression range(QStringLiteral("^(\\d+):(\\d+):(.+)$"));
    if (lang)
        lang->clear();
    if (path)
        path->clear();
    if (lineRange)
        *lineRange = false;
    const QString h = header.trimmed();
    if (h.isEmpty())
        return;
    const QRegularExpressionMatch m = range.match(h);
    // The two line numbers are not handed out, only the fact that a range was given. The language
    // stays empty.
    if (m.hasMatch()) {
        if (path)
            *path = m.captured(3).trimmed();
        if (lineRange)
            *lineRange = true;
        return;
    }
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    const QStringList words = h.split(blanks, Qt::SkipEmptyParts);
    // Everything after the first word is the path, so names with blanks work, though a row of
    // several blanks is joined again with one.
    if (words.size() >= 2) {
        if (lang)
            *lang = words.first();
        if (path)
            *path = words.mid(1).join(QLatin1Char(' '));
        return;
    }
    const QString word = words.value(0);
    // A single word is a path if it has a slash or an extension of 1 to 12 characters. "main.cpp"
    // is a path; "cpp" and "Makefile" are taken as a language.
    const qsizetype suffix = QFileInfo(word).suffix().size();
    const bool isPath = word.contains(QLatin1Char('/')) || word.contains(QLatin1Char('\\'))
                        || (word.contains(QLatin1Char('.')) && suffix >= 1 && suffix <= 12);
    if (isPath) {
        if (path)
            *path = word;
    } else if (lang) {
        *lang = word;
    }
}

// Cuts the text into segments of prose and fenced code, in their original order. It finds fences
// by the same rule as markdownToHtml, and also keeps the language and path from the header line,
// which markdownToHtml drops.
QList<ChatTranscriptView::MdSeg> ChatTranscriptView::splitMarkdown(const QString &markdown)
{
    QList<MdSeg> segs;
    QString textBuf;
    MdSeg code;
    QString marker;
    bool inFence = false;
    // The line break goes in front of a line, and only when the buffer has content. Empty lines at
    // the start of a segment therefore leave no trace, and prose of nothing but empty lines gives
    // no segment.
    const auto appendLine = [](QString &buf, const QString &line) {
        if (!buf.isEmpty())
            buf += QLatin1Char('\n');
        buf += line;
    };
    const QStringList lines = markdown.split(QLatin1Char('\n'), Qt::KeepEmptyParts);
    for (const QString &line : lines) {
        const QString m = fenceMarker(line);
        // Inside a fence, a line with the other marker is code like any other.
        if (m.isEmpty() || (inFence && m != marker)) {
            appendLine(inFence ? code.text : textBuf, line);
        } else if (!inFence) {
            if (!textBuf.isEmpty()) {
                segs.append(MdSeg{false, textBuf, {}, {}, false});
                textBuf.clear();
            }
            code = MdSeg{true, {}, {}, {}, false};
            marker = m;
            inFence = true;
            parseFenceHeader(line.trimmed().mid(3), &code.lang, &code.path, &code.lineRange);
        } else {
            // A closed block is kept even when it has no code, unlike empty prose.
            segs.append(code);
            inFence = false;
            marker.clear();
        }
    }
    if (!textBuf.isEmpty())
        segs.append(MdSeg{false, textBuf, {}, {}, false});
    // A fence still open at the end is kept, so a text that is still arriving shows its code
    // already. The prose buffer was emptied when the fence opened, so at most one of these two
    // last segments is added.
    if (inFence)
        segs.append(code);
    return segs;
}

// Goes through the text line by line. Paragraph, list and quote stay open across lines, and each
// branch closes the others before it starts its own, so at most one of the three is open at a
// time. The order of the tests decides what a line is: fences come first, and indented code comes
// after headings, quotes and lists.
QString ChatTranscriptView::markdownToHtml(const QString &markdown, const ThemeManager *themeManager)
{
    // The blank after the mark is required, so "*word*" and "-5" do not start a list; likewise
    // "1.5" is not a numbered item.
    static const QRegularExpression bullet(QStringLiteral("^[-*+]\\s+"));
    static const QRegularExpression numbered(QStringLiteral("^\\d+[.)]\\s+"));
    static const QRegularExpression rule(QStringLiteral("^(?:-{3,}|\\*{3,}|_{3,})$"));
    static const QRegularExpression separatorChars(QStringLiteral("[\\s|:\\-]"));

    const MdTheme theme = mdThemeOf(themeManager);
    QString out;
    out.reserve(markdown.size() * 3 + 256);
    QString paragraph;
    QString listTag;
    QString quote;
    QString code;
    QString marker;
    bool inFence = false;

    // The direction comes from the paragraph's own text, so right-to-left and left-to-right blocks
    // can follow each other in one message.
    const auto flushParagraph = [&] {
        const QString t = paragraph.trimmed();
        if (!t.isEmpty())
            out += QStringLiteral("<p %1 style=\"color:%2;margin-top:4px;margin-bottom:4px;\">%3</p>")
                       .arg(TextDirection::htmlBlockAttributes(paragraph), theme.textColor,
                            formatInline(t, theme));
        paragraph.clear();
    };
    // An empty listTag means that no list is open, so calling this twice writes one closing tag.
    const auto closeList = [&] {
        if (!listTag.isEmpty()) {
            out += QStringLiteral("</%1>").arg(listTag);
            listTag.clear();
        }
    };
    const auto flushQuote = [&] {
        if (quote.isEmpty())
            return;
        // The indent belongs on the side where reading starts, so it moves to the right for
        // right-to-left text.
        const bool rtl = TextDirection::firstStrongIsRtl(quote);
        out += QStringLiteral("<blockquote style=\"color:%1;margin:6px 0;%2\"><p %3 "
                              "style=\"color:%1;margin:0;\">%4</p></blockquote>")
                   .arg(theme.mutedColor,
                        rtl ? QStringLiteral("padding-right:10px;padding-left:0;")
                            : QStringLiteral("padding-left:10px;padding-right:0;"),
                        TextDirection::htmlBlockAttributes(quote), formatInline(quote, theme));
        quote.clear();
    };
    const auto flushAll = [&] {
        flushParagraph();
        closeList();
        flushQuote();
    };

    const QStringList lines = markdown.split(QLatin1Char('\n'), Qt::KeepEmptyParts);
    const qsizetype count = lines.size();
    for (qsizetype i = 0; i < count; ++i) {
        const QString &raw = lines.at(i);
        const QString trimmed = raw.trimmed();
        const QString m = fenceMarker(raw);
        if (!inFence && !m.isEmpty()) {
            flushAll();
            marker = m;
            code.clear();
            inFence = true;
            continue;
        }
        // While a fence is open the marker is not empty, so ordinary lines, for which m is empty,
        // cannot close it.
        if (inFence && m == marker) {
            out += codeBlockHtml(code, theme);
            code.clear();
            marker.clear();
            inFence = false;
            continue;
        }
        if (inFence) {
            if (!code.isEmpty())
                code += QLatin1Char('\n');
            code += raw;
            continue;
        }
        // An empty line ends a paragraph or a quote but leaves a list open, so items with empty
        // lines between them stay in one list.
        if (trimmed.isEmpty()) {
            flushParagraph();
            flushQuote();
            continue;
        }
        if (isTableRowLine(trimmed) && i + 1 < count) {
            const QString next = lines.at(i + 1).trimmed();
            // A separator consists of dashes, pipes, colons and blanks alone. The test for a dash
            // is needed because an empty line would also have nothing left after the removal.
            if (next.contains(QLatin1Char('-')) && QString(next).remove(separatorChars).isEmpty()) {
                flushAll();
                const QStringList header = splitTableCells(trimmed);
                QList<QStringList> rows;
                qsizetype j = i + 2;
                while (j < count && isTableRowLine(lines.at(j).trimmed())) {
                    rows.append(splitTableCells(lines.at(j)));
                    ++j;
                }
                emitTable(out, header, rows, theme);
                // The loop adds one to i, so it must stop at the last row used. With the header at
                // 4, the separator at 5 and rows at 6 and 7, j ends at 8 and i becomes 7.
                i = j - 1;
                continue;
            }
        }
        // Dashes directly below a paragraph also draw a rule; they do not turn the paragraph into
        // a heading.
        if (rule.match(trimmed).hasMatch()) {
            flushAll();
            out += QStringLiteral("<hr style=\"color:%1;background-color:%1;height:1px;border:0;\" />")
                       .arg(theme.ruleColor);
            continue;
        }
        // Three levels are known, each with a blank after the marks. "#### x" and "#tag" fall
        // through to ordinary text.
        int level = 0;
        if (trimmed.startsWith(QLatin1String("### ")))
            level = 3;
        else if (trimmed.startsWith(QLatin1String("## ")))
            level = 2;
        else if (trimmed.startsWith(QLatin1String("# ")))
            level = 1;
        if (level > 0) {
            flushAll();
            // Skips the marks and the one blank: for "## Title" the level is 2 and the text starts
            // at position 3.
            const QString text = trimmed.mid(level + 1);
            const QString top = level == 3 ? QStringLiteral("8px") : QStringLiteral("10px");
            out += QStringLiteral("<h%1 %2 style=\"color:%3;margin-top:%4;margin-bottom:4px;\">%5</h%1>")
                       .arg(QString::number(level), TextDirection::htmlBlockAttributes(text),
                            theme.textColor, top, formatInline(text, theme));
            continue;
        }
        if (trimmed.startsWith(QLatin1Char('>'))) {
            flushParagraph();
            closeList();
            QString content = trimmed.mid(1);
            if (content.startsWith(QLatin1Char(' ')))
                content.remove(0, 1);
            // Quote lines that follow each other are joined with blanks into one paragraph,
            // written out by flushQuote.
            if (!quote.isEmpty())
                quote += QLatin1Char(' ');
            quote += content;
            continue;
        }
        // A line without ">" ends the quote, even when no empty line comes between them.
        flushQuote();
        const bool isBullet = bullet.match(trimmed).hasMatch();
        // The trimmed line is tested, so indented items join the same list at the same level. An
        // item with four leading blanks is thus a list item and does not reach the code branch
        // below.
        if (isBullet || numbered.match(trimmed).hasMatch()) {
            flushParagraph();
            const QString tag = isBullet ? QStringLiteral("ul") : QStringLiteral("ol");
            // Changing between bullets and numbers closes the one list and opens the other.
            if (listTag != tag) {
                closeList();
                out += QStringLiteral("<%1 style=\"color:%2;margin-top:4px;margin-bottom:4px;\">")
                           .arg(tag, theme.textColor);
                listTag = tag;
            }
            QString itemText = trimmed;
            itemText.remove(bullet);
            itemText.remove(numbered);
            out += QStringLiteral("<li style=\"color:%1;margin-top:0;margin-bottom:2px;\"><p %2 "
                                  "style=\"color:%1;margin:0;\">%3</p></li>")
                       .arg(theme.textColor, TextDirection::htmlBlockAttributes(itemText),
                            formatInline(itemText, theme));
            continue;
        }
        if (startsIndented(raw)) {
            flushParagraph();
            closeList();
            QString block = withoutIndent(raw);
            qsizetype j = i + 1;
            for (; j < count; ++j) {
                const QString &next = lines.at(j);
                // Once a block has begun, each indented line belongs to it, including one that
                // would start a list elsewhere. Empty lines are kept too, so code with gaps stays
                // in one block.
                if (startsIndented(next)) {
                    block += QLatin1Char('\n');
                    block += withoutIndent(next);
                } else if (next.trimmed().isEmpty()) {
                    block += QLatin1Char('\n');
                } else {
                    break;
                }
            }
            out += codeBlockHtml(block, theme);
            i = j - 1;
            continue;
        }
        // Plain text after an item ends the list. Following lines join the paragraph with a blank,
        // so a single line break in the source does not show.
        closeList();
        if (!paragraph.isEmpty())
            paragraph += QLatin1Char(' ');
        paragraph += trimmed;
    }
    flushAll();
    // Code of an unclosed fence is shown as far as it goes. Opening the fence had already written
    // out the other buffers, so the block comes last, where it belongs.
    if (inFence && !code.isEmpty())
        out += codeBlockHtml(code, theme);

    // Citations are linked at the very end, when formatInline has made its anchors, so that a path
    // inside an existing link is not linked again.
    return linkifyCitations(
        QStringLiteral("<body style=\"color:%1;background-color:transparent;\">%2</body>")
            .arg(theme.textColor, out));
}

QString ChatTranscriptView::userMarkdownToHtml(const QString &markdown, const ThemeManager *theme)
{
    return markdownToHtml(markdown, theme);
}

// Relies on "<" and ">" being escaped in text and attribute values, as the first ">" after a "<"
// is taken as the end of the tag. Each run is searched alone, so a citation divided by a tag is
// not found.
QString ChatTranscriptView::linkifyCitations(const QString &html)
{
    // Text runs only: tags and the insides of anchors are copied as they are.
    QString out;
    out.reserve(html.size() + 256);
    bool inAnchor = false;
    qsizetype i = 0;
    const qsizetype n = html.size();
    while (i < n) {
        if (html.at(i) == QLatin1Char('<')) {
            qsizetype close = html.indexOf(QLatin1Char('>'), i);
            // A tag that is not closed is copied through to the end, which also ends the loop.
            if (close < 0)
                close = n - 1;
            const QStringView tag = QStringView(html).mid(i, close - i + 1);
            // After "<a" there must be a blank or ">", so a tag such as <abbr> does not count as
            // an anchor.
            if (tag.startsWith(QLatin1String("</a"), Qt::CaseInsensitive))
                inAnchor = false;
            else if (tag.size() > 2 && tag.startsWith(QLatin1String("<a"), Qt::CaseInsensitive)
                     && (tag.at(2).isSpace() || tag.at(2) == QLatin1Char('>')))
                inAnchor = true;
            out += tag;
            i = close + 1;
            continue;
        }
        qsizetype next = html.indexOf(QLatin1Char('<'), i);
        if (next < 0)
            next = n;
        // The character at i is not "<", so the run has at least one character and the loop moves
        // on.
        const QString run = html.mid(i, next - i);
        out += inAnchor ? run : linkifyRun(run);
        i = next;
    }
    return out;
}

// Uses the same palette entries as mdThemeOf for code, table cells, headers and rules, so a change
// to one has to be made in the other. Heading sizes are set here alone; the inline styles of
// markdownToHtml give none.
QString ChatTranscriptView::markdownStyleSheet(const ThemeManager *theme)
{
    const BrandPalette p = BrandPalette::of(theme);
    // The numbers are positions in the arg() call at the end, not the order of use: %4 is the
    // secondary text colour and %7 the border.
    return QStringLiteral(
               "body { color: %1; background-color: transparent; margin: 0; }"
               "p { color: %1; margin-top: 4px; margin-bottom: 4px; }"
               "h1 { color: %1; font-size: 1.428em; font-weight: 600; margin-top: 10px; margin-bottom: 4px; }"
               "h2 { color: %1; font-size: 1.318em; font-weight: 600; margin-top: 10px; margin-bottom: 4px; }"
               "h3 { color: %1; font-size: 1.214em; font-weight: 600; margin-top: 8px; margin-bottom: 4px; }"
               "ul { color: %1; margin-top: 4px; margin-bottom: 4px; -qt-list-indent: 1; }"
               "ol { color: %1; margin-top: 4px; margin-bottom: 4px; -qt-list-indent: 1; }"
               "li { color: %1; margin-top: 0; margin-bottom: 2px; }"
               "blockquote { margin: 6px 0; padding-left: 10px; color: %4; }"
               "a { color: %2; text-decoration: none; }"
               "hr { color: %7; }"
               "code { font-family: 'IBM Plex Mono', Consolas, monospace; font-size: 12.5px; background-color: %3; color: %1; padding: 1px 4px; }"
               "pre { font-family: 'IBM Plex Mono', Consolas, monospace; font-size: 12.5px; background-color: %3; color: %1; padding: 8px 10px; white-space: pre-wrap; margin-top: 6px; margin-bottom: 6px; }"
               "table { color: %1; background-color: transparent; margin-top: 6px; margin-bottom: 6px; }"
               "th { color: %1; background-color: %6; padding: 4px 8px; font-weight: 600; }"
               "td { color: %1; background-color: %5; padding: 4px 8px; }")
        .arg(p.text.name(), p.accent.name(), p.inset.name(), p.textSecondary.name(),
             p.panel.name(), p.surface.name(), p.border.name());
}

// Lets the background behind the browser show through and sets its colours and document defaults.
// It may be called repeatedly, and a null browser is ignored.
void ChatTranscriptView::applyBrowserTheme(QTextBrowser *browser, const ThemeManager *theme)
{
    if (!browser)
        return;
    const BrandPalette p = BrandPalette::of(theme);
    QPalette pal = browser->palette();
    const QColor clear(0, 0, 0, 0);
    // All three groups get the same colours, so the text does not change when the window loses
    // focus or the browser is disabled. Selected text keeps the normal text colour.
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        pal.setColor(group, QPalette::Base, clear);
        pal.setColor(group, QPalette::Window, clear);
        for (const auto role : {QPalette::Text, QPalette::WindowText, QPalette::ButtonText,
                                QPalette::HighlightedText})
            pal.setColor(group, role, p.text);
        pal.setColor(group, QPalette::Highlight, p.accentSoft);
        pal.setColor(group, QPalette::Link, p.accent);
    }
    // Each setting is made only when it changes: a stream re-themes its browser on every
    // repaint, and a text option or margin set again lays the whole document out again.
    if (browser->palette() != pal)
        browser->setPalette(pal);
    if (browser->viewport()->palette() != pal)
        browser->viewport()->setPalette(pal);
    browser->viewport()->setAutoFillBackground(false);
    browser->setMinimumHeight(0);
    browser->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
    QTextDocument *doc = browser->document();
    const QString sheet = markdownStyleSheet(theme);
    // A document applies its default sheet to HTML set afterwards, so the theme has to be applied
    // before the content, and content already there must be set again to take on new colours.
    if (doc->defaultStyleSheet() != sheet)
        doc->setDefaultStyleSheet(sheet);
    if (doc->documentMargin() != 0)
        doc->setDocumentMargin(0);
    // Left to right is just the default; the direction of a block comes from the attributes
    // markdownToHtml writes on it.
    QTextOption option = doc->defaultTextOption();
    if (option.alignment() != Qt::AlignLeft || option.textDirection() != Qt::LeftToRight) {
        option.setAlignment(Qt::AlignLeft);
        option.setTextDirection(Qt::LeftToRight);
        doc->setDefaultTextOption(option);
    }
}

// Call it once for each browser: a second call would connect the signal again and report every
// click twice.
void ChatTranscriptView::wireBrowser(QTextBrowser *browser)
{
    if (!browser)
        return;
    applyBrowserTheme(browser, themeManager);
    connect(browser, &QTextBrowser::anchorClicked, this, &ChatTranscriptView::citationClicked);
    // Refitted when the layout gives it another width than the one it was measured at.
    browser->viewport()->installEventFilter(this);
}
