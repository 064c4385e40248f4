/*
 * Colours each line of a unified diff by its first characters alone, so no block state passes from
 * one line to the next. applyPalette() fills the formats that highlightBlock() reads, and
 * foreground() and tinted() build them. Until it has run the formats are empty and lines get no
 * colour.
 */
#include "ui/scm/DiffHighlighter.h"

#include "ui/workbench/BrandPalette.h"

namespace {

QTextCharFormat foreground(const QColor &color)
{
    QTextCharFormat format;
    format.setForeground(color);
    return format;
}

// The foreground of `line` with the background of `tint`, when the tint has one.
QTextCharFormat tinted(const QTextCharFormat &line, const QTextCharFormat &tint)
{
    QTextCharFormat format = line;
    if (tint.hasProperty(QTextFormat::BackgroundBrush))
        format.setBackground(tint.background());
    return format;
}

} // namespace

DiffHighlighter::DiffHighlighter(QTextDocument *document)
    : QSyntaxHighlighter(document)
{
}

// Only refills the formats: text already coloured keeps its look until rehighlight() runs or its
// block changes.
void DiffHighlighter::applyPalette(const BrandPalette &palette, bool themedBackground)
{
    m_added = foreground(palette.success);
    m_removed = foreground(palette.danger);
    m_hunkHeader = foreground(palette.accent);
    // File headers are muted, yet must stay readable on the diff background.
    m_fileHeader = foreground(palette.textSecondary);
    m_context = foreground(palette.text);
    // Starting from empty formats drops the tint of an earlier call; tinted() then finds no
    // background brush and leaves the background alone.
    m_addedBackground = QTextCharFormat();
    m_removedBackground = QTextCharFormat();
    if (themedBackground) {
        m_addedBackground.setBackground(palette.withAlpha(palette.success, 28));
        m_removedBackground.setBackground(palette.withAlpha(palette.danger, 28));
    }
}

void DiffHighlighter::highlightBlock(const QString &text)
{
    const QTextCharFormat *format = &m_context;
    // Declared outside the branches because `format` may point to it until setFormat() has read
    // it.
    QTextCharFormat line;
    // Must come before the one-character tests: "+++ b/x" also starts with '+' and would be
    // coloured as an added line.
    if (text.startsWith(QLatin1String("+++")) || text.startsWith(QLatin1String("---"))
        || text.startsWith(QLatin1String("diff ")) || text.startsWith(QLatin1String("index "))) {
        format = &m_fileHeader;
    } else if (text.startsWith(QLatin1String("@@"))) {
        format = &m_hunkHeader;
    } else if (text.startsWith(QLatin1Char('+'))) {
        line = tinted(m_added, m_addedBackground);
        format = &line;
    } else if (text.startsWith(QLatin1Char('-'))) {
        line = tinted(m_removed, m_removedBackground);
        format = &line;
    }
    setFormat(0, int(text.size()), *format);
}
