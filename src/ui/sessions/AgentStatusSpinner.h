#pragma once

#include <QTimer>
#include <QWidget>

class ThemeManager;

// The turning arc of a running conversation's row. It animates only while shown.
class AgentStatusSpinner : public QWidget
{
public:
    // Painted in the palette of `theme` (dark without one).
    explicit AgentStatusSpinner(const ThemeManager *theme, QWidget *parent = nullptr);

    QTimer *timer() { return &m_timer; }
    int angle() const { return m_angle; }
    // One step of the animation, as the timer takes it.
    void advance();

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    const ThemeManager *m_theme = nullptr;
    QTimer m_timer;
    int m_angle = 0;
};
