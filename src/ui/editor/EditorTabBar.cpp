/*
 * Runs the tabs of an editor group on top of QTabBar. Each tab's flags live in its tab data, and
 * its close button is replaced on insertion. A left press records position and tab and, for touch,
 * starts the long-press timer; later moves cancel that timer or become a pan, and release clears
 * the state. Panning and the wheel both scroll through nudgeScroll, which clicks QTabBar's own
 * arrows. applyChrome has to run again when the layout mode may have changed, because panning
 * needs a bar that is not movable.
 */
#include "ui/editor/EditorTabBar.h"

#include "ui/workbench/SymbolButton.h"
#include "ui/workbench/WorkbenchLayout.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QMouseEvent>
#include <QPointingDevice>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QWheelEvent>

#include <algorithm>

namespace {

const QString kPinMarker = QStringLiteral("\U0001F4CC ");
const QString kDirtyMarker = QStringLiteral("\u25CF ");
constexpr int kPanStep = 28;
// The narrowest a tab gets before the bar scrolls instead.
constexpr int kMinReadableTabWidth = 150;

// A missing key gives an invalid QVariant, which reads as false, so a flag that was not set counts
// as off.
bool metaBool(const QVariantMap &map, const QString &key)
{
    return map.value(key).toBool();
}

} // namespace

EditorTabBar::EditorTabBar(QWidget *parent)
    : QTabBar(parent)
{
    setObjectName(QStringLiteral("editorTabBar"));
    setExpanding(false);
    // The middle goes first: "Untitled-3", "main.cpp" and "main.h" keep their ends.
    setElideMode(Qt::ElideMiddle);
    setDrawBase(false);
    setMovable(true);
    setTabsClosable(true);
    setDocumentMode(true);
    setUsesScrollButtons(true);
    setAcceptDrops(false);
    setAttribute(Qt::WA_AcceptTouchEvents);
    m_longPressTimer = new QTimer(this);
    m_longPressTimer->setSingleShot(true);
    m_longPressTimer->setInterval(450);
    connect(m_longPressTimer, &QTimer::timeout, this, &EditorTabBar::fireLongPress);
    applyChrome();
}

// Strips the markers in the order in which they are written, pin before dirty, so decorating a
// decorated title does not stack them. With dirty false and pinned true, a title carrying both
// markers loses both and gets the pin back.
QString EditorTabBar::decoratedTitle(const QString &title, bool dirty, bool pinned)
{
    QString bare = title;
    if (bare.startsWith(kPinMarker))
        bare.remove(0, kPinMarker.size());
    if (bare.startsWith(kDirtyMarker))
        bare.remove(0, kDirtyMarker.size());
    QString out;
    if (pinned)
        out += kPinMarker;
    if (dirty)
        out += kDirtyMarker;
    return out + bare;
}

// Tab data may be a flag map or a bare value. A bare value converts to an empty map and is then
// read as the dirty flag, so true becomes {dirty: true}; a tab without data gives an empty map.
QVariantMap EditorTabBar::tabMeta(int index) const
{
    const QVariant data = tabData(index);
    QVariantMap map = data.toMap();
    if (map.isEmpty() && data.isValid())
        map.insert(QStringLiteral("dirty"), data.toBool());
    return map;
}

bool EditorTabBar::isTabDirty(int index) const
{
    if (index < 0 || index >= count())
        return false;
    return metaBool(tabMeta(index), QStringLiteral("dirty"));
}

bool EditorTabBar::isTabPinned(int index) const
{
    if (index < 0 || index >= count())
        return false;
    return metaBool(tabMeta(index), QStringLiteral("pinned"));
}

// Writes the whole map back, which also turns a bare value into a map. An unchanged flag returns
// early, and clearing a flag that is not there stores nothing.
void EditorTabBar::setMetaFlag(int index, const QString &key, bool value)
{
    if (index < 0 || index >= count())
        return;
    QVariantMap map = tabMeta(index);
    if (metaBool(map, key) == value)
        return;
    map.insert(key, value);
    setTabData(index, map);
}

void EditorTabBar::setTabDirty(int index, bool dirty)
{
    setMetaFlag(index, QStringLiteral("dirty"), dirty);
}

void EditorTabBar::setTabPinned(int index, bool pinned)
{
    setMetaFlag(index, QStringLiteral("pinned"), pinned);
}

bool EditorTabBar::touchFriendly() const
{
    return WorkbenchLayout::touchFriendly(this);
}

