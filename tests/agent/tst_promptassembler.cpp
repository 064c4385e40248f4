// The context block of an agent run: sections by density and their order, conversation
// state, the GPT-5 variants, fresh full context per conversation after a change, loads an
// invalidation overtakes, remote workspaces and the debug dump.
#include "../fakes/FakeFileBackend.h"

#include "agent/AgentModeStore.h"
#include "agent/IdeContextStore.h"
#include "agent/SystemPromptAssembler.h"
#include "agent/SystemPromptHarness.h"
#include "agent/TodoStore.h"
#include "git/GitService.h"
#include "mcp/HooksService.h"
#include "mcp/McpManager.h"
#include "settings/AppSettings.h"
#include "support/GitTestRepo.h"
#include "support/TestSupport.h"
#include "support/WorkspaceFixture.h"
#include "workspace/WorkspaceHandle.h"
#include "workspace/WorkspaceService.h"

#include <QDir>
#include <QFile>
#include <QFuture>
#include <QJsonArray>
#include <QJsonObject>
#include <QSemaphore>
#include <QSet>
#include <QTest>
#include <QtConcurrent>

#include <atomic>
#include <memory>

#include <sys/stat.h>

using namespace TestSupport;

namespace {

// Upper bound for each wait on a worker, also inside the load hooks, so a stuck load ends in a
// failed check instead of a hanging test.
constexpr int kWaitMs = 30000;

const QString kPlanConversation = QStringLiteral("conv-plan");

// Takes the opening tag from the harness text itself, so the lists below follow its variants.
QString firstLine(const QString &text)
{
    return text.section(QLatin1Char('\n'), 0, 0);
}

// The section openings the context holds, in the order they appear.
QStringList openingsInOrder(const QString &context, const QStringList &candidates)
{
    QList<QPair<qsizetype, QString>> found;
    for (const QString &tag : candidates) {
        // A tag counts only at the very start or after a blank line, so the same text inside the
        // body of another section is not taken for an opening. Only the first such place is found;
        // a missing tag gives -1 and is skipped.
        const qsizetype at = context.startsWith(tag) ? 0 : context.indexOf("\n\n" + tag);
        if (at >= 0)
            found.append({at, tag});
    }
    // Pairs sort by position first, which turns the order of the candidates into the order in the
    // context.
    std::sort(found.begin(), found.end());
    QStringList out;
    for (const auto &f : found)
        out << f.second;
    return out;
}

// Runs one assembly on a pool thread while the calling thread waits. The lambda holds the
// assembler by reference, so it must outlive the run; the conversation and the density are copied.
AssembledPrompt assembleOnWorker(const SystemPromptAssembler &assembler, const QString &conversation,
                                 PromptContextDensity density)
{
    QFuture<AssembledPrompt> future = QtConcurrent::run(
        [&assembler, conversation, density] { return assembler.assemble(QString(), conversation, density); });
    // The wait comes before result(), which would block without a limit. The placeholder text
    // makes the caller's content checks fail.
    if (!waitFor([&future] { return future.isFinished(); }, kWaitMs))
        return AssembledPrompt{QStringLiteral("timed out"), QString(), density};
    return future.result();
}

// A workspace with every kind of context: rules, a project and a user skill, AGENTS.md, a
// README, a git repository, an open file with a diagnostic, one hook, documentation
// sources, and a conversation in plan mode with todos, a plan and touched files.
struct ContextFixture
{
    // Members are destroyed in reverse order: the assembler goes first, then the services and
    // settings it was given, and the workspace that git works on goes last.
    WorkspaceFixture fx;
    AppSettings settings;
    std::unique_ptr<GitService> git;
    HooksService hooks{nullptr};
    McpManager mcp{nullptr};
    SystemPromptAssembler assembler;

