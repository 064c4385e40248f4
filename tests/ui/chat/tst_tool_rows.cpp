/*
 * Checks what a tool row shows and how its controls react, on real widgets inside a transcript
 * view. Most tests append one call, adjust its item and have updateToolRow fill the widget again,
 * then look up labels and buttons by object name or read the dynamic properties of the row.
 * Expected texts often come from the view's own headline and time functions, so these tests cover
 * the choice of text and not its wording. Expanding, hovering, stopping a subagent and following a
 * link are driven directly through clicks, properties and signals.
 */
#include "support/ChatTestServices.h"
#include "support/ChatTranscriptTestAccess.h"
#include "ui/chat/ChatTranscriptView.h"

#include "ToolPayloads.h"

#include <QCursor>
#include <QGraphicsOpacityEffect>
#include <QJsonDocument>
#include <QLabel>
#include <QLayout>
#include <QPropertyAnimation>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <memory>

using Access = ChatTranscriptTestAccess;
using Item = ChatTranscriptView::Item;

namespace {

// The fixed time the views start with. Start times are given relative to it, which makes
// countdowns exact.
constexpr qint64 kNow = 5'000'000;

std::unique_ptr<ChatTranscriptView> makeView()
{
    auto view = std::make_unique<ChatTranscriptView>(chatServicesOfApp());
    view->setMotionEnabled(false);
    view->resize(700, 400);
    view->show();
    Access::setClock(*view, [] { return kNow; });
    return view;
}

// Appends a Tool item built from the fields given and returns its realised row.
QWidget *rowFor(ChatTranscriptView &view, const QString &title, const QByteArray &payload,
                bool done, qint64 startedMs = kNow, QList<QJsonObject> clustered = {})
{
    // The view builds the row with its own start time and members. Those are then overwritten in
    // the stored item, so the row must be filled a second time to show them.
    view.appendToolCard(title, toolPayload(payload), done);
    Item &item = Access::items(view).last();
    item.clustered = clustered;
    item.startedMs = startedMs;
    view.updateToolRow(item.widget, item);
    return item.widget;
}

QString detailText(QWidget *row)
{
    return row->findChild<QLabel *>("chatToolDetail")->text();
}

double chevronOpacityOf(QWidget *row)
{
    auto *chevron = row->findChild<QToolButton *>("chatToolChevron");
    auto *effect = qobject_cast<QGraphicsOpacityEffect *>(chevron->graphicsEffect());
    // A row without the effect gives -1, which cannot be confused with a chevron that is fully
    // transparent at 0.
    return effect ? effect->opacity() : -1;
}

} // namespace

class TestToolRows : public QObject
{
    Q_OBJECT

private slots:
    // Covers the states a row takes from its payload and the done flag. A finished call without an
    // ok value is "done", neither a success nor an error.
    void outcome_data()
    {
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<bool>("done");
        QTest::addColumn<QString>("state");
        QTest::addColumn<bool>("running");
        QTest::addColumn<bool>("expandable");
        QTest::addColumn<QString>("detail");
        // A running shell row always opens on its command line.
        QTest::newRow("running, no ok") << QByteArray("{'tool_call_id':'a','arguments':{'command':'ls'}}")
                                        << false << "run" << true << true << "";
        QTest::newRow("finished, no ok") << QByteArray("{'tool_call_id':'a'}") << true << "done"
                                         << false << false << "";
        // A failure without a message still has to say something, so the detail reads "failed".
        QTest::newRow("failed, empty error") << QByteArray("{'tool_call_id':'a','ok':false}") << true
                                             << "err" << false << true << "failed";
        // The message of 100 characters is cut to 80: 79 of them and the ellipsis.
        QTest::newRow("failed, long error")
            << QByteArray("{'tool_call_id':'a','ok':false,'error_message':'")
                   + QByteArray(100, 'x') + "'}"
            << true << "err" << false << true << QString(79, 'x') + QStringLiteral("…");
    }
    void outcome()
    {
        QFETCH(QByteArray, payload);
        QFETCH(bool, done);
        auto view = makeView();
        QWidget *row = rowFor(*view, "Shell", payload, done);
        QTEST(row->property("state").toString(), "state");
        QTEST(row->property("running").toBool(), "running");
        QTEST(row->property("expandable").toBool(), "expandable");
        QFETCH(QString, detail);
        // An empty expectation means that the detail is not checked, not that it must be empty.
        if (!detail.isEmpty())
            QCOMPARE(detailText(row), ChatTranscriptView::truncateOneLine(detail, 80));
    }

