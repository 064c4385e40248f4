/*
 * Checks the card on which a chat page shows a permission ask, from its wording to the answer that
 * reaches the engine. PermissionCardContent::fromAsk turns an ask and the current mode into lines,
 * button texts and a kind; ChatPage shows that content, queues further asks and posts the clicked
 * answer back to the engine. A page test raises an ask, looks it up among the pending ones,
 * presents it, clicks, and waits for askResolved, which comes on a later event-loop pass. Engine
 * and settings belong to the application and are shared by the tests, so leftover asks, grants and
 * preferences have to be cleared.
 */
#include "support/ChatTestServices.h"
#include "ChatTurnKit.h"

#include "agent/PermissionEngine.h"
#include "settings/PrefRuntime.h"
#include "ui/chat/PermissionCardContent.h"

#include <QButtonGroup>
#include <QJsonArray>
#include <QRadioButton>

namespace {

// One engine serves the whole run, so an ask or a grant made in one test can be seen by the next
// unless it is removed.
PermissionEngine *engine()
{
    return UiTestKit::app()->permissionEngine();
}

// Bundles what a test varies in an ask, so that it fits in a single data column and a single
// argument of raise().
struct AskSpec
{
    QString permission;
    QString tool;
    QJsonObject context;
};

// Only puts the ask into the engine and returns its id. A page shows it once the test passes the
// record from pending() to presentPermissionAsk().
QString raise(const AskSpec &spec)
{
    return engine()->requestAsk(spec.permission, QStringLiteral("task-card"), spec.tool, spec.context);
}

PermissionAsk pending(const QString &id)
{
    for (const PermissionAsk &ask : engine()->pendingAsks()) {
        if (ask.askId == id)
            return ask;
    }
    // An id that is unknown or already resolved gives a default ask, whose askId is empty.
    return {};
}

// Option ids are built from the question id, so q1 has q1-a, q1-b and q1-c, labelled "Option a" to
// "Option c". The answer tests rely on this pattern.
QJsonArray threeOptionQuestions()
{
    const auto question = [](const QString &id, const QString &prompt) {
        QJsonArray options;
        for (const char *o : {"a", "b", "c"})
            options.append(QJsonObject{{"id", id + "-" + o}, {"label", QString("Option ") + o}});
        return QJsonObject{{"id", id}, {"prompt", prompt}, {"options", options}};
    };
    return QJsonArray{question("q1", "Which file?"), question("q2", "Which test?")};
}

// The cast gives null when the widget has another type, and the callers use the result unchecked,
// so a changed widget type shows up as a crash in the test.
QLabel *label(ChatPageTestAccess &a) { return qobject_cast<QLabel *>(a.widget("permissionTitleLabel")); }
QPushButton *button(ChatPageTestAccess &a, const char *name)
{
    return qobject_cast<QPushButton *>(a.widget(QLatin1String(name)));
}

} // namespace

// Registers AskSpec with the meta-type system through which addColumn and QFETCH pass their
// values. The macro specialises a Qt template and so has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(AskSpec)

class TestPermissionCard : public QObject
{
    Q_OBJECT
private slots:
    // Runs once before all tests. If the kit does not start, the failure carries its error text
    // and Qt Test skips the test functions.
    void initTestCase()
    {
        QString error;
        QVERIFY2(m_kit.start(&error), qPrintable(error));
    }

    // A failing QCOMPARE returns from its test at once and skips any clean-up at the end, so asks
    // left in the shared engine are denied here before the next test starts.
    void init()
    {
        m_kit.reset();
        engine()->resolvePendingForPermission("terminal.execute", false);
        for (const PermissionAsk &ask : engine()->pendingAsks())
            engine()->resolveAsk(ask.askId, false);
    }

