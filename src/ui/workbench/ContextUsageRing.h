#pragma once

#include <QWidget>

class ThemeManager;

// The composer's 18-pixel ring showing how much of the model's context the conversation uses.
class ContextUsageRing : public QWidget
{
    Q_OBJECT
public:
    // Painted in the palette of `theme` (dark without one).
    explicit ContextUsageRing(const ThemeManager *theme, QWidget *parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // 0 is empty, 1 is full; values above 1 draw the full circle. NaN, infinities and
    // values not above 0 count as 0. Repaints only when the value changes.
    void setFraction(double fraction);
    // Fills the tooltip; the drawn fraction stays as it is.
    void setTokenStats(int used, int limit);

    double fraction() const { return m_fraction; }
    int usedTokens() const { return m_usedTokens; }
    int limitTokens() const { return m_limitTokens; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    const ThemeManager *m_theme = nullptr;
    double m_fraction = 0;
    int m_usedTokens = 0;
    int m_limitTokens = 0;
};
