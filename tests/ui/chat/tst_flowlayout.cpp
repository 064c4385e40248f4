/*
 * Checks where a wrapping layout puts its items and how much height it asks for, using boxes with
 * fixed size hints so that the expected pixels can be worked out by hand. Most placements are made
 * by calling setGeometry() directly, which keeps the window system out of the numbers; one test
 * leaves the layout to the first show. Placing and measuring are checked apart, because they treat
 * a hidden item differently. The remaining tests cover margins, spacing taken from a parent and
 * the ownership of removed items.
 */
#include "ui/chat/ChatFlowLayout.h"

#include <QStyle>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

namespace {

// A plain widget whose size hint is fixed.
class Box : public QWidget
{
public:
    Box(QWidget *parent, QSize hint) : QWidget(parent), m_hint(hint) {}
    QSize sizeHint() const override { return m_hint; }
    // Equal to the size hint, so the minimum size that the layout reports can be worked out from
    // the same numbers.
    QSize minimumSizeHint() const override { return m_hint; }

private:
    QSize m_hint;
};

} // namespace

class TestFlowLayout : public QObject
{
    Q_OBJECT
private slots:
    void placement_data()
    {
        QTest::addColumn<QList<int>>("widths");
        QTest::addColumn<int>("hiddenIndex");
        QTest::addColumn<QList<QPoint>>("positions");
        QTest::addColumn<int>("height");
        // The area is 100 wide with gaps of 8. The second box starts at 40 + 8 = 48; the third
        // would run from 96 to 135, so it moves down to 20 + 8 = 28, and the height becomes 28 +
        // 20 = 48.
        QTest::newRow("third wraps") << QList<int>{40, 40, 40} << -1
                                     << QList<QPoint>{{0, 0}, {48, 0}, {0, 28}} << 48;
        // A box as wide as the whole area stays on the line at 48, although it ends at 147, so the
        // height remains 20.
        QTest::newRow("full-width item overflows the first line")
            << QList<int>{40, 100} << -1 << QList<QPoint>{{0, 0}, {48, 0}} << 20;
        // The first item must not wrap either, or an empty line would stand above it. It also
        // keeps its width of 130.
        QTest::newRow("wider than the area, alone") << QList<int>{130} << -1 << QList<QPoint>{{0, 0}}
                                                    << 20;
        // The hidden middle chip takes no place: the third sits where the second would.
        QTest::newRow("hidden chip") << QList<int>{40, 40, 40} << 1
                                     << QList<QPoint>{{0, 0}, {-1, -1}, {48, 0}} << 20;
    }

    void placement()
    {
        QFETCH(QList<int>, widths);
        QFETCH(int, hiddenIndex);
        QFETCH(QList<QPoint>, positions);
        QFETCH(int, height);

        QWidget host;
        auto *layout = new ChatFlowLayout(&host, 0, 8, 8);
        QList<Box *> boxes;
        for (int w : widths) {
            auto *box = new Box(&host, QSize(w, 20));
            layout->addWidget(box);
            boxes.append(box);
        }
        host.show();
        if (hiddenIndex >= 0)
            boxes.at(hiddenIndex)->hide();
        // Taken just before the layout runs, to prove that setGeometry() leaves a hidden box
        // exactly where it was.
        const QRect hiddenBefore = hiddenIndex >= 0 ? boxes.at(hiddenIndex)->geometry() : QRect();
        layout->setGeometry(QRect(0, 0, 100, 200));
        for (int i = 0; i < boxes.size(); ++i) {
            // The position listed for the hidden box is a filler and isn't compared.
            if (i == hiddenIndex) {
                QCOMPARE(boxes.at(i)->geometry(), hiddenBefore);
                continue;
            }
            QCOMPARE(boxes.at(i)->pos(), positions.at(i));
            QCOMPARE(boxes.at(i)->size(), QSize(widths.at(i), 20));
        }
        // In the hidden row the measure still adds a gap for the middle box: the third would run
        // from 56 to 95, which fits within 99, so the height is one line.
        QCOMPARE(layout->heightForWidth(100), height);
    }

    void hiddenChipStillCountsAGapInTheMeasure()
    {
        QWidget host;
        auto *layout = new ChatFlowLayout(&host, 0, 8, 8);
        auto *a = new Box(&host, QSize(40, 20));
        // The size is zero, so the gap is the one thing this box can add to the measure.
        auto *hidden = new Box(&host, QSize(0, 0));
        auto *c = new Box(&host, QSize(40, 20));
        layout->addWidget(a);
        layout->addWidget(hidden);
        layout->addWidget(c);
        host.show();
        hidden->hide();
        // Placement skips the hidden chip: the third sits at 48 and ends at 87 within 90.
        layout->setGeometry(QRect(0, 0, 90, 100));
        QCOMPARE(c->pos(), QPoint(48, 0));
        // The measure counts the gap: the third would start at 56 and end at 95 beyond 89.
        QCOMPARE(layout->heightForWidth(90), 48);
    }