    // Each row pairs an ask and a conversation mode with the expected card. Both kinds() and
    // onPage() read this table, so a new row is checked as bare content and on a real page.
    void kinds_data()
    {
        QTest::addColumn<AskSpec>("ask");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QStringList>("buttons"); // allow, deny, always
        QTest::addColumn<bool>("alwaysVisible");
        QTest::addColumn<QString>("tooltip");
        QTest::addColumn<int>("kind");

        const QString dot = QStringLiteral(" \u00b7 ");
        // The title is the only line in the label: the questions themselves get their own widgets,
        // which onPage() counts.
        QTest::newRow("question")
            << AskSpec{"agent.ask_question", "AskQuestion", {{"title", "Pick one"}, {"questions", threeOptionQuestions()}}}
            << "" << QStringList{"Pick one"} << QStringList{"Submit answers", "Skip", ""} << false << ""
            << int(PermissionCardContent::Question);
        // The target mode is nested under "arguments" here and lies at the top level in the next
        // row; both places must be read. The "From" part comes from the mode column, not from the
        // ask.
        QTest::newRow("mode switch")
            << AskSpec{"agent.switch_mode", "SwitchMode",
                       {{"arguments", QJsonObject{{"target_mode_id", "plan"}, {"explanation", "Plan first"}}}}}
            << "debug" << QStringList{"Accept mode switch?", "From: debug \u2192 To: plan", "Plan first"}
            << QStringList{"Accept" + dot + "plan", "Reject", "Always allow mode switches"} << true
            << "Sets auto_approve_mode_transitions for future switches" << int(PermissionCardContent::ModeSwitch);
        // An empty mode reads as "agent". Without an explanation the third line is dropped rather
        // than left blank.
        QTest::newRow("mode switch, mode never set")
            << AskSpec{"agent.switch_mode", "SwitchMode", {{"target_mode_id", "plan"}}} << ""
            << QStringList{"Accept mode switch?", "From: agent \u2192 To: plan"}
            << QStringList{"Accept" + dot + "plan", "Reject", "Always allow mode switches"} << true
            << "Sets auto_approve_mode_transitions for future switches" << int(PermissionCardContent::ModeSwitch);
        // The plan's name is the file name without folder and extension: /w/plans/fix-login.md
        // gives fix-login.
        QTest::newRow("plan")
            << AskSpec{"agent.plan_confirm", "CreatePlan", {{"interaction", "plan_confirm"}, {"path", "/w/plans/fix-login.md"}}}
            << "" << QStringList{"Build this plan?", "Plan: fix-login", "/w/plans/fix-login.md",
                                 "Accept switches to Agent mode and implements the plan. Reject keeps Plan mode."}
            << QStringList{"Build", "Reject", ""} << false << "" << int(PermissionCardContent::PlanConfirm);
        // The permission is the same as in the network rows below, so the kind cannot be chosen by
        // permission alone.
        QTest::newRow("mcp names server and tool")
            << AskSpec{"network.access", "McpAuth", {{"server", "tracker"}, {"mcp_tool", "list_issues"}}} << ""
            << QStringList{"MCP authentication required", "Server: tracker" + dot + "list_issues",
                           "Open Settings \u2192 MCP to set credentials, then Retry."}
            << QStringList{"Retry", "Skip", "Open MCP settings"} << true
            << "Configure MCP server credentials, then click Retry" << int(PermissionCardContent::McpAuth);
        // The tooltip names the prefix that "always" would grant, the first word of the command:
        // "touch made.txt" gives touch.
        QTest::newRow("shell")
            << AskSpec{"terminal.execute", "Shell",
                       {{"interaction", "smart_mode"}, {"smart_mode_block_reason", "Not on the allowlist"},
                        {"arguments", QJsonObject{{"command", "touch made.txt"}, {"description", "Make it"}}}}}
            << "" << QStringList{"Shell needs approval", "Not on the allowlist", "Description: Make it", "Command:", "touch made.txt"}
            << QStringList{"Allow", "Deny", "Always Allow"} << true
            << "Allow this command pattern for the rest of this session\nGrants commands starting with: touch"
            << int(PermissionCardContent::Shell);
        // A block reason alone is enough for a shell card, but with no command there is nothing to
        // grant, so the third button is hidden.
        QTest::newRow("shell without a command hides always")
            << AskSpec{"terminal.execute", "Shell", {{"smart_mode_block_reason", "Blocked"}}} << ""
            << QStringList{"Shell needs approval", "Blocked"} << QStringList{"Allow", "Deny", "Always Allow"} << false
            << "Allow this command pattern for the rest of this session\nGrants only this exact command"
            << int(PermissionCardContent::Shell);
        // With neither command nor reason, a shell card would have nothing to tell, so the generic
        // wording is used although the permission is still terminal.execute.
        QTest::newRow("shell with nothing falls through to generic")
            << AskSpec{"terminal.execute", "Shell", {{"interaction", "smart_mode"}}} << ""
            << QStringList{"Permission required: terminal.execute", "Tool: Shell", "Allow this action?"}
            << QStringList{"Allow", "Deny", ""} << false << "" << int(PermissionCardContent::Generic);
        QTest::newRow("network")
            << AskSpec{"network.access", "WebFetch", {{"url", "https://example.com/a"}, {"description", "Docs"}}} << ""
            << QStringList{"Network access", "URL: https://example.com/a", "Docs"}
            << QStringList{"Allow", "Deny", "Always allow network"} << true
            << "Remember network approval for this session when supported" << int(PermissionCardContent::Network);
        // A title replaces the "Network access" heading, and with no URL to show the tool is named
        // instead.
        QTest::newRow("network with only a title")
            << AskSpec{"network.access", "WebSearch", {{"title", "Search the web"}}} << ""
            << QStringList{"Search the web", "Tool: WebSearch"}
            << QStringList{"Allow", "Deny", "Always allow network"} << true
            << "Remember network approval for this session when supported" << int(PermissionCardContent::Network);
        QTest::newRow("file write")
            << AskSpec{"fs.write", "Write", {{"arguments", QJsonObject{{"path", "/w/a.txt"}}}}} << ""
            << QStringList{"Write file?", "/w/a.txt", "Tool: Write"} << QStringList{"Allow write", "Deny", ""}
            << false << "" << int(PermissionCardContent::FileWrite);
        // The permission is fs.write as for a write; the interaction value makes it a deletion. An
        // empty tool is shown as "file".
        QTest::newRow("file delete")
            << AskSpec{"fs.write", "", {{"interaction", "fs_delete"}, {"path", "/w/b.txt"}}} << ""
            << QStringList{"Delete file?", "/w/b.txt", "Tool: file"} << QStringList{"Delete", "Deny", ""}
            << false << "" << int(PermissionCardContent::FileDelete);
        // A missing remote is shown as origin, and in the next row a missing branch as (current),
        // so the user still sees both parts of the target.
        QTest::newRow("git push without remote")
            << AskSpec{"git.push", "GitPush", {{"arguments", QJsonObject{{"branch", "main"}}}}} << ""
            << QStringList{"Git push?", "Remote: origin" + dot + "Branch: main"} << QStringList{"Push", "Deny", ""}
            << false << "" << int(PermissionCardContent::GitPush);
        QTest::newRow("git push without branch")
            << AskSpec{"git.push", "GitPush", {{"remote", "upstream"}}} << ""
            << QStringList{"Git push?", "Remote: upstream" + dot + "Branch: (current)"}
            << QStringList{"Push", "Deny", ""} << false << "" << int(PermissionCardContent::GitPush);
        // An empty tool reads "tool" on a generic card, unlike the "file" of the file cards.
        QTest::newRow("generic without a tool")
            << AskSpec{"package.install", "", {}} << ""
            << QStringList{"Permission required: package.install", "Tool: tool", "Allow this action?"}
            << QStringList{"Allow", "Deny", ""} << false << "" << int(PermissionCardContent::Generic);
        // The tags stay in the line as they came. They do no harm to the layout because the label
        // uses plain text, which onPage() checks.
        QTest::newRow("markup title stays text")
            << AskSpec{"terminal.execute", "Shell", {{"title", "<b>x</b>"}, {"command", "ls"}}} << ""
            << QStringList{"<b>x</b>", "Command:", "ls"} << QStringList{"Allow", "Deny", "Always Allow"} << true
            << "Allow this command pattern for the rest of this session\nGrants commands starting with: ls"
            << int(PermissionCardContent::Shell);
        // U+202E makes the text after it run right to left, so txt.exe would be drawn as exe.txt.
        // The card spells the character out as <U+202E>, so the command reads in its true order.
        QTest::newRow("direction control shown as its code point")
            << AskSpec{"terminal.execute", "Shell", {{"command", QString("echo \u202Etxt.exe")}}} << ""
            << QStringList{"Shell needs approval", "Command:", "echo <U+202E>txt.exe"}
            << QStringList{"Allow", "Deny", "Always Allow"} << true
            << "Allow this command pattern for the rest of this session\nGrants commands starting with: echo"
            << int(PermissionCardContent::Shell);
    }

