#pragma once

#include "settings/AppSettings.h"

#include <QColor>
#include <QIcon>
#include <QRectF>

#include <functional>

class QPainter;

// The painted line icons of the activity bar and the chrome, in any colour and size.
class ActivityIcons
{
public:
    // Any value outside the five activities draws the explorer icon.
    static QIcon iconFor(AppSettings::Activity activity, const QColor &color, int size);
    static QIcon accountIcon(const QColor &color, int size);
    static QIcon settingsIcon(const QColor &color, int size);
    static QIcon notificationIcon(const QColor &color, int size);

private:
    friend class ActivityIconsTestAccess;
    using Drawing = std::function<void(QPainter &, const QRectF &)>;

    static QIcon render(int size, const QColor &color, const Drawing &draw);
    // Sets up the pen and hands `draw` the icon's inner rectangle.
    static void paint(QPainter &painter, int size, const QColor &color, const Drawing &draw);
    static Drawing drawingFor(AppSettings::Activity activity);

    static void drawExplorer(QPainter &painter, const QRectF &r);
    static void drawSearch(QPainter &painter, const QRectF &r);
    static void drawTerminal(QPainter &painter, const QRectF &r);
    static void drawSourceControl(QPainter &painter, const QRectF &r);
    static void drawAgents(QPainter &painter, const QRectF &r);
    static void drawAccount(QPainter &painter, const QRectF &r);
    static void drawSettings(QPainter &painter, const QRectF &r);
    static void drawNotification(QPainter &painter, const QRectF &r);
};
