// The wheel over a scrolled page's value controls: an unfocused control passes the turn on
// to the page, which scrolls; a focused one takes it.

#include "UiTestKit.h"

#include "ui/settings/WheelGuard.h"

#include <QApplication>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QSpinBox>
#include <QTest>
#include <QVBoxLayout>
#include <QWheelEvent>

namespace {

// Puts one spin box, double spin box, combo box and slider on a scrolled page under a WheelGuard
// and checks who takes a wheel turn. The rows of wheel() name a control by string; Page turns that
// name into the widget and into its value as text. One turn is sent while the focus is elsewhere
// and must move the page, a second while the control has the focus and must change its value, so
// the page has to be shown and active by then. A separate table checks the rounding of
// WheelGuard::roundedToStep.
struct Page
{
    QScrollArea area;
    QWidget *column = nullptr;
    QSpinBox *spin = nullptr;
    QDoubleSpinBox *factor = nullptr;
    QComboBox *combo = nullptr;
    QSlider *slider = nullptr;
    // Declared after the area, so it is destroyed before the area and the widgets the area owns.
    WheelGuard guard;

    Page()
    {
        column = new QWidget;
        auto *layout = new QVBoxLayout(column);
        spin = new QSpinBox(column);
        spin->setRange(0, 100);
        // Like the other controls, it starts away from both ends, so a turn in either direction
        // can change the value.
        spin->setValue(50);
        factor = new QDoubleSpinBox(column);
        factor->setRange(0.5, 3.0);
        factor->setSingleStep(0.05);
        factor->setValue(1.0);
        combo = new QComboBox(column);
        combo->addItems({QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three")});
        combo->setCurrentIndex(1);
        slider = new QSlider(Qt::Horizontal, column);
        slider->setRange(0, 100);
        slider->setValue(50);
        for (QWidget *w : {static_cast<QWidget *>(spin), static_cast<QWidget *>(factor),
                           static_cast<QWidget *>(combo), static_cast<QWidget *>(slider)})
            layout->addWidget(w);
        // Makes the column far taller than the 200 pixel area; without it the scroll bar would
        // have no range and stay at 0.
        layout->addSpacing(2000);
        area.setWidget(column);
        area.setWidgetResizable(true);
        area.resize(300, 200);
        guard.guardBelow(&area);
    }

    QWidget *control(const QString &kind) const
    {
        if (kind == QLatin1String("spin"))
            return spin;
        if (kind == QLatin1String("factor"))
            return factor;
        if (kind == QLatin1String("combo"))
            return combo;
        // Any other name means the slider, here and in value(), so a new kind needs a branch in
        // both.
        return slider;
    }

    QString value(const QString &kind) const
    {
        if (kind == QLatin1String("spin"))
            return QString::number(spin->value());
        if (kind == QLatin1String("factor"))
            return QString::number(factor->value());
        if (kind == QLatin1String("combo"))
            return QString::number(combo->currentIndex());
        return QString::number(slider->value());
    }
};

void turnWheel(QWidget *target)
{
    // The event goes straight to the target and is handled before sendEvent returns, so callers
    // can check the result at once.
    const QPoint at = target->rect().center();
    // Down, as a reader scrolls a page.
    QWheelEvent wheel(QPointF(at), QPointF(target->mapToGlobal(at)), QPoint(), QPoint(0, -120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(target, &wheel);
}

} // namespace

class TestWheelGuard : public QObject
{
    Q_OBJECT
private slots:
    void wheel_data()
    {
        QTest::addColumn<QString>("kind");
        for (const char *kind : {"spin", "factor", "combo", "slider"})
            QTest::newRow(kind) << QString::fromLatin1(kind);
    }
    void wheel()
    {
        QFETCH(QString, kind);
        Page page;
        page.area.show();
        QVERIFY(UiTestKit::waitExposed(&page.area));
        QWidget *control = page.control(kind);
        // The focus elsewhere, as after a click on the page.
        page.area.setFocus(Qt::OtherFocusReason);
        QVERIFY(!control->hasFocus());
        // StrongFocus leaves out the wheel part of WheelFocus; with that part the turn itself
        // could give the control the focus.
        QCOMPARE(control->focusPolicy(), Qt::StrongFocus);
        const QString before = page.value(kind);

        turnWheel(control);
        QCOMPARE(page.value(kind), before);
        QVERIFY(page.area.verticalScrollBar()->value() > 0);

        page.area.activateWindow();
        // A widget has the keyboard focus only in the active window, hence the wait before
        // setFocus.
        QTRY_VERIFY(page.area.isActiveWindow());
        control->setFocus(Qt::OtherFocusReason);
        QTRY_VERIFY(control->hasFocus());
        turnWheel(control);
        QVERIFY(page.value(kind) != before);
    }

    void scrollBarsKeepTheWheel()
    {
        Page page;
        QCOMPARE(page.area.verticalScrollBar()->focusPolicy(), QScrollBar().focusPolicy());
    }

    void roundsToTheStep_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<double>("step");
        QTest::addColumn<int>("decimals");
        QTest::addColumn<double>("rounded");
        QTest::newRow("sum of steps") << 0.7499999999999998 << 0.05 << 2 << 0.75;
        QTest::newRow("between steps") << 0.76 << 0.05 << 2 << 0.75;
        // 1.234 / 0.05 is 24.68, so the nearest step is the 25th, 1.25; with a step of 0 just the
        // two decimals count.
        QTest::newRow("typed finer than the step") << 1.234 << 0.05 << 2 << 1.25;
        QTest::newRow("no step") << 1.234 << 0.0 << 2 << 1.23;
    }
    void roundsToTheStep()
    {
        QFETCH(double, value);
        QFETCH(double, step);
        QFETCH(int, decimals);
        QFETCH(double, rounded);
        // Exact: a fuzzy compare would take 0.7499999999999998 for 0.75.
        QCOMPARE(QString::number(WheelGuard::roundedToStep(value, step, decimals), 'g', 17),
                 QString::number(rounded, 'g', 17));
    }
};

VORLIX_UI_TEST_MAIN(TestWheelGuard)
#include "tst_wheel_guard.moc"
