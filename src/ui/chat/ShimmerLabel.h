#pragma once

#include <QLabel>

class QPropertyAnimation;
class ThemeManager;

// A one-line label that paints its own text and, while shimmering, sweeps a bright band
// across the glyphs to show that work is in progress.
class ShimmerLabel : public QLabel
{
    Q_OBJECT
    Q_PROPERTY(qreal shineOffset READ shineOffsetValue WRITE setShineOffset)

public:
    // Painted in the palette of `theme` (dark without one).
    explicit ShimmerLabel(const ThemeManager *theme, QWidget *parent = nullptr);

    void setShimmering(bool on);
    bool isShimmering() const { return shimmering; }
    void setShineOffset(qreal offset);
    qreal shineOffsetValue() const { return shineOffset; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    const ThemeManager *theme = nullptr;
    bool shimmering = false;
    qreal shineOffset = 0.0;
    QPropertyAnimation *shineAnimation = nullptr;
};
