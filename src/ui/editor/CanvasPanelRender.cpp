// The canvas preview renderer: a fixed vocabulary of elements found by patterns in the TSX
// text and written as HTML with inline styles. Nothing of the source is evaluated. Every
// template is filled in one pass, so text from the source is never read as a placeholder.

#include "ui/editor/CanvasPanel.h"

#include "ui/workbench/BrandPalette.h"

#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <cmath>

namespace {

// The ampersand must be replaced first; done later, it would escape the entities the other lines
// had just written. Double quotes are turned as well, so the result also fits inside a
// double-quoted attribute, while single quotes stay as they are.
QString escapeHtml(const QString &text)
{
    QString out = text;
    out.replace(QLatin1Char('&'), QLatin1String("&amp;"));
    out.replace(QLatin1Char('<'), QLatin1String("&lt;"));
    out.replace(QLatin1Char('>'), QLatin1String("&gt;"));
    out.replace(QLatin1Char('"'), QLatin1String("&quot;"));
    return out;
}

// Six significant digits with a point as the decimal sign whatever the user's locale, as SVG
// attributes need: 200.0 / 3 is written 66.6667.
QString real(double v)
{
    return QString::number(v, 'g', 6);
}

// Collects the inner text of each `tagName` element in source order, ignoring case. The lazy group
// stops at the first closing tag of that name, and the word boundary keeps Text from matching
// TextField. The name goes into the pattern unescaped, so it must hold no pattern characters.
QStringList captureTagTexts(const QString &source, const QString &tagName)
{
    const QRegularExpression element(QStringLiteral("<%1\\b[^>]*>([\\s\\S]*?)</%1>").arg(tagName),
                                     QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression tag(QStringLiteral("<[^>]+>"));
    QStringList out;
    QRegularExpressionMatchIterator it = element.globalMatch(source);
    while (it.hasNext()) {
        QString text = it.next().captured(1).trimmed();
        // Inner tags go before the white space is folded, so the gaps they leave fold too: "Cost",
        // a tag and "now" with spaces between them give "Cost now". Text that is empty after this
        // is dropped.
        text.remove(tag);
        text = text.simplified();
        if (!text.isEmpty())
            out << text;
    }
    return out;
}

// Returns the single- and double-quoted literals of an array's text in order, passing over
// whatever stands between them, such as commas or bare numbers. The patterns step over a backslash
// and the character after it, so an escaped quote does not end the literal.
QStringList parseQuotedStrings(const QString &text)
{
    static const QRegularExpression quoted(QStringLiteral(R"RE("((?:\\.|[^"\\])*)"|'((?:\\.|[^'\\])*)')RE"));
    QStringList out;
    QRegularExpressionMatchIterator it = quoted.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        // Asking whether group 1 took part, not whether it is empty, tells an empty double-quoted
        // literal from a single-quoted one. An empty literal stays in the list, which keeps later
        // cells in their columns.
        QString value = match.hasCaptured(1) ? match.captured(1) : match.captured(2);
        value.replace(QLatin1String("\\n"), QLatin1String("\n"));
        value.replace(QLatin1String("\\\""), QLatin1String("\""));
        value.replace(QLatin1String("\\'"), QLatin1String("'"));
        out << value;
    }
    return out;
}

// Reads the numbers by their digits and ignores the separators: "[3, -1.5]" gives 3 and -1.5.
QList<double> parseNumbers(const QString &text)
{
    static const QRegularExpression number(QStringLiteral(R"((-?\d+(?:\.\d+)?))"));
    QList<double> out;
    QRegularExpressionMatchIterator it = number.globalMatch(text);
    while (it.hasNext())
        out << it.next().captured(1).toDouble();
    return out;
}

QString renderTablesHtml(const QString &source, const BrandPalette &palette)
{
    static const QRegularExpression element(QStringLiteral(R"(<Table\b([\s\S]*?)(?:/>|></Table>))"),
                                            QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression headersAttr(QStringLiteral(R"(headers=\{\s*(\[[\s\S]*?\])\s*\})"),
                                                QRegularExpression::CaseInsensitiveOption);
    // The closing bracket must be followed by the closing brace, so the lazy match runs past the
    // end of the inner rows: with two rows, the bracket after the first is followed by a comma and
    // the match goes on to the outer one.
    static const QRegularExpression rowsAttr(QStringLiteral(R"(rows=\{\s*(\[[\s\S]*?\])\s*\})"),
                                             QRegularExpression::CaseInsensitiveOption);
    // Matches an array that holds no other bracket, which picks the inner rows and passes over the
    // outer array around them.
    static const QRegularExpression rowArray(QStringLiteral(R"(\[[^\[\]]*\])"));

    const QString border = palette.border.name();
    const QString secondary = palette.textSecondary.name();
    QString out;
    QRegularExpressionMatchIterator it = element.globalMatch(source);
    while (it.hasNext()) {
        const QString attributes = it.next().captured(1);
        const QRegularExpressionMatch headersMatch = headersAttr.match(attributes);
        const QStringList headers = headersMatch.hasMatch() ? parseQuotedStrings(headersMatch.captured(1))
                                                            : QStringList();
        QList<QStringList> rows;
        const QRegularExpressionMatch rowsMatch = rowsAttr.match(attributes);
        if (rowsMatch.hasMatch()) {
            QRegularExpressionMatchIterator rowIt = rowArray.globalMatch(rowsMatch.captured(1));
            while (rowIt.hasNext()) {
                const QStringList cells = parseQuotedStrings(rowIt.next().captured(0));
                if (!cells.isEmpty())
                    rows << cells;
            }
        }
        // An element whose headers and rows were both unreadable adds nothing, so the preview can
        // still fall back to its message. With rows alone the table is written without a head.
        if (headers.isEmpty() && rows.isEmpty())
            continue;
        out += QLatin1String("<table style=\"border-collapse:collapse;width:100%;margin:12px 0;font-size:13px;\">");
        if (!headers.isEmpty()) {
            out += QLatin1String("<thead><tr>");
            for (const QString &header : headers)
                out += QStringLiteral("<th style=\"text-align:left;padding:6px 8px;border-bottom:1px solid %1;"
                                      "color:%2;font-weight:600;\">%3</th>")
                           .arg(border, secondary, escapeHtml(header));
            out += QLatin1String("</tr></thead>");
        }
        out += QLatin1String("<tbody>");
        for (const QStringList &row : std::as_const(rows)) {
            out += QLatin1String("<tr>");
            for (const QString &cell : row)
                out += QStringLiteral("<td style=\"padding:6px 8px;border-bottom:1px solid %1;\">%2</td>")
                           .arg(border, escapeHtml(cell));
            out += QLatin1String("</tr>");
        }
        out += QLatin1String("</tbody></table>");
    }
    return out;
}

// Draws one SVG per chart from the first data array found in the element, so one series is shown.
// Bars grow up from a common baseline by absolute value, so -4 stands as high as 4. A chart with
// no numbers is left out.
QString renderBarChartsHtml(const QString &source, const BrandPalette &palette)
{
    static const QRegularExpression element(QStringLiteral(R"(<BarChart\b([\s\S]*?)(?:/>|></BarChart>))"),
                                            QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression categoriesAttr(QStringLiteral(R"(categories=\{\s*(\[[\s\S]*?\])\s*\})"),
                                                   QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression dataArray(QStringLiteral(R"(data:\s*(\[[^\]]*\]))"),
                                              QRegularExpression::CaseInsensitiveOption);

    const QString accent = palette.accent.name();
    const QString secondary = palette.textSecondary.name();
    constexpr int height = 120;
    QString out;
    QRegularExpressionMatchIterator it = element.globalMatch(source);
    while (it.hasNext()) {
        const QString attributes = it.next().captured(1);
        const QRegularExpressionMatch categoriesMatch = categoriesAttr.match(attributes);
        const QStringList categories = categoriesMatch.hasMatch()
                                           ? parseQuotedStrings(categoriesMatch.captured(1))
                                           : QStringList();
        const QRegularExpressionMatch dataMatch = dataArray.match(attributes);
        const QList<double> values = dataMatch.hasMatch() ? parseNumbers(dataMatch.captured(1)) : QList<double>();
        if (values.isEmpty())
            continue;

        const int n = int(values.size());
        double maxAbs = 0;
        for (double v : values)
            maxAbs = std::max(maxAbs, std::abs(v));
        // With nothing but zeros the division below would be 0 / 0; a maximum of 1 gives bars of
        // height 0 instead.
        if (!(maxAbs > 0))
            maxAbs = 1;
        // Each bar gets 48 units, with 220 as the least width. Three values give width 220, bars
        // of (220 - 16) / 3 - 6 = 62 and a step of 68, so the bars start at 11, 79 and 147.
        const int width = std::max(48 * n, 220);
        const int barWidth = std::max((width - 16) / n - 6, 8);
        // Kept fractional although the bar width is whole: ten values give a step of 46.4, and
        // rounding it down would push the later bars to the left.
        const double step = double(width - 16) / n;

        out += QStringLiteral("<div style=\"margin:12px 0;\"><svg width=\"%1\" height=\"%2\" viewBox=\"0 0 %1 %2\" "
                              "role=\"img\">")
                   .arg(QString::number(width), QString::number(height));
        for (int i = 0; i < n; ++i) {
            // The tallest bar takes 92 units above the baseline at 102, which leaves 10 free at
            // the top and room for the label at 116 within the height of 120. Values 2 and 4 give
            // heights 46 and 92, with tops at 56 and 10.
            const double barHeight = std::abs(values.at(i)) / maxAbs * 92;
            const double x = i * step + 8 + 3;
            out += QStringLiteral("<rect x=\"%1\" y=\"%2\" width=\"%3\" height=\"%4\" fill=\"%5\" rx=\"2\"/>")
                       .arg(real(x), real(102 - barHeight), QString::number(barWidth), real(barHeight), accent);
            // Categories may be fewer than the values; the bars beyond them go without a label.
            // The name is cut to eight characters before it is escaped, so the cut can't fall
            // inside an entity.
            if (i < categories.size())
                out += QStringLiteral("<text x=\"%1\" y=\"%2\" text-anchor=\"middle\" font-size=\"10\" "
                                      "fill=\"%3\">%4</text>")
                           .arg(real(x + barWidth * 0.5), QString::number(116), secondary,
                                escapeHtml(categories.at(i).left(8)));
        }
        out += QLatin1String("</svg></div>");
    }
    return out;
}

// The two stat forms share the card; only one form is used for a source.
QString renderStatsHtml(const QString &source, const BrandPalette &palette)
{
    // Both attributes must stand in one tag, as the gaps between them may not cross a closing
    // angle bracket. A value is taken as a quoted string, bare or in braces, and must not be
    // empty.
    const QRegularExpression valueFirst(
        QStringLiteral(R"(<Stat\b[^>]*\bvalue=\{?["']([^"']+)["']\}?[^>]*\blabel=\{?["']([^"']+)["']\}?)"),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpression labelFirst(
        QStringLiteral(R"(<Stat\b[^>]*\blabel=\{?["']([^"']+)["']\}?[^>]*\bvalue=\{?["']([^"']+)["']\}?)"),
        QRegularExpression::CaseInsensitiveOption);
    int valueGroup = 1;
    int labelGroup = 2;
    QRegularExpressionMatchIterator it = valueFirst.globalMatch(source);
    // Falls back to the other attribute order when the first finds nothing. The capture groups
    // swap with it, so the value still lands in the large line of the card and the label below it.
    if (!it.hasNext()) {
        it = labelFirst.globalMatch(source);
        valueGroup = 2;
        labelGroup = 1;
    }
    const QString border = palette.border.name();
    const QString secondary = palette.textSecondary.name();
    QString cards;
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        cards += QStringLiteral("<div style=\"min-width:120px;padding:10px 12px;border:1px solid %1;"
                                "border-radius:6px;margin:4px;\"><div style=\"font-size:18px;font-weight:600;\">"
                                "%2</div><div style=\"font-size:12px;color:%3;\">%4</div></div>")
                     .arg(border, escapeHtml(match.captured(valueGroup)), secondary,
                          escapeHtml(match.captured(labelGroup)));
    }
    if (cards.isEmpty())
        return QString();
    return QStringLiteral("<div style=\"display:flex;flex-wrap:wrap;margin:12px 0;\">%1</div>").arg(cards);
}

} // namespace

// Builds the page kind by kind, not in source order: the H1 texts, then H2, H3, card headers,
// callouts, text and pills, then stats, tables and charts. A new kind of element needs its own
// block here, and its place among these sets its place on the page.
QString CanvasPanel::previewHtmlFromTsx(const QString &source, const QString &fileName,
                                        const BrandPalette &palette)
{
    // The names are in #rrggbb form, so an alpha value in the palette is not carried into the
    // HTML.
    const QString border = palette.border.name();
    const QString surface = palette.panel.name();
    const QString foreground = palette.text.name();
    const QString secondary = palette.textSecondary.name();
    const QString accent = palette.accent.name();

    QString body;
    for (const QString &text : captureTagTexts(source, QStringLiteral("H1")))
        body += QStringLiteral("<h1 style=\"font-size:22px;margin:0 0 10px;font-weight:600;\">%1</h1>")
                    .arg(escapeHtml(text));
    for (const QString &text : captureTagTexts(source, QStringLiteral("H2")))
        body += QStringLiteral("<h2 style=\"font-size:16px;margin:18px 0 8px;font-weight:600;\">%1</h2>")
                    .arg(escapeHtml(text));
    for (const QString &text : captureTagTexts(source, QStringLiteral("H3")))
        body += QStringLiteral("<h3 style=\"font-size:14px;margin:14px 0 6px;font-weight:600;\">%1</h3>")
                    .arg(escapeHtml(text));
    for (const QString &text : captureTagTexts(source, QStringLiteral("CardHeader")))
        body += QStringLiteral("<div style=\"margin:14px 0 6px;padding:8px 10px;border:1px solid %1;"
                               "border-radius:6px;background:%2;font-weight:600;\">%3</div>")
                    .arg(border, surface, escapeHtml(text));
    for (const QString &text : captureTagTexts(source, QStringLiteral("Callout")))
        body += QStringLiteral("<div style=\"border-left:3px solid %1;padding:8px 12px;margin:10px 0;"
                               "background:%2;color:%3;\">%4</div>")
                    .arg(accent, surface, foreground, escapeHtml(text));
    for (const QString &text : captureTagTexts(source, QStringLiteral("Text")))
        body += QStringLiteral("<p style=\"margin:0 0 8px;line-height:1.45;color:%1;\">%2</p>")
                    .arg(secondary, escapeHtml(text));
    // Gathered before anything is written, because the pills share one wrapping row, which is left
    // out when there are none.
    const QStringList pills = captureTagTexts(source, QStringLiteral("Pill"));
    if (!pills.isEmpty()) {
        body += QLatin1String("<div style=\"margin:10px 0;display:flex;flex-wrap:wrap;gap:6px;\">");
        for (const QString &text : pills)
            body += QStringLiteral("<span style=\"display:inline-block;padding:2px 8px;border:1px solid %1;"
                                   "border-radius:4px;font-size:12px;color:%2;\">%3</span>")
                        .arg(border, foreground, escapeHtml(text));
        body += QLatin1String("</div>");
    }
    body += renderStatsHtml(source, palette);
    body += renderTablesHtml(source, palette);
    body += renderBarChartsHtml(source, palette);

    // Reached when no known element gave any text. The file name is put into the message first and
    // the whole is then escaped, so markup characters in a name are shown as text.
    if (body.trimmed().isEmpty())
        body = QStringLiteral("<p style=\"color:%1;line-height:1.5;\">%2</p><p style=\"color:%1;font-size:12px;\">%3</p>")
                   .arg(secondary, escapeHtml(tr("No structured preview extracted from %1.").arg(fileName)),
                        escapeHtml(tr("Use Edit source to view the TSX, or Refresh after saving.")));

    return QStringLiteral("<html><body style=\"margin:0;font-family:Segoe UI,system-ui,sans-serif;"
                          "background:transparent;color:%1;\">%2</body></html>")
        .arg(foreground, body);
}

// Takes no palette, so the colour is fixed, and returns a bare paragraph instead of the full
// document previewHtmlFromTsx() builds. The message is escaped because a translation may hold
// markup characters.
QString CanvasPanel::unreadableHtml()
{
    return QStringLiteral("<p style=\"color:#a44\">%1</p>").arg(escapeHtml(tr("Could not read canvas file.")));
}
