// The goal tools and the screen-recording record in a real registry: how a goal is made
// and changed, one current goal per conversation, the native listing's texts, and the
// recording's states row by row.
#include "support/WorkspaceFixture.h"

#include "agent/tools/AgentTools.h"
#include "agent/tools/NativeDynamicTools.h"
#include "tools/ToolRegistry.h"

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QRegularExpression>
#include <QThread>
#include <QtTest>

namespace {

// The goal tests use conversation ids of their own, one set per test function, so none of them
// depends on whether goals outlast a Kit. The recording tests discard the session first for the
// same reason.
struct Kit
{
    TestSupport::WorkspaceFixture fixture;
    ToolRegistry registry;
    AgentToolDeps deps;

    // The null first argument means no permission checker. The fixture is declared above the
    // registry because the registry is built from its bus and workspace.
    Kit()
        : registry(nullptr, fixture.bus(), fixture.workspace())
    {
        deps.workspace = fixture.workspace();
        deps.eventBus = fixture.bus();
        deps.registry = &registry;
        registerAgentTools(&registry, deps);
    }

    // Leaving out the conversation makes a call without one, which the goal tools treat as a slot
    // of its own.
    ToolResult call(const QString &tool, const QJsonObject &arguments,
                    const QString &conversationId = QString())
    {
        ToolInvokeOptions options;
        options.conversationId = conversationId;
        return registry.invoke(tool, arguments, options);
    }