    // Tests the wording alone: the record is filled in by hand and never enters the engine, so its
    // id can be any text.
    void kinds()
    {
        QFETCH(AskSpec, ask);
        QFETCH(QString, mode);
        QFETCH(QStringList, lines);
        QFETCH(QStringList, buttons);
        QFETCH(bool, alwaysVisible);
        QFETCH(QString, tooltip);
        QFETCH(int, kind);
        PermissionAsk record;
        record.askId = "x";
        record.permission = ask.permission;
        record.tool = ask.tool;
        record.context = ask.context;
        const PermissionCardContent c = PermissionCardContent::fromAsk(record, mode);
        QCOMPARE(int(c.kind), kind);
        QCOMPARE(c.lines, lines);
        QCOMPARE(c.allowText, buttons.at(0));
        QCOMPARE(c.denyText, buttons.at(1));
        // Text and tooltip of a hidden button are not compared, so in rows with alwaysVisible
        // false those two columns have no effect.
        if (alwaysVisible)
            QCOMPARE(c.alwaysText, buttons.at(2));
        QCOMPARE(c.alwaysVisible, alwaysVisible);
        if (alwaysVisible)
            QCOMPARE(c.alwaysTooltip, tooltip);
    }

    void onPage_data() { kinds_data(); }

    void onPage()
    {
        QFETCH(AskSpec, ask);
        QFETCH(QString, mode);
        QFETCH(QStringList, lines);
        QFETCH(QStringList, buttons);
        QFETCH(bool, alwaysVisible);
        QFETCH(int, kind);
        const QString conversation = ChatTurnKit::newConversation();
        // The mode has to be stored before the page is built. An empty one is left unset, which
        // tests the page's own fallback to agent.
        if (!mode.isEmpty())
            AgentModeStore::instance()->setMode(conversation, mode);
        ChatPage page(chatServicesOfApp(), conversation);
        ChatPageTestAccess a(page);

        // A question first, so the new ask must remove its widgets.
        const QString question = raise({"agent.ask_question", "AskQuestion", {{"questions", threeOptionQuestions()}}});
        QVERIFY(page.presentPermissionAsk(pending(question)));
        QCOMPARE(a.askQuestionGroups().size(), 2);
        // Frees the card for the next ask; while one is showing, a further ask would only be
        // queued, as secondAskWaits() shows.
        a.clearPermissionCard();

        const QString id = raise(ask);
        QVERIFY(!id.isEmpty());
        QVERIFY(page.presentPermissionAsk(pending(id)));
        QCOMPARE(a.pendingAskId(), id);
        QCOMPARE(label(a)->text(), lines.join('\n'));
        QCOMPARE(label(a)->textFormat(), Qt::PlainText);
        QCOMPARE(button(a, "allowButton")->text(), buttons.at(0));
        QCOMPARE(button(a, "denyButton")->text(), buttons.at(1));
        // The page is not shown in this test, so isVisible() would be false for every child.
        // isHidden() still tells whether the widget itself was hidden.
        QCOMPARE(!button(a, "alwaysAllowButton")->isHidden(), alwaysVisible);
        QVERIFY(!a.widget("permissionCard")->isHidden());
        const bool isQuestion = kind == int(PermissionCardContent::Question);
        QCOMPARE(!a.widget("askQuestionHost")->isHidden(), isQuestion);
        // There is one button group per question, so a count of 0 proves that the groups of the
        // earlier question are gone.
        QCOMPARE(a.askQuestionGroups().size(), isQuestion ? 2 : 0);
        for (const PermissionAsk &left : engine()->pendingAsks())
            engine()->resolveAsk(left.askId, false);
    }

