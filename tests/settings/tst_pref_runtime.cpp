// Runtime preference reads with and without a settings object, and the rules built on them.
#include "SettingsProbe.h"

#include "settings/PrefRuntime.h"
#include "settings/UserPreferences.h"

#include <QJsonObject>
#include <QNetworkRequest>
#include <QTest>

#include <functional>

namespace {

struct Accessor
{
    QString id;
    std::function<QVariant()> get;
    QVariant builtIn;
};

const QList<Accessor> &accessors()
{
    using P = PrefRuntime;
    static const QList<Accessor> list {
        {"file_deletion_protection", [] { return QVariant(P::fileDeletionProtection()); }, true},
        {"external_file_protection", [] { return QVariant(P::externalFileProtection()); }, true},
        {"mcp_tools_protection", [] { return QVariant(P::mcpToolsProtection()); }, true},
        {"web_search_tool_enabled", [] { return QVariant(P::webSearchEnabled()); }, true},
        {"auto_accept_web_search", [] { return QVariant(P::autoAcceptWebSearch()); }, true},
        {"web_fetch_tool_enabled", [] { return QVariant(P::webFetchEnabled()); }, true},
        {"wait_for_mcp_auth", [] { return QVariant(P::waitForMcpAuth()); }, true},
        {"leak_detection", [] { return QVariant(P::leakDetection()); }, true},
        {"indexing_enabled", [] { return QVariant(P::indexingEnabled()); }, true},
        {"grep_index_enabled", [] { return QVariant(P::grepIndexEnabled()); }, true},
        {"hierarchical_ignore", [] { return QVariant(P::hierarchicalIgnore()); }, false},
        {"ignore_symlinks_in_ignore_search", [] { return QVariant(P::ignoreSymlinkIgnoreFiles()); }, true},
        {"enable_lsps", [] { return QVariant(P::enableLsps()); }, true},
        {"enable_lsps_worktrees", [] { return QVariant(P::enableLspsWorktrees()); }, true},
        {"include_commits_with_files", [] { return QVariant(P::includeCommitsWithFiles()); }, true},
        {"local_trace_mode", [] { return QVariant(P::localTraceMode()); }, false},
        {"themed_diff_background", [] { return QVariant(P::themedDiffBackground()); }, true},
        {"inline_diff_perf_protection", [] { return QVariant(P::inlineDiffPerfProtection()); }, true},
        {"jump_on_diff_accept", [] { return QVariant(P::jumpOnDiffAccept()); }, true},
        {"toolbar_on_selection", [] { return QVariant(P::toolbarOnSelection()); }, true},
        {"tab_auto_import_python", [] { return QVariant(P::tabAutoImportPython()); }, true},
        {"terminal_use_preview_box", [] { return QVariant(P::terminalUsePreviewBox()); }, true},
        {"terminal_ai_checks", [] { return QVariant(P::terminalAiChecks()); }, false},
        {"legacy_terminal_tool", [] { return QVariant(P::legacyTerminalTool()); }, false},
        {"agent_autocomplete", [] { return QVariant(P::agentAutocomplete()); }, true},
        {"cmd_p_file_picker", [] { return QVariant(P::cmdPFilePicker()); }, true},
        {"auto_save_non_agent", [] { return QVariant(P::autoSaveNonAgent()); }, true},
        {"continue_interrupted_agents", [] { return QVariant(P::continueInterruptedAgents()); }, true},
        {"force_view_zones", [] { return QVariant(P::forceViewZones()); }, false},
        {"show_view_zone_when_clipped", [] { return QVariant(P::showViewZoneWhenClipped()); }, true},
        {"cmd_k_escape_focuses_editor", [] { return QVariant(P::cmdKEscapeFocusesEditor()); }, true},
        {"max_local_lsp_workspaces", [] { return QVariant(P::maxLocalLspWorkspaces()); }, 8},
        {"max_remote_lsp_workspaces", [] { return QVariant(P::maxRemoteLspWorkspaces()); }, 4},
        {"worktree_max_count", [] { return QVariant(P::worktreeMaxCount()); }, 4},
        {"worktree_cleanup_interval_hours", [] { return QVariant(P::worktreeCleanupIntervalHours()); }, 24},
        {"worktrees_global_max_size_gb", [] { return QVariant(P::worktreesMaxSizeGb()); }, 20},
        {"default_agent_environment", [] { return QVariant(P::defaultAgentEnvironment()); }, QStringLiteral("local")},
        {"cloud_default_model", [] { return QVariant(P::cloudDefaultModel()); }, QString()},
        {"cloud_default_repo", [] { return QVariant(P::cloudDefaultRepo()); }, QString()},
        {"cloud_base_branch", [] { return QVariant(P::cloudBaseBranch()); }, QString()},
        {"cloud_network_mode", [] { return QVariant(P::cloudNetworkMode()); }, QStringLiteral("default_allowlist")},
        {"global_ignore_list", [] { return QVariant(P::globalIgnorePatterns()); }, QStringList()},
        {"fetch_domain_allowlist", [] { return QVariant(P::fetchDomainAllowlist()); }, QStringList()},
        {"read_allowlist", [] { return QVariant(P::readAllowlist()); }, QStringList()},
        {"mcp_allowlist", [] { return QVariant(P::mcpAllowlist()); }, QStringList()},
        {"smart_allowlist", [] { return QVariant(P::smartAllowlist()); }, QStringList()},
        {"team_repo_block_patterns", [] { return QVariant(P::teamRepoBlockPatterns()); }, QStringList()},
    };
    return list;
}

// A value of the row's type that differs from its default and that the row accepts.
QVariant otherValue(const PreferenceDef &row)
{
    switch (row.type) {
    case PreferenceDef::Bool:
        return !row.defaultValue.toBool();
    case PreferenceDef::Int:
        return row.defaultValue.toInt() + 1;
    case PreferenceDef::Enum:
        for (const QString &option : row.options) {
            if (option != row.defaultValue.toString())
                return option;
        }
        return QVariant();
    case PreferenceDef::List:
        return QStringList {QStringLiteral("entry")};
    default:
        return QStringLiteral("some-value");
    }
}

} // namespace