    // Returns false instead of using QVERIFY, which works only in functions that return void;
    // callers wrap the call in QVERIFY.
    bool setUp()
    {
        if (!fx.isValid() || !GitTestRepo::init(fx.root()))
            return false;
        // alwaysApply is set so that the rule's text itself can be looked for in the full context.
        fx.write(".vorlix/rules/always.md", "---\nalwaysApply: true\n---\nUse tabs.\n");
        fx.write(".vorlix/skills/proj/SKILL.md", "---\nname: proj\ndescription: Project skill\n---\nBody\n");
        // This skill is in the home folder, outside the workspace fixture, so the destructor has
        // to delete it.
        writeFile(QDir::home().filePath(".vorlix/skills/mine/SKILL.md"),
                  "---\nname: mine\ndescription: The users own skill\n---\nBody\n");
        fx.write("AGENTS.md", "Run the tests.\n");
        fx.write("README.md", "Fixture project\n");
        const QString source = fx.write("src/main.c", "int main() { return 0; }\n");
        const QString hooksFile = fx.write(".vorlix/hooks.json",
                                           R"({"hooks": {"beforeShellExecution": [{"command": "true"}]}})");
        hooks.loadFile(hooksFile);
        // The ampersand shows the escaping: the docs section must carry it as &amp;.
        settings.setPreference(QStringLiteral("docs_urls"),
                               QStringList{QStringLiteral("https://docs.example/a?x=1&y=2")});
        settings.setPreference(QStringLiteral("default_agent_environment"), QStringLiteral("last_used"));

        // The store is shared by the whole process. What is set here stays for later tests until
        // the destructor clears it.
        IdeContextStore *ide = IdeContextStore::instance();
        ide->setWorkspaceRoot(fx.root());
        ide->fileOpened(source);
        ide->setCurrentFile(source, 1);
        ide->setDiagnosticsSnapshot({IdeDiagnostic{source, QStringLiteral("src/main.c"),
                                                   QStringLiteral("unused variable"), 1, 1, 5}});

        // Mode "plan" adds the guardrails after the conversation state, and the plan path adds the
        // <current_plan element.
        AgentModeStore *modes = AgentModeStore::instance();
        modes->setMode(kPlanConversation, QStringLiteral("plan"));
        fx.write(".vorlix/plans/p.md", "1. Do it\n");
        modes->setLatestPlanPath(kPlanConversation, fx.path(".vorlix/plans/p.md"));
        TodoStore::instance()->write(kPlanConversation,
                                     QJsonArray{QJsonObject{{"id", "1"}, {"content", "Write it"}}}, false);

        git = std::make_unique<GitService>(fx.workspace(), fx.bus(), fx.watch());
        // The spy is connected before refresh() starts, so the signal cannot be missed.
        QSignalSpy spy(git.get(), &GitService::snapshotChanged);
        git->refresh();
        if (!waitForSignals(spy, 1, kWaitMs))
            return false;
        // The assembler gets its sources only after the first git snapshot has arrived, so the git
        // status section has data in the first assembly.
        assembler.setWorkspace(fx.workspace());
        assembler.setGitService(git.get());
        assembler.setHooksService(&hooks);
        assembler.setMcpManager(&mcp);
        return true;
    }

    ~ContextFixture()
    {
        IdeContextStore *ide = IdeContextStore::instance();
        ide->fileClosed(fx.path("src/main.c"));
        ide->setDiagnosticsSnapshot({});
        ide->setWorkspaceRoot(QString());
        AgentModeStore::instance()->remove(kPlanConversation);
        TodoStore::instance()->remove(kPlanConversation);
        QDir(QDir::home().filePath(".vorlix/skills/mine")).removeRecursively();
    }
};

// Sections expected in both densities, listed in their order in the context. The false arguments
// select the text for models outside the GPT-5 family.
const QStringList &liveOpenings()
{
    static const QStringList tags{
        QStringLiteral("<user_info>"),
        firstLine(SystemPromptHarness::inlineLineNumbersXml(false, false)),
        firstLine(SystemPromptHarness::makingCodeChangesXml(false)),
        QStringLiteral("<open_and_recently_viewed_files>"),
        QStringLiteral("<linter_errors>"),
        QStringLiteral("<git_status>"),
        QStringLiteral("<project_layout>"),
        QStringLiteral("<workspace_identity>"),
    };
    return tags;
}

// Sections that only full density may hold. Some entries stop before the closing bracket because
// attributes can follow the name. The MCP entry is only a candidate: no row expects it, so its
// appearance would fail the comparison.
const QStringList &fullOnlyOpenings()
{
    static const QStringList tags{
        QStringLiteral("<rules>"),
        QStringLiteral("<agent_skills"),
        QStringLiteral("<mcp_instructions"),
        QStringLiteral("<available_subagent_types"),
        QStringLiteral("<hooks_context "),
        QStringLiteral("<docs "),
        QStringLiteral("<agent_environment>"),
    };
    return tags;
}

// In compact density this note stands where the full sections would be, between the live sections
// and the conversation state.
const QString kCompactNote = QStringLiteral("<context_note density=\"compact\">");
const QString kState = QStringLiteral("<conversation_state>");
const QString kGuardrails = QStringLiteral("<section title=\"plan_mode_guardrails\">");

// How the engine picks the density of a run's context, with the per-conversation flag.
struct DensityChooser
{
    // Must be the assembler whose invalidations count, since the force flag is kept there; the set
    // below only remembers which conversations have had full context.
    SystemPromptAssembler *assembler;
    QSet<QString> fullContextConversations;

