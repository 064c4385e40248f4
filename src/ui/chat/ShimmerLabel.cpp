/*
 * Paints a label's text itself, either in one flat colour or through a moving gradient.
 * setShimmering() runs an endless animation on the shineOffset property, its setter requests a
 * repaint, and paintEvent() turns the offset into the gradient's position.
 */
#include "ui/chat/ShimmerLabel.h"

#include "ui/workbench/BrandPalette.h"

#include <QFontMetrics>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QVariant>

#include <algorithm>

ShimmerLabel::ShimmerLabel(const ThemeManager *theme, QWidget *parent)
    : QLabel(parent)
    , theme(theme)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    setMinimumWidth(0);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

void ShimmerLabel::setShimmering(bool on)
{
    if (on == shimmering) {
        // Something outside may have stopped the sweep; it runs for as long as the label shimmers.
        if (on && shineAnimation && shineAnimation->state() != QAbstractAnimation::Running)
            shineAnimation->start();
        return;
    }
    shimmering = on;
    if (on) {
        if (!shineAnimation) {
            // The animation finds its target by name, so this string has to match the Q_PROPERTY
            // declaration.
            shineAnimation = new QPropertyAnimation(this, "shineOffset", this);
            shineAnimation->setDuration(2000);
            shineAnimation->setStartValue(0.0);
            shineAnimation->setEndValue(1.0);
            shineAnimation->setEasingCurve(QEasingCurve::Linear);
            shineAnimation->setLoopCount(-1);
        }
        shineAnimation->start();
    } else if (shineAnimation) {
        shineAnimation->stop();
        shineOffset = 0.0;
    }
    update();
}

void ShimmerLabel::setShineOffset(qreal offset)
{
    shineOffset = offset;
    if (shimmering)
        update();
}

QSize ShimmerLabel::sizeHint() const
{
    const QFontMetrics metrics(font());
    // An empty label reserves the width of "Thinking", so it does not collapse before its text
    // arrives.
    const QString shown = text().isEmpty() ? QStringLiteral("Thinking") : text();
    return QSize(metrics.horizontalAdvance(shown) + 2, std::max(18, metrics.height() + 2));
}

QSize ShimmerLabel::minimumSizeHint() const
{
    // Lets a layout squeeze the label far below its text width; painting then elides the text.
    return QSize(8, sizeHint().height());
}

void ShimmerLabel::paintEvent(QPaintEvent *)
{
    const QFontMetrics metrics(font());
    const QString shown = metrics.elidedText(text(), Qt::ElideRight, std::max(1, width()));
    if (shown.isEmpty())
        return;

    const BrandPalette palette = BrandPalette::of(theme);
    QColor peak = palette.text;
    QColor plain = palette.withAlpha(peak, objectName() == QLatin1String("chatToolVerb") ? 189 : 153);
    // A dynamic property set from outside. Changing it does not repaint the label by itself.
    const QString tone = property("color").toString();
    if (tone == QLatin1String("link")) {
        peak = palette.accent;
        plain = peak;
    } else if (tone == QLatin1String("yellow")) {
        peak = BrandPalette::isDark(theme) ? QColor(229, 192, 123) : QColor(160, 104, 0);
        plain = peak;
    }

    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(font());
    // Centres ascent plus descent: height 20, ascent 12 and descent 4 give baseline 14, with the
    // glyphs from 2 to 18.
    const int baseline = (height() + metrics.ascent() - metrics.descent()) / 2;

    if (!shimmering) {
        painter.setPen(plain);
        painter.drawText(QPointF(0, baseline), shown);
        return;
    }

    QPainterPath outline;
    outline.addText(QPointF(0, baseline), font(), shown);
    const qreal w = std::max(8, metrics.horizontalAdvance(shown));
    // The band is 2w wide and moves from right to left. At offset 0 it covers 2w to 4w and at
    // offset 1 it covers -2w to 0, both beside the text. The glyphs are dim at either end, so the
    // loop restarts without a visible jump.
    const qreal x1 = (2.0 - 4.0 * shineOffset) * w;
    const QColor dim = palette.withAlpha(peak, 153);
    QLinearGradient gradient(QPointF(x1, 0), QPointF(x1 + 2 * w, 0));
    // The brightest point sits at 0.6 of the band.
    gradient.setColorAt(0.0, dim);
    gradient.setColorAt(0.25, dim);
    gradient.setColorAt(0.6, peak);
    gradient.setColorAt(0.75, dim);
    gradient.setColorAt(1.0, dim);
    painter.setPen(Qt::NoPen);
    painter.fillPath(outline, gradient);
}
