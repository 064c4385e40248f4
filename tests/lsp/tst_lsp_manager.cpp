/*
 * Runs LspManager against fake language servers and checks its status text, which servers it
 * starts and when it restarts them. A typical test installs the fakes first, then builds a manager
 * on a fixture workspace, asks for a restart and reads the outcome from statusText() and from the
 * starts the fakes recorded. Server handshakes need the event loop, so results that depend on them
 * are polled with the QTRY macros. QTest calls init() and cleanup() around each test function and
 * each data row, which gives every row a new settings object.
 */
#include "lsp/LspManager.h"

#include "LspFakeServers.h"
#include "support/WorkspaceFixture.h"
#include "settings/AppSettings.h"
#include "workspace/WorkspaceService.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

class TestLspManager : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void noWorkspace();
    void gates_data();
    void gates();
    void basedPyrightStandsIn();
    void readyStatusNamesBoth();
    void firstFailureRestartsOnce();
    void workspaceChangesRestartEachTime();
    void restartServesAWaitingWorkspaceChange();
    void serverTable_data();
    void serverTable();

private:
    // One directory serves the whole run, so init() has to clear the settings file itself.
    QTemporaryDir m_settingsDir;
    std::unique_ptr<AppSettings> m_settings;
};

void TestLspManager::init()
{
    // The path must be in the environment before AppSettings is constructed below.
    qputenv("VORLIX_SETTINGS_INI", m_settingsDir.filePath(QStringLiteral("settings.ini")).toUtf8());
    // Preferences saved by an earlier row, such as enable_lsps set to false, would otherwise carry
    // over into this one.
    QFile::remove(m_settingsDir.filePath(QStringLiteral("settings.ini")));
    m_settings = std::make_unique<AppSettings>();
}

void TestLspManager::cleanup()
{
    // Destroyed while the variable is still set, so the object never outlives the path it was
    // created under.
    m_settings.reset();
    qunsetenv("VORLIX_SETTINGS_INI");
}

void TestLspManager::noWorkspace()
{
    // Without a workspace the manager stays idle until a restart is requested, and then asks for a
    // workspace instead of starting anything.
    LspManager manager(nullptr);
    QCOMPARE(manager.statusText(), QStringLiteral("LSP idle"));
    manager.restartForWorkspace();
    QCOMPARE(manager.statusText(), QStringLiteral("Open a workspace to enable language diagnostics."));
}

void TestLspManager::gates_data()
{
    QTest::addColumn<QString>("pref");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<bool>("gitFile");
    QTest::addColumn<QString>("status");
    QTest::addColumn<int>("clangdStarts");

    // Each row changes one preference. Both fakes are installed in all of them, so a status that
    // reports a missing server comes from the preference and not from the PATH.
    QTest::newRow("disabled") << "enable_lsps" << QVariant(false) << false
                              << "Language servers are disabled in Settings." << 0;
    // The gitFile column makes .git a plain file, which is how git marks a linked worktree; in a
    // normal clone it is a directory.
    QTest::newRow("worktree") << "enable_lsps_worktrees" << QVariant(false) << true
                              << "Language servers are disabled for git worktrees." << 0;
    QTest::newRow("worktree allowed") << "enable_lsps_worktrees" << QVariant(true) << true
                                      << "Starting clangd, pyright…" << 1;
    // With one slot clangd takes it, and pyright is listed as missing although its fake is
    // installed.
    QTest::newRow("cap 1") << "max_local_lsp_workspaces" << QVariant(1) << false
                           << "Starting clangd (missing: pyright)…" << 1;
    // With no slots neither server is tried, and the text is the same as when nothing is
    // installed.
    QTest::newRow("cap 0") << "max_local_lsp_workspaces" << QVariant(0) << false
                           << "No language servers found on PATH (tried clangd, pyright-langserver). Install them "
                              "to enable Problems diagnostics."
                           << 0;
}

