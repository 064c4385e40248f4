/*
 * Checks how a transcript view hands the events of a child task to the right Task row, and what
 * that row's payload holds afterwards. A test appends running rows with startTask, which can tie a
 * call to a child id, and then sends progress, shell output or a finish under the child id.
 * Results are read from the stored items through the access helper rather than from widgets.
 */
#include "support/ChatTestServices.h"
#include "support/ChatTranscriptTestAccess.h"
#include "ui/chat/ChatTranscriptView.h"

#include "ToolPayloads.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

#include <memory>

using Access = ChatTranscriptTestAccess;
using Item = ChatTranscriptView::Item;

namespace {

std::unique_ptr<ChatTranscriptView> makeView()
{
    auto view = std::make_unique<ChatTranscriptView>(chatServicesOfApp());
    view->setMotionEnabled(false);
    view->resize(700, 400);
    view->show();
    return view;
}

// A running Task row of call `callId`, bound to `child` when given.
void startTask(ChatTranscriptView &view, const QString &callId, const QString &child = {})
{
    // The last argument leaves the call unfinished, and the payload names no child, so without the
    // bind below the row stays unbound, which binding() relies on.
    view.appendToolCard("Task", toolPayload("{'tool_call_id':'" + callId.toUtf8() + "'}"), false);
    if (!child.isEmpty())
        view.bindTaskChild(callId, child, QString());
}

// Index -1 means the newest row, so at least one row must exist. A row without the key gives an
// empty array, the same as one whose progress is empty.
QJsonArray progressOf(ChatTranscriptView &view, int index = -1)
{
    const QList<Item> &items = Access::items(view);
    const Item &item = index < 0 ? items.last() : items.at(index);
    return item.payload.value("nested_progress").toArray();
}

QStringList lines(const QJsonArray &progress)
{
    QStringList out;
    for (const QJsonValue &v : progress)
        out << v.toObject().value("line").toString()
                   + (v.toObject().value("done").toBool() ? " [done]" : "");
    return out;
}

} // namespace

class TestSubagentRows : public QObject
{
    Q_OBJECT

private slots:
    void progress_data()
    {
        QTest::addColumn<QList<QByteArray>>("entries");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("path only") << QList<QByteArray>{"{'path':'/w/src/main.cpp'}"}
                                   << QStringList{"main.cpp"};
        QTest::newRow("tool and path") << QList<QByteArray>{"{'tool':'Read','path':'/w/a.h'}"}
                                       << QStringList{"Read · a.h"};
        // Without a tool, path or line there is nothing to show, so the entry is dropped even
        // though it says done.
        QTest::newRow("nothing") << QList<QByteArray>{"{'done':true}"} << QStringList{};
        // The first Grep entry is still open when the second comes, so the second closes it: its
        // done flag is taken over, its text "Grep · bar" is not.
        QTest::newRow("same tool merges")
            << QList<QByteArray>{"{'tool':'Grep','line':'Grep · foo'}", "{'tool':'Grep','line':'Grep · bar','done':true}"}
            << QStringList{"Grep · foo [done]"};
        // The texts differ, yet both begin with "Editing", so the finished entry closes the open
        // one and is then added as a line of its own.
        QTest::newRow("done closes by head")
            << QList<QByteArray>{"{'line':'Editing a.cpp'}", "{'line':'Editing · a.cpp','done':true}"}
            << QStringList{"Editing a.cpp [done]", "Editing · a.cpp [done]"};
        QTest::newRow("done equal to last not appended")
            << QList<QByteArray>{"{'line':'Thinking','done':true}", "{'line':'Thinking','done':true}"}
            << QStringList{"Thinking [done]"};
    }
    void progress()
    {
        QFETCH(QList<QByteArray>, entries);
        QFETCH(QStringList, expected);
        auto view = makeView();
        startTask(*view, "t1", "c1");
        for (const QByteArray &e : entries)
            view->appendTaskNestedProgress("c1", toolPayload(e));
        QCOMPARE(lines(progressOf(*view)), expected);
    }

    void oldestEntryPushedOut()
    {
        auto view = makeView();
        startTask(*view, "t1", "c1");
        // Each step is finished and has its own text, so none merges with the one before. With 37
        // sent and room for 36, "step 1" falls off the front.
        for (int i = 1; i <= 37; ++i)
            view->appendTaskNestedProgress("c1", QStringLiteral("step %1").arg(i), true);
        const QJsonArray progress = progressOf(*view);
        QCOMPARE(progress.size(), 36);
        QCOMPARE(progress.first().toObject().value("line").toString(), "step 2");
    }

