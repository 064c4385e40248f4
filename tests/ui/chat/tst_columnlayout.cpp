/*
 * Builds the same column of rows twice, once under ChatColumnLayout and once under QVBoxLayout,
 * and requires equal row rectangles, size hints and height-for-width answers. The box layout
 * serves as the reference, so the data rows hold no expected pixels, just a column description, a
 * spacing, a height and two later changes. Column turns the description into widgets for either
 * layout type and reads the placed rectangles back. The steps of a comparison run on one pair of
 * columns, so each starts from the state the step before it left.
 */
#include "ui/chat/ChatColumnLayout.h"

#include <QLabel>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

namespace {

// A widget whose preferred height can change, as a row that grows while it streams.
class Box : public QWidget
{
public:
    Box(QWidget *parent, int height)
        : QWidget(parent)
        , m_height(height)
    {
    }
    QSize sizeHint() const override { return QSize(50, m_height); }
    // The minimum stays at or under the preferred height: a row of 30 reports 5, a row of 0
    // reports 0.
    QSize minimumSizeHint() const override { return QSize(10, std::min(m_height, 5)); }
    void setHintHeight(int height)
    {
        m_height = height;
        // Tells the parent layout that the hint changed. It follows the assignment so that a
        // layout asking again reads the new height.
        updateGeometry();
    }

private:
    int m_height;
};

// One item of a column: "h<n>" a row of preferred height n, "f<n>" fixed at n,
// "x<n>" hidden, "e<n>" growing vertically, "s<n>" a stretch of factor n, "w<n>" a wrapped
// label of n words, whose height depends on the width.
struct Column
{
    QWidget host;
    // Rows in the order of the description, stretches left out, so an index here can differ from
    // the layout's. In {"x8", "h30", "f20", "s1", "h10"} the last row is 3 here and item 4 in the
    // layout.
    QList<QWidget *> rows;

    // Works for a layout type that can be constructed on a widget and has addStretch, insertWidget
    // and count, which lets one description drive both sides of the comparison.
    template<typename Layout> Layout *build(const QStringList &spec, int spacing)
    {
        auto *layout = new Layout(&host);
        // Four different margins, so mixing up two sides would show. They take 20 from the width
        // and 16 from the height.
        layout->setContentsMargins(11, 4, 9, 12);
        layout->setSpacing(spacing);
        for (const QString &part : spec) {
            const int n = part.mid(1).toInt();
            if (part.startsWith(QLatin1Char('s'))) {
                layout->addStretch(n);
                continue;
            }
            if (part.startsWith(QLatin1Char('w'))) {
                auto *label = new QLabel(QStringLiteral("word ").repeated(n), &host);
                label->setWordWrap(true);
                layout->insertWidget(layout->count(), label);
                rows.append(label);
                continue;
            }
            auto *box = new Box(&host, n);
            if (part.startsWith(QLatin1Char('f')))
                box->setFixedHeight(n);
            if (part.startsWith(QLatin1Char('e')))
                box->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
            // An explicit hide survives the later host.show(), which shows just the children that
            // were not hidden by hand.
            if (part.startsWith(QLatin1Char('x')))
                box->setVisible(false);
            layout->insertWidget(layout->count(), box);
            rows.append(box);
        }
        host.show();
        return layout;
    }

    QList<QRect> placed() const
    {
        // A hidden row yields a null rectangle, so whatever geometry it last had does not count as
        // a difference.
        QList<QRect> out;
        for (QWidget *row : rows)
            out.append(row->isHidden() ? QRect() : row->geometry());
        return out;
    }
};

} // namespace

class TestColumnLayout : public QObject
{
    Q_OBJECT
private slots:
    void matchesBoxLayout_data()
    {
        QTest::addColumn<QStringList>("spec");
        QTest::addColumn<int>("spacing");
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("grow"); // row whose preferred height then changes, if any
        QTest::addColumn<int>("toggle"); // row then hidden or shown again
        QTest::newRow("rows, spacer, stretch")
            << QStringList {"h30", "f20", "h44", "f0", "s1"} << 0 << 400 << 0 << -1;
        QTest::newRow("hidden rows take no place or spacing")
            << QStringList {"h30", "x25", "h44", "x10", "h12", "s1"} << 6 << 300 << 2 << 1;
        QTest::newRow("spacing between shown rows only")
            << QStringList {"x8", "h30", "f20", "s1", "h10"} << 5 << 250 << 1 << 0;
        QTest::newRow("growing row takes the rest without a stretch")
            << QStringList {"h30", "e40", "h10"} << 2 << 300 << 0 << 2;
        QTest::newRow("stretch wins over a growing row")
            << QStringList {"e40", "h30", "s1"} << 0 << 300 << 1 << -1;
        // At first 301 - 16 - 30 - 20 - 3 leaves 232, shared 58 to 174. Once row 0 grows to 57,
        // 205 is left, which four does not divide, so the rounding has to agree too.
        QTest::newRow("two stretches share by factor")
            << QStringList {"h30", "s1", "h20", "s3"} << 3 << 301 << 0 << 1;
        QTest::newRow("wrapped text takes its height for the width")
            << QStringList {"h30", "w60", "x9", "w3", "s1"} << 2 << 500 << 0 << 3;
        // 30 + 4 + 20 and the margins 4 + 12 make 70, which leaves the stretch nothing.
        QTest::newRow("exactly the preferred height")
            << QStringList {"h30", "f20", "s1"} << 4 << 70 << -1 << -1;
    }

