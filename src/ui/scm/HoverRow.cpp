/*
 * Runs a row's click callback and shows or hides its button group, with each handler then passing
 * the event on to QWidget.
 */
#include "ui/scm/HoverRow.h"

#include "ui/workbench/WorkbenchLayout.h"

#include <QMouseEvent>

HoverRow::HoverRow(QWidget *parent)
    : QWidget(parent)
{
}

HoverRow::~HoverRow() = default;

void HoverRow::mouseReleaseEvent(QMouseEvent *event)
{
    // The callback must leave this row alive, since the base handler still runs on it afterwards.
    if (event->button() == Qt::LeftButton && m_onClick)
        m_onClick();
    QWidget::mouseReleaseEvent(event);
}

void HoverRow::enterEvent(QEnterEvent *event)
{
    if (m_hoverWidget)
        m_hoverWidget->show();
    QWidget::enterEvent(event);
}

void HoverRow::leaveEvent(QEvent *event)
{
    if (m_hoverWidget)
        m_hoverWidget->setVisible(WorkbenchLayout::touchFriendly(this));
    QWidget::leaveEvent(event);
}
