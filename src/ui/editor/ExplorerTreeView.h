#pragma once

#include <QTreeView>

#include <functional>

// The explorer's tree: accepts URL drags and hands every drop to the explorer; the view's
// own item moving is never used.
class ExplorerTreeView : public QTreeView
{
    Q_OBJECT
public:
    explicit ExplorerTreeView(QWidget *parent = nullptr);

    // Returns whether it took the drop; empty by default.
    std::function<bool(QDropEvent *)> dropHandler;

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
};