    // Layouts run while a window is first shown, before its children count as visible.
    void placesChipsOnTheFirstShow()
    {
        QWidget host;
        auto *layout = new ChatFlowLayout(&host, 0, 8, 8);
        auto *a = new Box(&host, QSize(40, 20));
        auto *b = new Box(&host, QSize(40, 20));
        layout->addWidget(a);
        layout->addWidget(b);
        host.resize(200, 50);
        host.show();
        // No setGeometry() call here: the positions below have to come from the layout pass of the
        // show itself.
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        QCOMPARE(a->geometry(), QRect(0, 0, 40, 20));
        QCOMPARE(b->geometry(), QRect(48, 0, 40, 20));
    }

    void marginsAndEmpty()
    {
        QWidget host;
        auto *layout = new ChatFlowLayout(&host, 5, 8, 8);
        QCOMPARE(layout->heightForWidth(100), 10);
        // An empty layout gives 9, not 10: an invalid QSize is (-1, -1), and the margins add 5 on
        // each side.
        QCOMPARE(layout->minimumSize(), QSize(9, 9));
        auto *box = new Box(&host, QSize(40, 20));
        layout->addWidget(box);
        host.show();
        // The area doesn't start at zero, which shows that the margin is added to its origin: 10 +
        // 5 = 15.
        layout->setGeometry(QRect(10, 10, 100, 100));
        QCOMPARE(box->pos(), QPoint(15, 15));
        QCOMPARE(layout->heightForWidth(100), 30);
        QCOMPARE(layout->minimumSize(), QSize(50, 30));
        QCOMPARE(layout->sizeHint(), layout->minimumSize());
        QVERIFY(layout->hasHeightForWidth());
        QCOMPARE(layout->expandingDirections(), Qt::Orientations());
    }

    void spacingFromTheParent()
    {
        // A spacing of -1 means that it is looked up from the parent. Without a parent the answer
        // stays -1.
        ChatFlowLayout orphan(nullptr, 0, -1, -1);
        QCOMPARE(orphan.smartSpacing(QStyle::PM_LayoutHorizontalSpacing), -1);
        QCOMPARE(orphan.smartSpacing(QStyle::PM_LayoutVerticalSpacing), -1);

        QWidget host;
        ChatFlowLayout *onWidget = new ChatFlowLayout(&host, 0, -1, -1);
        QCOMPARE(onWidget->smartSpacing(QStyle::PM_LayoutHorizontalSpacing),
                 host.style()->pixelMetric(QStyle::PM_LayoutHorizontalSpacing, nullptr, &host));
        QCOMPARE(onWidget->smartSpacing(QStyle::PM_LayoutVerticalSpacing),
                 host.style()->pixelMetric(QStyle::PM_LayoutVerticalSpacing, nullptr, &host));

        QWidget other;
        auto *outer = new QVBoxLayout(&other);
        outer->setSpacing(13);
        // Inside another layout the spacing of that layout counts, not the style. addLayout()
        // takes ownership, so `nested` needs no delete.
        auto *nested = new ChatFlowLayout(nullptr, 0, -1, -1);
        outer->addLayout(nested);
        QCOMPARE(nested->smartSpacing(QStyle::PM_LayoutHorizontalSpacing), 13);
    }

    void takeAtOutOfRange()
    {
        QWidget host;
        auto *layout = new ChatFlowLayout(&host, 0, 8, 8);
        for (int i = 0; i < 3; ++i)
            layout->addWidget(new Box(&host, QSize(10, 10)));
        // An index outside the range gives null and removes nothing, so the count is still 3
        // afterwards.
        QCOMPARE(layout->takeAt(5), nullptr);
        QCOMPARE(layout->takeAt(-1), nullptr);
        QCOMPARE(layout->itemAt(3), nullptr);
        QCOMPARE(layout->count(), 3);
        QLayoutItem *first = layout->itemAt(0);
        QLayoutItem *taken = layout->takeAt(0);
        QCOMPARE(taken, first);
        QCOMPARE(layout->count(), 2);
        // takeAt() passes ownership of the item to the caller. Deleting the item leaves its widget
        // alive, and that is freed with `host`.
        delete taken;
    }
};

QTEST_MAIN(TestFlowLayout)

#include "tst_flowlayout.moc"
