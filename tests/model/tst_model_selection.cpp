/*
 * Checks that loosely written effort and goal words are reduced to a fixed set of ids. Qt Test
 * calls each test slot once per row of the matching _data slot, so the rules sit in the rows and
 * each slot makes one comparison.
 */
#include "model/ModelSelection.h"

#include <QTest>

class TestModelSelection : public QObject
{
    Q_OBJECT
private slots:
    void effort_data()
    {
        QTest::addColumn<QString>("given");
        QTest::addColumn<QString>("effort");
        QTest::newRow("low") << "low" << "low";
        QTest::newRow("medium padded") << " Medium " << "medium";
        QTest::newRow("high") << "high" << "high";
        QTest::newRow("xhigh") << "xhigh" << "xhigh";
        QTest::newRow("XHIGH") << "XHIGH" << "xhigh";
        // The hyphen and underscore spellings are aliases of xhigh, in capitals or not.
        QTest::newRow("extra-high") << "extra-high" << "xhigh";
        QTest::newRow("extra_high") << "Extra_High" << "xhigh";
        QTest::newRow("empty") << "" << "high";
        QTest::newRow("max") << "max" << "high";
        // A blank inside the word is not an alias, so the text counts as unknown and takes the
        // high default, just as "max" does.
        QTest::newRow("extra high with a blank") << "extra high" << "high";
    }

    void effort()
    {
        QFETCH(QString, given);
        QFETCH(QString, effort);
        QCOMPARE(ModelSelection::normalizeEffort(given), effort);
    }

    void optimizeFor_data()
    {
        QTest::addColumn<QString>("given");
        QTest::addColumn<QString>("goal");
        QTest::newRow("cost") << "cost" << "cost";
        QTest::newRow("intelligence in capitals") << " INTELLIGENCE " << "intelligence";
        QTest::newRow("balanced") << "balanced" << "balanced";
        QTest::newRow("empty") << "" << "balanced";
        QTest::newRow("speed") << "speed" << "balanced";
    }

    void optimizeFor()
    {
        QFETCH(QString, given);
        QFETCH(QString, goal);
        QCOMPARE(ModelSelection::normalizeOptimizeFor(given), goal);
    }
};

QTEST_MAIN(TestModelSelection)
#include "tst_model_selection.moc"
