// The agent environment object of every model step: its keys, folders, rules and skills,
// the repository without credentials, and that a loaded cache is never read again.
#include "agent/SystemPromptAssembler.h"
#include "git/GitService.h"
#include "model/AgentV1Codec.h"
#include "support/GitTestRepo.h"
#include "support/TestSupport.h"
#include "support/WorkspaceFixture.h"
#include "workspace/WorkspaceService.h"

#include <QDir>
#include <QFuture>
#include <QJsonArray>
#include <QJsonObject>
#include <QTest>
#include <QTimeZone>
#include <QtConcurrent>

#include <atomic>
#include <memory>

#include <sys/stat.h>
#include <sys/types.h>

using namespace TestSupport;

namespace {

constexpr int kWaitMs = 30000;

const QStringList kKeys{"agent_skills", "agent_transcripts_folder", "git_repo",
                        "is_working_dir_home_dir", "os_version", "process_working_directory",
                        "project_folder", "project_folder_layout", "rules", "sandbox_enabled",
                        "shell", "terminals_folder", "time_zone", "workspace_paths"};

QStringList keysOf(const QJsonArray &array, const QString &key)
{
    QStringList out;
    for (const QJsonValue &v : array)
        out << v.toObject().value(key).toString();
    return out;
}

std::unique_ptr<GitService> refreshedGit(WorkspaceFixture &fx)
{
    auto git = std::make_unique<GitService>(fx.workspace(), fx.bus(), fx.watch());
    QSignalSpy spy(git.get(), &GitService::snapshotChanged);
    git->refresh();
    return waitForSignals(spy, 1, kWaitMs) ? std::move(git) : nullptr;
}

// Restores HOME when it goes out of scope.
struct HomeOverride
{
    QByteArray old = qgetenv("HOME");
    explicit HomeOverride(const QString &home) { qputenv("HOME", home.toUtf8()); }
    ~HomeOverride() { qputenv("HOME", old); }
};

} // namespace