class TestPrefRuntime : public QObject
{
    Q_OBJECT
private:
    SettingsFixture m_fx;
    std::unique_ptr<TestSupport::TempWorkspace> m_dir;

    ProbeSettings &s() { return m_fx.settings(); }

    void accessorRows()
    {
        QTest::addColumn<int>("index");
        for (int i = 0; i < accessors().size(); ++i)
            QTest::newRow(qPrintable(accessors().at(i).id)) << i;
    }

private slots:
    void initTestCase() { SettingsFixture::setIdentity(); }
    void cleanup()
    {
        if (PrefRuntime::settings())
            m_fx.close();
        m_dir.reset();
    }

    void builtInWithoutSettings_data() { accessorRows(); }
    void builtInWithoutSettings()
    {
        QFETCH(int, index);
        const Accessor &a = accessors().at(index);
        QVERIFY(!PrefRuntime::settings());
        QCOMPARE(a.get(), a.builtIn);
        // Without settings the reads fall back to what the catalog says.
        const PreferenceDef *row = UserPreferences::find(a.id);
        QVERIFY(row);
        QCOMPARE(a.builtIn, row->defaultValue);
    }

    void derivedWithoutSettings()
    {
        QVERIFY(!PrefRuntime::settings());
        QVERIFY(PrefRuntime::autoApplyWrites());
        QVERIFY(PrefRuntime::gitHistoryIndexingEnabled());
        QCOMPARE(PrefRuntime::subagentModel(), QString());
    }