void TestLspManager::gates()
{
    QFETCH(QString, pref);
    QFETCH(QVariant, value);
    QFETCH(bool, gitFile);
    QFETCH(QString, status);
    QFETCH(int, clangdStarts);
    LspFakeServers fakes;
    QVERIFY(fakes.install(QStringLiteral("clangd")));
    QVERIFY(fakes.install(QStringLiteral("pyright-langserver")));
    TestSupport::WorkspaceFixture fx;
    if (gitFile)
        fx.write(QStringLiteral(".git"), "gitdir: /elsewhere\n");
    // The manager is not handed m_settings, so the preference has to be in place before the
    // manager is built.
    m_settings->setPreference(pref, value);
    LspManager manager(fx.workspace());
    // Leaves the explicit call below as the one source of restarts. With this on, a workspace
    // change would add a start and upset the count.
    manager.setRestartOnWorkspaceChange(false);
    const QString doc = fx.write(QStringLiteral("a.cpp"), "int a;\n");
    manager.documentOpened(doc, QStringLiteral("int a;\n"));
    manager.restartForWorkspace();
    QCOMPARE(manager.statusText(), status);
    // A gate keeps the documents.
    QVERIFY(manager.isDocumentOpen(doc));
    // Polling for zero would succeed at once, so the zero case waits 200 ms instead, giving a
    // server started by mistake time to show up.
    if (clangdStarts > 0)
        QTRY_COMPARE(fakes.starts(QStringLiteral("clangd")).size(), clangdStarts);
    else
        QTest::qWait(200);
    // Checked again after the wait, which is what makes the zero rows meaningful.
    QCOMPARE(fakes.starts(QStringLiteral("clangd")).size(), clangdStarts);
    manager.shutdown();
}

void TestLspManager::basedPyrightStandsIn()
{
    LspFakeServers fakes;
    QVERIFY(fakes.install(QStringLiteral("basedpyright-langserver")));
    TestSupport::WorkspaceFixture fx;
    LspManager manager(fx.workspace());
    manager.setRestartOnWorkspaceChange(false);
    manager.restartForWorkspace();
    QCOMPARE(manager.statusText(), QStringLiteral("Starting pyright (missing: clangd)…"));
    // The substitute is reported under the name pyright, and is run once with --stdio as its sole
    // argument.
    QTRY_COMPARE(fakes.starts(QStringLiteral("basedpyright-langserver")), QStringList{QStringLiteral("--stdio")});
    QTRY_COMPARE(manager.statusText(), QStringLiteral("LSP ready: pyright"));
}

void TestLspManager::readyStatusNamesBoth()
{
    LspFakeServers fakes;
    QVERIFY(fakes.install(QStringLiteral("clangd")));
    QVERIFY(fakes.install(QStringLiteral("pyright-langserver")));
    TestSupport::WorkspaceFixture fx;
    LspManager manager(fx.workspace());
    manager.setRestartOnWorkspaceChange(false);
    manager.restartForWorkspace();
    QTRY_COMPARE(manager.statusText(), QStringLiteral("LSP ready: clangd, pyright"));
    QVERIFY(manager.hasAnyReadyClient());
    // The paths need not exist, because the choice goes by suffix: .h belongs to clangd, while .md
    // belongs to no server.
    QVERIFY(manager.hasReadyClientForPath(QStringLiteral("x.h")));
    QVERIFY(!manager.hasReadyClientForPath(QStringLiteral("README.md")));
    QVERIFY(!manager.hasRemoteEndpoint());
}