    void shellOutput()
    {
        auto view = makeView();
        startTask(*view, "t1", "c1");
        view->appendTaskNestedShellOutput("c1", "make all\n");
        // In all 9 + 30000 + 4 = 30013 characters arrive. The text is cut from the front to 24576,
        // so the blank last chunk survives whole while "make all" is lost.
        view->appendTaskNestedShellOutput("c1", QString(30000, 'x'));
        view->appendTaskNestedShellOutput("c1", "   \n");
        const Item &item = Access::items(*view).last();
        const QString out = item.payload.value("nested_shell_output").toString();
        QCOMPARE(out.size(), 24576);
        QVERIFY(out.endsWith("x   \n"));
        QVERIFY(item.payload.value("nested_shell_active").toBool());
        const QStringList shown = lines(progressOf(*view));
        // Three chunks share one progress line, worded after the first chunk, which is why it
        // still reads "make all" after that text has left the output.
        QCOMPARE(shown.size(), 1);
        QVERIFY(shown.first().startsWith("Shell · make all"));
    }

    // Ruling: with parallel subagents a child only binds to a row that is surely its own.
    void binding_data()
    {
        QTest::addColumn<int>("unboundRows");
        QTest::addColumn<int>("boundIndex");
        QTest::newRow("one unbound row takes an unknown call") << 1 << 0;
        QTest::newRow("two unbound rows take nothing") << 2 << -1;
    }
    void binding()
    {
        QFETCH(int, unboundRows);
        QFETCH(int, boundIndex);
        auto view = makeView();
        for (int i = 0; i < unboundRows; ++i)
            startTask(*view, QStringLiteral("t%1").arg(i));
        view->bindTaskChild("unknown-call", "c9", "conv-9");
        const QList<Item> &items = Access::items(*view);
        for (int i = 0; i < items.size(); ++i)
            QCOMPARE(items.at(i).payload.value("child_task_id").toString(),
                     i == boundIndex ? QStringLiteral("c9") : QString());
        // Progress for an unknown child follows the same rule.
        view->appendTaskNestedProgress("c-other", "Reading", false);
        // With one row, that row already belongs to c9; with two, nothing tells which one is
        // meant. Both cases refuse the event.
        int withProgress = 0;
        for (const Item &item : items)
            withProgress += !item.payload.value("nested_progress").toArray().isEmpty();
        QCOMPARE(withProgress, 0);
    }

    void boundRowKeepsItsChild()
    {
        auto view = makeView();
        startTask(*view, "t1", "c1");
        // The first bind names the right call and the second an unknown one, as in the single-row
        // case of binding(), but a row that has a child takes no other.
        view->bindTaskChild("t1", "c2", QString());
        view->bindTaskChild("other", "c3", QString());
        QCOMPARE(Access::items(*view).last().payload.value("child_task_id").toString(), "c1");
    }

    void parallelChildrenKeepTheirRows()
    {
        auto view = makeView();
        startTask(*view, "t1", "c1");
        startTask(*view, "t2", "c2");
        // The event for c1 comes while t2 is the newest row, so picking the last row instead of
        // matching the child id would fail here.
        view->appendTaskNestedProgress("c1", "one", false);
        view->appendTaskNestedProgress("c2", "two", false);
        QCOMPARE(lines(progressOf(*view, 0)), QStringList{"one"});
        QCOMPARE(lines(progressOf(*view, 1)), QStringList{"two"});
        view->finalizeTaskChild("c1", true);
        // A late event of the finished child goes nowhere: the only other row is bound.
        view->appendTaskNestedProgress("c1", "late", false);
        QCOMPARE(lines(progressOf(*view, 1)), QStringList{"two"});
    }

    void finalizeFallsBackToFinishedRow()
    {
        auto view = makeView();
        startTask(*view, "t1", "c1");
        // The same call id finishes the existing row. The child's own result comes later and must
        // still find that row by its child id, though it is no longer running.
        view->appendToolCard("Task", toolPayload("{'tool_call_id':'t1','ok':true}"), true);
        QVERIFY(Access::items(*view).last().done);
        view->finalizeTaskChild("c1", false);
        const Item &item = Access::items(*view).last();
        QCOMPARE(item.payload.value("ok").toBool(), false);
        QVERIFY(item.payload.value("data").toObject().value("child_settled").toBool());
        QCOMPARE(item.payload.value("data").toObject().value("task_id").toString(), "c1");
    }

    void inputFor()
    {
        auto view = makeView();
        view->appendToolCard("Task", toolPayload("{'tool_call_id':'t1','arguments':{'model':'Inherit','subagent_type':'explore'}}"), false);
        SubagentStatus::Input input = ChatTranscriptView::subagentInputFor(Access::items(*view).last());
        QVERIFY(input.starting);
        QCOMPARE(input.phase, SubagentStatus::Pending);
        QCOMPARE(SubagentStatus::evaluate(input).label, "Starting up");
        // The model "Inherit" counts as no model of its own, so the input carries an empty name.
        QVERIFY(input.model.isEmpty());
        view->bindTaskChild("t1", "c1", "conv-1");
        input = ChatTranscriptView::subagentInputFor(Access::items(*view).last());
        QCOMPARE(input.phase, SubagentStatus::Running);
        QVERIFY(!input.starting);
        QVERIFY(input.hasChildTask && input.hasChildConversation);
    }
};

QTEST_MAIN(TestSubagentRows)
#include "tst_subagent_rows.moc"
