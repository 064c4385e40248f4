#pragma once

#include <QColor>
#include <QFont>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVector>
#include <QWidget>

class ThemeManager;

// A compact painted unified diff: one fixed-height row per line, added and removed lines
// tinted with a bar at the left edge, a narrow number gutter, folded unchanged runs and a
// row cap. A view only: no scrolling, selection or input.
class ChatSlimDiffView : public QWidget
{
    Q_OBJECT

public:
    enum RowKind { AddedRow = 0, RemovedRow = 1, ContextRow = 2, HunkRow = 3, CollapsedRow = 4 };

    struct Line
    {
        int kind = ContextRow;
        QString text;
        int oldLine = 0;
        int newLine = 0;
        int hiddenCount = 0;
    };

    static constexpr int kRowHeight = 20;

    // Painted in the palette of `theme` (dark without one).
    explicit ChatSlimDiffView(const ThemeManager *theme, QWidget *parent = nullptr);

    void setUnifiedDiff(const QString &diff, bool expanded);
    void rebuild(const QString &diff, bool expanded);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // File header lines ("diff ", "index ", "--- ", "+++ ") of split diff lines: those before
    // the first "@@" and after a "diff " line until the next "@@". Inside a hunk a line is
    // classified by its first character alone, so a removed "-- x" stays a removed line.
    static QVector<bool> fileHeaderLines(const QStringList &lines);
    // The width left for a row's text in a view of `width` pixels.
    static int textWidthFor(int width);
    // The font rows are painted with, and the text row `index` shows at the current width.
    QFont rowFont() const;
    QString paintedText(int index) const;

    QList<Line> lines;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    const ThemeManager *theme = nullptr;
};

// The opaque colour a * t + b * (1 - t) in floating-point sRGB, t clamped to 0..1.
QColor mixSrgb(const QColor &a, const QColor &b, double t);
// The line without its first character when that is " ", "+" or "-".
QString stripPrefix(const QString &line);
