// The MCP section's editor card over the application's real MCP manager in the test's own
// home: the rows with their states, the form's checks and writes, the one-shot refreshes
// (also when a reload has nothing to do), and the approval rows of a project's servers and
// hook files, with the stdio fake as the server.

#include "SettingsPageTestAccess.h"
#include "UiTestKit.h"

#include "../../mcp/McpFakeServer.h"

#include "app/VorlixApp.h"
#include "mcp/HooksService.h"
#include "mcp/McpManager.h"
#include "mcp/McpTexts.h"
#include "ui/settings/SettingsPage.h"
#include "workspace/WorkspaceService.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

using Access = SettingsPageTestAccess;

// The path is asked of the manager itself, so the tests write, delete and compare against the same
// file that its reload reads.
QString userFile()
{
    return McpManager::userConfigPath();
}

// Parent folders are created first because the project tests write below a .vorlix folder in a
// fresh temporary directory. Existing content is replaced as a whole, which the reload tests use
// to swap one configuration for another.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    // QVERIFY in a helper marks the test as failed but by default returns from the helper alone,
    // so the calling test runs on with the file unwritten.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // The bytes may stay in QFile's buffer until the local object closes at the end of the
    // function; after that a caller can reload at once and find the whole content.
    file.write(bytes);
}

// A file that is absent or is not a JSON object gives an empty object, so a bad write shows up in
// the callers as keys that are not there.
QJsonObject readUserFile()
{
    return QJsonDocument::fromJson(McpFakeServer::readFile(userFile())).object();
}

// One manager serves the whole run, so servers started by one test are still there for the next
// until the files change and settleManager() has run.
McpManager *manager()
{
    return UiTestKit::app()->mcpManager();
}

// Brings the manager's servers in line with the files, waiting when a reload is due.
void settleManager()
{
    // The spy is connected before reload() so that no finish goes unseen. The wait depends on the
    // result: after false, wait() could sit out its 20 seconds and fail a test in which nothing
    // was wrong.
    QSignalSpy finished(manager(), &McpManager::reloadFinished);
    if (manager()->reload())
        QVERIFY(finished.wait(20000));
}

// Keeps the list's order, so one comparison covers number, order and wording of the rows. The QTRY
// macros call it again on each attempt and so see rows that a reload has changed meanwhile.
QStringList rowTexts(const SettingsPage &page)
{
    QStringList texts;
    for (int i = 0; i < Access::mcpList(page)->count(); ++i)
        texts << Access::mcpList(page)->item(i)->text();
    return texts;
}

// isVisibleTo() asks whether the button would show if the rows' widget did. The pages here are not
// shown, so isVisible() would be false for every button. The result is null when no button fits,
// which lets callers use it as a condition to wait for.
QPushButton *buttonIn(QWidget *rows, const QString &text)
{
    for (QPushButton *button : rows->findChildren<QPushButton *>())
        if (button->text() == text && button->isVisibleTo(rows))
            return button;
    return nullptr;
}

// Builds the script that tells the fake which tools to offer: tools(2) gives tool0 and tool1, each
// with a bare object schema. The number comes back in the row text as "ready (2 tools)".
QJsonObject tools(int count)
{
    QJsonArray list;
    for (int i = 0; i < count; ++i)
        list.append(QJsonObject{{QStringLiteral("name"), QStringLiteral("tool%1").arg(i)},
                                {QStringLiteral("inputSchema"), QJsonObject{{QStringLiteral("type"), QStringLiteral("object")}}}});
    return QJsonObject{{QStringLiteral("tools"), list}};
}

} // namespace

// The tests share the application's workspace, user file and running servers, while each builds
// its own page. A test must therefore put files and servers in the state it needs before it checks
// rows, and init() gives it an empty start.
class TestSettingsMcp : public QObject
{
    Q_OBJECT

private slots:
    // Runs before every test and every data row, also after a test that stopped at a failed check
    // before its own cleaning up. Settling comes last because the reload has to see the workspace
    // closed and the file gone to drop their servers.
    void init()
    {
        UiTestKit::app()->workspaceService()->close();
        QFile::remove(userFile());
        settleManager();
    }