void TestLspManager::firstFailureRestartsOnce()
{
    LspFakeServers fakes;
    // Every clangd quits right after the handshake.
    QVERIFY(fakes.install(QStringLiteral("clangd"),
                          {{"on", QJsonObject{{"initialized", QJsonObject{{"then", QJsonArray{QJsonObject{{"exit", 1}}}}}}}}}));
    TestSupport::WorkspaceFixture fx;
    LspManager manager(fx.workspace());
    manager.setRestartOnWorkspaceChange(false);
    manager.restartForWorkspace();
    QTRY_VERIFY(manager.statusText().startsWith(QStringLiteral("clangd failed: ")));
    QCOMPARE(fakes.starts(QStringLiteral("clangd")).size(), 1);
    // The retry is delayed. After this second there must still be one start, and the next must
    // arrive within the following 3 seconds, so a change to the retry delay means adjusting both
    // limits.
    QTest::qWait(1000);
    QCOMPARE(fakes.starts(QStringLiteral("clangd")).size(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(fakes.starts(QStringLiteral("clangd")).size(), 2, 3000);
    QTRY_VERIFY(manager.statusText().startsWith(QStringLiteral("clangd failed: ")));
    // The second failure must be final: a third start within this wait would fail the count below.
    QTest::qWait(2500);
    QCOMPARE(fakes.starts(QStringLiteral("clangd")).size(), 2);
}

// A restart asked for while a workspace change's restart still waits serves that change: the
// waiting one would only stop the servers just started (and open every document again).
void TestLspManager::restartServesAWaitingWorkspaceChange()
{
    LspFakeServers fakes;
    QVERIFY(fakes.install(QStringLiteral("clangd")));
    TestSupport::WorkspaceFixture fx;
    LspManager manager(fx.workspace());
    int starts = 0;
    // Counts starts by their status text. It matches because clangd is the sole fake installed, so
    // another fake here would change the text and leave the counter at zero.
    connect(&manager, &LspManager::statusChanged, this, [&] {
        if (manager.statusText() == QStringLiteral("Starting clangd (missing: pyright)…"))
            ++starts;
    });
    // No event loop runs between the signal and the direct call, so the restart caused by the
    // signal is still pending when the direct one happens.
    emit fx.workspace()->workspaceChanged();
    manager.restartForWorkspace();
    QCOMPARE(starts, 1);
    // Runs the event loop long enough for a leftover pending restart to fire and push the count to
    // 2.
    QTest::qWait(300);
    QCOMPARE(starts, 1);
    QTRY_COMPARE(manager.statusText(), QStringLiteral("LSP ready: clangd"));
    // A change after the restart restarts again.
    emit fx.workspace()->workspaceChanged();
    QTRY_COMPARE(starts, 2);
}

void TestLspManager::workspaceChangesRestartEachTime()
{
    LspFakeServers fakes;
    QVERIFY(fakes.install(QStringLiteral("clangd")));
    TestSupport::WorkspaceFixture fx;
    LspManager manager(fx.workspace());
    // A start that is stopped at once may never reach the server, so count the manager's starts.
    int starts = 0;
    connect(&manager, &LspManager::statusChanged, this, [&] {
        if (manager.statusText() == QStringLiteral("Starting clangd (missing: pyright)…"))
            ++starts;
    });
    // The three signals arrive back to back, and each must still give a start of its own: they are
    // not merged into one.
    for (int i = 0; i < 3; ++i)
        emit fx.workspace()->workspaceChanged();
    QTRY_COMPARE(starts, 3);
    // Gives a surplus fourth start time to appear.
    QTest::qWait(300);
    QCOMPARE(starts, 3);
    QTRY_COMPARE(manager.statusText(), QStringLiteral("LSP ready: clangd"));
}

void TestLspManager::serverTable_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("languageId");
    QTest::addColumn<QString>("serverId");
    // Suffixes are matched without regard to case, and a dot in a folder name does not count:
    // /x.py/Makefile has no language. Unknown files give an empty language id, which in turn gives
    // an empty server id.
    QTest::newRow("c") << "/x/a.c" << "c" << "clangd";
    QTest::newRow("header is cpp") << "a.h" << "cpp" << "clangd";
    QTest::newRow("upper-case suffix") << "/x/A.CPP" << "cpp" << "clangd";
    QTest::newRow("pyw") << "t.pyw" << "python" << "pyright";
    QTest::newRow("readme") << "README.md" << "" << "";
    QTest::newRow("no suffix") << "/x/Makefile" << "" << "";
    QTest::newRow("dot folder") << "/x.py/Makefile" << "" << "";
}

void TestLspManager::serverTable()
{
    QFETCH(QString, path);
    QFETCH(QString, languageId);
    QFETCH(QString, serverId);
    QCOMPARE(LspManager::languageIdForPath(path), languageId);
    // Looks up the expected id rather than the result of the previous call, so the two tables are
    // tested independently.
    QCOMPARE(LspManager::serverIdForLanguage(languageId), serverId);
}

// Supplies a main() with a QCoreApplication and no GUI, enough for timers and child processes. The
// moc include after it is required because the Q_OBJECT class is declared in a .cpp file.
QTEST_GUILESS_MAIN(TestLspManager)
#include "tst_lsp_manager.moc"
