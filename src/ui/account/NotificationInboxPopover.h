#pragma once

#include <QPoint>
#include <QWidget>

class QVBoxLayout;

// The announcements popover: one row per announcement of the product store, with its
// title and a dismiss control. A frameless popup, refilled whenever the store changes.
class NotificationInboxPopover : public QWidget
{
    Q_OBJECT
public:
    explicit NotificationInboxPopover(QWidget *parent = nullptr);

    // Top-left at the point, or ending 6 px above it; kept 8 px inside the screen.
    void popupAt(const QPoint &globalPos, bool above);

signals:
    void itemActivated(qint64 id);
    void itemDismissed(qint64 id);

private:
    void refill();

    QVBoxLayout *m_rows = nullptr;
};
