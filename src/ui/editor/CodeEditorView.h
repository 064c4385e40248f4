#pragma once

#include <QPlainTextEdit>

class QPaintEvent;
class QResizeEvent;
class ThemeManager;

// A plain text view with a line-number gutter on its left and a tint on the cursor's line,
// repainted in the new colours when `theme` (when given) changes the theme.
class CodeEditorView : public QPlainTextEdit
{
    Q_OBJECT
public:
    explicit CodeEditorView(ThemeManager *theme, QWidget *parent = nullptr);

    int lineNumberAreaWidth() const;
    void lineNumberAreaPaintEvent(QPaintEvent *event);
    void highlightCurrentLine();
    void applyThemeColors();

public slots:
    void updateLineNumberAreaWidth(int newBlockCount);
    void updateLineNumberArea(const QRect &rect, int dy);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    const ThemeManager *theme = nullptr;
    QWidget *lineNumberArea = nullptr;
};
