/*
 * Gives a scroll area a single TouchRelay, using a property on the area to make repeated calls
 * harmless; a null area is ignored.
 */
#include "ui/workbench/TouchScroll.h"

#include "ui/workbench/TouchRelay.h"

#include <QAbstractScrollArea>
#include <QScrollArea>
#include <QVariant>

void TouchScroll::install(QAbstractScrollArea *area)
{
    if (!area || area->property("_vxTouchScrollInstalled").toBool())
        return;
    area->setProperty("_vxTouchScrollInstalled", true);
    area->setAttribute(Qt::WA_AcceptTouchEvents);
    area->viewport()->setAttribute(Qt::WA_AcceptTouchEvents);
    // The relay is a child of the area, which deletes it.
    auto *relay = new TouchRelay(area);
    relay->attach(area);
    if (auto *scrollArea = qobject_cast<QScrollArea *>(area); scrollArea && scrollArea->widget())
        relay->attach(scrollArea->widget());
}
