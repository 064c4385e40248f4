#pragma once

#include <QTimer>
#include <QWidget>

// The turning arc of a running conversation's row. It animates only while shown.
class AgentStatusSpinner : public QWidget
{
public:
    explicit AgentStatusSpinner(QWidget *parent = nullptr);

    QTimer *timer() { return &m_timer; }
    int angle() const { return m_angle; }
    // One step of the animation, as the timer takes it.
    void advance();

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    QTimer m_timer;
    int m_angle = 0;
};