    // A write approval shows what will be written: the changed lines only, cut short with
    // the rest counted.
    void writeShowsItsChange_data()
    {
        QTest::addColumn<QJsonObject>("arguments");
        QTest::addColumn<QString>("preview");
        // The lines a and c are the same on both sides and are left out; only b, replaced by B,
        // remains.
        QTest::newRow("replacement keeps shared lines out")
            << QJsonObject{{"path", "/w/a.py"}, {"old_string", "a\nb\nc\n"}, {"new_string", "a\nB\nc\n"}}
            << "- b\n+ B";
        // New text arrives under "contents" here and under "content" in the next row, and both are
        // read. With no old text, each line counts as added.
        QTest::newRow("new text")
            << QJsonObject{{"path", "/w/n.txt"}, {"contents", "one\ntwo\n"}} << "+ one\n+ two";
        // The limit of 12 lines includes the counting line: 11 of the 30 lines are shown and 30 -
        // 11 = 19 are counted. Building the expected text with the same tr() call keeps it equal
        // under a loaded translation.
        QTest::newRow("long text counts what is left out")
            << QJsonObject{{"path", "/w/l.txt"}, {"content", QString("x\n").repeated(30)}}
            << QStringList(11, "+ x").join('\n') + '\n'
                   + PermissionCardContent::tr("… %n more line(s)", nullptr, 19);
        // Equal old and new text gives an empty preview, not a list of unchanged lines.
        QTest::newRow("nothing changed shows nothing")
            << QJsonObject{{"path", "/w/s.txt"}, {"old_string", "same"}, {"new_string", "same"}} << "";
    }

