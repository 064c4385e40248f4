/*
 * Disables the given layouts that are enabled and remembers just those for the destructor, so null
 * entries and layouts an outer pause already holds stay untouched.
 */
#include "ui/chat/ColumnLayoutPause.h"

#include <QLayout>

#include <utility>

ColumnLayoutPause::ColumnLayoutPause(std::initializer_list<QLayout *> layouts)
{
    for (QLayout *layout : layouts) {
        if (layout && layout->isEnabled()) {
            layout->setEnabled(false);
            paused.append(layout);
        }
    }
}

ColumnLayoutPause::~ColumnLayoutPause()
{
    for (QLayout *layout : std::as_const(paused)) {
        layout->setEnabled(true);
        // Laid out once by the request this posts.
        layout->invalidate();
    }
}