    // Here ok is present and true, which gives "ok" instead of "done". The recorded progress line
    // makes the finished row expandable.
    void subagentResultOutcome()
    {
        auto view = makeView();
        QWidget *row = rowFor(*view, "Task",
                              "{'tool_call_id':'t','ok':true,'nested_progress':[{'line':'Read a.cpp','done':true}]}",
                              true);
        QCOMPARE(row->property("state").toString(), "ok");
        QVERIFY(!row->property("running").toBool());
        QVERIFY(row->property("expandable").toBool());
    }

    // The spinner tick counts a waiting call down between fills.
    void countdownTicks()
    {
        auto view = makeView();
        qint64 now = kNow;
        // Replaces the fixed clock with one that reads a local variable, so the test can move time
        // forward without waiting.
        Access::setClock(*view, [&now] { return now; });
        QWidget *row = rowFor(*view, "Await", "{'tool_call_id':'w','arguments':{'block_until_ms':30000}}",
                              false, kNow);
        QCOMPARE(detailText(row), ChatTranscriptView::formatWaitingUp(30000));
        // After 12 of the 30 seconds, one tick must rewrite the detail to 18 seconds without a new
        // event or another fill of the row.
        now += 12000;
        view->tickSpinners();
        QCOMPARE(detailText(row), ChatTranscriptView::formatWaitingUp(18000));
    }

    void emptyTitleReadsAsTool()
    {
        auto view = makeView();
        QWidget *row = rowFor(*view, "", "{}", true);
        // Works on a copy, so the title in the view stays empty while the expected texts are
        // formed as if it were "tool".
        Item item = Access::items(*view).last();
        item.title = "tool";
        QCOMPARE(row->findChild<QLabel *>("chatToolVerb")->text(), ChatTranscriptView::clusteredVerb(item));
        QCOMPARE(detailText(row), ChatTranscriptView::toolHeadline("tool", item.payload, true));
    }

    void childTaskFromData()
    {
        auto view = makeView();
        // The child id appears only under the result data here and must still bind the row, which
        // is what makes stopping possible.
        QWidget *row = rowFor(*view, "Task", "{'tool_call_id':'t','data':{'task_id':'child-9'}}", false);
        QCOMPARE(row->property("childTaskId").toString(), "child-9");
        QVERIFY(row->property("subagentCanStop").toBool());
    }

    // The results report neither counts nor files. The detail then falls back to the number of
    // calls, 2, instead of showing zero files.
    void searchClusterWithoutCounts()
    {
        auto view = makeView();
        view->appendToolCard("Grep", toolPayload("{'tool_call_id':'g1'}"), false);
        view->appendToolCard("Grep", toolPayload("{'tool_call_id':'g2'}"), false);
        view->appendToolCard("Grep", toolPayload("{'tool_call_id':'g1','ok':true}"), true);
        view->appendToolCard("Grep", toolPayload("{'tool_call_id':'g2','ok':true}"), true);
        // Both calls must have joined one row, or the detail checked next would belong to the
        // second call alone.
        QCOMPARE(view->itemCount(), 1);
        QCOMPARE(detailText(Access::items(*view).last().widget), ChatTranscriptView::tr("%n file(s)", nullptr, 2));
    }

    // Of the 30 seconds to wait, 10 have passed, so 20 remain. With a start of 0 the elapsed time
    // is unknown and the row shows its plain headline instead of a countdown.
    void awaitCountdown_data()
    {
        QTest::addColumn<qint64>("started");
        QTest::addColumn<bool>("countdown");
        QTest::newRow("started 10 s ago") << kNow - 10000 << true;
        QTest::newRow("no start") << qint64(0) << false;
    }
    void awaitCountdown()
    {
        QFETCH(qint64, started);
        QFETCH(bool, countdown);
        auto view = makeView();
        const QByteArray payload = "{'tool_call_id':'w','arguments':{'block_until_ms':30000}}";
        QWidget *row = rowFor(*view, "Await", payload, false, started);
        if (countdown)
            QCOMPARE(detailText(row), ChatTranscriptView::formatWaitingUp(20000));
        else
            QCOMPARE(detailText(row), ChatTranscriptView::toolHeadline("Await", toolPayload(payload), false));
    }

