/*
 * Paints a unified diff as a compact, fixed-height list of rows with one line number each, tinted
 * additions and removals, and folded unchanged runs. setUnifiedDiff() has rebuild() parse the text
 * into lines, and everything else reads that list: the size hints take its length, paintEvent()
 * and paintedText() its text. Parsing, folding and capping happen once per diff, so painting only
 * elides and draws. A change to the list must be followed by updateGeometry() and update(), as
 * setUnifiedDiff() does.
 */
#include "ui/chat/ChatSlimDiffView.h"

#include "ui/workbench/BrandPalette.h"

#include <QFontMetrics>
#include <QPaintEvent>
#include <QPainter>

#include <algorithm>

namespace {

// Unchanged runs of at least the fold length shrink to one row, and the row caps apply after that.
// The expanded view folds less and shows more, but is still bounded.
constexpr int kCollapsedFold = 3;
constexpr int kExpandedFold = 8;
constexpr int kCollapsedRows = 8;
constexpr int kExpandedRows = 48;
// The text starts 6 pixels after the line number column, which paintEvent() draws from x 3 to 39.
constexpr int kTextLeft = 45;

// The trailing spaces matter: "--- a/x" is a header line, "---x" is not. Position matters as well,
// so fileHeaderLines() decides whether a match counts.
bool isHeaderText(const QString &line)
{
    return line.startsWith(QLatin1String("diff ")) || line.startsWith(QLatin1String("index "))
           || line.startsWith(QLatin1String("--- ")) || line.startsWith(QLatin1String("+++ "));
}

// The number written directly after the first `sign` of a hunk header; -1 without the sign.
int hunkStart(const QString &header, QChar sign)
{
    // In "@@ -12,5 +14,6 @@" the sign '-' gives 12 and '+' gives 14, as reading stops at the
    // comma. A sign without digits gives 0.
    const int at = header.indexOf(sign);
    if (at < 0)
        return -1;
    int value = 0;
    // The cap keeps absurdly long numbers from overflowing: the largest step is 100000000 * 10 +
    // 9, which still fits an int.
    for (int i = at + 1; i < header.size() && header.at(i).isDigit(); ++i)
        value = std::min(value * 10 + header.at(i).digitValue(), 100000000);
    return value;
}

} // namespace

// t is the share of a, clamped to 0..1, and the result is opaque whatever the alpha of the inputs.
// A channel of 162 over 24 at 0.16 becomes 162 * 0.16 + 24 * 0.84, about 46.
QColor mixSrgb(const QColor &a, const QColor &b, double t)
{
    t = std::clamp(t, 0.0, 1.0);
    const auto mix = [t](float x, float y) { return double(x) * t + double(y) * (1.0 - t); };
    return QColor::fromRgbF(float(mix(a.redF(), b.redF())), float(mix(a.greenF(), b.greenF())),
                            float(mix(a.blueF(), b.blueF())), 1.0f);
}

QString stripPrefix(const QString &line)
{
    if (!line.isEmpty()
        && (line.at(0) == QLatin1Char(' ') || line.at(0) == QLatin1Char('+') || line.at(0) == QLatin1Char('-')))
        return line.mid(1);
    return line;
}