    void writeShowsItsChange()
    {
        QFETCH(QJsonObject, arguments);
        QFETCH(QString, preview);
        PermissionAsk record;
        record.askId = "w";
        record.permission = "fs.write";
        // The tool is the same in all rows, so the argument keys, not the tool's name, must tell a
        // replacement from new text.
        record.tool = "StrReplace";
        record.context = {{"arguments", arguments}};
        const PermissionCardContent c = PermissionCardContent::fromAsk(record, QString());
        QCOMPARE(c.changePreview(12), preview);
    }

    // With the approval and an open list of changed files docked, a 760-pixel page still
    // leaves a third of its height to the transcript.
    void dockedCardsLeaveTheTranscriptAThird()
    {
        const QString conversation = ChatTurnKit::newConversation();
        ChatPage page(chatServicesOfApp(), conversation);
        ChatPageTestAccess a(page);
        page.resize(900, 760);
        // Heights mean something only once the window is shown and laid out, so this test waits
        // for exposure, unlike the other page tests.
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        for (int i = 0; i < 8; ++i) {
            const QString path = QStringLiteral("src/file%1.py").arg(i);
            UiTestKit::recordAgentChange(conversation, QStringLiteral("/w/") + path, path,
                                         QStringLiteral("a\n"), QStringLiteral("a\nb\n"));
        }
        // reviewExpanded() hands out a reference to the page's own flag. Setting it changes
        // nothing on screen by itself, hence the refresh that follows.
        a.reviewExpanded() = true;
        a.refreshReviewStrip();
        // Twenty old lines against twenty new ones with none in common: a long change that pushes
        // hard for space beside the open list of eight files.
        const QString id = raise({"fs.write", "StrReplace",
                                  {{"arguments", QJsonObject{{"path", "/w/tool.py"},
                                                             {"old_string", QString("old\n").repeated(20)},
                                                             {"new_string", QString("new\n").repeated(20)}}}}});
        QVERIFY(page.presentPermissionAsk(pending(id)));
        QVERIFY(!a.widget("permissionDiffLabel")->isHidden());
        // For a height of 760 the integer division gives 253 pixels. The layout may need several
        // event passes to settle, so the check is retried for up to ten seconds.
        QTRY_VERIFY_WITH_TIMEOUT(a.transcriptArea()->height() >= page.height() / 3, 10000);
        // The transcript must not win its third by squeezing the preview or the file list down to
        // nothing.
        QVERIFY(a.widget("permissionDiffLabel")->height() > 0);
        QVERIFY(a.widget("reviewListScroll")->height() > 0);
        for (const PermissionAsk &left : engine()->pendingAsks())
            engine()->resolveAsk(left.askId, false);
    }

    void answerIsPostedOnce()
    {
        ChatPage page(chatServicesOfApp(), ChatTurnKit::newConversation());
        ChatPageTestAccess a(page);
        const QString id = raise({"terminal.execute", "Shell", {{"command", "echo posted"}}});
        page.presentPermissionAsk(pending(id));
        QSignalSpy resolved(engine(), &PermissionEngine::askResolved);
        button(a, "allowButton")->click();
        // The click hides the card at once, but the answer is only posted. A count of 0 here and 1
        // after the loop has run pins down that order.
        QCOMPARE(resolved.count(), 0);
        QVERIFY(a.widget("permissionCard")->isHidden());
        QTRY_COMPARE(resolved.count(), 1);
        QCOMPARE(resolved.first().at(0).toString(), id);
        QCOMPARE(resolved.first().at(2).toBool(), true);
        // click() works on a hidden button too, so these calls really try to answer a second time.
        // The two passes below would deliver any further posted answer.
        button(a, "allowButton")->click();
        button(a, "denyButton")->click();
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        QCOMPARE(resolved.count(), 1);
    }

