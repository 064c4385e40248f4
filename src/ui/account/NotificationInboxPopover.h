#pragma once

#include <QPoint>
#include <QWidget>

class ProductNotificationStore;
class QLabel;
class QScrollArea;
class QVBoxLayout;
class SessionManager;
class ThemeManager;

// The announcements popover: one row per announcement of the product store, unread titles
// in bold, a "Test" badge and a dismiss button per row. A frameless popup that styles itself
// from the current palette at every refresh and refreshes while it is open.
class NotificationInboxPopover : public QWidget
{
    Q_OBJECT
public:
    // Lists the announcements of `store` while `sessionManager` is signed in, in the palette
    // of `theme`; any may be null.
    NotificationInboxPopover(ProductNotificationStore *store, SessionManager *sessionManager,
                             const ThemeManager *theme, QWidget *parent = nullptr);

    // Fills, sizes and shows the popover at a global point, or ending 6 px above it; kept
    // 8 px inside the available area of the anchor's screen.
    void popupAt(const QPoint &globalAnchor, bool above);
    // Rebuilds the rows, or the signed-out or empty state, from the store.
    void refreshFromStore();

signals:
    void itemActivated(qint64 id);
    void itemDismissed(qint64 id);

private:
    void addRow(qint64 id, const QString &title, const QString &body, bool unread, bool isTest);
    void applyTheme();

    ProductNotificationStore *m_store = nullptr;
    SessionManager *m_sessionManager = nullptr;
    const ThemeManager *m_theme = nullptr;
    QLabel *m_title = nullptr;
    QScrollArea *m_scroll = nullptr;
    QWidget *m_list = nullptr;
    QVBoxLayout *m_rows = nullptr;
    QLabel *m_empty = nullptr;
};
