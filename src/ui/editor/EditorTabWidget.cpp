/*
 * Wraps an EditorTabBar in a QTabWidget and adds a corner button that asks for the tab menu.
 * Pressing the widget or clicking that button emits groupActivated, and setActiveGroup marks the
 * group and restyles both widgets. Sizes and movability come from applyChrome, which follows the
 * layout's touch mode.
 */
#include "ui/editor/EditorTabWidget.h"

#include "ui/editor/EditorTabBar.h"
#include "ui/workbench/SymbolButton.h"
#include "ui/workbench/WorkbenchLayout.h"

#include <QStyle>
#include <QToolButton>

EditorTabWidget::EditorTabWidget(QWidget *parent)
    : QTabWidget(parent)
{
    setObjectName(QStringLiteral("editorTabs"));
    // The custom bar goes in before the settings below, which QTabWidget forwards to its current
    // bar, and before any page is added.
    setTabBar(new EditorTabBar(this));
    setDocumentMode(true);
    setTabsClosable(true);
    setMovable(true);
    setUsesScrollButtons(true);
    buildOverflowButton();
    applyChrome();
}

EditorTabBar *EditorTabWidget::editorTabBar() const
{
    return qobject_cast<EditorTabBar *>(tabBar());
}

void EditorTabWidget::buildOverflowButton()
{
    m_overflowButton = new SymbolToolButton(this);
    m_overflowButton->setObjectName(QStringLiteral("tabOverflowButton"));
    m_overflowButton->setAutoRaise(true);
    m_overflowButton->setFocusPolicy(Qt::NoFocus);
    m_overflowButton->setCursor(Qt::PointingHandCursor);
    m_overflowButton->setText(QStringLiteral("\u22EF"));
    m_overflowButton->setToolTip(tr("Tab actions"));
    setCornerWidget(m_overflowButton, Qt::TopRightCorner);
    m_overflowButton->show();
    // The menu position is the button's lower left corner in global coordinates.
    connect(m_overflowButton, &QToolButton::clicked, this, [this] {
        emit overflowMenuRequested(m_overflowButton->mapToGlobal(QPoint(0, m_overflowButton->height())));
        emit groupActivated();
    });
}

void EditorTabWidget::applyChrome()
{
    EditorTabBar *bar = editorTabBar();
    if (bar) {
        bar->applyChrome();
        QTabWidget::setMovable(bar->isMovable());
    }
    const int size = WorkbenchLayout::touchFriendly(this) ? 36 : 28;
    if (m_overflowButton)
        m_overflowButton->setFixedSize(size, size);
}

// Style sheet rules on a dynamic property are not evaluated again when it changes; unpolish and
// polish force that, for the bar and for the widget.
void EditorTabWidget::setActiveGroup(bool active)
{
    if (active == m_activeGroup)
        return;
    m_activeGroup = active;
    setProperty("activeGroup", active);
    QTabBar *bar = tabBar();
    bar->setProperty("activeGroup", active);
    bar->style()->unpolish(bar);
    bar->style()->polish(bar);
    bar->update();
    style()->unpolish(this);
    style()->polish(this);
    update();
}

void EditorTabWidget::mousePressEvent(QMouseEvent *event)
{
    emit groupActivated();
    QTabWidget::mousePressEvent(event);
}
