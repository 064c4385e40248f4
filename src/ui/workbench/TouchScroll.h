#pragma once

class QAbstractScrollArea;

// Drag-to-scroll with tap-to-click for touch input on a scroll area.
class TouchScroll
{
public:
    // Once per area; later calls do nothing.
    static void install(QAbstractScrollArea *area);
};
