#pragma once

#include <QPoint>
#include <QTabBar>

class QMouseEvent;
class QTimer;

// The tab bar of one editor group: dirty and pin flags per tab, its own close buttons,
// middle-click closing, a context menu on right click or long press, finger panning and
// wheel scrolling, and touch-sized chrome in touch-friendly layouts.
class EditorTabBar : public QTabBar
{
    Q_OBJECT
public:
    explicit EditorTabBar(QWidget *parent = nullptr);

    static QString decoratedTitle(const QString &title, bool dirty, bool pinned);

    bool isTabDirty(int index) const;
    bool isTabPinned(int index) const;
    void setTabDirty(int index, bool dirty);
    void setTabPinned(int index, bool pinned);
    void installCloseButton(int index);
    void setCloseButtonToolTip(int index, const QString &text);
    void refreshCloseButtonSize();
    void applyChrome();

    bool isTouchPointer(const QMouseEvent *event) const;
    void fireLongPress();
    void cancelLongPress();
    bool nudgeScroll(int direction);
    void panScroll(int dx);

signals:
    void middleClickCloseRequested(int index);
    void tabContextMenuRequested(int index, const QPoint &globalPos);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void showEvent(QShowEvent *event) override;
    QSize tabSizeHint(int index) const override;
    QSize minimumTabSizeHint(int index) const override;
    void tabInserted(int index) override;
    void tabLayoutChange() override;

private:
    QVariantMap tabMeta(int index) const;
    void setMetaFlag(int index, const QString &key, bool value);
    QWidget *closeButtonAt(int index) const;
    bool touchFriendly() const;

    QTimer *m_longPressTimer = nullptr;
    int m_pressedIndex = -1;
    QPoint m_pressPos;
    int m_lastPanOffset = 0;
    bool m_panning = false;
    bool m_longPressMenuShown = false;
};