    // init() clears up only ahead of a test, so what the last one leaves needs the same steps once
    // more.
    void cleanupTestCase()
    {
        UiTestKit::app()->workspaceService()->close();
        QFile::remove(userFile());
        settleManager();
    }

    // The parts build on one another: name and transport, then a status if it is not empty, then
    // the tool count for ready or the error for error and needsAuth. The last two rows leave the
    // transport empty, so it has to be derived.
    void rowText_data()
    {
        QTest::addColumn<QString>("transport");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("error");
        QTest::addColumn<int>("toolCount");
        QTest::addColumn<bool>("hasState");
        QTest::addColumn<QString>("expected");

        // 61 characters: 59 times x, then Y and Z. The expected left(60) ends in Y, so a cut one
        // character earlier or later would fail the comparison.
        const QString longError = QStringLiteral("x").repeated(59) + QStringLiteral("YZ");
        QTest::newRow("no state") << "stdio" << "" << "" << "" << 0 << false << "srv · stdio";
        QTest::newRow("empty status hides error")
            << "stdio" << "" << "" << "boom" << 0 << true << "srv · stdio";
        QTest::newRow("ready: tools, never the error")
            << "stdio" << "" << "ready" << "stale" << 3 << true << "srv · stdio · ready (3 tools)";
        QTest::newRow("error: 60 characters")
            << "stdio" << "" << "error" << longError << 0 << true
            << QStringLiteral("srv · stdio · error — ") + longError.left(60);
        QTest::newRow("needsAuth: 60 characters")
            << "sse" << "http://127.0.0.1:1/" << "needsAuth" << longError << 0 << true
            << QStringLiteral("srv · sse · needsAuth — ") + longError.left(60);
        QTest::newRow("starting: status only")
            << "stdio" << "" << "starting" << "" << 0 << true << "srv · stdio · starting";
        QTest::newRow("no transport, url") << "" << "http://127.0.0.1:1/" << "" << "" << 0 << false << "srv · sse";
        QTest::newRow("no transport, command") << "" << "" << "" << "" << 0 << false << "srv · stdio";
    }

    void rowText()
    {
        QFETCH(QString, transport);
        QFETCH(QString, url);
        QFETCH(QString, status);
        QFETCH(QString, error);
        QFETCH(int, toolCount);
        QFETCH(bool, hasState);
        QFETCH(QString, expected);
        McpServerConfig entry;
        entry.name = QStringLiteral("srv");
        // Set for every row, also for the one with a url and no transport. That row expects sse,
        // which shows that the url decides even when a command is present.
        entry.command = QStringLiteral("run");
        entry.url = url;
        entry.transport = transport;
        McpServerSnapshot state;
        state.name = entry.name;
        state.status = status;
        state.error = error;
        // Default-made tools are enough, since the text uses their number and nothing from within
        // them.
        for (int i = 0; i < toolCount; ++i)
            state.tools.append(McpToolInfo{});
        // Null stands for an entry without a snapshot. That differs from a snapshot with an empty
        // status, although both end the text after the transport.
        QCOMPARE(Access::mcpRowText(entry, hasState ? &state : nullptr), expected);
    }

    // Carries the derived transport from rowText() through the real path, from file to list. The
    // servers are not settled after the write, so the rows are compared by their beginnings and
    // whatever state follows is left open.
    void handWrittenEntryWithoutTransport()
    {
        // The file's own rows, through the page's refresh.
        writeFile(userFile(), "{\"mcpServers\": {\"web\": {\"url\": \"http:/" "/127.0.0.1:9/\"}, \"cmd\": {\"command\": \"true\"}}}");
        SettingsPage page(appSettingsServices());
        Access::refreshMcpList(page);
        QStringList rows = rowTexts(page);
        QVERIFY2(rows.size() == 2, qPrintable(rows.join(QLatin1Char('|'))));
        // Sorted so that the checks do not depend on the list's order; "cmd" then comes before
        // "web".
        rows.sort();
        QVERIFY(rows.at(0).startsWith(QStringLiteral("cmd · stdio")));
        QVERIFY(rows.at(1).startsWith(QStringLiteral("web · sse")));
        // Each item also carries its server's name as data. Text and data have to agree, or the
        // row a user picks would stand for another server than it shows.
        for (int i = 0; i < 2; ++i) {
            const QListWidgetItem *item = Access::mcpList(page)->item(i);
            QVERIFY(item->text().startsWith(item->data(Qt::UserRole).toString() + QStringLiteral(" · ")));
        }
        QCOMPARE(Access::mcpStatus(page)->text(), QStringLiteral("User config: %1 · 2 server(s)").arg(userFile()));
    }

