// Writes the application icon as the desktop's icon theme wants it: one scalable SVG and
// PNGs at the usual sizes, all painted by the same code as the window's icon.
//   vorlix_render_icons <output folder>   (writes <folder>/<size>/apps/vorlix.{svg,png})
#include "ui/workbench/BrandMark.h"

#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSvgGenerator>

#include <cstdio>

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));

    const QString scalable = out.filePath(QStringLiteral("scalable/apps"));
    if (!QDir().mkpath(scalable))
        return 1;
    // A 48-unit canvas: the size the theme treats as the icon's design size.
    constexpr int kCanvas = 48;
    {
        QBuffer buffer;
        QSvgGenerator svg;
        svg.setOutputDevice(&buffer);
        svg.setSize(QSize(kCanvas, kCanvas));
        svg.setViewBox(QRect(0, 0, kCanvas, kCanvas));
        svg.setTitle(QStringLiteral("Vorlix"));
        QPainter painter;
        if (!painter.begin(&svg))
            return 1;
        BrandMark::paintAppIcon(painter, QRectF(0, 0, kCanvas, kCanvas));
        painter.end();
        // The generator gives the size in millimetres; icon themes count in pixels.
        QString text = QString::fromUtf8(buffer.data());
        text.replace(QRegularExpression(QStringLiteral("<svg width=\"[^\"]*\" height=\"[^\"]*\"")),
                     QStringLiteral("<svg width=\"%1\" height=\"%1\"").arg(kCanvas));
        QSaveFile file(QDir(scalable).filePath(QStringLiteral("vorlix.svg")));
        if (!file.open(QIODevice::WriteOnly) || file.write(text.toUtf8()) < 0 || !file.commit())
            return 1;
    }

    for (int size : {16, 22, 24, 32, 48, 64, 128, 256, 512}) {
        const QString folder = out.filePath(QStringLiteral("%1x%1/apps").arg(size));
        if (!QDir().mkpath(folder))
            return 1;
        QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        {
            QPainter painter(&image);
            BrandMark::paintAppIcon(painter, QRectF(0, 0, size, size));
        }
        if (!image.save(QDir(folder).filePath(QStringLiteral("vorlix.png")), "PNG"))
            return 1;
    }
    return 0;
}