    void readsTheLiveSettings_data() { accessorRows(); }
    void readsTheLiveSettings()
    {
        QFETCH(int, index);
        const Accessor &a = accessors().at(index);
        const PreferenceDef *row = UserPreferences::find(a.id);
        QVERIFY(row);
        m_fx.open();
        QCOMPARE(a.get(), row->defaultValue);
        const QVariant other = otherValue(*row);
        QVERIFY(other.isValid());
        s().setPreference(a.id, other);
        QCOMPARE(a.get(), other);
        m_fx.close();
        QCOMPARE(a.get(), a.builtIn);
    }

    void shouldApplyWriteNow_data()
    {
        QTest::addColumn<bool>("withSettings");
        QTest::addColumn<bool>("autoApply");
        QTest::addColumn<QJsonObject>("arguments");
        QTest::addColumn<bool>("userStarted");
        QTest::addColumn<bool>("now");
        const QJsonObject none;
        const QJsonObject applyTrue {{"apply", true}};
        QTest::newRow("no settings applies") << false << true << none << false << true;
        QTest::newRow("auto apply, an explicit false stages")
            << true << true << QJsonObject {{"apply", false}} << false << false;
        QTest::newRow("auto apply, the user's explicit false stages")
            << true << true << QJsonObject {{"apply", false}} << true << false;
        QTest::newRow("auto apply, apply true") << true << true << applyTrue << false << true;
        QTest::newRow("auto apply without apply") << true << true << none << false << true;
        QTest::newRow("review, user asks apply") << true << false << applyTrue << true << true;
        QTest::newRow("review, agent asks apply") << true << false << applyTrue << false << false;
        QTest::newRow("review, apply as text")
            << true << false << QJsonObject {{"apply", "true"}} << true << false;
        QTest::newRow("review, apply as number")
            << true << false << QJsonObject {{"apply", 1}} << true << false;
        QTest::newRow("review, user without apply") << true << false << none << true << false;
    }
    void shouldApplyWriteNow()
    {
        QFETCH(bool, withSettings);
        QFETCH(bool, autoApply);
        QFETCH(QJsonObject, arguments);
        QFETCH(bool, userStarted);
        QFETCH(bool, now);
        if (withSettings) {
            m_fx.open();
            s().setAgentAutoApplyWrites(autoApply);
        }
        QCOMPARE(PrefRuntime::autoApplyWrites(), autoApply);
        QCOMPARE(PrefRuntime::shouldApplyWriteNow(arguments, userStarted), now);
    }