    // Index 0 is stdio and 1 is SSE. The blanks are spaces, so the checks must look at trimmed
    // text. The field of the other transport is filled in the last two rows to show that a url
    // does not stand in for a command, nor a command for a url.
    void formChecks_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("transport");
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("message");
        QTest::newRow("no name") << "   " << 0 << "true" << "" << "Server name is required.";
        QTest::newRow("stdio without command") << "a" << 0 << "  " << "http://x/" << "stdio command is required.";
        QTest::newRow("sse without url") << "a" << 1 << "true" << "  " << "SSE URL is required.";
    }

    void formChecks()
    {
        QFETCH(QString, name);
        QFETCH(int, transport);
        QFETCH(QString, command);
        QFETCH(QString, url);
        QFETCH(QString, message);
        SettingsPage page(appSettingsServices());
        Access::mcpName(page)->setText(name);
        Access::mcpTransport(page)->setCurrentIndex(transport);
        Access::mcpCommand(page)->setText(command);
        Access::mcpUrl(page)->setText(url);
        Access::mcpAddButton(page)->click();
        QCOMPARE(Access::mcpStatus(page)->text(), message);
        // init() removed the file, so finding one here would mean that the refused form had been
        // written after all.
        QVERIFY(!QFile::exists(userFile()));
        // The form keeps what was typed.
        QCOMPARE(Access::mcpName(page)->text(), name);
    }

    // Switching to SSE disables command and arguments instead of clearing them, so a user who
    // switches by mistake loses nothing typed.
    void transportSwitchKeepsText()
    {
        SettingsPage page(appSettingsServices());
        Access::mcpCommand(page)->setText(QStringLiteral("cmd"));
        Access::mcpTransport(page)->setCurrentIndex(1);
        QVERIFY(!Access::mcpCommand(page)->isEnabled());
        QVERIFY(!Access::mcpArgs(page)->isEnabled());
        QVERIFY(Access::mcpUrl(page)->isEnabled());
        QCOMPARE(Access::mcpCommand(page)->text(), QStringLiteral("cmd"));
    }

    // The spaces around the name must go before the lookup, or "  srv  " would become a second
    // entry. The form sets neither env nor timeout here, so both survive only if the update is
    // merged into the stored entry.
    void addTrimsAndUpdatesKeepingEnvAndMembers()
    {
        writeFile(userFile(), R"({"mcpServers": {"srv": {"command": "old", "env": {"TOKEN": "t"}, "timeout": 5}}})");
        SettingsPage page(appSettingsServices());
        Access::mcpName(page)->setText(QStringLiteral("  srv  "));
        Access::mcpCommand(page)->setText(QStringLiteral("  /bin/true "));
        // Arguments are split at runs of white space and quotes have no special meaning: this text
        // gives the three arguments -a, "b and c", with the quote characters kept.
        Access::mcpArgs(page)->setText(QStringLiteral(" -a   \"b c\" "));
        Access::mcpAddButton(page)->click();
        QJsonObject servers = readUserFile().value(QStringLiteral("mcpServers")).toObject();
        QCOMPARE(servers.keys(), QStringList{QStringLiteral("srv")});
        const QJsonObject srv = servers.value(QStringLiteral("srv")).toObject();
        QCOMPARE(srv.value(QStringLiteral("command")).toString(), QStringLiteral("/bin/true"));
        QCOMPARE(srv.value(QStringLiteral("args")).toArray(),
                 QJsonArray({QStringLiteral("-a"), QStringLiteral("\"b"), QStringLiteral("c\"")}));
        QCOMPARE(srv.value(QStringLiteral("env")).toObject().value(QStringLiteral("TOKEN")).toString(),
                 QStringLiteral("t"));
        QCOMPARE(srv.value(QStringLiteral("timeout")).toInt(), 5);

        // Another letter case is another entry.
        Access::mcpName(page)->setText(QStringLiteral("SRV"));
        // Only the name was typed anew. The second entry can be saved because the command still
        // stands in the form after the first save.
        Access::mcpAddButton(page)->click();
        servers = readUserFile().value(QStringLiteral("mcpServers")).toObject();
        QCOMPARE(servers.size(), 2);
        // The new entry must not take over the token of the one whose name differs only in case.
        QVERIFY(!servers.value(QStringLiteral("SRV")).toObject().contains(QStringLiteral("env")));
        settleManager();
    }

    void unwritableFileReportsAndDoesNotReload()
    {
        // This one row is loaded before the write fails, so a count of 1 afterwards shows that the
        // list was left as it was.
        writeFile(userFile(), R"({"mcpServers": {"keep": {"command": "/bin/true"}}})");
        SettingsPage page(appSettingsServices());
        Access::refreshMcpList(page);
        QCOMPARE(Access::mcpList(page)->count(), 1);
        // A folder where the file should be cannot be written, even by root.
        QVERIFY(QFile::remove(userFile()));
        QVERIFY(QDir().mkpath(userFile()));
        QSignalSpy started(manager(), &McpManager::reloadStarted);
        Access::mcpName(page)->setText(QStringLiteral("new"));
        Access::mcpCommand(page)->setText(QStringLiteral("/bin/true"));
        Access::mcpAddButton(page)->click();
        // Removed ahead of the comparisons: a failed one returns from the test, and the
        // QFile::remove() in init() cannot delete a folder.
        QVERIFY(QDir(userFile()).removeRecursively());
        QCOMPARE(Access::mcpStatus(page)->text(), QStringLiteral("Cannot write %1").arg(userFile()));
        QCOMPARE(Access::mcpList(page)->count(), 1);
        // Gives a reload that was queued by the click time to start, so the count of 0 means more
        // than that nothing started at once.
        QTest::qWait(50);
        QCOMPARE(started.count(), 0);
    }

    void addedFakeServerShowsReady()
    {
        QTemporaryDir folder;
        const McpServerConfig fake = McpFakeServer::config(folder.path(), QStringLiteral("fake"), tools(2));
        SettingsPage page(appSettingsServices());
        Access::mcpName(page)->setText(QStringLiteral("fake"));
        Access::mcpCommand(page)->setText(fake.command);
        // Joined with single spaces because the form splits at white space. An argument that holds
        // a space itself would arrive as two.
        Access::mcpArgs(page)->setText(fake.args.join(QLatin1Char(' ')));
        Access::mcpAddButton(page)->click();
        // Compared without waiting: this text has to be there when the click returns, before the
        // event loop lets the server's progress replace it.
        QCOMPARE(Access::mcpStatus(page)->text(), QStringLiteral("Saved fake. Starting servers…"));
        QTRY_COMPARE_WITH_TIMEOUT(rowTexts(page), QStringList{QStringLiteral("fake · stdio · ready (2 tools)")}, 20000);
        QCOMPARE(Access::mcpStatus(page)->text(), QStringLiteral("User config: %1 · 1 server(s)").arg(userFile()));

        // Nothing changed since: Reload ends at once.
        Access::mcpReloadButton(page)->click();
        QCOMPARE(Access::mcpStatus(page)->text(), QStringLiteral("Reloaded MCP servers."));
        // The servers are brought in line while the fake's temporary folder still exists; the
        // folder is deleted when the test returns.
        QFile::remove(userFile());
        settleManager();
    }

    void reloadWithChangedFileWaitsForTheServers()
    {
        SettingsPage page(appSettingsServices());
        // Written after the page was built, so the click on Reload finds a file that differs from
        // what the servers run. A program that cannot start still has to end the reload, with an
        // error in its row.
        writeFile(userFile(), R"({"mcpServers": {"gone": {"command": "/nonexistent/program"}}})");
        Access::mcpReloadButton(page)->click();
        QCOMPARE(Access::mcpStatus(page)->text(), QStringLiteral("Reloading MCP servers…"));
        QTRY_COMPARE_WITH_TIMEOUT(Access::mcpStatus(page)->text(), QStringLiteral("Reloaded MCP servers."), 20000);
        // value(0) yields an empty string for an empty list, so the check fails in the normal way
        // where at(0) would abort the program.
        QVERIFY(rowTexts(page).value(0).startsWith(QStringLiteral("gone · stdio · error — ")));
    }

    // Reload asked while the file differs, run once it is back as the servers have it: the
    // reload finds nothing to do and still ends.
    void reloadThatFindsNothingChangedEndsReady()
    {
        QTemporaryDir folder;
        const McpServerConfig fake = McpFakeServer::config(folder.path(), QStringLiteral("fake"), tools(2));
        const QJsonObject entry{{QStringLiteral("command"), fake.command},
                                {QStringLiteral("args"), QJsonArray::fromStringList(fake.args)}};
        // Kept as bytes so that the very same content can be put back later in the test.
        const QByteArray original = QJsonDocument(QJsonObject{
            {QStringLiteral("mcpServers"), QJsonObject{{QStringLiteral("fake"), entry}}}}).toJson();
        writeFile(userFile(), original);
        settleManager();
        SettingsPage page(appSettingsServices());
        QTRY_COMPARE_WITH_TIMEOUT(rowTexts(page), QStringList{QStringLiteral("fake · stdio · ready (2 tools)")}, 20000);

        writeFile(userFile(), R"({"mcpServers": {"other": {"command": "/nonexistent/program"}}})");
        // The click and the rewrite below happen without the event loop running in between. The
        // page has already gone into its waiting state when the file returns to what the servers
        // run.
        Access::mcpReloadButton(page)->click();
        QCOMPARE(Access::mcpStatus(page)->text(), QStringLiteral("Reloading MCP servers…"));
        writeFile(userFile(), original);
        QTRY_COMPARE_WITH_TIMEOUT(Access::mcpStatus(page)->text(), QStringLiteral("Reloaded MCP servers."), 20000);
        QCOMPARE(rowTexts(page), QStringList{QStringLiteral("fake · stdio · ready (2 tools)")});
        QVERIFY(!manager()->isReloading());
        QFile::remove(userFile());
        settleManager();
    }

    void removeOfMissingNameRewritesAndEndsWithSummary()
    {
        SettingsPage page(appSettingsServices());
        writeFile(userFile(), R"({"mcpServers": {"a": {"command": "/bin/true"}}})");
        Access::refreshMcpList(page);
        // Selects "a" while it is still listed, so Remove has a name to work on after the file has
        // lost it.
        Access::mcpList(page)->setCurrentRow(0);
        // Gone from the file meanwhile; the servers already match it.
        writeFile(userFile(), R"({"mcpServers": {}, "other": 1})");
        settleManager();
        Access::mcpRemoveButton(page)->click();
        QCOMPARE(Access::mcpStatus(page)->text(), QStringLiteral("User config: %1 · 0 server(s)").arg(userFile()));
        // Rewritten in the manager's form, keeping the member it does not describe.
        QCOMPARE(readUserFile().value(QStringLiteral("other")).toInt(), 1);
    }

    void projectServerWaitsForApprovalAndRevokeStops()
    {
        QTemporaryDir workspace;
        // Links in the temporary path are resolved first, because the path is later searched for
        // as text in what the page shows.
        const QString root = QDir(workspace.path()).canonicalPath();
        const QString startLog = root + QStringLiteral("/start.log");
        QJsonObject script = tools(1);
        // The fake notes its starts in this log, which lets the test tell a server that was not
        // started from one that merely is not shown.
        script.insert(QStringLiteral("start_log"), startLog);
        McpServerConfig fake = McpFakeServer::config(root, QStringLiteral("proj"), script);
        const QJsonObject entry{{QStringLiteral("command"), fake.command},
                                {QStringLiteral("args"), QJsonArray::fromStringList(fake.args)}};
        writeFile(root + QStringLiteral("/.vorlix/mcp.json"),
                  QJsonDocument(QJsonObject{{QStringLiteral("mcpServers"), QJsonObject{{QStringLiteral("proj"), entry}}}})
                      .toJson());
        QVERIFY(UiTestKit::app()->workspaceService()->open(root).ok);
        settleManager();

        SettingsPage page(appSettingsServices());
        page.showSection(QStringLiteral("mcp"));
        QWidget *rows = Access::mcpProjectRows(page);
        QPushButton *approve = buttonIn(rows, QStringLiteral("Approve"));
        QVERIFY(approve);
        const QList<QLabel *> labels = approve->parentWidget()->findChildren<QLabel *>();
        QStringList texts;
        for (QLabel *label : labels) {
            // The name, path and command come from the project's files. As plain text they appear
            // literally, so markup in them cannot change what the user reads before approving.
            QCOMPARE(label->textFormat(), Qt::PlainText);
            texts << label->text();
        }
        const QString shown = texts.join(QLatin1Char('\n'));
        QVERIFY2(shown.contains(QStringLiteral("proj")), qPrintable(shown));
        QVERIFY(shown.contains(root + QStringLiteral("/.vorlix/mcp.json")));
        QVERIFY(shown.contains(fake.command + QLatin1Char(' ') + fake.args.join(QLatin1Char(' '))));
        QVERIFY(McpFakeServer::startedPids(startLog).isEmpty());
        // Looked at again after a pause, since a process started late would not yet be in the log
        // at the first look.
        QTest::qWait(100);
        QVERIFY(McpFakeServer::startedPids(startLog).isEmpty());

        QSignalSpy finished(manager(), &McpManager::reloadFinished);
        approve->click();
        QVERIFY(finished.wait(20000));
        // The button is looked up anew, because the rows can be rebuilt once the reload ends and
        // an older pointer may no longer be valid.
        QTRY_VERIFY(buttonIn(rows, QStringLiteral("Revoke")));
        const QList<qint64> pids = McpFakeServer::startedPids(startLog);
        // One approval must lead to one start, not to a second one from a repeated reload.
        QCOMPARE(pids.size(), 1);
        QVERIFY(McpFakeServer::processAlive(pids.first()));

        // Revoking has to end the running process and not just change the row, so the process
        // itself is watched before the button.
        buttonIn(rows, QStringLiteral("Revoke"))->click();
        QTRY_VERIFY_WITH_TIMEOUT(!McpFakeServer::processAlive(pids.first()), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(buttonIn(rows, QStringLiteral("Approve")), 20000);
        UiTestKit::app()->workspaceService()->close();
    }

    void projectHookFileLoadsAfterApproval()
    {
        QTemporaryDir workspace;
        const QString root = QDir(workspace.path()).canonicalPath();
        writeFile(root + QStringLiteral("/.vorlix/hooks.json"),
                  R"({"hooks": {"sessionStart": [{"command": "echo hi"}]}})");
        QVERIFY(UiTestKit::app()->workspaceService()->open(root).ok);
        HooksService *hooks = UiTestKit::app()->hooksService();
        // Loads the hooks with the project open but its file not approved: a count of 0 shows that
        // the file is held back.
        hooks->reload();
        QCOMPARE(hooks->commandCount(), 0);

        SettingsPage page(appSettingsServices());
        page.showSection(QStringLiteral("mcp"));
        QWidget *rows = Access::hookFileRows(page);
        QPushButton *approve = buttonIn(rows, QStringLiteral("Approve"));
        QVERIFY(approve);
        QStringList texts;
        for (QLabel *label : approve->parentWidget()->findChildren<QLabel *>())
            texts << label->text();
        QVERIFY(texts.join(QLatin1Char('\n')).contains(QStringLiteral("/.vorlix/hooks.json")));
        approve->click();
        // No waiting here, unlike with servers: the hooks have to be loaded by the time the click
        // returns.
        QCOMPARE(hooks->commandCount(), 1);
        QVERIFY(Access::hooksStatus(page)->text().contains(QStringLiteral("sessionStart")));
        QVERIFY(!buttonIn(rows, QStringLiteral("Approve")));
        UiTestKit::app()->workspaceService()->close();
        // init() does not reload the hooks, so the approved command would otherwise stay in the
        // shared service after its project is closed.
        hooks->reload();
    }
};

VORLIX_UI_TEST_MAIN(TestSettingsMcp)
#include "tst_settings_mcp.moc"
