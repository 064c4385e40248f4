#pragma once

#include <QRect>
#include <QSize>

class QWidget;

// Where a completion or picker popup goes next to an anchor rectangle: below it when
// there is strictly more room there, else above, kept inside the bounds.
namespace PopupPlacement {

// `bounds` is the available geometry already shrunk by the margin.
QRect place(const QSize &size, const QRect &anchor, int gap, const QRect &bounds);

// The available geometry of the screen at the anchor's centre (else the popup's, its
// parent's, the primary one) shrunk by 8 on every side; 1280 x 720 without any screen.
QRect boundsFor(const QWidget *popup, const QRect &anchor);

} // namespace PopupPlacement
