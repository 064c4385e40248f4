#pragma once

#include <QWidget>

#include <functional>

// A file row of the Source Control list: a left click anywhere off its buttons runs the
// click callback, and its group of action buttons shows while the pointer is over it (and
// always in touch layouts, where there is no hover).
class HoverRow : public QWidget
{
    Q_OBJECT
public:
    explicit HoverRow(QWidget *parent = nullptr);
    ~HoverRow() override;

    void setHoverWidget(QWidget *widget) { m_hoverWidget = widget; }
    QWidget *hoverWidget() const { return m_hoverWidget; }
    void setClickCallback(std::function<void()> callback) { m_onClick = std::move(callback); }

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    QWidget *m_hoverWidget = nullptr;
    std::function<void()> m_onClick;
};