    void matchesBoxLayout()
    {
        QFETCH(QStringList, spec);
        QFETCH(int, spacing);
        QFETCH(int, height);
        QFETCH(int, grow);
        QFETCH(int, toggle);
        Column ours;
        Column box;
        ChatColumnLayout *column = ours.build<ChatColumnLayout>(spec, spacing);
        QVBoxLayout *reference = box.build<QVBoxLayout>(spec, spacing);
        const QRect area(0, 0, 240, height);
        // Calling setGeometry directly places the rows at once, with no event loop between a
        // change and its comparison.
        const auto place = [&] {
            column->setGeometry(area);
            reference->setGeometry(area);
        };
        place();
        QCOMPARE(ours.placed(), box.placed());
        QCOMPARE(column->sizeHint(), reference->sizeHint());
        QCOMPARE(column->minimumSize(), reference->minimumSize());
        QCOMPARE(column->expandingDirections(), reference->expandingDirections());
        QCOMPARE(column->hasHeightForWidth(), reference->hasHeightForWidth());
        QCOMPARE(column->heightForWidth(240), reference->heightForWidth(240));

        // A row that grows moves every row below it, and only those.
        if (grow >= 0) {
            // The cast holds because grow names a Box row in the data, never a wrapped label.
            static_cast<Box *>(ours.rows.at(grow))->setHintHeight(57);
            static_cast<Box *>(box.rows.at(grow))->setHintHeight(57);
            // Equal limits mean a fixed row. Its hint no longer decides its height, so the limits
            // themselves have to move.
            if (ours.rows.at(grow)->minimumHeight() == ours.rows.at(grow)->maximumHeight()) {
                ours.rows.at(grow)->setFixedHeight(57);
                box.rows.at(grow)->setFixedHeight(57);
            }
            place();
            QCOMPARE(ours.placed(), box.placed());
            QCOMPARE(column->sizeHint(), reference->sizeHint());
        }

        if (toggle >= 0) {
            const bool shown = !ours.rows.at(toggle)->isHidden();
            ours.rows.at(toggle)->setVisible(!shown);
            box.rows.at(toggle)->setVisible(!shown);
            place();
            QCOMPARE(ours.placed(), box.placed());
            QCOMPARE(column->sizeHint(), reference->sizeHint());
        }

        // A row taken out and put back at the same index lands where it was.
        const int at = column->indexOf(ours.rows.first());
        QCOMPARE(at, reference->indexOf(box.rows.first()));
        column->removeWidget(ours.rows.first());
        column->insertWidget(at, ours.rows.first());
        place();
        QCOMPARE(ours.placed(), box.placed());
        // Equal counts show that the removal left no stale item behind, stretches included.
        QCOMPARE(column->count(), reference->count());
    }

    void rowResizedBehindTheLayoutIsPlacedAgain()
    {
        Column ours;
        ChatColumnLayout *column = ours.build<ChatColumnLayout>({"h30", "h40", "s1"}, 0);
        column->setGeometry(QRect(0, 0, 200, 300));
        const QRect before = ours.rows.at(1)->geometry();
        // Moved by hand with the same hints: the next pass still puts it back.
        ours.rows.at(1)->setGeometry(before.translated(0, 17));
        // The rectangle and the hints are the same as in the first pass, so a layout that skipped
        // its work on unchanged input would leave the row 17 pixels too low.
        column->setGeometry(QRect(0, 0, 200, 300));
        QCOMPARE(ours.rows.at(1)->geometry(), before);
    }
};

QTEST_MAIN(TestColumnLayout)
#include "tst_columnlayout.moc"