ChatSlimDiffView::ChatSlimDiffView(const ThemeManager *theme, QWidget *parent)
    : QWidget(parent), theme(theme)
{
    setObjectName(QStringLiteral("chatSlimDiff"));
    // Diff lines keep their signs and punctuation where the code has them.
    setLayoutDirection(Qt::LeftToRight);
    setAttribute(Qt::WA_StyledBackground);
    setMinimumSize(0, 0);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

// The number of rows sets the height, so the layout has to be told as well as the paint system.
void ChatSlimDiffView::setUnifiedDiff(const QString &diff, bool expanded)
{
    rebuild(diff, expanded);
    updateGeometry();
    update();
}

// Marks the lines that belong to file headers, one flag per input line. A removed "-- note"
// appears in a hunk as "--- note" and looks like a header, so after "@@" nothing counts as one
// until a "diff " line opens the next file. Real hunk lines start with a space or a sign, so they
// can't be taken for that line.
QVector<bool> ChatSlimDiffView::fileHeaderLines(const QStringList &lines)
{
    QVector<bool> header(lines.size(), false);
    bool inHeader = true;
    for (int i = 0; i < lines.size(); ++i) {
        const QString &line = lines.at(i);
        if (line.startsWith(QLatin1String("@@"))) {
            inHeader = false;
            continue;
        }
        if (line.startsWith(QLatin1String("diff ")))
            inHeader = true;
        header[i] = inHeader && isHeaderText(line);
    }
    return header;
}

// Works in three passes: parse the text into numbered rows, fold long unchanged runs, then cut the
// result to the row cap.
void ChatSlimDiffView::rebuild(const QString &diff, bool expanded)
{
    lines.clear();
    const QStringList parts = diff.split(QLatin1Char('\n'));
    const QVector<bool> header = fileHeaderLines(parts);
    int oldNo = 0;
    int newNo = 0;
    bool inHunk = false;
    QList<Line> rows;
    for (int i = 0; i < parts.size(); ++i) {
        const QString &raw = parts.at(i);
        if (header.at(i)) {
            inHunk = false;
            continue;
        }
        Line row;
        if (raw.startsWith(QLatin1String("@@"))) {
            inHunk = true;
            row.kind = HunkRow;
            row.text = raw;
            // The counters hold the last number used and are raised before use, hence the minus 1.
            // After "@@ -12,5 +14,6 @@" they are 11 and 13; a context line then gets 12 and 14, a
            // removal after it old 13, an addition new 15. A missing sign leaves its counter as it
            // was.
            if (const int start = hunkStart(raw, QLatin1Char('-')); start >= 0)
                oldNo = start - 1;
            if (const int start = hunkStart(raw, QLatin1Char('+')); start >= 0)
                newNo = start - 1;
            rows.append(row);
            continue;
        }
        // Inside a hunk the first character decides; before it "+++x" and "---x" are
        // unchanged text.
        const bool added = raw.startsWith(QLatin1Char('+'))
                           && (inHunk || !raw.startsWith(QLatin1String("+++")));
        const bool removed = raw.startsWith(QLatin1Char('-'))
                             && (inHunk || !raw.startsWith(QLatin1String("---")));
        row.text = stripPrefix(raw);
        if (added) {
            row.kind = AddedRow;
            row.newLine = ++newNo;
        } else if (removed) {
            row.kind = RemovedRow;
            row.oldLine = ++oldNo;
        } else if (raw.startsWith(QLatin1Char('\\'))) {
            // "\ No newline at end of file" belongs to the line above: it takes no number.
            row.kind = ContextRow;
        } else {
            row.kind = ContextRow;
            row.oldLine = ++oldNo;
            row.newLine = ++newNo;
        }
        rows.append(row);
    }

    const int fold = expanded ? kExpandedFold : kCollapsedFold;
    // Each branch moves i forward itself. Hunk rows end a run, so unchanged lines of two hunks are
    // never folded together.
    for (int i = 0; i < rows.size();) {
        if (rows.at(i).kind != ContextRow) {
            lines.append(rows.at(i++));
            continue;
        }
        int end = i;
        while (end < rows.size() && rows.at(end).kind == ContextRow)
            ++end;
        const int run = end - i;
        // Collapsed, a run of 2 is shown and a run of 3 becomes one row; expanded, 7 lines are
        // shown and 8 are folded.
        if (run >= fold) {
            Line folded;
            folded.kind = CollapsedRow;
            folded.text = tr("%n unchanged line(s)", nullptr, run);
            folded.hiddenCount = run;
            lines.append(folded);
        } else {
            for (int k = i; k < end; ++k)
                lines.append(rows.at(k));
        }
        i = end;
    }

    // A folded run counts as one row here. The "…" row comes on top of the cap, so a collapsed
    // view has at most 9 rows and an expanded one 49.
    const int cap = expanded ? kExpandedRows : kCollapsedRows;
    if (lines.size() > cap) {
        lines.erase(lines.begin() + cap, lines.end());
        Line more;
        more.kind = CollapsedRow;
        more.text = tr("…");
        lines.append(more);
    }
}

QSize ChatSlimDiffView::sizeHint() const
{
    return QSize(120, kRowHeight * int(lines.size()));
}

// Zero width lets the view shrink and elide its text, while the full height keeps layouts from
// cutting rows off.
QSize ChatSlimDiffView::minimumSizeHint() const
{
    return QSize(0, kRowHeight * int(lines.size()));
}

int ChatSlimDiffView::textWidthFor(int width)
{
    // 53 is the 45 pixels left of the text plus 8 free at the right: a width of 300 leaves 247.
    // The floor of 8 keeps the width positive in a very narrow view.
    return std::max(8, width - 53);
}

// Shared by paintEvent() and paintedText(), so both measure and elide alike. The families are
// tried in order.
QFont ChatSlimDiffView::rowFont() const
{
    QFont font = this->font();
    font.setFamilies({QStringLiteral("IBM Plex Mono"), QStringLiteral("Cascadia Mono"),
                      QStringLiteral("Consolas")});
    font.setPixelSize(12);
    return font;
}

// Repeats the elision of paintEvent() for one row, so the two must change together. An index out
// of range gives an empty string.
QString ChatSlimDiffView::paintedText(int index) const
{
    if (index < 0 || index >= lines.size())
        return QString();
    return QFontMetrics(rowFont()).elidedText(lines.at(index).text, Qt::ElideRight,
                                              textWidthFor(width()));
}

void ChatSlimDiffView::paintEvent(QPaintEvent *)
{
    const BrandPalette brand = BrandPalette::of(theme);
    const bool dark = BrandPalette::isDark(theme);
    // base only serves as the colour the tints are mixed with; it isn't painted here. Dark themes
    // use fixed colours, others take theirs from the palette.
    const QColor base = dark ? QColor(0x18, 0x18, 0x18) : brand.inset;
    const QColor green = dark ? QColor(0x3F, 0xA2, 0x66) : brand.success;
    const QColor red = dark ? QColor(0xFC, 0x6B, 0x83) : brand.danger;
    const QColor addedText = dark ? QColor(0x70, 0xB4, 0x89) : brand.success;
    const QColor removedText = dark ? QColor(0xFC, 0x6B, 0x83) : brand.danger;
    const QColor contextText = brand.text;
    const QColor addedTint = mixSrgb(green, base, 0.16);
    const QColor addedBar = mixSrgb(green, base, 0.6);
    const QColor removedTint = mixSrgb(red, base, 0.16);
    const QColor removedBar = mixSrgb(red, base, 0.6);
    QColor numberColor = brand.text;
    numberColor.setAlpha(dark ? 92 : 110);
    QColor noteColor = brand.text;
    noteColor.setAlpha(140);

    QPainter painter(this);
    // A painter starts in the application's direction; diff lines run left to right.
    painter.setLayoutDirection(Qt::LeftToRight);
    painter.setRenderHint(QPainter::Antialiasing, true);
    const QFont font = rowFont();
    painter.setFont(font);
    const QFontMetrics metrics(font);
    const int textWidth = textWidthFor(width());
    const int rowCount = int(lines.size());
    // Every row is drawn on each paint, whatever area was exposed; the cap in rebuild() keeps that
    // cheap.
    for (int i = 0; i < rowCount; ++i) {
        const Line &line = lines.at(i);
        const int y = kRowHeight * i;
        if (line.kind == AddedRow || line.kind == RemovedRow) {
            const bool added = line.kind == AddedRow;
            // The tint covers the full width first, then the 3 pixel bar goes over its left edge.
            painter.fillRect(QRect(0, y, width(), kRowHeight), added ? addedTint : removedTint);
            painter.fillRect(QRect(0, y, 3, kRowHeight), added ? addedBar : removedBar);
        }
        const QRect textRect(kTextLeft, y, textWidth, kRowHeight);
        const QString shown = metrics.elidedText(line.text, Qt::ElideRight, textWidth);
        if (line.kind == HunkRow || line.kind == CollapsedRow) {
            painter.setPen(noteColor);
            painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter, shown);
            continue;
        }
        // A removed line exists only in the old file, so it shows the old number; additions and
        // context show the new one. Rows without a number of at least 1 leave the column blank.
        const int number = line.kind == RemovedRow ? line.oldLine : line.newLine;
        if (number >= 1) {
            painter.setPen(numberColor);
            painter.drawText(QRect(3, y, 36, kRowHeight), Qt::AlignRight | Qt::AlignVCenter,
                             QString::number(number));
        }
        painter.setPen(line.kind == AddedRow ? addedText
                       : line.kind == RemovedRow ? removedText
                                                 : contextText);
        painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter, shown);
    }
}
