#pragma once

#include <QPlainTextEdit>

class QPaintEvent;
class QResizeEvent;

// A plain text view with a line-number gutter on its left and a tint on the cursor's line.
class CodeEditorView : public QPlainTextEdit
{
    Q_OBJECT
public:
    explicit CodeEditorView(QWidget *parent = nullptr);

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
    QWidget *lineNumberArea = nullptr;
};