    // A duration of 0 counts as not given, so the tooltip holds the headline alone.
    void finishedTaskWithoutDuration()
    {
        auto view = makeView();
        QWidget *row = rowFor(*view, "Task", "{'tool_call_id':'t','ok':true,'data':{'duration_ms':0}}", true);
        const QString headline = ChatTranscriptView::toolHeadline("Task", Access::items(*view).last().payload, true);
        QCOMPARE(row->findChild<QLabel *>("chatSubagentStatus")->toolTip(), headline);
    }

    void detailLinkEmitsOncePerClick()
    {
        auto view = makeView();
        QWidget *row = rowFor(*view, "Read", "{'tool_call_id':'r','ok':true,'arguments':{'path':'/w/a.cpp'}}", true);
        Item &item = Access::items(*view).last();
        // The row is filled again on purpose: if a fill connected the label anew without care for
        // the earlier connection, one click would emit several signals.
        view->updateToolRow(row, item);
        view->updateToolRow(row, item);
        QSignalSpy spy(view.get(), &ChatTranscriptView::citationClicked);
        auto *detail = row->findChild<QLabel *>("chatToolDetail");
        QVERIFY(detail->text().contains("<a"));
        // Emits the label's signal directly, which avoids having to hit the link with the mouse.
        emit detail->linkActivated("file:///w/a.cpp");
        QCOMPARE(spy.count(), 1);
    }

    // With motion off a click must take full effect at once, in the body and in the chevron's
    // glyph, and leave no animation object behind.
    void expandWithoutMotion()
    {
        auto view = makeView();
        QWidget *row = rowFor(*view, "Shell", "{'tool_call_id':'a'}", true);
        auto *body = row->findChild<QWidget *>("chatToolBody");
        auto *chevron = row->findChild<QToolButton *>("chatToolChevron");
        chevron->click();
        QVERIFY(!body->isHidden());
        QCOMPARE(chevron->text(), QStringLiteral("⌄"));
        chevron->click();
        QVERIFY(body->isHidden());
        QCOMPARE(chevron->text(), QStringLiteral("›"));
        QVERIFY(body->findChildren<QPropertyAnimation *>("chatExpandAnim").isEmpty());
    }

    void collapseWithMotion()
    {
        auto view = makeView();
        // makeView switches motion off, so it has to be turned on again for this test.
        view->setMotionEnabled(true);
        QWidget *row = rowFor(*view, "Shell", "{'tool_call_id':'a'}", true);
        auto *body = row->findChild<QWidget *>("chatToolBody");
        // Opens the body without an animation and lets pending events run, so the layout can give
        // it a height from which to collapse.
        view->setToolExpanded(row, true, false);
        QCoreApplication::processEvents();
        view->setToolExpanded(row, false, true);
        // The body has to stay visible while it shrinks; it is hidden at the end.
        QVERIFY(!body->isHidden());
        QCOMPARE(body->findChildren<QPropertyAnimation *>("chatExpandAnim").size(), 1);
        // A second click meanwhile starts a new collapse from the current height.
        view->setToolExpanded(row, false, true);
        const auto anims = body->findChildren<QPropertyAnimation *>("chatExpandAnim");
        // The earlier animation must be gone. Two at once would both drive the height of the same
        // body.
        QCOMPARE(anims.size(), 1);
        QCOMPARE(anims.first()->startValue().toInt(), body->height());
        QVERIFY(!body->isHidden());
        // Polls with a time limit, since the collapse needs the event loop to finish.
        QTRY_VERIFY(body->isHidden());
        // This is Qt's default maximum height. If the limit from the collapse stayed in place, the
        // body would be cut off when opened again.
        QCOMPARE(body->maximumHeight(), 16777215);
    }

    // The chevron shows on an expanded row in any case, and otherwise when the row is both
    // expandable and hovered; one of the two is not enough.
    void chevronOpacity_data()
    {
        QTest::addColumn<bool>("expanded");
        QTest::addColumn<bool>("expandable");
        QTest::addColumn<bool>("hover");
        QTest::addColumn<double>("opacity");
        QTest::newRow("expanded") << true << false << false << 1.0;
        QTest::newRow("expandable and hovered") << false << true << true << 1.0;
        QTest::newRow("expandable only") << false << true << false << 0.0;
        QTest::newRow("hovered only") << false << false << true << 0.0;
    }
    void chevronOpacity()
    {
        QFETCH(bool, expanded);
        QFETCH(bool, expandable);
        QFETCH(bool, hover);
        auto view = makeView();
        QWidget *row = rowFor(*view, "Shell", "{'tool_call_id':'a'}", true);
        view->setToolExpanded(row, expanded, false);
        // Set after the row was filled and expanded, so that these values, and not the ones from
        // the fill, are what syncGlassChevron reads.
        row->setProperty("expandable", expandable);
        row->setProperty("glassHover", hover);
        view->syncGlassChevron(row);
        QTEST(chevronOpacityOf(row), "opacity");
    }