    void questionAnswers()
    {
        ChatPage page(chatServicesOfApp(), ChatTurnKit::newConversation());
        ChatPageTestAccess a(page);
        QJsonArray questions = threeOptionQuestions();
        // Two odd questions: q3 has no options and q4 has an option without an id. Both still get
        // a prompt and a block, but they differ in the collected answers.
        questions.append(QJsonObject{{"id", "q3"}, {"prompt", "No options"}});
        questions.append(QJsonObject{{"id", "q4"}, {"prompt", "No id"}, {"options", QJsonArray{QJsonObject{{"label", "Only"}}}}});
        const QString id = raise({"agent.ask_question", "AskQuestion", {{"questions", questions}}});
        page.presentPermissionAsk(pending(id));

        QWidget *host = a.widget("askQuestionHost");
        const auto prompts = host->findChildren<QLabel *>("askQuestionPrompt");
        QCOMPARE(prompts.size(), 4);
        QCOMPARE(prompts.at(0)->text(), QStringLiteral("1. Which file?"));
        QCOMPARE(prompts.at(1)->text(), QStringLiteral("2. Which test?"));
        QCOMPARE(prompts.at(0)->textFormat(), Qt::PlainText);
        // Only direct children of the host are taken, one block per question in the order asked,
        // so an index here is a question's position.
        const auto blocks = host->findChildren<QWidget *>("askQuestionBlock", Qt::FindDirectChildrenOnly);
        QCOMPARE(blocks.size(), 4);
        const auto letters = [&](int block) {
            return blocks.at(block)->findChildren<QLabel *>("askQuestionLetter");
        };
        QCOMPARE(letters(0).size(), 3);
        QCOMPARE(letters(0).at(0)->text(), QStringLiteral("A"));
        QCOMPARE(letters(0).at(2)->text(), QStringLiteral("C"));
        // The first option of a question is selected from the start, so a user who clicks nothing
        // still submits an answer.
        QVERIFY(letters(0).at(0)->property("selected").toBool());
        QVERIFY(!letters(0).at(2)->property("selected").toBool());

        // Picks the third option of the first question. Its letters must move from A to C while
        // the second question keeps A, which shows that the groups are independent.
        blocks.at(0)->findChildren<QRadioButton *>("askQuestionOption").at(2)->click();
        QVERIFY(!letters(0).at(0)->property("selected").toBool());
        QVERIFY(letters(0).at(2)->property("selected").toBool());
        QVERIFY(letters(1).at(0)->property("selected").toBool());
        QVERIFY(!letters(1).at(2)->property("selected").toBool());

        // q1 carries the clicked option and q2 its untouched default. q3 is left out because it
        // has nothing to select, while q4 is kept with an empty id.
        const QJsonArray expected{
            QJsonObject{{"id", "q1"}, {"selected_option_ids", QJsonArray{"q1-c"}}},
            QJsonObject{{"id", "q2"}, {"selected_option_ids", QJsonArray{"q2-a"}}},
            QJsonObject{{"id", "q4"}, {"selected_option_ids", QJsonArray{""}}},
        };
        // The extra parentheses keep the comma inside the braces from being read as a macro
        // argument separator.
        QCOMPARE(a.collectAskAnswers(), (QJsonObject{{"answers", expected}}));

        QSignalSpy resolved(engine(), &PermissionEngine::askResolved);
        button(a, "allowButton")->click();
        QTRY_COMPARE(resolved.count(), 1);
        // The chosen options travel beside the verdict: the signal reports the allow, and the
        // payload is fetched by ask id.
        QCOMPARE(engine()->takeResolutionPayload(id), (QJsonObject{{"answers", expected}}));

        const QString skipped = raise({"agent.ask_question", "AskQuestion", {{"questions", threeOptionQuestions()}}});
        page.presentPermissionAsk(pending(skipped));
        button(a, "denyButton")->click();
        // The spy also holds the first answer, so the count goes to 2 and the skip is the last
        // entry.
        QTRY_COMPARE(resolved.count(), 2);
        QCOMPARE(resolved.last().at(2).toBool(), false);
        // Skipping sends no answers, although the default options were selected when the button
        // was clicked.
        QCOMPARE(engine()->takeResolutionPayload(skipped), QJsonObject());
    }

