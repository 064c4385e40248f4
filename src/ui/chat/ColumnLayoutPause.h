#pragma once

#include <QList>

#include <initializer_list>

class QLayout;

// Holds the column's and its row's layouts off while rows are shown one by one. Showing a
// widget lays out each visible ancestor at once, the whole column every time; the request
// posted at the end lays it out once. Only the outermost pause acts.
class ColumnLayoutPause
{
public:
    explicit ColumnLayoutPause(std::initializer_list<QLayout *> layouts);
    ~ColumnLayoutPause();
    ColumnLayoutPause(const ColumnLayoutPause &) = delete;
    ColumnLayoutPause &operator=(const ColumnLayoutPause &) = delete;

private:
    QList<QLayout *> paused;
};
