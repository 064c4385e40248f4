#pragma once

#include <QSyntaxHighlighter>
#include <QTextCharFormat>

class BrandPalette;

// Colours a unified diff line by line from the start of each line: file headers, hunk
// headers, added, removed and context lines.
class DiffHighlighter : public QSyntaxHighlighter
{
    Q_OBJECT
public:
    explicit DiffHighlighter(QTextDocument *document);

    // Refills the formats from `palette`; `themedBackground` tints added and removed lines.
    void applyPalette(const BrandPalette &palette, bool themedBackground);

protected:
    void highlightBlock(const QString &text) override;

private:
    QTextCharFormat m_added;
    QTextCharFormat m_addedBackground;
    QTextCharFormat m_removed;
    QTextCharFormat m_removedBackground;
    QTextCharFormat m_hunkHeader;
    QTextCharFormat m_fileHeader;
    QTextCharFormat m_context;
};