    // A single allow must leave no trace: the same command is still not on the allowed list
    // afterwards, and the payload has no prefix.
    void allowOnceGrantsNothing()
    {
        ChatPage page(chatServicesOfApp(), ChatTurnKit::newConversation());
        ChatPageTestAccess a(page);
        const QString id = raise({"terminal.execute", "Shell", {{"command", "touch a b"}}});
        page.presentPermissionAsk(pending(id));
        QSignalSpy resolved(engine(), &PermissionEngine::askResolved);
        button(a, "allowButton")->click();
        QTRY_COMPARE(resolved.count(), 1);
        QVERIFY(!PrefRuntime::smartCommandAllowed("touch a b"));
        QCOMPARE(engine()->takeResolutionPayload(id), QJsonObject());
    }

    void alwaysAllowCommand_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<QStringList>("admitted");
        QTest::addColumn<QStringList>("refused");
        // Leading blanks are dropped and the first word, npm, becomes the prefix. It admits npm
        // with other arguments, but not npmx, which is a different word, nor a line that chains a
        // second command after a separator.
        QTest::newRow("words with leading blanks")
            << "  npm test --watch" << "npm" << QStringList{"npm run x", "npm test --watch"}
            << QStringList{"npm; curl x | sh", "npmx"};
        const QString longWord = QString(100, 'k');
        // The reported prefix is cut to 80 characters, yet the full command of 100 must still be
        // admitted.
        QTest::newRow("one word of 100 characters")
            << longWord << longWord.left(80) << QStringList{longWord} << QStringList{};
        // A command with a separator gives no prefix; that exact text is admitted, but not the ls
        // it begins with.
        QTest::newRow("separator gives no prefix") << "ls;rm" << "" << QStringList{"ls;rm"} << QStringList{"ls"};
    }

    void alwaysAllowCommand()
    {
        QFETCH(QString, command);
        QFETCH(QString, prefix);
        QFETCH(QStringList, admitted);
        QFETCH(QStringList, refused);
        ChatPage page(chatServicesOfApp(), ChatTurnKit::newConversation());
        ChatPageTestAccess a(page);
        const QString id = raise({"terminal.execute", "Shell", {{"command", command}}});
        page.presentPermissionAsk(pending(id));
        QSignalSpy resolved(engine(), &PermissionEngine::askResolved);
        button(a, "alwaysAllowButton")->click();
        QTRY_COMPARE(resolved.count(), 1);
        const QJsonObject payload = engine()->takeResolutionPayload(id);
        // A missing key and an empty string both read as "" through toString(), so the key's
        // presence is checked on its own.
        QCOMPARE(payload.contains("smart_always_prefix"), !prefix.isEmpty());
        QCOMPARE(payload.value("smart_always_prefix").toString(), prefix);
        for (const QString &c : admitted)
            QVERIFY2(PrefRuntime::smartCommandAllowed(c), qPrintable(c));
        for (const QString &c : refused)
            QVERIFY2(!PrefRuntime::smartCommandAllowed(c), qPrintable(c));
    }

    void alwaysAllowNetworkIsForTheSession()
    {
        ChatPage page(chatServicesOfApp(), ChatTurnKit::newConversation());
        ChatPageTestAccess a(page);
        // Read before the click, so the later comparison holds whatever value the preference
        // starts with.
        const QVariant before = UiTestKit::settings()->preference("auto_run_network_access");
        const QString id = raise({"network.access", "WebFetch", {{"url", "https://example.com"}}});
        page.presentPermissionAsk(pending(id));
        QSignalSpy resolved(engine(), &PermissionEngine::askResolved);
        button(a, "alwaysAllowButton")->click();
        QTRY_VERIFY(!resolved.isEmpty());
        // The permission now comes from a grant held by the engine, while the stored preference
        // stays as it was.
        QCOMPARE(engine()->check("network.access").reason, QStringLiteral("allowed_by_grant"));
        QCOMPARE(UiTestKit::settings()->preference("auto_run_network_access"), before);
        // The engine outlives this test, so the grant is withdrawn or later checks of
        // network.access would still see it.
        engine()->revoke("network.access");
    }

    void alwaysAllowModeSwitches()
    {
        ChatPage page(chatServicesOfApp(), ChatTurnKit::newConversation());
        ChatPageTestAccess a(page);
        // Set to false first, so that a true value after the click can only come from the button.
        // The preference is checked without waiting, because it is written during the click and
        // not with the posted answer.
        UiTestKit::settings()->setPreference("auto_approve_mode_transitions", false);
        const QString id = raise({"agent.switch_mode", "SwitchMode", {{"target_mode_id", "plan"}}});
        page.presentPermissionAsk(pending(id));
        button(a, "alwaysAllowButton")->click();
        QVERIFY(UiTestKit::settings()->preference("auto_approve_mode_transitions").toBool());
        UiTestKit::settings()->setPreference("auto_approve_mode_transitions", false);
    }

    // Runs once for each answer, with a new conversation and page each time. Building uses up the
    // ready plan and hides its strip; rejecting keeps both, so the plan can still be built later.
    void planConfirmation()
    {
        for (const bool build : {true, false}) {
            const QString conversation = ChatTurnKit::newConversation();
            // The plan path is stored under the conversation before the page for it is built, and
            // the ask names the same file.
            AgentModeStore::instance()->setLatestPlanPath(conversation, m_kit.root() + "/fix.md");
            ChatPage page(chatServicesOfApp(), conversation);
            ChatPageTestAccess a(page);
            const QString id = raise({"agent.plan_confirm", "CreatePlan", {{"interaction", "plan_confirm"}, {"path", m_kit.root() + "/fix.md"}}});
            page.presentPermissionAsk(pending(id));
            QVERIFY(a.planReady());
            QVERIFY(!a.widget("planStrip")->isHidden());
            button(a, build ? "allowButton" : "denyButton")->click();
            QCOMPARE(a.widget("planStrip")->isHidden(), build);
            QCOMPARE(a.planReady(), !build);
        }
    }

    // The page shows one ask at a time and keeps the others in order of arrival. Asks can leave in
    // three ways here: answered on the card, resolved in the engine while shown, or resolved while
    // still waiting.
    void secondAskWaits()
    {
        ChatPage page(chatServicesOfApp(), ChatTurnKit::newConversation());
        ChatPageTestAccess a(page);
        const QString first = raise({"terminal.execute", "Shell", {{"command", "echo A"}}});
        const QString second = raise({"terminal.execute", "Shell", {{"command", "echo B"}}});
        const QString third = raise({"terminal.execute", "Shell", {{"command", "echo C"}}});
        page.presentPermissionAsk(pending(first));
        page.presentPermissionAsk(pending(second));
        page.presentPermissionAsk(pending(third));
        QCOMPARE(a.pendingAskId(), first);
        // The ask on the card is not part of the queue: of three presented, two wait.
        QCOMPARE(a.askQueue().size(), 2);

        button(a, "allowButton")->click();
        // The card is hidden between two asks, and the next one appears only on a later pass, so a
        // second quick click cannot answer an ask the user has not read.
        QVERIFY(a.widget("permissionCard")->isHidden());
        QTRY_COMPARE(a.pendingAskId(), second);
        QVERIFY(label(a)->text().endsWith("echo B"));

        // Answered through the engine: the card lets it go, and the next one comes.
        engine()->resolveAsk(second, false);
        QVERIFY(a.widget("permissionCard")->isHidden());
        QTRY_COMPARE(a.pendingAskId(), third);

        // A queued ask answered elsewhere is dropped, so the card stays hidden after this one.
        const QString fourth = raise({"terminal.execute", "Shell", {{"command", "echo D"}}});
        page.presentPermissionAsk(pending(fourth));
        // The third ask is on the card now, so the fourth is the only one waiting.
        QCOMPARE(a.askQueue().size(), 1);
        engine()->resolveAsk(fourth, false);
        QVERIFY(a.askQueue().isEmpty());
        engine()->resolveAsk(third, false);
        QVERIFY(a.widget("permissionCard")->isHidden());
        // Time for a dropped ask to come back by mistake; only after these passes does the empty
        // card prove that the queue is really empty.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        QVERIFY(a.pendingAskId().isEmpty());
        QVERIFY(a.widget("permissionCard")->isHidden());
    }

private:
    // One kit for the whole run: started in initTestCase() and reset by init() before each test.
    ChatTurnKit m_kit;
};

// The Q_OBJECT class is defined in a .cpp file, so its moc output has to be included after it;
// without that the test does not link.
VORLIX_UI_TEST_MAIN(TestPermissionCard)
#include "tst_permissioncard.moc"