    // Trace files: the name and the kind cannot make a path, and secrets are blanked.
    void traces_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("fileEnd"); // the file name after its time stamp
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("long name cut after sanitising")
            << "run/with:odd name and a long tail" << "model" << QByteArray("x")
            << "-run_with_odd_name_and_a_-model.txt" << QByteArray("x");
        QTest::newRow("kind cannot leave the folder")
            << "r1" << "../x" << QByteArray("y") << "-r1-.._x.txt" << QByteArray("y");
        QTest::newRow("secret-named value")
            << "r2" << "model" << QByteArray(R"({"access_token":"abc","text":"hi"})")
            << "-r2-model.txt" << QByteArray(R"({"access_token":"[redacted]","text":"hi"})");
    }
    void traces()
    {
        QFETCH(QString, name);
        QFETCH(QString, kind);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, fileEnd);
        QFETCH(QByteArray, content);
        QStandardPaths::setTestModeEnabled(true);
        m_fx.open();
        s().setPreference(QStringLiteral("local_trace_mode"), true);
        const QString appData = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
        QDir(appData).removeRecursively();
        PrefRuntime::writeAgentTrace(name, kind, bytes);
        const QString folder = appData + QStringLiteral("/traces");
        const QStringList files = QDir(folder).entryList(QDir::Files);
        QCOMPARE(files.size(), 1);
        QVERIFY2(files.first().endsWith(fileEnd), qPrintable(files.first()));
        QCOMPARE(QDir(appData).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot), QStringList{"traces"});
        QFile file(QDir(folder).filePath(files.first()));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), content);
    }

    void gitHistoryIndexing_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("withCommits");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("default follows commits on") << "default" << true << true;
        QTest::newRow("default follows commits off") << "default" << false << false;
        QTest::newRow("enabled despite commits off") << "enabled" << false << true;
        QTest::newRow("disabled despite commits on") << "disabled" << true << false;
    }
    void gitHistoryIndexing()
    {
        QFETCH(QString, mode);
        QFETCH(bool, withCommits);
        QFETCH(bool, enabled);
        m_fx.open();
        s().setPreference(QStringLiteral("git_graph_indexing"), mode);
        s().setPreference(QStringLiteral("include_commits_with_files"), withCommits);
        QCOMPARE(PrefRuntime::gitHistoryIndexingEnabled(), enabled);
    }

    void subagentModel_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("model");
        QTest::newRow("blanks only") << "   " << "";
        QTest::newRow("trimmed") << "  fast-model \t" << "fast-model";
    }
    void subagentModel()
    {
        QFETCH(QString, stored);
        QFETCH(QString, model);
        m_fx.open();
        s().setPreference(QStringLiteral("subagent_model"), stored);
        QCOMPARE(PrefRuntime::subagentModel(), model);
    }

    void applyHttp_data()
    {
        QTest::addColumn<bool>("withSettings");
        QTest::addColumn<QStringList>("switches");
        QTest::addColumn<bool>("streaming");
        QTest::addColumn<int>("preset");
        QTest::addColumn<int>("timeout");
        QTest::addColumn<bool>("http2");
        QTest::addColumn<bool>("header");
        const QStringList none;
        const QStringList both {"http_disable_http2", "http_disable_http1_sse"};
        QTest::newRow("no settings") << false << none << false << 0 << 20000 << true << false;
        QTest::newRow("plain") << true << none << false << 0 << 20000 << true << false;
        QTest::newRow("debug time-out prevention")
            << true << QStringList {"debug_timeout_prevention"} << false << 0 << 180000 << true
            << false;
        QTest::newRow("preset time-out kept") << true << none << false << 5000 << 5000 << true
                                              << false;
        QTest::newRow("streaming gets no time-out") << true << none << true << 0 << 0 << true
                                                    << false;
        QTest::newRow("both switches, streaming") << true << both << true << 0 << 0 << true << true;
        QTest::newRow("both switches, plain") << true << both << false << 0 << 20000 << false
                                              << false;
    }
    void applyHttp()
    {
        QFETCH(bool, withSettings);
        QFETCH(QStringList, switches);
        QFETCH(bool, streaming);
        QFETCH(int, preset);
        QFETCH(int, timeout);
        QFETCH(bool, http2);
        QFETCH(bool, header);
        if (withSettings) {
            m_fx.open();
            for (const QString &id : switches)
                s().setPreference(id, true);
        }
        QNetworkRequest request(QUrl(QStringLiteral("https://example.test/v1")));
        if (preset)
            request.setTransferTimeout(preset);
        PrefRuntime::applyHttp(&request, streaming);
        QCOMPARE(request.transferTimeout(), timeout);
        QCOMPARE(request.attribute(QNetworkRequest::Http2AllowedAttribute).toBool(), http2);
        QCOMPARE(request.hasRawHeader("X-Vorlix-Require-Http2"), header);
        if (header)
            QCOMPARE(request.rawHeader("X-Vorlix-Require-Http2"), QByteArray("1"));
        PrefRuntime::applyHttp(nullptr, streaming);
    }

    void agentRuntimePath_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("withRoot");
        QTest::addColumn<bool>("runtime");
        QTest::newRow("app data terminal file") << "{appdata}/terminals/1.txt" << false << true;
        QTest::newRow("app data terminal, other name") << "{appdata}/terminals/log.md" << false
                                                       << true;
        QTest::newRow("terminals text file elsewhere") << "{tmp}/x/terminals/1.txt" << true << false;
        QTest::newRow("app data outside terminals") << "{appdata}/settings.txt" << true << false;
        QTest::newRow("own tool output") << "{root}/.vorlix/tool-output/a" << true << true;
        QTest::newRow("own tool output, dot segments")
            << "{root}/src/../.vorlix/tool-output/a" << true << true;
        QTest::newRow("tool output without a root") << "{root}/.vorlix/tool-output/a" << false
                                                    << false;
        QTest::newRow("another project's tool output")
            << "{tmp}/other/.vorlix/tool-output/x" << true << false;
        QTest::newRow("other letter case") << "{root}/.VORLIX/tool-output/a" << true << false;
        QTest::newRow("dot-dot out of tool output")
            << "{root}/.vorlix/tool-output/../../etc" << true << false;
        QTest::newRow("link out of tool output") << "{root}/.vorlix/tool-output/lnk/x" << true
                                                 << false;
        QTest::newRow("skill file") << "{tmp}/p/.vorlix/skills/s/SKILL.md" << true << false;
        QTest::newRow("empty") << "" << true << false;
        QTest::newRow("relative") << "terminals/1.txt" << true << false;
    }
    void agentRuntimePath()
    {
        QFETCH(QString, path);
        QFETCH(bool, withRoot);
        QFETCH(bool, runtime);
        m_dir = std::make_unique<TestSupport::TempWorkspace>();
        const QString tmp = QDir(m_dir->root()).canonicalPath();
        const QString root = tmp + QStringLiteral("/ws");
        QVERIFY(QDir().mkpath(root + QStringLiteral("/.vorlix/tool-output")));
        QVERIFY(QDir().mkpath(tmp + QStringLiteral("/elsewhere")));
        QVERIFY(QFile::link(tmp + QStringLiteral("/elsewhere"),
                            root + QStringLiteral("/.vorlix/tool-output/lnk")));
        m_dir->write(QStringLiteral("p/.vorlix/skills/s/SKILL.md"), "# s");
        const QString appData = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
        path.replace(QLatin1String("{appdata}"), appData)
            .replace(QLatin1String("{root}"), root)
            .replace(QLatin1String("{tmp}"), tmp);
        QCOMPARE(PrefRuntime::isAgentRuntimePath(path, withRoot ? root : QString()), runtime);
    }

    void linkedToolOutputIsNotRuntime()
    {
        m_dir = std::make_unique<TestSupport::TempWorkspace>();
        const QString tmp = QDir(m_dir->root()).canonicalPath();
        const QString root = tmp + QStringLiteral("/ws");
        QVERIFY(QDir().mkpath(root));
        QVERIFY(QDir().mkpath(tmp + QStringLiteral("/outside/tool-output")));
        QVERIFY(QFile::link(tmp + QStringLiteral("/outside"), root + QStringLiteral("/.vorlix")));
        QVERIFY(!PrefRuntime::isAgentRuntimePath(root + QStringLiteral("/.vorlix/tool-output/a"),
                                                 root));
        QVERIFY(!PrefRuntime::isAgentRuntimePath(tmp + QStringLiteral("/outside/tool-output/a"),
                                                 root));
    }

    void redactSecrets_data()
    {
        QTest::addColumn<bool>("leakDetection");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("leak detection off") << false << "password = hunter2"
                                            << "password = hunter2";
        QTest::newRow("password = value") << true << "password = hunter2"
                                          << "password = [redacted]";
        QTest::newRow("upper-case label") << true << "API_KEY=abc123" << "API_KEY=[redacted]";
        QTest::newRow("api key spellings") << true << "apikey:a api-key: b"
                                           << "apikey:[redacted] api-key: [redacted]";
        QTest::newRow("value ends at a blank") << true << "token: abc next words"
                                               << "token: [redacted] next words";
        QTest::newRow("value ends at a quote") << true << "secret=abc\"rest"
                                               << "secret=[redacted]\"rest";
        QTest::newRow("label inside a longer word") << true << "GITHUB_TOKEN=ghp_x1"
                                                    << "GITHUB_TOKEN=[redacted]";
        QTest::newRow("scheme and credential together")
            << true << "authorization: Bearer abc.def tail" << "authorization: [redacted] tail";
        QTest::newRow("basic scheme") << true << "Authorization: Basic dXNlcjpw"
                                      << "Authorization: [redacted]";
        QTest::newRow("scheme word alone") << true << "authorization: Bearer"
                                           << "authorization: [redacted]";
        QTest::newRow("several values") << true << "token=a x secret=b"
                                        << "token=[redacted] x secret=[redacted]";
        QTest::newRow("quoted value") << true << "password: 'hunter2' ok"
                                      << "password: '[redacted]' ok";
        QTest::newRow("json member") << true << "{\"api_key\": \"sk-123\"}"
                                     << "{\"api_key\": \"[redacted]\"}";
        QTest::newRow("no label") << true << "nothing to see here" << "nothing to see here";
        // Each kind of secret found by its one telling word, in any case, Unicode's too.
        QTest::newRow("URL password, upper-case scheme")
            << true << "HTTPS://deploy:pw-123@git.example/repo" << "HTTPS://deploy:[redacted]@git.example/repo";
        QTest::newRow("private key, lower-case armour")
            << true << "-----begin ec private key-----\nMHcCAQEE\n-----end ec private key-----"
            << "-----begin ec private key-----[redacted]-----end ec private key-----";
        QTest::newRow("access key id alone") << true << "id AKIAABCDEFGHIJKLMNOP in use" << "id [redacted] in use";
        QTest::newRow("upper-case GitHub token")
            << true << "pushed GHP_abcdefghijklmnopqrstuvwxyz0123456789" << "pushed [redacted]";
        QTest::newRow("mixed-case GitHub PAT")
            << true << "GitHub_Pat_abcdefghijklmnopqrstuvwxyz0123456789" << "[redacted]";
        QTest::newRow("upper-case curl") << true << "CURL -u deploy:s3cret https" << "CURL -u deploy:[redacted] https";
        QTest::newRow("passphrase label") << true << "PassPhrase: hunter2" << "PassPhrase: [redacted]";
        QTest::newRow("bearer label") << true << "BEARER: abc123" << "BEARER: [redacted]";
        QTest::newRow("upper-case sk- key") << true << "SK-abcdefghijklmnopqrstuvwxyz" << "[redacted]";
        QTest::newRow("Kelvin sign in key") << true << QString::fromUtf8("api_\u212Aey=abc123")
                                            << QString::fromUtf8("api_\u212Aey=[redacted]");
        QTest::newRow("long s in secret") << true << QString::fromUtf8("\u017Fecret=abc123")
                                          << QString::fromUtf8("\u017Fecret=[redacted]");
        QTest::newRow("label without a value") << true << "token:" << "token:";
        // The words are looked for in one pass: a label late in a long text, or after text
        // outside ASCII, is still found.
        QTest::newRow("label after a long run of word starts")
            << true << QString(4000, u'a') + " password=hunter2" << QString(4000, u'a') + " password=[redacted]";
        QTest::newRow("label after non-ASCII text") << true << QString::fromUtf8("café token=abc")
                                                    << QString::fromUtf8("café token=[redacted]");
        QTest::newRow("URL password, marks far apart")
            << true << "see https://deploy:pw-123" + QString(3000, u'x') + "@git.example/repo"
            << "see https://deploy:[redacted]@git.example/repo";
        QTest::newRow("armour after a carriage return")
            << true << "x\r\n-----BEGIN EC PRIVATE KEY-----\nMHcCAQEE\n-----END EC PRIVATE KEY-----"
            << "x\r\n-----BEGIN EC PRIVATE KEY-----[redacted]-----END EC PRIVATE KEY-----";
    }
    void redactSecrets()
    {
        QFETCH(bool, leakDetection);
        QFETCH(QString, text);
        QFETCH(QString, expected);
        m_fx.open();
        s().setPreference(QStringLiteral("leak_detection"), leakDetection);
        bool redacted = true;
        QCOMPARE(PrefRuntime::redactSecrets(text, &redacted), expected);
        QCOMPARE(redacted, expected != text);
        QCOMPARE(PrefRuntime::redactSecrets(text), expected);
    }

    // Logs and crash reports are redacted by both passes whether leak detection is on or not.
    void redactForDiagnostics_data()
    {
        QTest::addColumn<bool>("leakDetection");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        for (const bool on : {false, true}) {
            const char *mode = on ? "on" : "off";
            QTest::addRow("text, leak detection %s", mode)
                << on << "failed with password = hunter2" << "failed with password = [redacted]";
            QTest::addRow("secret-named JSON member, leak detection %s", mode)
                << on << R"({"api_key":"k1","n":1})" << R"({"api_key":"[redacted]","n":1})";
            QTest::addRow("text inside a JSON string, leak detection %s", mode)
                << on << R"({"note":"token=abc123 was sent"})" << R"({"note":"token=[redacted] was sent"})";
            QTest::addRow("JSON array, leak detection %s", mode)
                << on << R"(["secret: s3"])" << R"(["secret: [redacted]"])";
            QTest::addRow("nothing secret, leak detection %s", mode)
                << on << R"({"n":1,"s":"plain"})" << R"({"n":1,"s":"plain"})";
        }
    }
    void redactForDiagnostics()
    {
        QFETCH(bool, leakDetection);
        QFETCH(QString, text);
        QFETCH(QString, expected);
        m_fx.open();
        s().setPreference(QStringLiteral("leak_detection"), leakDetection);
        bool redacted = expected == text;
        QCOMPARE(PrefRuntime::redactForDiagnostics(text, &redacted), expected);
        QCOMPARE(redacted, expected != text);
        QCOMPARE(QString::fromUtf8(PrefRuntime::redactedDiagnosticBytes(text.toUtf8())), expected);
        // The switch still governs what the model is shown.
        if (!leakDetection)
            QCOMPARE(PrefRuntime::redactSecrets(text), text);
    }

    void gitWorktree()
    {
        m_dir = std::make_unique<TestSupport::TempWorkspace>();
        const QString main = m_dir->path(QStringLiteral("main"));
        const QString linked = m_dir->path(QStringLiteral("linked"));
        m_dir->write(QStringLiteral("main/a.txt"), "a");
        const QMap<QString, QString> env {{"GIT_AUTHOR_NAME", "t"}, {"GIT_AUTHOR_EMAIL", "t@t"},
                                          {"GIT_COMMITTER_NAME", "t"},
                                          {"GIT_COMMITTER_EMAIL", "t@t"}};
        const QList<QStringList> steps {{"init", "-q"},
                                        {"add", "a.txt"},
                                        {"commit", "-q", "-m", "one"},
                                        {"worktree", "add", "-q", linked}};
        for (const QStringList &args : steps) {
            const TestSupport::ProcessResult r
                = TestSupport::runProcess(QStringLiteral("git"), args, {}, 30000, main, env);
            QVERIFY2(r.exitCode == 0, r.err.constData());
        }
        QVERIFY(QFileInfo(linked + QStringLiteral("/.git")).isFile());
        QVERIFY(PrefRuntime::workspaceLooksLikeGitWorktree(linked));
        QVERIFY(!PrefRuntime::workspaceLooksLikeGitWorktree(main));
        QVERIFY(!PrefRuntime::workspaceLooksLikeGitWorktree(m_dir->path(QStringLiteral("none"))));
        QVERIFY(!PrefRuntime::workspaceLooksLikeGitWorktree(QString()));
    }
};

QTEST_GUILESS_MAIN(TestPrefRuntime)
#include "tst_pref_runtime.moc"