class TestAgentEnv : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(GitTestRepo::setUpEnvironment());
        SkillsProvider::setBundledSkillsRootForTests(QDir::home().filePath("no-bundled-skills"));
    }

    void withoutWorkspace()
    {
        SystemPromptAssembler assembler;
        assembler.setTerminalsFolder(QStringLiteral(" /var/tmp/terms "));
        const QJsonObject env = assembler.agentEnvJson();
        QStringList keys = env.keys();
        QCOMPARE(keys, kKeys);
        QCOMPARE(env.value("project_folder").toString(), QString());
        QCOMPARE(env.value("process_working_directory").toString(), QString());
        QCOMPARE(env.value("project_folder_layout").toString(), QString());
        QCOMPARE(env.value("workspace_paths").toArray(), QJsonArray());
        QCOMPARE(env.value("agent_transcripts_folder").toString(), QString());
        QCOMPARE(env.value("is_working_dir_home_dir").toBool(true), false);
        QCOMPARE(env.value("terminals_folder").toString(), QStringLiteral("/var/tmp/terms"));
        QCOMPARE(env.value("sandbox_enabled").toBool(true), false);
        QVERIFY(!env.value("shell").toString().isEmpty());
        QVERIFY(!env.value("os_version").toString().isEmpty());
        QCOMPARE(env.value("time_zone").toString(), QString::fromUtf8(QTimeZone::systemTimeZoneId()));
        QCOMPARE(env.value("rules").toArray(), QJsonArray());
        QCOMPARE(env.value("git_repo").toObject(), QJsonObject());
    }

    void workspace()
    {
        WorkspaceFixture fx;
        QVERIFY(fx.isValid());
        QVERIFY(GitTestRepo::init(fx.root()));
        QVERIFY(GitTestRepo::git(fx.root(), {"remote", "add", "origin",
                                             "https://user:tok3n@example.com/r.git"}).exitCode == 0);
        fx.write(".vorlix/rules/b-request.md",
                 "---\nalwaysApply: false\ndescription: When testing\nglobs: \"*.c\"\n---\nRequest.\n");
        fx.write(".vorlix/rules/a-always.md", "---\nalwaysApply: true\n---\nAlways.\n");
        fx.write("AGENTS.md", "Repo file.\n");
        fx.write(".vorlix/skills/s/SKILL.md",
                 "---\nname: s\ndescription: Skill s\nglobs: \"*.py\"\n---\nBody\n");
        const auto git = refreshedGit(fx);
        QVERIFY(git);
        SystemPromptAssembler assembler;
        assembler.setWorkspace(fx.workspace());
        assembler.setGitService(git.get());

        // Before any assembly the object loads for itself, without filling the cache.
        const QJsonObject before = assembler.agentEnvJson();
        QVERIFY(!assembler.isContextLoaded());
        assembler.assemble(QString(), QString(), PromptContextDensity::Full);
        QVERIFY(assembler.isContextLoaded());
        const QJsonObject env = assembler.agentEnvJson();
        QCOMPARE(before.value("rules"), env.value("rules"));
        QCOMPARE(before.value("agent_skills"), env.value("agent_skills"));

        const QString root = fx.root();
        QCOMPARE(env.keys(), kKeys);
        QCOMPARE(env.value("project_folder").toString(), root);
        QCOMPARE(env.value("project_folder_layout").toString(), root);
        QCOMPARE(env.value("process_working_directory").toString(), root);
        QCOMPARE(env.value("workspace_paths").toArray(), QJsonArray{root});
        QCOMPARE(env.value("terminals_folder").toString(), root + "/terminals");
        QCOMPARE(env.value("agent_transcripts_folder").toString(), root + "/agent-transcripts");

        const QJsonArray rules = env.value("rules").toArray();
        QCOMPARE(keysOf(rules, "kind"), (QStringList{"always", "repo", "requestable"}));
        QCOMPARE(keysOf(rules, "full_path"),
                 (QStringList{fx.path(".vorlix/rules/a-always.md"), fx.path("AGENTS.md"),
                              fx.path(".vorlix/rules/b-request.md")}));
        for (const QJsonValue &rule : rules)
            QCOMPARE(rule.toObject().keys(), (QStringList{"content", "description", "full_path", "globs", "kind"}));
        QCOMPARE(rules.at(2).toObject().value("description").toString(), QStringLiteral("When testing"));
        QCOMPARE(rules.at(2).toObject().value("globs").toArray(), QJsonArray{"*.c"});
        QVERIFY(rules.at(0).toObject().value("content").toString().contains("Always."));

        const QJsonArray skills = env.value("agent_skills").toArray();
        QCOMPARE(skills.size(), 1);
        const QJsonObject skill = skills.at(0).toObject();
        QCOMPARE(skill.keys(), (QStringList{"description", "disable_model_invocation", "full_path", "globs"}));
        QCOMPARE(skill.value("full_path").toString(), fx.path(".vorlix/skills/s/SKILL.md"));
        QCOMPARE(skill.value("globs").toArray(), QJsonArray{"*.py"});
        QCOMPARE(skill.value("disable_model_invocation").toBool(true), false);

        const QJsonObject repo = env.value("git_repo").toObject();
        QCOMPARE(repo.value("remote_url").toString(), QStringLiteral("https://example.com/r.git"));
        const QByteArray wire = AgentV1Codec::encodeRequestContextResult(env);
        QVERIFY(wire.contains(root.toUtf8()));
        QVERIFY(!wire.contains("tok3n"));
        QVERIFY(!wire.contains("user:"));
    }

    void homeFolder_data()
    {
        QTest::addColumn<int>("form");
        QTest::addColumn<bool>("isHome");
        QTest::newRow("same") << 0 << true;
        QTest::newRow("other case") << 1 << true;
        QTest::newRow("another folder") << 2 << false;
    }

    void homeFolder()
    {
        QFETCH(int, form);
        QFETCH(bool, isHome);
        WorkspaceFixture fx;
        QVERIFY(fx.isValid());
        SystemPromptAssembler assembler;
        assembler.setWorkspace(fx.workspace());
        const QString root = fx.root();
        const QString home = form == 0 ? root : form == 1 ? root.toUpper() : fx.outsideRoot();
        HomeOverride override(home);
        QCOMPARE(assembler.agentEnvJson().value("is_working_dir_home_dir").toBool(), isHome);
    }

    // Once loaded, an empty cache stays empty: a pipe named AGENTS.md at the root is never
    // opened, and no load runs on the caller's thread.
    void loadedCacheIsNotReadAgain()
    {
        WorkspaceFixture fx;
        QVERIFY(fx.isValid());
        SystemPromptAssembler assembler;
        assembler.setWorkspace(fx.workspace());
        std::atomic<int> loads{0};
        assembler.setContextLoadHookForTests([&loads] { ++loads; });
        assembler.assemble(QString(), QString(), PromptContextDensity::Full);
        QCOMPARE(loads.load(), 1);
        QCOMPARE(::mkfifo(QFile::encodeName(fx.path("AGENTS.md")).constData(), 0600), 0);

        QFuture<QJsonObject> future = QtConcurrent::run([&assembler] { return assembler.agentEnvJson(); });
        const bool finished = waitFor([&future] { return future.isFinished(); }, kWaitMs);
        if (!finished) {
            // Unblock the reader so the worker can end before the test does.
            QFile pipe(fx.path("AGENTS.md"));
            if (pipe.open(QIODevice::WriteOnly))
                pipe.close();
            future.waitForFinished();
        }
        QVERIFY(finished);
        QCOMPARE(future.result().value("rules").toArray(), QJsonArray());
        QCOMPARE(loads.load(), 1);

        assembler.invalidateContextCache();
        assembler.agentEnvJson();
        QCOMPARE(loads.load(), 2);
        QVERIFY(!assembler.isContextLoaded());
    }
};

QTEST_GUILESS_MAIN(TestAgentEnv)
#include "tst_agentenv.moc"