    // Showing the button and acting on it are separate rules. It shows for a bound child under the
    // pointer, while a click emits whenever a child is bound, even if the button is hidden.
    void stopButton_data()
    {
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<bool>("hover");
        QTest::addColumn<bool>("visible");
        QTest::addColumn<int>("emitted");
        QTest::newRow("bound, hovered") << QByteArray("{'tool_call_id':'t','child_task_id':'c1'}") << true << true << 1;
        QTest::newRow("bound, not hovered") << QByteArray("{'tool_call_id':'t','child_task_id':'c1'}") << false << false << 1;
        QTest::newRow("no child") << QByteArray("{'tool_call_id':'t'}") << true << false << 0;
    }
    void stopButton()
    {
        QFETCH(QByteArray, payload);
        QFETCH(bool, hover);
        auto view = makeView();
        // The task is left unfinished, so there is still something to stop.
        QWidget *row = rowFor(*view, "Task", payload, false);
        row->setProperty("glassHover", hover);
        view->syncSubagentActions(row);
        auto *cancel = row->findChild<QToolButton *>("chatToolCancel");
        QTEST(!cancel->isHidden(), "visible");
        QSignalSpy spy(view.get(), &ChatTranscriptView::cancelChildTaskRequested);
        // A click reaches the button whether or not it shows.
        cancel->setEnabled(true);
        cancel->click();
        QTEST(int(spy.count()), "emitted");
        // The id can be read only if a signal came; the case without a child has none.
        if (!spy.isEmpty())
            QCOMPARE(spy.first().first().toString(), "c1");
    }

    // A row named only later as a Task (its first event had no tool name) gets the same
    // header as one that was a Task from the start, and its stop button still reaches the page.
    void taskPartsFollowTheName_data()
    {
        QTest::addColumn<QString>("firstTitle");
        QTest::newRow("task from the start") << "Task";
        QTest::newRow("unnamed, then task") << "";
        QTest::newRow("lower case") << "task";
    }
    void taskPartsFollowTheName()
    {
        QFETCH(QString, firstTitle);
        auto view = makeView();
        QWidget *row = rowFor(*view, firstTitle, "{'tool_call_id':'t','child_task_id':'c1'}", false);
        Item &item = Access::items(*view).last();
        item.title = "Task";
        // The first fill after the renaming has to add the missing task parts, and the second must
        // not add them again.
        view->updateToolRow(row, item);
        view->updateToolRow(row, item);
        QLayout *header = row->findChild<QWidget *>("chatToolHeader")->layout();
        QStringList order;
        for (int i = 0; i < header->count(); ++i) {
            // Layout items such as spacers have no widget and are skipped.
            if (QWidget *w = header->itemAt(i)->widget())
                order << w->objectName();
        }
        // The order is compared as a whole, so parts added late must be inserted at their places
        // and not appended at the end.
        QCOMPARE(order, QStringList({"chatToolChevron", "chatSubagentDot", "chatToolVerb",
                                     "chatSubagentChip", "chatSubagentStatus", "chatToolDetail",
                                     "chatToolCancel"}));
        QCOMPARE(row->findChildren<QToolButton *>("chatToolCancel").size(), 1);
        QVERIFY(!row->findChild<QWidget *>("chatSubagentDot")->isHidden());
        QSignalSpy spy(view.get(), &ChatTranscriptView::cancelChildTaskRequested);
        auto *cancel = row->findChild<QToolButton *>("chatToolCancel");
        cancel->setEnabled(true);
        cancel->click();
        // A single signal after several fills shows that the button was connected once.
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.first().first().toString(), "c1");
    }

    // A change of theme must recolour the existing row. A new widget in its place would fail the
    // pointer comparison, and a lost link or path would show up in the detail text.
    void themeRefillKeepsRow()
    {
        auto view = makeView();
        QWidget *row = rowFor(*view, "Read", "{'tool_call_id':'r','ok':true,'arguments':{'path':'/w/a.cpp'}}", true);
        const QString before = detailText(row);
        view->applyThemeColors();
        QCOMPARE(Access::items(*view).last().widget, row);
        QCOMPARE(detailText(row), before);
    }
};

QTEST_MAIN(TestToolRows)
#include "tst_tool_rows.moc"
