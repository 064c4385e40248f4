#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QRectF>

class QPainter;

// The painted logo mark and the application icon, in any colour and size.
class BrandMark
{
public:
    static void paintEye(QPainter &painter, const QRectF &rect, const QColor &color,
                         bool filledPupil);
    // The mark in a fixed light colour on a fixed dark rounded square, whatever the theme.
    static void paintAppIcon(QPainter &painter, const QRectF &rect);
    // Sharp on high-density screens: the pixmap carries the application's pixel ratio.
    static QPixmap lineEyePixmap(int size, const QColor &color);
    static QPixmap appIconPixmap(int size);
    static QIcon appIcon();
    static QIcon windowIcon();
};
