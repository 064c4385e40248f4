// FetchCloudAgentData answers from the preferences alone: the fallbacks without any
// settings, and each stored value passed on as it is.
#include "tools/fs/FsTestSettings.h"

#include "agent/tools/AgentTools.h"
#include "tools/ToolRegistry.h"

#include <QtTest>

#include <memory>

namespace {

// Each call builds a fresh registry with no bus or workspace and deps that hold nothing but the
// registry. Settings are not passed in either, so a test that wants them must keep an
// FsTestSettings alive while this runs.
ToolResult fetch(const QJsonObject &arguments = {})
{
    ToolRegistry registry(nullptr, nullptr, nullptr);
    AgentToolDeps deps;
    deps.registry = &registry;
    registerAgentTools(&registry, deps);
    return registry.invoke(QStringLiteral("FetchCloudAgentData"), arguments);
}

// "local" stays true in each expected result, even in the row where the environment is "cloud",
// since only the key under test is replaced.
const QJsonObject kFallbacks {{"environment", "local"},  {"model", ""},
                              {"repo", ""},              {"base_branch", ""},
                              {"network_mode", "default_allowlist"}, {"local", true}};

} // namespace

class TestParityCloud : public QObject
{
    Q_OBJECT

private slots:
    void withoutSettings();
    void defaultsStored();
    void eachPreference_data();
    void eachPreference();
};

void TestParityCloud::withoutSettings()
{
    // The unknown argument must not cause an error or show up in the result.
    const ToolResult result = fetch({{"anything", 1}});
    QVERIFY2(result.ok, qPrintable(result.errorMessage));
    QCOMPARE(result.status, 200);
    QCOMPARE(result.data, kFallbacks);
}

void TestParityCloud::defaultsStored()
{
    // Not used by name; it only has to exist during the fetch, so that stored defaults are
    // compared with the no-settings answer.
    FsTestSettings settings;
    QCOMPARE(fetch().data, kFallbacks);
}

void TestParityCloud::eachPreference_data()
{
    QTest::addColumn<QString>("preference");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("key");

    QTest::newRow("environment") << "default_agent_environment" << "cloud" << "environment";
    // "last_used" must come back as that literal text, not resolved to an actual environment.
    QTest::newRow("environment last used") << "default_agent_environment" << "last_used"
                                           << "environment";
    QTest::newRow("model") << "cloud_default_model" << "big-model-2" << "model";
    QTest::newRow("repo") << "cloud_default_repo" << "acme/widgets" << "repo";
    QTest::newRow("base branch") << "cloud_base_branch" << "release/1.2" << "base_branch";
    QTest::newRow("network mode") << "cloud_network_mode" << "allowlist_only" << "network_mode";
}

void TestParityCloud::eachPreference()
{
    QFETCH(QString, preference);
    QFETCH(QString, value);
    QFETCH(QString, key);

    FsTestSettings settings;
    settings->setPreference(preference, value);
    QJsonObject expected = kFallbacks;
    // insert overwrites the fallback for this one key. Comparing the whole object then also
    // catches a preference that leaks into another field.
    expected.insert(key, value);
    const ToolResult result = fetch();
    QVERIFY(result.ok);
    QCOMPARE(result.data, expected);
}

QTEST_GUILESS_MAIN(TestParityCloud)

#include "tst_parity_cloud.moc"
