/*
 * Checks the functions that turn a subagent's state into what is shown: title, label, indicator,
 * actions, model chip and type name. Each data row holds an input with the expected results, and
 * the matching test evaluates that input alone, so no widget is needed. Some inputs are copies of
 * earlier ones with a few fields changed, so an edit to such a base also alters the cases built on
 * it.
 */
#include "ui/chat/SubagentStatus.h"

#include <QTest>

using namespace SubagentStatus;

// Lets an Input be stored in a test data column. The macro has to stand outside any namespace and
// before the first addColumn<Input>.
Q_DECLARE_METATYPE(SubagentStatus::Input)

class TestSubagentStatus : public QObject
{
    Q_OBJECT

private slots:
    void evaluate_data()
    {
        QTest::addColumn<Input>("input");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("dot");
        QTest::addColumn<bool>("muted");
        QTest::addColumn<bool>("shimmer");
        QTest::addColumn<bool>("stop");
        QTest::addColumn<bool>("noTranscript");

        QTest::newRow("default") << Input{} << "New subagent" << "Planning next moves" << "run"
                                 << false << true << false << true;
        Input starting;
        starting.starting = true;
        QTest::newRow("starting") << starting << "New subagent" << "Starting up" << "run" << false
                                  << true << false << true;
        Input live = starting;
        // Still marked as starting, but a live line takes the place of "Starting up". Both texts
        // are trimmed before use.
        live.liveLine = "  Reading main.cpp ";
        live.description = " Audit the parser ";
        QTest::newRow("live line wins") << live << "Audit the parser" << "Reading main.cpp" << "run"
                                        << false << true << false << true;
        Input video;
        video.subagentType = "WATCHVIDEO";
        QTest::newRow("watch video") << video << "New subagent" << "Reviewing attached video"
                                     << "run" << false << true << false << true;
        Input never;
        // A failure with neither a start nor a summary reads as never having run; the next two
        // cases each add such a sign and get "Stopped with error".
        never.phase = Failed;
        QTest::newRow("couldn't start") << never << "New subagent" << "Couldn't start" << "err"
                                        << true << false << false << true;
        Input stopped = never;
        stopped.started = true;
        stopped.hasChildConversation = true;
        QTest::newRow("stopped with error") << stopped << "New subagent" << "Stopped with error"
                                            << "err" << false << false << false << false;
        Input summarised = never;
        summarised.summary = "half way";
        QTest::newRow("failed with summary") << summarised << "New subagent"
                                             << "Stopped with error" << "err" << false << false
                                             << false << true;
        Input done;
        done.phase = Succeeded;
        // The label follows the phase, not the wording of the summary. A child task alone brings
        // no stop action once the run is over.
        done.summary = "Could not finish";
        done.hasChildTask = true;
        QTest::newRow("completed") << done << "New subagent" << "Completed" << "ok" << false
                                   << false << false << true;
        // Stop is offered because the phase is active and there is a child task. A task is not a
        // conversation, so noTranscript stays true.
        Input stoppable;
        stoppable.phase = Running;
        stoppable.hasChildTask = true;
        stoppable.resuming = true;
        QTest::newRow("active with child") << stoppable << "Resuming subagent"
                                           << "Planning next moves" << "run" << false << true
                                           << true << true;
    }
    void evaluate()
    {
        QFETCH(Input, input);
        // The qualified name is needed, since plain evaluate would find this test method first.
        const Result r = SubagentStatus::evaluate(input);
        QTEST(r.title, "title");
        QTEST(r.label, "label");
        QTEST(QString::fromLatin1(indicatorToken(r.indicator)), "dot");
        QTEST(r.muted, "muted");
        QTEST(r.shimmer, "shimmer");
        QCOMPARE(r.color, Secondary);
        QTEST(!r.actions.isEmpty() && r.actions.first().id == "stop", "stop");
        QTEST(r.noTranscript, "noTranscript");
    }

    void chip_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("tooltip");
        QTest::addColumn<bool>("visible");
        QTest::newRow("bugbot") << "bugbot" << "m1" << "" << "" << false;
        QTest::newRow("Security_Review") << "Security_Review" << "m1" << "" << "" << false;
        QTest::newRow("no type") << "" << "m1" << "m1" << "" << false;
        // Of type and model, one becomes the text and the other the tooltip: computerUse shows its
        // type, research shows its model.
        QTest::newRow("computerUse") << "computerUse" << "m1" << "Computer Use" << "m1" << true;
        QTest::newRow("research") << "research" << "m1" << "m1" << "Research" << true;
        QTest::newRow("mediaReview") << "mediaReview" << "m1" << "Video Review" << "m1" << true;
        // With no model the text is empty, so the chip is hidden although its tooltip is filled.
        QTest::newRow("research without model") << "research" << "" << "" << "Research" << false;
    }
    void chip()
    {
        QFETCH(QString, type);
        QFETCH(QString, model);
        Input input;
        input.subagentType = type;
        input.model = model;
        const ModelChip c = modelChip(input);
        QTEST(c.text, "text");
        QTEST(c.tooltip, "tooltip");
        QTEST(c.visible, "visible");
    }

    void displayName_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("display");
        QTest::newRow("custom") << "custom" << "" << "Custom";
        QTest::newRow("custom doc_writer") << "custom" << "doc_writer" << "Doc Writer";
        QTest::newRow("custom Doc writer") << "custom" << "Doc writer" << "Doc writer";
        QTest::newRow("UNSPECIFIED") << "UNSPECIFIED" << "" << "";
        QTest::newRow("explore") << "explore" << "" << "Explorer";
        QTest::newRow("camel case") << "pastConversationExplorer" << "" << "Past Conversation Explorer";
        QTest::newRow("browser-use") << "browser-use" << "" << "Browser Use";
        // Nothing marks a word break here, so it stays one word, unlike "browser-use" or the camel
        // case row.
        QTest::newRow("computeruse") << "computeruse" << "" << "Computeruse";
    }
    void displayName()
    {
        QFETCH(QString, type);
        QFETCH(QString, name);
        QTEST(typeDisplayName(type, name), "display");
    }

    void tokens()
    {
        QCOMPARE(indicatorToken(Attention), "attn");
        // 42 is no known indicator, so the fallback "idle" is returned; Color(9) below falls back
        // to "secondary" in the same way.
        QCOMPARE(indicatorToken(Indicator(42)), "idle");
        QCOMPARE(colorToken(Yellow), "yellow");
        QCOMPARE(colorToken(Color(9)), "secondary");
        QVERIFY(isActive(Pending) && isActive(Running) && !isActive(Succeeded));
        QVERIFY(isTerminal(Superseded) && !isTerminal(Running));
        // Trimmed, lower-cased and with "_" turned into "-", which gives different spellings of a
        // type one form to compare.
        QCOMPARE(normaliseType(" Security_Review "), QStringLiteral("security-review"));
    }
};

QTEST_GUILESS_MAIN(TestSubagentStatus)
#include "tst_subagent_status.moc"