QWidget *EditorTabBar::closeButtonAt(int index) const
{
    if (index < 0 || index >= count())
        return nullptr;
    const auto side = QTabBar::ButtonPosition(
        style()->styleHint(QStyle::SH_TabBar_CloseButtonPosition, nullptr, this));
    return tabButton(index, side);
}

// Puts the button on the side where the style wants it. The object name marks buttons made here: a
// second call for the same tab stops at it, while another widget there, such as QTabBar's built-in
// button, is hidden at once and deleted later.
void EditorTabBar::installCloseButton(int index)
{
    if (index < 0 || index >= count())
        return;
    const auto side = QTabBar::ButtonPosition(
        style()->styleHint(QStyle::SH_TabBar_CloseButtonPosition, nullptr, this));
    if (QWidget *existing = tabButton(index, side)) {
        if (existing->objectName() == QLatin1String("tabCloseButton"))
            return;
        existing->hide();
        existing->deleteLater();
    }
    auto *button = new SymbolToolButton(this);
    button->setObjectName(QStringLiteral("tabCloseButton"));
    button->setAutoRaise(true);
    button->setFocusPolicy(Qt::NoFocus);
    button->setCursor(Qt::PointingHandCursor);
    button->setText(QStringLiteral("\u2715"));
    button->setToolTip(tr("Close"));
    const int size = touchFriendly() ? 28 : 16;
    button->setFixedSize(size, size);
    setTabButton(index, side, button);
    // The index is looked up at click time, because moving, inserting or closing tabs shifts it;
    // an index captured here could close the wrong tab. Both sides are searched, so the lookup
    // does not depend on the current style.
    connect(button, &QToolButton::clicked, this, [this, button] {
        for (int i = 0; i < count(); ++i) {
            if (tabButton(i, QTabBar::LeftSide) == button || tabButton(i, QTabBar::RightSide) == button) {
                emit tabCloseRequested(i);
                return;
            }
        }
    });
}

void EditorTabBar::setCloseButtonToolTip(int index, const QString &text)
{
    if (QWidget *button = closeButtonAt(index))
        button->setToolTip(text);
}

void EditorTabBar::refreshCloseButtonSize()
{
    const int size = touchFriendly() ? 28 : 16;
    for (int i = 0; i < count(); ++i) {
        if (auto *button = qobject_cast<QToolButton *>(closeButtonAt(i)))
            button->setFixedSize(size, size);
    }
}

// Movability decides between two gestures: on a movable bar a horizontal drag goes to QTabBar and
// reorders tabs, on a fixed one mouseMoveEvent may pan.
void EditorTabBar::applyChrome()
{
    setMovable(!touchFriendly());
    refreshCloseButtonSize();
    updateGeometry();
}

// Events synthesised by the application do not count as touch; those synthesised by the system or
// by Qt do, as does a touch screen device.
bool EditorTabBar::isTouchPointer(const QMouseEvent *event) const
{
    if (!event || event->source() == Qt::MouseEventSynthesizedByApplication)
        return false;
    if ((event->pointingDevice() && event->pointingDevice()->type() == QInputDevice::DeviceType::TouchScreen)
        || event->source() == Qt::MouseEventSynthesizedBySystem)
        return true;
    return event->source() == Qt::MouseEventSynthesizedByQt;
}

void EditorTabBar::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::MiddleButton) {
        const int index = tabAt(event->position().toPoint());
        if (index >= 0) {
            emit middleClickCloseRequested(index);
            event->accept();
            return;
        }
        QTabBar::mousePressEvent(event);
        return;
    }
    if (event->button() == Qt::LeftButton) {
        m_pressPos = event->position().toPoint();
        m_pressedIndex = tabAt(m_pressPos);
        m_panning = false;
        m_lastPanOffset = 0;
        m_longPressTimer->stop();
        if (isTouchPointer(event) || touchFriendly())
            m_longPressTimer->start();
    }
    QTabBar::mousePressEvent(event);
}

// Reports the tab under the press, or -1 when the press hit no tab. The flag makes
// contextMenuEvent swallow one event, so a platform that turns the same long press into a context
// menu event does not open a second menu.
void EditorTabBar::fireLongPress()
{
    if (m_panning)
        return;
    m_longPressMenuShown = true;
    emit tabContextMenuRequested(m_pressedIndex, mapToGlobal(m_pressPos));
}

void EditorTabBar::cancelLongPress()
{
    m_longPressTimer->stop();
}

