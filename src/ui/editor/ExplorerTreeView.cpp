/*
 * Accepts a drag that carries URLs anywhere over the tree with its proposed action, without asking
 * QTreeView, whose answer would depend on the item under the cursor. The drop itself goes to
 * dropHandler; when that is empty or declines, the event is ignored and QTreeView's own drop code
 * stays out.
 */
#include "ui/editor/ExplorerTreeView.h"

#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMimeData>

ExplorerTreeView::ExplorerTreeView(QWidget *parent)
    : QTreeView(parent)
{
}

void ExplorerTreeView::dragEnterEvent(QDragEnterEvent *event)
{
    if (event->mimeData() && event->mimeData()->hasUrls()) {
        event->setDropAction(event->proposedAction());
        event->accept();
        return;
    }
    QTreeView::dragEnterEvent(event);
}

void ExplorerTreeView::dragMoveEvent(QDragMoveEvent *event)
{
    if (event->mimeData() && event->mimeData()->hasUrls()) {
        event->setDropAction(event->proposedAction());
        event->accept();
        return;
    }
    QTreeView::dragMoveEvent(event);
}

void ExplorerTreeView::dropEvent(QDropEvent *event)
{
    if (dropHandler && dropHandler(event))
        return;
    event->ignore();
}