    // For calls expected to succeed. A failure is logged with its message, and the comparison that
    // follows then fails on the empty object; a test that expects an error uses `call` instead.
    QJsonObject goalOf(const QString &tool, const QJsonObject &arguments,
                       const QString &conversationId = QString())
    {
        const ToolResult result = call(tool, arguments, conversationId);
        if (!result.ok)
            qWarning("%s failed: %s", qPrintable(tool), qPrintable(result.errorMessage));
        return result.data.value("goal").toObject();
    }
};

QString golden(const QString &name)
{
    // The variable has to point at the source tree when the test runs, since the file is read from
    // there and not from the build directory.
    QFile file(qEnvironmentVariable("VORLIX_SOURCE_DIR") + QStringLiteral("/tests/agent/tools/data/")
               + name);
    // A helper that returns a value cannot use QVERIFY, so a missing file ends the whole program.
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing golden file %s", qPrintable(name));
    // Nothing is trimmed: a newline added at the end of the file by an editor would make the
    // comparison fail.
    return QString::fromUtf8(file.readAll());
}

// Lower-case hex digits in groups of 8-4-4-4-12, without the braces QUuid adds by default. The
// version digit is not examined.
bool isUuid(const QString &text)
{
    static const QRegularExpression uuid(
        QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"));
    return uuid.match(text).hasMatch();
}

// The saved or recording session is cleared between tests.
void discardRecording(Kit &kit) { kit.call("RecordScreen", {{"action", "DISCARD"}}); }

} // namespace

class TestParityGoals : public QObject
{
    Q_OBJECT

private slots:
    void createGoal_data();
    void createGoal();
    void createGoalReplacesById();
    void updateGoal();
    void updateGoalIdFallbacks();
    void updateGoalFailures();
    void currentGoalPerConversation();
    void schemaCheckedByRegistry();
    void nativeListingTexts();
    void recordScreen_data();
    void recordScreen();
    void recordScreenInvalidAction();
};

// The title is the first that applies: `title` if the key is there, even empty; else the trimmed
// objective; else `name`. With a blank objective, the call succeeds only if this yields usable
// text. For {" ", title " ", name "N"} the title key is present, so `name` is not read and the
// call fails.
void TestParityGoals::createGoal_data()
{
    QTest::addColumn<QJsonObject>("arguments");
    QTest::addColumn<QJsonValue>("title");
    // Filled where the objective's own text became the title, as in the first row and in "status
    // given". A given title, or one taken from `name`, leaves the key out.
    QTest::addColumn<QJsonValue>("goal");   // undefined: no such key
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("error");

    // `QJsonObject::value` returns undefined for a missing key, so comparing with this demands
    // absence. A null value would not match.
    const QJsonValue none(QJsonValue::Undefined);
    QTest::newRow("objective trimmed, kept as sent")
        << QJsonObject {{"objective", "  ship it  "}} << QJsonValue("ship it")
        << QJsonValue("ship it") << "active" << "";
    QTest::newRow("blank objective, name") << QJsonObject {{"objective", "  "}, {"name", "N"}}
                                           << QJsonValue("N") << none << "active" << "";
    QTest::newRow("blank objective, nothing else") << QJsonObject {{"objective", " "}}
                                                   << none << none << "" << "objective is required";
    // The title 5 is not compared, because `createGoal` returns after checking the error. The row
    // shows that a number cannot stand in for the missing text.
    QTest::newRow("blank objective, name not a string")
        << QJsonObject {{"objective", ""}, {"name", 5}} << QJsonValue(5) << none << ""
        << "objective is required";
    // An empty title is accepted here because the objective "x" is not blank; the blank title
    // further down fails because its objective is blank too.
    QTest::newRow("empty title kept") << QJsonObject {{"objective", "x"}, {"title", ""}}
                                      << QJsonValue("") << none << "active" << "";
    QTest::newRow("title given") << QJsonObject {{"objective", "x"}, {"title", "T"}}
                                 << QJsonValue("T") << none << "active" << "";
    QTest::newRow("status given") << QJsonObject {{"objective", "x"}, {"status", "complete"}}
                                  << QJsonValue("x") << QJsonValue("x") << "complete" << "";
    QTest::newRow("blank objective, blank title, name not read")
        << QJsonObject {{"objective", " "}, {"title", " "}, {"name", "N"}} << none << none << ""
        << "objective is required";
}

void TestParityGoals::createGoal()
{
    QFETCH(QJsonObject, arguments);
    QFETCH(QJsonValue, title);
    QFETCH(QJsonValue, goal);
    QFETCH(QString, status);
    QFETCH(QString, error);

    Kit kit;
    // Taken before the call, as the lower bound for the goal's timestamp.
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    const ToolResult result = kit.call("CreateGoal", arguments, "conv-1");
    // The status, code and text are all there is to check on a refusal, so the row ends here.
    if (!error.isEmpty()) {
        QCOMPARE(result.status, 400);
        QCOMPARE(result.errorCode, QStringLiteral("invalid_input"));
        QCOMPARE(result.errorMessage, error);
        return;
    }
    QVERIFY2(result.ok, qPrintable(result.errorMessage));
    const QJsonObject stored = result.data.value("goal").toObject();
    QCOMPARE(stored.value("title"), title);
    QCOMPARE(stored.value("goal"), goal);
    // Trimming applies to the derived texts alone: "  ship it  " is stored with its spaces while
    // the title reads "ship it".
    QCOMPARE(stored.value("objective"), arguments.value("objective"));
    QCOMPARE(stored.value("status").toString(), status);
    QVERIFY(isUuid(stored.value("id").toString()));
    // Not strictly greater, since both readings can fall in the same millisecond.
    QVERIFY(stored.value("updated_at_ms").toInteger() >= before);
    // Every argument as sent, the injected ones included.
    QCOMPARE(stored.value("_conversation_id").toString(), QStringLiteral("conv-1"));
    for (auto it = arguments.constBegin(); it != arguments.constEnd(); ++it) {
        // The title is resolved by the tool and was compared with its own column above. The
        // remaining keys must be stored as they came.
        if (it.key() != u"title")
            QCOMPARE(stored.value(it.key()), it.value());
    }
}

void TestParityGoals::createGoalReplacesById()
{
    Kit kit;
    // The id is trimmed before it is stored, so " g-1 " and the later "g-1" name the same goal.
    const QJsonObject first = kit.goalOf("CreateGoal", {{"id", " g-1 "}, {"objective", "a"},
                                                        {"extra", true}}, "conv-r");
    QCOMPARE(first.value("id").toString(), QStringLiteral("g-1"));
    const QJsonObject second = kit.goalOf("CreateGoal", {{"id", "g-1"}, {"objective", "b"}},
                                          "conv-r");
    QCOMPARE(second.value("title").toString(), QStringLiteral("b"));
    // `extra` came with the first call only. Its absence shows that creating under a known id
    // replaces the goal and does not merge into it.
    QVERIFY(!second.contains("extra"));
    // The replaced goal is the current one.
    const QJsonObject updated = kit.goalOf("UpdateGoal", {{"status", "complete"}}, "conv-r");
    // The update names no id, so it also shows that the replacement, with objective "b", is what
    // the conversation now points at.
    QCOMPARE(updated.value("id").toString(), QStringLiteral("g-1"));
    QCOMPARE(updated.value("objective").toString(), QStringLiteral("b"));
    QVERIFY(!updated.contains("extra"));
}

// An update merges into the stored goal, in contrast to a create with a known id: `keep` and the
// title stay, `status` changes and `note` is added.
void TestParityGoals::updateGoal()
{
    Kit kit;
    const QJsonObject created = kit.goalOf("CreateGoal", {{"objective", "o"}, {"keep", 1}},
                                           "conv-u");
    const QString id = created.value("id").toString();
    // The timestamps count milliseconds, so without a pause both could be equal and the strict
    // comparison below would fail.
    QThread::msleep(2);
    const QJsonObject updated = kit.goalOf(
        "UpdateGoal", {{"id", id}, {"status", "complete"}, {"note", "n"}}, "conv-u");
    QCOMPARE(updated.value("id").toString(), id);
    QCOMPARE(updated.value("status").toString(), QStringLiteral("complete"));
    QCOMPARE(updated.value("note").toString(), QStringLiteral("n"));
    QCOMPARE(updated.value("keep").toInt(), 1);
    QCOMPARE(updated.value("title").toString(), QStringLiteral("o"));
    QVERIFY(updated.value("updated_at_ms").toInteger()
            > created.value("updated_at_ms").toInteger());

    // Without an id: the conversation's current goal.
    const QJsonObject again = kit.goalOf("UpdateGoal", {{"status", "active"}}, "conv-u");
    // The `note` from the previous update is still there, so that update was stored and not just
    // returned.
    QCOMPARE(again.value("id").toString(), id);
    QCOMPARE(again.value("status").toString(), QStringLiteral("active"));
    QCOMPARE(again.value("note").toString(), QStringLiteral("n"));
}

// Tries the ways of finding the goal in order: a string `id`, then `goal_id`, then the
// conversation's current goal. Creating `b` last makes it current, so getting `a` back has to come
// from `goal_id`.
void TestParityGoals::updateGoalIdFallbacks()
{
    Kit kit;
    const QString a = kit.goalOf("CreateGoal", {{"objective", "a"}}, "conv-f").value("id").toString();
    const QString b = kit.goalOf("CreateGoal", {{"objective", "b"}}, "conv-f").value("id").toString();
    // A number is no id: `goal_id` is read, and it lands in the goal too.
    QJsonObject g = kit.goalOf("UpdateGoal", {{"id", 5}, {"goal_id", a}, {"status", "complete"}},
                               "conv-f");
    // The stored id stays `a`; the 5 sent as `id` does not overwrite it.
    QCOMPARE(g.value("id").toString(), a);
    QCOMPARE(g.value("goal_id").toString(), a);
    // Now `a` is current again; with neither id, the current goal is updated.
    g = kit.goalOf("UpdateGoal", {{"id", 5}, {"status", "active"}}, "conv-f");
    // The last create was `b`, so this result shows that updating a goal by id also makes it
    // current.
    QCOMPARE(g.value("id").toString(), a);
    // A string `id` takes precedence over the current goal, which is `a` at this point.
    g = kit.goalOf("UpdateGoal", {{"id", b}, {"status", "complete"}}, "conv-f");
    QCOMPARE(g.value("id").toString(), b);
}

// Two reasons for a 404 with different texts: no id and no current goal, and an id that matches no
// goal. An unknown id does not create a goal.
void TestParityGoals::updateGoalFailures()
{
    Kit kit;
    ToolResult result = kit.call("UpdateGoal", {{"status", "active"}}, "conv-never");
    QCOMPARE(result.status, 404);
    QCOMPARE(result.errorCode, QStringLiteral("not_found"));
    QCOMPARE(result.errorMessage, QStringLiteral("No active goal to update"));

    result = kit.call("UpdateGoal", {{"id", "no-such-goal"}, {"status", "active"}}, "conv-never");
    QCOMPARE(result.status, 404);
    QCOMPARE(result.errorCode, QStringLiteral("not_found"));
    QCOMPARE(result.errorMessage, QStringLiteral("Goal not found"));
}

void TestParityGoals::currentGoalPerConversation()
{
    Kit kit;
    const QString first = kit.goalOf("CreateGoal", {{"objective", "one"}}, "conv-p1")
                              .value("id").toString();
    const QString second = kit.goalOf("CreateGoal", {{"objective", "two"}}, "conv-p2")
                               .value("id").toString();
    QVERIFY(first != second);
    // With a single slot for all conversations this would return `second`, the goal created last.
    // Asking for both in turn shows that neither update disturbs the other.
    QCOMPARE(kit.goalOf("UpdateGoal", {{"status", "complete"}}, "conv-p1").value("id").toString(),
             first);
    QCOMPARE(kit.goalOf("UpdateGoal", {{"status", "complete"}}, "conv-p2").value("id").toString(),
             second);
    // A conversation with no goal of its own reaches none of them.
    QCOMPARE(kit.call("UpdateGoal", {{"status", "active"}}, "conv-p3").status, 404);
    // Goals stay one table: another conversation's goal by its id.
    QCOMPARE(kit.goalOf("UpdateGoal", {{"id", first}, {"status", "active"}}, "conv-p3")
                 .value("title").toString(),
             QStringLiteral("one"));
    // Calls without a conversation share one slot.
    const QString shared = kit.goalOf("CreateGoal", {{"objective", "user"}}).value("id").toString();
    // With no conversation in either call, the update finds the goal the create left in the shared
    // slot.
    QCOMPARE(kit.goalOf("UpdateGoal", {{"status", "complete"}}).value("id").toString(), shared);
}

void TestParityGoals::schemaCheckedByRegistry()
{
    Kit kit;
    // A title does not make up for a missing `objective` key: the schema requires the key, so the
    // tool's own choice of a title does not come into it.
    QCOMPARE(kit.call("CreateGoal", {{"title", "t"}}, "conv-s").status, 400);
    QCOMPARE(kit.call("UpdateGoal", {{"id", "x"}}, "conv-s").status, 400);
    // "paused" is a string but not one of the allowed values. The id is unknown as well, which
    // would give a 404 if the lookup came first.
    const ToolResult paused = kit.call("UpdateGoal", {{"id", "x"}, {"status", "paused"}}, "conv-s");
    QCOMPARE(paused.status, 400);
    // Confirms that the schema check answered, before any goal was looked for.
    QVERIFY(paused.errorMessage != QStringLiteral("Goal not found"));
}

void TestParityGoals::nativeListingTexts()
{
    Kit kit;
    // The long description is kept in a file and compared character by character.
    QCOMPARE(golden("update_goal_description.txt"),
             kit.registry.definition("UpdateGoal").description);
    for (const char *name : {"CreateGoal", "UpdateGoal"}) {
        // Asks the listing tool as a model would. Its answer has to match both the built-in
        // description and the registered definition, so rewording one of them alone fails here.
        const ToolResult described = kit.call(
            "GetMcpTools", {{"namespace", "vorlix"}, {"toolName", QLatin1String(name)}});
        QVERIFY(described.ok);
        // The registered tool is described exactly as the built-in table described it.
        QCOMPARE(described.data, describeAgentDynamicTool(nullptr, QLatin1String(name)));
        const ToolDefinition def = kit.registry.definition(QLatin1String(name));
        QCOMPARE(described.data.value("description").toString(), def.description);
        QCOMPARE(described.data.value("inputSchema").toObject(), def.inputSchema);
    }
    QCOMPARE(kit.registry.definition("CreateGoal").description,
             QStringLiteral("Create a long-running goal. Only use this tool when explicitly "
                            "requested by the user; NEVER use this tool for ordinary tasks."));
    QCOMPARE(kit.registry.definition("CreateGoal").inputSchema,
             (QJsonObject {{"type", "object"},
                           {"required", QJsonArray {"objective"}},
                           {"properties", QJsonObject {{"objective",
                                                        QJsonObject {{"type", "string"},
                                                                     {"minLength", 1}}}}}}));
    // `status` is the one declared property, while `id` and `goal_id` are read by the tool without
    // being declared. The other tests send them and are accepted.
    QCOMPARE(kit.registry.definition("UpdateGoal").inputSchema,
             (QJsonObject {{"type", "object"},
                           {"required", QJsonArray {"status"}},
                           {"properties",
                            QJsonObject {{"status",
                                          QJsonObject {{"type", "string"},
                                                       {"enum", QJsonArray {"active",
                                                                            "complete"}}}}}}}));
}

void TestParityGoals::recordScreen_data()
{
    // From a state (idle, recording, saved), one call: the action carried out (or the
    // error), the answer's status ("" for an empty recording), and the state after.
    QTest::addColumn<QString>("from");
    QTest::addColumn<QJsonObject>("arguments");
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("after");

    // The three actions differ in case and spacing on purpose: " save " and "Discard" must be
    // understood and reported back as "SAVE" and "DISCARD".
    const QJsonObject start {{"action", "START"}};
    const QJsonObject save {{"action", " save "}};
    const QJsonObject discard {{"action", "Discard"}};
    QTest::newRow("idle START") << "idle" << start << "START" << "recording" << "" << "recording";
    QTest::newRow("idle SAVE") << "idle" << save << "" << "" << "No active recording to save"
                               << "idle";
    // Discarding nothing succeeds with an empty recording. `discardRecording` relies on this to
    // clear the session from whatever state it is in.
    QTest::newRow("idle DISCARD") << "idle" << discard << "DISCARD" << "" << "" << "idle";
    // START during a recording does not fail; it begins a new one in place of the old, as the
    // check for the missing `tag` shows.
    QTest::newRow("recording START") << "recording" << start << "START" << "recording" << ""
                                     << "recording";
    QTest::newRow("recording SAVE") << "recording" << save << "SAVE" << "saved" << ""
                                    << "saved";
    QTest::newRow("recording DISCARD") << "recording" << discard << "DISCARD" << "discarded"
                                       << "" << "idle";
    QTest::newRow("saved START") << "saved" << start << "START" << "recording" << ""
                                 << "recording";
    // A saved session is no longer active, so a second SAVE is refused, but the saved one is kept.
    QTest::newRow("saved SAVE") << "saved" << save << "" << "" << "No active recording to save"
                                << "saved";
    QTest::newRow("saved DISCARD") << "saved" << discard << "DISCARD" << "discarded" << ""
                                   << "idle";
    // Without an action the flags decide, and `save` is looked at before `discard`.
    QTest::newRow("no action, save and discard") << "recording"
                                                 << QJsonObject {{"save", true}, {"discard", true}}
                                                 << "SAVE" << "saved" << "" << "saved";
    QTest::newRow("no action, discard") << "recording" << QJsonObject {{"discard", true}}
                                        << "DISCARD" << "discarded" << "" << "idle";
    // The text "true" is not the boolean true, so the flag is ignored and the default action,
    // START, applies.
    QTest::newRow("no action, save as text starts") << "saved" << QJsonObject {{"save", "true"}}
                                                    << "START" << "recording" << ""
                                                    << "recording";
    // An action that is not a string counts as absent and starts a recording, whereas an unknown
    // string such as "pause" is refused.
    QTest::newRow("action not a string starts") << "idle" << QJsonObject {{"action", 1}}
                                                << "START" << "recording" << "" << "recording";
}

void TestParityGoals::recordScreen()
{
    QFETCH(QString, from);
    QFETCH(QJsonObject, arguments);
    QFETCH(QString, action);
    QFETCH(QString, status);
    QFETCH(QString, error);
    QFETCH(QString, after);

    Kit kit;
    // Brings the session to idle, so the row starts from a known state even if an earlier test
    // left a recording.
    discardRecording(kit);
    // The tag "old" marks this session, so later checks can tell whether the answer carries it on
    // or begins anew.
    if (from != u"idle")
        QVERIFY(kit.call("RecordScreen", {{"action", "START"}, {"tag", "old"}}, "conv-r").ok);
    // Saved from a call without a conversation, although it was started under "conv-r": the
    // recording is not tied to the conversation, unlike the current goal.
    if (from == u"saved")
        QVERIFY(kit.call("RecordScreen", {{"action", "SAVE"}}).ok);

    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    const ToolResult result = kit.call("RecordScreen", arguments, "conv-r");
    if (!error.isEmpty()) {
        QCOMPARE(result.status, 400);
        QCOMPARE(result.errorCode, QStringLiteral("not_recording"));
        QCOMPARE(result.errorMessage, error);
    } else {
        QVERIFY2(result.ok, qPrintable(result.errorMessage));
        QCOMPARE(result.data.value("action").toString(), action);
        const QJsonObject recording = result.data.value("recording").toObject();
        QCOMPARE(recording.value("status").toString(), status);
        // The case of DISCARD in idle: the answer has a `recording`, but with no keys in it.
        if (status.isEmpty())
            QVERIFY(recording.isEmpty());
        // Starting replaces the record as a whole, so `tag` must be gone even when the state
        // before was recording or saved.
        if (action == u"START") {
            // The call's own arguments, injected keys included, and nothing of the old one.
            for (auto it = arguments.constBegin(); it != arguments.constEnd(); ++it)
                QCOMPARE(recording.value(it.key()), it.value());
            QCOMPARE(recording.value("_conversation_id").toString(), QStringLiteral("conv-r"));
            QVERIFY(!recording.contains("tag"));
            QVERIFY(recording.value("started_at_ms").toInteger() >= before);
        }
        // Saving keeps the record and adds a timestamp, so the old tag is still present.
        if (action == u"SAVE") {
            QCOMPARE(recording.value("tag").toString(), QStringLiteral("old"));
            QVERIFY(recording.value("saved_at_ms").toInteger() >= before);
        }
        // Tests the status and not the action, because DISCARD in idle has no session and so
        // neither tag nor timestamp.
        if (status == u"discarded") {
            QCOMPARE(recording.value("tag").toString(), QStringLiteral("old"));
            QVERIFY(recording.value("discarded_at_ms").toInteger() >= before);
        }
    }

    // The state after, seen through what SAVE and DISCARD do next.
    const ToolResult probeSave = kit.call("RecordScreen", {{"action", "SAVE"}});
    // SAVE works only while recording, which tells that state from the other two. It has to come
    // before the DISCARD probe, which would remove the session.
    QCOMPARE(probeSave.ok, after == u"recording");
    const ToolResult probeDiscard = kit.call("RecordScreen", {{"action", "DISCARD"}});
    QVERIFY(probeDiscard.ok);
    const bool hadSession = !probeDiscard.data.value("recording").toObject().isEmpty();
    // A session was there to discard if the state was recording or saved. For "saved", SAVE fails
    // and DISCARD returns the record; for "idle", SAVE fails and DISCARD returns an empty one. The
    // probe also leaves the session idle.
    QCOMPARE(hadSession, after != u"idle");
}

void TestParityGoals::recordScreenInvalidAction()
{
    Kit kit;
    discardRecording(kit);
    // A running session is needed so that the last SAVE can show the refused call did not touch
    // it.
    QVERIFY(kit.call("RecordScreen", {{"action", "START"}}).ok);
    const ToolResult result = kit.call("RecordScreen", {{"action", "pause"}});
    QCOMPARE(result.status, 400);
    QCOMPARE(result.errorCode, QStringLiteral("invalid_input"));
    QCOMPARE(result.errorMessage, QStringLiteral("action must be START, SAVE, or DISCARD"));
    // Nothing changed: the session still records.
    QVERIFY(kit.call("RecordScreen", {{"action", "SAVE"}}).ok);
    // The successful SAVE leaves a saved session behind, which is cleared here for whatever runs
    // next.
    discardRecording(kit);
}

QTEST_GUILESS_MAIN(TestParityGoals)

#include "tst_parity_goals.moc"