void EditorTabBar::mouseMoveEvent(QMouseEvent *event)
{
    if (event->buttons() & Qt::LeftButton) {
        const QPoint pos = event->position().toPoint();
        const int dx = pos.x() - m_pressPos.x();
        const int dy = pos.y() - m_pressPos.y();
        // Travel is |dx| + |dy|: with a drag distance of 10, a move of 6 across and 4 down cancels
        // the long press.
        if (qAbs(dx) + qAbs(dy) >= qMax(QApplication::startDragDistance(), 8))
            m_longPressTimer->stop();
        if ((isTouchPointer(event) || touchFriendly()) && !isMovable() && qAbs(dy) < qAbs(dx)) {
            m_panning = true;
            panScroll(dx - m_lastPanOffset);
            m_lastPanOffset = dx;
            event->accept();
            return;
        }
    }
    QTabBar::mouseMoveEvent(event);
}

// A finger moving left brings later tabs in. For dx = -60 the first loop scrolls right twice,
// leaving -4; it stops early when there is no arrow to click.
void EditorTabBar::panScroll(int dx)
{
    int n = dx;
    while (n <= -kPanStep) {
        if (!nudgeScroll(+1))
            return;
        n += kPanStep;
    }
    while (n >= kPanStep) {
        if (!nudgeScroll(-1))
            return;
        n -= kPanStep;
    }
}

// Scrolls by clicking QTabBar's own arrow buttons, found among its direct children by arrow type.
// True means a visible arrow was clicked, not that the bar moved: click() does nothing on a
// disabled arrow.
bool EditorTabBar::nudgeScroll(int direction)
{
    if (direction == 0)
        return false;
    const Qt::ArrowType wanted = direction < 0 ? Qt::LeftArrow : Qt::RightArrow;
    const auto buttons = findChildren<QToolButton *>(QString(), Qt::FindDirectChildrenOnly);
    for (QToolButton *button : buttons) {
        if (!button->isVisible() || button->objectName() == QLatin1String("tabCloseButton"))
            continue;
        if (button->arrowType() == wanted) {
            button->click();
            return true;
        }
    }
    return false;
}

void EditorTabBar::wheelEvent(QWheelEvent *event)
{
    // The vertical angle goes first, the horizontal one is the fallback. Negative means later
    // tabs; without visible arrows the event goes on to QTabBar.
    int delta = event->angleDelta().y();
    if (delta == 0)
        delta = event->angleDelta().x();
    if (delta == 0) {
        QTabBar::wheelEvent(event);
        return;
    }
    if (nudgeScroll(delta < 0 ? +1 : -1)) {
        event->accept();
        return;
    }
    QTabBar::wheelEvent(event);
}

void EditorTabBar::mouseReleaseEvent(QMouseEvent *event)
{
    m_longPressTimer->stop();
    m_panning = false;
    m_pressedIndex = -1;
    QTabBar::mouseReleaseEvent(event);
}

void EditorTabBar::contextMenuEvent(QContextMenuEvent *event)
{
    if (m_longPressMenuShown) {
        m_longPressMenuShown = false;
        event->accept();
        return;
    }
    emit tabContextMenuRequested(tabAt(event->pos()), event->globalPos());
    event->accept();
}

void EditorTabBar::showEvent(QShowEvent *event)
{
    QTabBar::showEvent(event);
    applyChrome();
}

void EditorTabBar::resizeEvent(QResizeEvent *event)
{
    QTabBar::resizeEvent(event);
    applyChrome();
}

// These are lower bounds: a 70x30 hint becomes 88x34, or 104x40 in touch layouts, while a 200-wide
// tab keeps its width.
QSize EditorTabBar::tabSizeHint(int index) const
{
    QSize size = QTabBar::tabSizeHint(index);
    if (touchFriendly())
        return size.expandedTo(QSize(104, 40));
    return size.expandedTo(QSize(88, 34));
}

QSize EditorTabBar::minimumTabSizeHint(int index) const
{
    // Many tabs scroll rather than shrink to "New ...", "main...." and "bash...": each
    // keeps enough of its title to be told apart, the end of a long one included.
    const QSize full = tabSizeHint(index);
    // A 200-wide tab may shrink to 150; one of 110 is not widened to it.
    return QSize(std::min(full.width(), kMinReadableTabWidth), full.height());
}

void EditorTabBar::tabInserted(int index)
{
    QTabBar::tabInserted(index);
    installCloseButton(index);
    applyChrome();
}

void EditorTabBar::tabLayoutChange()
{
    QTabBar::tabLayoutChange();
}
