#pragma once

#include <QPushButton>
#include <QToolButton>

// Buttons whose text is one symbol (✕ □ ↻ ⋯ ◧ …): text() keeps the symbol for tests and
// accessibility, while the button paints it as a shape (SymbolGlyph) and sizes itself
// without shaping it. Any other text is drawn and measured as usual.
class SymbolToolButton : public QToolButton
{
    Q_OBJECT
public:
    explicit SymbolToolButton(QWidget *parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
};

class SymbolPushButton : public QPushButton
{
    Q_OBJECT
public:
    explicit SymbolPushButton(QWidget *parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
};