    PromptContextDensity choose(const QString &conversationId)
    {
        // Taking the flag also clears it, so it is asked for on each call, before the early return
        // for an empty id.
        const bool force = assembler->takeForceFullContext(conversationId);
        if (conversationId.isEmpty())
            return PromptContextDensity::Full;
        // The lookup has to come before the insert, or a conversation would count as known on its
        // first run and start with compact context.
        const bool known = fullContextConversations.contains(conversationId);
        fullContextConversations.insert(conversationId);
        // Compact needs both an earlier full context and no pending flag. A first run gives known
        // = false and so Full; the second gives Compact; a run after an invalidation gives Full
        // again although the conversation is known.
        return known && !force ? PromptContextDensity::Compact : PromptContextDensity::Full;
    }
};

} // namespace

class TestPromptAssembler : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(GitTestRepo::setUpEnvironment());
        // Points the bundled skills at a folder no test here creates, so the skills in a context
        // come from the test's own files. The setting is static and holds for all tests of the
        // class.
        SkillsProvider::setBundledSkillsRootForTests(QDir::home().filePath("no-bundled-skills"));
    }

    void sectionsByDensity_data()
    {
        QTest::addColumn<int>("density");
        QTest::addColumn<QStringList>("expected");

        // The conversation state and the guardrails close the context in both densities, in this
        // order.
        const QStringList tail{kState, kGuardrails};
        QStringList full = liveOpenings();
        full << QStringLiteral("<rules>") << QStringLiteral("<agent_skills")
             << QStringLiteral("<available_subagent_types") << QStringLiteral("<hooks_context ")
             << QStringLiteral("<docs ") << QStringLiteral("<agent_environment>") << tail;
        // The enum travels through the data table as an int and is cast back in the test.
        QTest::newRow("full") << int(PromptContextDensity::Full) << full;
        // The compact row is the live sections, the note and the tail: the note replaces the six
        // sections that the full row adds.
        QTest::newRow("compact") << int(PromptContextDensity::Compact)
                                 << (liveOpenings() + QStringList{kCompactNote} + tail);
    }

    void sectionsByDensity()
    {
        QFETCH(int, density);
        QFETCH(QStringList, expected);
        ContextFixture c;
        QVERIFY(c.setUp());
        const AssembledPrompt prompt
            = assembleOnWorker(c.assembler, kPlanConversation, PromptContextDensity(density));
        QCOMPARE(int(prompt.density), density);
        // The system message must not depend on the density or the conversation: building it
        // directly gives the same text.
        QCOMPARE(prompt.systemMessage, c.assembler.buildSystemMessage(QString()));
        const QString &ctx = prompt.context;
        // The candidates include more tags than either row expects, so an extra section fails here
        // just like a missing or misplaced one.
        QCOMPARE(openingsInOrder(ctx, liveOpenings() + fullOnlyOpenings()
                                          + QStringList{kCompactNote, kState, kGuardrails}),
                 expected);
        // The plan belongs to the conversation state, so it is present in compact density too.
        QVERIFY(ctx.contains("<current_plan "));
        if (density == int(PromptContextDensity::Full)) {
            QVERIFY(ctx.contains("Use tabs."));
            QVERIFY(ctx.contains("The users own skill"));
            // The fixture's hooks file has one command under one event, hence a count of 1 and a
            // single event line directly before the closing tag.
            QVERIFY(ctx.contains("<command_count>1</command_count>\n<event>beforeShellExecution</event>\n</hooks_context>"));
            QVERIFY(ctx.contains("<doc_url>https://docs.example/a?x=1&amp;y=2</doc_url>"));
            QVERIFY(ctx.contains("<environment>last_used</environment>\n</agent_environment>"));
            // The environment is "last_used", but the fixture stores no SSH target, so the element
            // is left out and not written empty.
            QVERIFY(!ctx.contains("<last_ssh>"));
        }
    }

    void noteAndBlocks()
    {
        ContextFixture c;
        QVERIFY(c.setUp());
        // A service that has loaded no file takes the place of the fixture's, which leaves no
        // hooks to describe.
        HooksService noHooks(nullptr);
        c.assembler.setHooksService(&noHooks);
        // With no documentation addresses and the environment "local", both sections vanish
        // completely, even in full density.
        c.settings.setPreference(QStringLiteral("docs_urls"), QStringList());
        c.settings.setPreference(QStringLiteral("default_agent_environment"), QStringLiteral("local"));
        const QString ctx = assembleOnWorker(c.assembler, QString(), PromptContextDensity::Full).context;
        QVERIFY(!ctx.contains("<hooks_context"));
        QVERIFY(!ctx.contains("<docs "));
        QVERIFY(!ctx.contains("<agent_environment>"));

        // The same assembler is used on without an explicit invalidation, so the next assembly
        // must pick up the changed preferences.
        c.settings.setPreference(QStringLiteral("default_agent_environment"), QStringLiteral("cloud"));
        c.settings.setPreference(QStringLiteral("cloud_default_repo"), QStringLiteral("org/<r>"));
        // Stored while the environment is still "cloud": the target must stay out of that context
        // and show up only once the environment is "last_used".
        c.settings.setLastSshTarget(QStringLiteral("devbox"));
        const QString cloud = assembleOnWorker(c.assembler, QString(), PromptContextDensity::Full).context;
        // For the cloud the repository comes first, escaped, in place of the environment element,
        // and the network mode follows.
        QVERIFY(cloud.contains("<agent_environment>\n<repo>org/&lt;r&gt;</repo>\n<network_mode>"));
        QVERIFY(!cloud.contains("<last_ssh>"));
        c.settings.setPreference(QStringLiteral("default_agent_environment"), QStringLiteral("last_used"));
        const QString last = assembleOnWorker(c.assembler, QString(), PromptContextDensity::Full).context;
        QVERIFY(last.contains("<environment>last_used</environment>\n<last_ssh>devbox</last_ssh>\n</agent_environment>"));
    }

    // Runs without a conversation have no conversation state; only mode "plan" exactly adds
    // the guardrails.
    void conversationStateInAssembly_data()
    {
        QTest::addColumn<QString>("conversation");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("state");
        QTest::addColumn<bool>("guardrails");
        // The fixture still has its own conversation in plan mode during this row, so the row also
        // shows that a run without an id does not pick up the state of another.
        QTest::newRow("no conversation") << QString() << QString() << false << false;
        QTest::newRow("plan") << "conv-a" << "plan" << true << true;
        QTest::newRow("Plan") << "conv-b" << "Plan" << true << false;
        QTest::newRow("agent") << "conv-c" << "agent" << true << false;
    }

    void conversationStateInAssembly()
    {
        QFETCH(QString, conversation);
        QFETCH(QString, mode);
        QFETCH(bool, state);
        QFETCH(bool, guardrails);
        ContextFixture c;
        QVERIFY(c.setUp());
        if (!conversation.isEmpty())
            AgentModeStore::instance()->setMode(conversation, mode);
        const QString ctx = assembleOnWorker(c.assembler, conversation, PromptContextDensity::Compact).context;
        QCOMPARE(ctx.contains(kState), state);
        QCOMPARE(ctx.contains(kGuardrails), guardrails);
        // The guardrails are the last text of the context, one blank line after the state; without
        // them the state's closing tag ends it.
        if (guardrails)
            QVERIFY(ctx.endsWith("</conversation_state>\n\n" + AgentModeStore::instance()->planModeGuardrailsXml()));
        else if (state)
            QVERIFY(ctx.endsWith("</conversation_state>"));
        // The fixture's destructor removes only its own conversation, so the mode set for this row
        // is removed here.
        AgentModeStore::instance()->remove(conversation);
    }

    void conversationStateXml()
    {
        const QString id = QStringLiteral("conv-state");
        QJsonArray todos;
        todos << QJsonObject{{"id", "1"}, {"content", "a<b"}, {"status", "in_progress"}}
              << QJsonObject{{"content", QString(600, u'x')}};
        for (int i = 3; i <= 41; ++i)
            todos << QJsonObject{{"id", QString::number(i)}, {"content", QStringLiteral("t%1").arg(i)}};
        TodoStore::instance()->write(id, todos, false);
        // Only the first of these entries has both a path and an operation; the other two must
        // leave no line.
        AgentModeStore::instance()->setFilesTouched(
            id, QJsonArray{QJsonObject{{"path", "src/a&b.c"}, {"op", "edit"}},
                           QJsonObject{{"path", "src/no-op.c"}}, QJsonObject{{"op", "delete"}}});

        SystemPromptAssembler assembler;
        // A missing status reads as pending, a missing id drops the "(id=...)" part, and the long
        // text is cut from 600 to 500 characters.
        QString expected = "<conversation_state>\n  <mode>agent</mode>\n  <todos>\n"
                           "    [in_progress] a&lt;b (id=1)\n    [pending] " + QString(500, u'x') + "\n";
        for (int i = 3; i <= 40; ++i)
            expected += QStringLiteral("    [pending] t%1 (id=%1)\n").arg(i);
        expected += "  </todos>\n  <files_touched>\n    src/a&amp;b.c \u2014 edit\n  </files_touched>\n"
                    "</conversation_state>";
        QCOMPARE(assembler.buildConversationStateXml(id), expected);
        QCOMPARE(assembler.buildConversationStateXml(QStringLiteral("  ")), QString());
        QCOMPARE(assembler.buildConversationStateXml(QStringLiteral("unknown")),
                 QStringLiteral("<conversation_state>\n  <mode>agent</mode>\n</conversation_state>"));
        TodoStore::instance()->remove(id);
        AgentModeStore::instance()->remove(id);
    }

    void gpt5Family_data()
    {
        QTest::addColumn<QString>("aiModel");
        QTest::addColumn<QString>("cloudDefault");
        QTest::addColumn<bool>("gpt5");
        // The name has to match despite the provider prefix, the capitals and the underscore.
        QTest::newRow("prefix, capitals and underscore") << "openai/GPT_5-mini" << "" << true;
        QTest::newRow("gpt5 without dash") << " gpt5 " << "" << true;
        // A configured model decides alone: the cloud default is in the GPT-5 family here, yet the
        // result is false.
        QTest::newRow("gpt-4o") << "gpt-4o" << "gpt-5" << false;
        QTest::newRow("empty model uses the cloud default") << "" << "openai/gpt-5" << true;
        QTest::newRow("blank model uses the cloud default") << "  " << "gpt5-pro" << true;
        QTest::newRow("a model wins over the cloud default") << "claude" << "gpt-5" << false;
        // The text before the slash looks like a match, but only "other" is tested.
        QTest::newRow("only the last path part counts") << "gpt-5/other" << "" << false;
    }

    void gpt5Family()
    {
        QFETCH(QString, aiModel);
        QFETCH(QString, cloudDefault);
        QFETCH(bool, gpt5);
        // Stored as written: the setter keeps the previous model for an empty one.
        struct ModelSettings : AppSettings
        {
            using AppSettings::writeValue;
        } settings;
        // The using-declaration in the local struct makes writeValue() callable from here.
        settings.writeValue(QStringLiteral("ai/model"), aiModel);
        settings.setPreference(QStringLiteral("cloud_default_model"), cloudDefault);
        // configuredModel() is static and is handed no settings object, so it must find the values
        // through the stored settings.
        QCOMPARE(SystemPromptAssembler::isGpt5FamilyModel(SystemPromptAssembler::configuredModel()), gpt5);

        // No workspace is set: these blocks depend on the model only and appear even in an
        // otherwise bare compact context.
        SystemPromptAssembler assembler;
        const QString ctx = assembler.assemble(QString(), QString(), PromptContextDensity::Compact).context;
        // Both arguments follow the family flag, so the context must hold exactly the variant for
        // the configured model.
        QCOMPARE(ctx.contains(SystemPromptHarness::inlineLineNumbersXml(gpt5, gpt5)), true);
        QCOMPARE(ctx.contains(SystemPromptHarness::makingCodeChangesXml(gpt5)), true);
        // Unlike the two blocks above, which change their text, this one is present or absent as a
        // whole.
        QCOMPARE(ctx.contains(SystemPromptHarness::editingConstraintsXml()), gpt5);
    }

    void fullContextPerConversation()
    {
        SystemPromptAssembler assembler;
        DensityChooser chooser{&assembler, {}};
        const auto F = PromptContextDensity::Full;
        const auto C = PromptContextDensity::Compact;
        QCOMPARE(chooser.choose("A"), F);
        QCOMPARE(chooser.choose("A"), C);
        QCOMPARE(chooser.choose("B"), F);
        QCOMPARE(chooser.choose("B"), C);
        // One invalidation must reach each conversation separately: A takes its full context
        // first, and B still gets one afterwards. The third call shows that A's flag was used up.
        assembler.invalidateContextCache();
        QCOMPARE(chooser.choose("A"), F);
        QCOMPARE(chooser.choose("B"), F);
        QCOMPARE(chooser.choose("A"), C);
        // Marks B alone, and for one run.
        assembler.requireFullContext("B");
        QCOMPARE(chooser.choose("B"), F);
        QCOMPARE(chooser.choose("B"), C);
        // Without an id nothing can be remembered, so each run gets full context.
        QCOMPARE(chooser.choose(QString()), F);
        QCOMPARE(chooser.choose(QString()), F);

        // A new process (a new assembler) gives a known conversation full context once.
        SystemPromptAssembler next;
        // A is already in the set, so only the flag of the new assembler can cause the Full
        // expected next.
        DensityChooser restarted{&next, {"A"}};
        QCOMPARE(restarted.choose("A"), F);
        QCOMPARE(restarted.choose("A"), C);
    }

    // An invalidation while a load reads the files leaves the cache unloaded, so the next
    // assembly reads the rules again, and drops the identity section built before it.
    void invalidationDuringLoad()
    {
        WorkspaceFixture fx;
        QVERIFY(fx.isValid());
        fx.write("README.md", "first readme\n");
        fx.write(".vorlix/rules/early.md", "---\nalwaysApply: true\n---\nEarly rule.\n");
        SystemPromptAssembler assembler;
        assembler.setWorkspace(fx.workspace());

        // The two semaphores hand control back and forth: the worker signals "entered" when its
        // load has reached the hook, then waits for "release" until the test has done its part.
        QSemaphore entered;
        QSemaphore release;
        // Called from inside a load, on whichever thread runs the assembly. The time limit lets
        // the worker go on even if a failed check means that nobody releases it.
        assembler.setContextLoadHookForTests([&] {
            entered.release();
            release.tryAcquire(1, kWaitMs);
        });

        // Round one: the load is overtaken.
        QFuture<AssembledPrompt> first = QtConcurrent::run(
            [&assembler] { return assembler.assemble(QString(), QString(), PromptContextDensity::Full); });
        // Waiting for the worker first puts the invalidation inside the load and not before or
        // after it.
        QVERIFY(entered.tryAcquire(1, kWaitMs));
        assembler.invalidateContextCache();
        release.release();
        QVERIFY(waitFor([&first] { return first.isFinished(); }, kWaitMs));
        // The overtaken assembly still returns what it read; only its place in the cache is
        // refused.
        QVERIFY(first.result().context.contains("first readme"));
        QVERIFY(first.result().context.contains("Early rule."));
        fx.write(".vorlix/rules/late.md", "---\nalwaysApply: true\n---\nLate rule.\n");
        // This is what makes the next assembly read the rule just written; had the cache counted
        // as loaded, "Late rule." would be missing in round two.
        QVERIFY(!assembler.isContextLoaded());
        // The invalidation also asks for full context; the call takes that flag for runs without a
        // conversation.
        QVERIFY(assembler.takeForceFullContext());

        // Round two: the identity built in round one is cached while this load runs.
        fx.write("README.md", "second readme\n");
        QFuture<AssembledPrompt> second = QtConcurrent::run(
            [&assembler] { return assembler.assemble(QString(), QString(), PromptContextDensity::Full); });
        // The second load stops at the hook again, which proves that a new load did start.
        QVERIFY(entered.tryAcquire(1, kWaitMs));
        assembler.invalidateContextCache();
        release.release();
        QVERIFY(waitFor([&second] { return second.isFinished(); }, kWaitMs));
        const QString ctx = second.result().context;
        QVERIFY(ctx.contains("Late rule."));
        // The identity section of round one was built from the old README, so the new text shows
        // that the invalidation dropped it although this assembly had already begun.
        QVERIFY(ctx.contains("second readme"));
        QVERIFY(!ctx.contains("first readme"));
        QVERIFY(!assembler.isContextLoaded());

        // Undisturbed, a load fills the cache and later assemblies read nothing.
        release.release();
        // This assembly runs on the test's own thread, where nobody could release the hook, so the
        // permit was put in beforehand.
        assembler.assemble(QString(), QString(), PromptContextDensity::Full);
        QVERIFY(assembler.isContextLoaded());
        // Takes the permit left by that one load, so the check after the next assembly starts from
        // zero.
        QVERIFY(entered.tryAcquire(1, 0));
        assembler.assemble(QString(), QString(), PromptContextDensity::Full);
        // No permit means that the hook was not called: the cache answered and no load ran.
        QVERIFY(!entered.tryAcquire(1, 0));
    }

    // A load that an invalidation overtook ends after a newer one filled the cache: the
    // newer rules stay cached.
    void overtakenLoadKeepsNewerCache()
    {
        WorkspaceFixture fx;
        QVERIFY(fx.isValid());
        fx.write(".vorlix/rules/r.md", "---\nalwaysApply: true\n---\nOld rule.\n");
        SystemPromptAssembler assembler;
        assembler.setWorkspace(fx.workspace());
        QSemaphore entered;
        QSemaphore release;
        // Atomic because the hook runs on the worker thread and on the test's thread.
        std::atomic<int> loads{0};
        assembler.setContextLoadHookForTests([&] {
            // Only the first load is held back. The second runs straight through on the test's
            // thread, which must not wait for itself.
            if (++loads == 1) {
                entered.release();
                release.tryAcquire(1, kWaitMs);
            }
        });
        QFuture<AssembledPrompt> stale = QtConcurrent::run(
            [&assembler] { return assembler.assemble(QString(), QString(), PromptContextDensity::Full); });
        // From here on the worker is known to be inside its load, with the rule files not yet
        // read.
        QVERIFY(entered.tryAcquire(1, kWaitMs));
        assembler.invalidateContextCache();
        fx.write(".vorlix/rules/r.md", "---\nalwaysApply: true\n---\nNew rule.\n");
        // This is the second load. It starts after the invalidation, so it may fill the cache, and
        // it does so while the first is still waiting.
        QVERIFY(assembler.assemble(QString(), QString(), PromptContextDensity::Full).context.contains("New rule."));
        QVERIFY(assembler.isContextLoaded());
        // What the overtaken load now reads is older than what the cache holds.
        fx.write(".vorlix/rules/r.md", "---\nalwaysApply: true\n---\nOld rule.\n");
        release.release();
        QVERIFY(waitFor([&stale] { return stale.isFinished(); }, kWaitMs));
        // Confirms that the late load really read the older text, without which the check after it
        // would prove nothing.
        QVERIFY(stale.result().context.contains("Old rule."));
        // The file on disk says "Old rule." by now, so "New rule." can come only from the cache.
        const QString ctx = assembler.assemble(QString(), QString(), PromptContextDensity::Full).context;
        QVERIFY(ctx.contains("New rule."));
        // Two loads for three assemblies: the last one read no files.
        QCOMPARE(loads.load(), 2);
    }

    // The root of an SSH workspace names a folder on its host: a local folder of the same
    // path gives no rules, layout or identity; the user's skills stay.
    void remoteWorkspace()
    {
        TempWorkspace local;
        local.write(".vorlix/rules/a.md", "---\nalwaysApply: true\n---\nLocal rule.\n");
        local.write(".vorlix/skills/localskill/SKILL.md", "---\nname: localskill\ndescription: Local\n---\n");
        local.write("README.md", "local readme\n");
        writeFile(QDir::home().filePath(".vorlix/skills/mine/SKILL.md"),
                  "---\nname: mine\ndescription: Mine everywhere\n---\nBody\n");
        // The canonical path makes the remote root spell exactly the path of the real local
        // folder, so code that looked at the local disk would find the files above.
        const QString root = QDir(local.root()).canonicalPath();
        WorkspaceService workspace(nullptr);
        auto *backend = new FakeFileBackend(&workspace);
        backend->addEntry(root, true);
        QVERIFY(workspace.openSsh(WorkspaceHandle::parse("ssh+devbox://" + root), backend).ok);

        SystemPromptAssembler assembler;
        assembler.setWorkspace(&workspace);
        const QString ctx = assembleOnWorker(assembler, QString(), PromptContextDensity::Full).context;
        QVERIFY(!ctx.contains("<rules>"));
        QVERIFY(!ctx.contains("<project_layout>"));
        QVERIFY(!ctx.contains("<workspace_identity>"));
        // The two skills tell the sources apart: the one in the home folder belongs to the user
        // and stays, while the one in the local folder of the same path must not appear.
        QVERIFY(ctx.contains("Mine everywhere"));
        QVERIFY(!ctx.contains("localskill"));
        // The return value alone would not show a stray write, so the next check looks for the
        // debug folder on the local disk as well.
        QVERIFY(!assembler.writeDebugDump(AssembledPrompt{"s", ctx, PromptContextDensity::Full}, "turn"));
        QVERIFY(!QFileInfo::exists(root + "/.vorlix/debug"));
        // The skill was written to the home folder, which outlives the local workspace of this
        // test.
        QDir(QDir::home().filePath(".vorlix/skills/mine")).removeRecursively();
    }

    void debugDump_data()
    {
        QTest::addColumn<QString>("userTurn");
        QTest::addColumn<int>("density");
        QTest::addColumn<QString>("expected");
        // The placeholder takes the name of the density; the rest of the dump up to the user turn
        // is the same in both rows.
        const QString head = "# Vorlix assembled prompt dump\n\ndensity: %1\n\n## system\n\n```\nSYS\n```\n\n"
                             "## context\n\n```\nCTX\n```\n\n";
        QTest::newRow("with user turn") << "hello" << int(PromptContextDensity::Full)
                                        << head.arg("full") + "## user turn\n\n```\nhello\n```\n";
        // A turn of blanks only adds no user turn section, so the dump ends after the context
        // block.
        QTest::newRow("blank user turn") << " \n " << int(PromptContextDensity::Compact)
                                         << head.arg("compact");
    }

    void debugDump()
    {
        QFETCH(QString, userTurn);
        QFETCH(int, density);
        QFETCH(QString, expected);
        WorkspaceFixture fx;
        QVERIFY(fx.isValid());
        // An existing dump must be replaced as a whole: the comparison below is exact, so nothing
        // of the old text may remain.
        fx.write(".vorlix/debug/last-assembled-prompt.md", "an older, longer dump of many bytes");
        SystemPromptAssembler assembler;
        assembler.setWorkspace(fx.workspace());
        QVERIFY(assembler.writeDebugDump(AssembledPrompt{"SYS", "CTX", PromptContextDensity(density)}, userTurn));
        const QString path = fx.path(".vorlix/debug/last-assembled-prompt.md");
        QCOMPARE(QString::fromUtf8(WorkspaceFixture::readFile(path)), expected);
        struct stat st {};
        // Asks the system directly, because the mode bits are compared as one number.
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &st), 0);
        // The mask keeps the permission bits together with setuid, setgid and sticky, so nothing
        // beyond read and write for the owner may be set, even though the file existed before the
        // dump.
        QCOMPARE(st.st_mode & 07777, mode_t(0600));
    }

    void debugDumpRefused_data()
    {
        // The link is a path inside the workspace, the target one beside it, relative to the
        // folder that holds the workspace root.
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("target");
        // With no link the test gives the assembler no workspace, so there is nowhere to write.
        QTest::newRow("no workspace") << QString() << QString();
        QTest::newRow(".vorlix links outside") << ".vorlix" << "outside";
        QTest::newRow("debug folder links outside") << ".vorlix/debug" << "outside";
        QTest::newRow("the file links outside") << ".vorlix/debug/last-assembled-prompt.md"
                                                << "outside/stolen.md";
        // A link in place of the file is refused even when its target is inside the workspace.
        QTest::newRow("the file links inside") << ".vorlix/debug/last-assembled-prompt.md"
                                               << "ws/other.md";
    }

    void debugDumpRefused()
    {
        QFETCH(QString, link);
        QFETCH(QString, target);
        WorkspaceFixture fx;
        QVERIFY(fx.isValid());
        SystemPromptAssembler assembler;
        // The parent of the root, from which "outside" and "ws" in the data rows are resolved.
        const QString base = QFileInfo(fx.root()).absolutePath();
        if (!link.isEmpty()) {
            assembler.setWorkspace(fx.workspace());
            // Creates only the folder that holds the link, as the link's own name has to be free:
            // for ".vorlix/debug" that is .vorlix, for ".vorlix" the root itself.
            QVERIFY(QDir().mkpath(QFileInfo(fx.path(link)).absolutePath()));
            // The first argument is what the link points to. It need not exist yet, since a
            // symbolic link may dangle.
            QVERIFY(QFile::link(base + "/" + target, fx.path(link)));
        }
        // The outside folder has to exist for the listing below, and for the rows that link to it
        // the write could only be stopped by the refusal and not by a missing folder.
        QVERIFY(QDir().mkpath(fx.outsideRoot()));
        QVERIFY(!assembler.writeDebugDump(AssembledPrompt{"SYS", "CTX", PromptContextDensity::Full}, "turn"));
        // Hidden names are included, so a leftover temporary file with a dot name would be noticed
        // too.
        QCOMPARE(QDir(fx.outsideRoot()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList());
        // Covers the row whose link stays inside the workspace: writing through that link would
        // have created its target.
        QVERIFY(!QFileInfo::exists(fx.path("other.md")));
    }
};

QTEST_GUILESS_MAIN(TestPromptAssembler)
#include "tst_promptassembler.moc"
