/*
 * Draws a small ring that fills clockwise with the share of context used and gives the numbers in
 * its tooltip. setFraction() drives the drawing and setTokenStats() the tooltip; neither derives
 * its value from the other, so a caller has to feed both.
 */
#include "ui/workbench/ContextUsageRing.h"

#include "ui/workbench/BrandPalette.h"

#include <QPainter>
#include <QPen>
#include <QtGlobal>

#include <cmath>

namespace {

constexpr int kSide = 18;
// Half the pen, 1.125, lies outside the circle's line, so the inset keeps the stroke within the
// widget.
constexpr qreal kInset = 2.25;
constexpr qreal kPenWidth = 2.25;

QPen ringPen(const QColor &color)
{
    return QPen(color, kPenWidth, Qt::SolidLine, Qt::RoundCap, Qt::BevelJoin);
}

} // namespace

ContextUsageRing::ContextUsageRing(const ThemeManager *theme, QWidget *parent)
    : QWidget(parent), m_theme(theme)
{
    setObjectName(QStringLiteral("chatContextUsageRing"));
    setFixedSize(kSide, kSide);
    // Mouse events stay on so the tooltip shows.
    setAttribute(Qt::WA_TransparentForMouseEvents, false);
    setToolTip(tr("Context usage"));
}

QSize ContextUsageRing::sizeHint() const
{
    return QSize(kSide, kSide);
}

QSize ContextUsageRing::minimumSizeHint() const
{
    return QSize(kSide, kSide);
}

void ContextUsageRing::setFraction(double fraction)
{
    // NaN fails the `<= 0` test, hence the separate check for finite values.
    if (!std::isfinite(fraction) || fraction <= 0)
        fraction = 0;
    // qFuzzyCompare never matches 0 against 0, so equal values are caught first.
    if (fraction == m_fraction || qFuzzyCompare(fraction, m_fraction))
        return;
    m_fraction = fraction;
    update();
}

void ContextUsageRing::setTokenStats(int used, int limit)
{
    m_usedTokens = qMax(0, used);
    if (limit <= 0) {
        m_limitTokens = 0;
        setToolTip(tr("Context usage"));
        return;
    }
    m_limitTokens = limit;
    // 45000 of 200000 gives 22.5, shown as 23; overfull counts stop at 999.
    const qint64 percent = qBound(qint64(0), qRound64(qint64(m_usedTokens) * 100.0 / limit), qint64(999));
    setToolTip(tr("%1% of context used \u00b7 ~%2 / %3 tokens")
                   .arg(QString::number(percent), QString::number(m_usedTokens),
                        QString::number(m_limitTokens)));
}

void ContextUsageRing::paintEvent(QPaintEvent *)
{
    const BrandPalette palette = BrandPalette::of(m_theme);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    const QRectF ring = QRectF(rect()).adjusted(kInset, kInset, -kInset, -kInset);
    painter.setPen(ringPen(palette.withAlpha(palette.textMuted, 90)));
    painter.drawEllipse(ring);
    // Round caps would paint a dot even for a tiny arc.
    if (m_fraction <= 0.001)
        return;
    const QColor color = m_fraction >= 0.9 ? palette.danger
                       : m_fraction >= 0.7 ? palette.accent
                                           : palette.success;
    // drawArc() counts sixteenths of a degree: 0.25 gives 90 degrees, so 1440. Capping before the
    // conversion keeps a huge fraction within int.
    const int spanSixteenths = int(qMin(m_fraction * 360.0, 360.0) * 16.0);
    painter.setPen(ringPen(color));
    // From twelve o'clock, clockwise.
    painter.drawArc(ring, 90 * 16, -spanSixteenths);
}
