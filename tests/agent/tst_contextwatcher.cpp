// Which context files the watcher arms, what it reports and how it follows the workspace.
#include "../fakes/FakeFileBackend.h"

#include "agent/AgentEngine.h"
#include "agent/ContextWatcher.h"
#include "core/EventBus.h"
#include "core/EventTypes.h"
#include "tools/fs/FsTools.h"
#include "workspace/FileOperationsService.h"
#include "workspace/PendingWritesStore.h"
#include "workspace/RemoteFileBackend.h"
#include "workspace/WorkspaceHandle.h"
#include "workspace/WorkspaceService.h"

#include "support/LocalApiTestServer.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <memory>

using TestSupport::TempWorkspace;

namespace {

// Returns the first argument of every recorded emission as text, in emission order. For
// contextChanged this is a path or the word "workspace". Since repeats are kept, comparing the
// whole list also checks how often the signal fired, while contains() tolerates extra reports.
QStringList argumentsOf(const QSignalSpy &spy)
{
    QStringList out;
    for (const QList<QVariant> &call : spy)
        out << call.at(0).toString();
    return out;
}

// Rows 1 to 11 below a workspace root.
const QStringList kWorkspaceRows{
    ".vorlix",           ".vorlix/rules", ".vorlix/skills", ".vorlix/workspace-model.md",
    ".vorlix/AGENTS.md", ".agents",       ".agents/rules",  ".agents/skills",
    "AGENTS.md",         ".agentrules",   ".agents/AGENTS.md"};

} // namespace

class TestContextWatcher : public QObject
{
    Q_OBJECT
private:
    // Set once in initTestCase(). init() deletes folders below it, so it must be the test home
    // before any test runs.
    QString m_home;

    // The two user-level folders, in the order the watcher lists them after the workspace rows.
    // The list is right only while both folders exist, which init() arranges.
    QStringList homeRows() const
    {
        return {m_home + "/.vorlix/skills", m_home + "/.agents/skills"};
    }
    // Expected paths are built from the root the service reports, not from the temporary folder's
    // own spelling, so a comparison does not depend on the two strings being equal.
    static QString rootOf(const WorkspaceService &workspace) { return workspace.root(); }

private slots:
    void initTestCase()
    {
        m_home = QDir::homePath();
        // Guards the recursive deletes in init(): when initTestCase() fails, QtTest runs none of
        // the test functions, so a real home folder is never touched.
        QVERIFY(m_home.contains(QLatin1String("vorlix-test")));
    }
    // Runs before each test function and each data row. Rebuilding both skills folders empty gives
    // every case the same two home watches, even after the row that removes ".vorlix".
    void init()
    {
        QDir(m_home + "/.vorlix").removeRecursively();
        QDir(m_home + "/.agents").removeRecursively();
        QVERIFY(QDir().mkpath(m_home + "/.vorlix/skills"));
        QVERIFY(QDir().mkpath(m_home + "/.agents/skills"));
    }

    // End to end: an edited instruction file reaches the engine's bus event.
    void engineHearsEditedFile()
    {
        TempWorkspace dir;
        dir.write("AGENTS.md", "Be brief.\n");
        EventBus bus;
        WorkspaceService workspace(&bus);
        QVERIFY(workspace.open(dir.root()).ok);
        // Only the bus is supplied, since this test needs nothing else from the engine: the
        // watcher's report has to come out as a bus event.
        AgentEngine engine(&bus, nullptr, nullptr, nullptr, nullptr);
        engine.setWorkspace(&workspace);
        QStringList changed;
        connect(&bus, &EventBus::eventPublished, this, [&](const BusEvent &event) {
            if (event.type == QLatin1String(EventTypes::AgentContextChanged))
                changed << event.payload.value("path").toString();
        });
        dir.write("AGENTS.md", "Be thorough.\n");
        // Either path passes, because the edit may be reported under the file itself or under the
        // folder that holds it.
        QTRY_VERIFY_WITH_TIMEOUT(changed.contains(rootOf(workspace) + "/AGENTS.md")
                                     || changed.contains(rootOf(workspace)),
                                 5000);
    }

    // "service" chooses between attaching an unopened WorkspaceService and calling
    // refreshWatches() alone. "homeVorlix" says whether the home ".vorlix" folder is kept. "armed"
    // is the exact list expected, order included.
    void withoutWorkspace_data()
    {
        QTest::addColumn<bool>("service");
        QTest::addColumn<bool>("homeVorlix");
        QTest::addColumn<QStringList>("armed");
        const QString h = QDir::homePath();
        QTest::newRow("no workspace")
            << false << true << QStringList{h + "/.vorlix/skills", h + "/.agents/skills"};
        // The service is attached but was never opened, so it has no root. The result must equal
        // the row without a workspace: no path may be built from the missing root.
        QTest::newRow("empty root")
            << true << true << QStringList{h + "/.vorlix/skills", h + "/.agents/skills"};
        // Only the immediate parent is tried, and that is the missing ".vorlix" itself.
        QTest::newRow("home without .vorlix")
            << false << false << QStringList{h + "/.agents/skills"};
    }
    void withoutWorkspace()
    {
        QFETCH(bool, service);
        QFETCH(bool, homeVorlix);
        QFETCH(QStringList, armed);
        // The folder goes before the watcher exists, so the first arming already finds it missing.
        // ".vorlix/skills" is gone, and so is its parent, and the search does not climb on to the
        // home folder; only ".agents/skills" is left.
        if (!homeVorlix)
            QVERIFY(QDir(m_home + "/.vorlix").removeRecursively());
        WorkspaceService workspace(nullptr);
        ContextWatcher watcher(*workspace.workspaceWatch());
        if (service)
            watcher.setWorkspace(&workspace);
        else
            watcher.refreshWatches();
        QCOMPARE(watcher.watchedPaths(), armed);
    }

    // None of the workspace rows exists here. Those directly below the root, such as "AGENTS.md"
    // and ".vorlix", fall back to the root, and the exact comparison shows that it is listed once
    // although several rows share it. Deeper rows such as ".vorlix/rules" add nothing, because
    // their parent is missing too.
    void freshWorkspaceArmsRootOnce()
    {
        TempWorkspace dir;
        WorkspaceService workspace(nullptr);
        QVERIFY(workspace.open(dir.root()).ok);
        ContextWatcher watcher(*workspace.workspaceWatch());
        watcher.setWorkspace(&workspace);
        QCOMPARE(watcher.watchedPaths(), QStringList{rootOf(workspace)} + homeRows());
    }

    // With every row present, no row needs its parent as a stand-by, so the root must not appear
    // in the list. The order has to follow kWorkspaceRows, with the home folders last.
    void everyRowInOrder()
    {
        TempWorkspace dir;
        for (const QString &row : kWorkspaceRows) {
            // The row's name decides its kind: ".md" names and ".agentrules" become files, the
            // others folders.
            if (row.endsWith(".md") || row == ".agentrules")
                dir.write(row, "x\n");
            else
                QVERIFY(dir.mkdir(row));
        }
        WorkspaceService workspace(nullptr);
        QVERIFY(workspace.open(dir.root()).ok);
        ContextWatcher watcher(*workspace.workspaceWatch());
        watcher.setWorkspace(&workspace);
        QStringList expected;
        for (const QString &row : kWorkspaceRows)
            expected << rootOf(workspace) + u'/' + row;
        QCOMPARE(watcher.watchedPaths(), expected + homeRows());
    }

    // Both ways of saving matter: a rewrite keeps the same file, while a rename puts a different
    // file under the same path, so a watch tied to the old file would hear nothing more.
    void savedFileReportedAndRearmed_data()
    {
        QTest::addColumn<bool>("replace");
        QTest::newRow("rewritten in place") << false;
        QTest::newRow("replaced by rename") << true;
    }
    void savedFileReportedAndRearmed()
    {
        QFETCH(bool, replace);
        TempWorkspace dir;
        dir.write(".agentrules", "first\n");
        QVERIFY(dir.mkdir(".vorlix"));
        QVERIFY(dir.mkdir(".agents"));
        WorkspaceService workspace(nullptr);
        QVERIFY(workspace.open(dir.root()).ok);
        const QString rules = rootOf(workspace) + "/.agentrules";
        ContextWatcher watcher(*workspace.workspaceWatch());
        watcher.setWorkspace(&workspace);
        QVERIFY(watcher.watchedPaths().contains(rules));
        QSignalSpy spy(&watcher, &ContextWatcher::contextChanged);
        // Saves through the chosen route. QSaveFile writes to a temporary file and renames it over
        // the target in commit(); QFile truncates the target and flushes when it goes out of
        // scope. A failing QVERIFY leaves only the lambda, but the test is still marked as failed.
        auto save = [&](const QByteArray &content) {
            if (replace) {
                QSaveFile file(rules);
                QVERIFY(file.open(QIODevice::WriteOnly));
                file.write(content);
                QVERIFY(file.commit());
            } else {
                QFile file(rules);
                QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
                file.write(content);
            }
        };
        save("second\n");
        // Checks with contains() rather than equality, since one save may cause several reports,
        // the parent folder's among them.
        QTRY_VERIFY_WITH_TIMEOUT(argumentsOf(spy).contains(rules), 5000);
        QTRY_VERIFY(watcher.watchedPaths().contains(rules));
        // The re-armed watch hears the next save too.
        QTest::qWait(50);
        // Clearing after the short wait keeps late reports of the first save from passing for the
        // second one.
        spy.clear();
        save("third\n");
        QTRY_VERIFY_WITH_TIMEOUT(argumentsOf(spy).contains(rules), 5000);
    }

    // Follows a missing row from fallback to its own watch: ".vorlix" stands in for
    // ".vorlix/rules", the new subfolder makes ".vorlix" report, and the re-arm after that report
    // picks up "rules" itself.
    void createdRulesFolderArmed()
    {
        TempWorkspace dir;
        QVERIFY(dir.mkdir(".vorlix"));
        WorkspaceService workspace(nullptr);
        QVERIFY(workspace.open(dir.root()).ok);
        const QString vorlix = rootOf(workspace) + "/.vorlix";
        ContextWatcher watcher(*workspace.workspaceWatch());
        watcher.setWorkspace(&workspace);
        QVERIFY(!watcher.watchedPaths().contains(vorlix + "/rules"));
        QSignalSpy spy(&watcher, &ContextWatcher::contextChanged);
        QVERIFY(dir.mkdir(".vorlix/rules"));
        // The report names the folder that was being watched, not the entry created in it.
        QTRY_VERIFY_WITH_TIMEOUT(argumentsOf(spy).contains(vorlix), 5000);
        QTRY_VERIFY(watcher.watchedPaths().contains(vorlix + "/rules"));
        // A rule file written into the new folder is heard through it.
        dir.write(".vorlix/rules/style.md", "Use tabs.\n");
        QTRY_VERIFY_WITH_TIMEOUT(argumentsOf(spy).contains(vorlix + "/rules"), 5000);
    }

    // A switch of workspace is followed with a delay. Until then the old root stays armed, and
    // afterwards one report with the word "workspace" stands in for a path.
    void switchingWorkspaceFollowsNewRoot()
    {
        TempWorkspace first;
        TempWorkspace second;
        WorkspaceService workspace(nullptr);
        QVERIFY(workspace.open(first.root()).ok);
        const QString firstRoot = rootOf(workspace);
        ContextWatcher watcher(*workspace.workspaceWatch());
        watcher.setWorkspace(&workspace);
        QSignalSpy spy(&watcher, &ContextWatcher::contextChanged);
        QElapsedTimer clock;
        // Started before open(), so the measured time covers the whole delay and can only come out
        // too long, never too short.
        clock.start();
        QVERIFY(workspace.open(second.root()).ok);
        const QString secondRoot = rootOf(workspace);
        // No event loop has run since open(), so this and the next check show that the switch is
        // not handled inside the call.
        QVERIFY(spy.isEmpty());
        QVERIFY(watcher.watchedPaths().contains(firstRoot));
        QTRY_VERIFY_WITH_TIMEOUT(argumentsOf(spy).contains("workspace"), 5000);
        // Coarse timers may fire a little early, never much.
        QVERIFY2(clock.elapsed() >= 180, qPrintable(QString::number(clock.elapsed())));
        // Compared without waiting: by the time "workspace" is reported, the watches must already
        // belong to the second root, with nothing left of the first.
        QCOMPARE(watcher.watchedPaths(), QStringList{secondRoot} + homeRows());
    }

    // Attaching the service that is already attached must be a no-op. The new ".vorlix" folder
    // makes a needless re-arm visible, because it would change the list.
    void sameServiceTwiceDoesNothing()
    {
        TempWorkspace dir;
        WorkspaceService workspace(nullptr);
        QVERIFY(workspace.open(dir.root()).ok);
        ContextWatcher watcher(*workspace.workspaceWatch());
        watcher.setWorkspace(&workspace);
        const QStringList before = watcher.watchedPaths();
        // A re-arm would now pick ".vorlix" itself instead of the root.
        QVERIFY(dir.mkdir(".vorlix"));
        watcher.setWorkspace(&workspace);
        QCOMPARE(watcher.watchedPaths(), before);
        // The counter-check: an explicit refresh does pick up the new folder, so the unchanged
        // list above was not due to the folder being overlooked.
        watcher.refreshWatches();
        QVERIFY(watcher.watchedPaths().contains(rootOf(workspace) + "/.vorlix"));
    }

    // "relative" is appended to the remote root and "reported" says whether a change there counts
    // as context. Anything below the rules and skills folders matches at any depth, as
    // "/.agents/skills/x/SKILL.md" shows, while "AGENTS.md" counts at the root but not in "/src".
    void remoteWorkspace_data()
    {
        QTest::addColumn<QString>("relative");
        QTest::addColumn<bool>("reported");
        QTest::newRow("rule file") << "/.vorlix/rules/a.md" << true;
        QTest::newRow("skill file") << "/.agents/skills/x/SKILL.md" << true;
        QTest::newRow("AGENTS.md") << "/AGENTS.md" << true;
        QTest::newRow("agents folder") << "/.agents" << true;
        QTest::newRow("workspace model") << "/.vorlix/workspace-model.md" << true;
        QTest::newRow("source file") << "/src/a.cpp" << false;
        // A change below ".vorlix" is not enough by itself: "debug" is no row, although ".vorlix"
        // is one.
        QTest::newRow("other file in .vorlix") << "/.vorlix/debug/x.log" << false;
        QTest::newRow("nested AGENTS.md") << "/src/AGENTS.md" << false;
        // Guards against a bare prefix test: "/.vorlix/rulesx/a.md" starts with "/.vorlix/rules"
        // but lies in another folder, so the match has to end at a separator.
        QTest::newRow("rules folder name prefix") << "/.vorlix/rulesx/a.md" << false;
        QTest::newRow("root itself") << "" << false;
    }
    void remoteWorkspace()
    {
        QFETCH(QString, relative);
        QFETCH(bool, reported);
        // The same path exists locally: a local watch there would hear the wrong folder.
        TempWorkspace local;
        QVERIFY(local.mkdir(".vorlix/rules"));
        local.write("AGENTS.md", "x\n");
        // One canonical spelling serves the handle, the fake host and the expected reports, which
        // are all compared as plain strings.
        const QString root = QDir(local.root()).canonicalPath();
        WorkspaceService workspace(nullptr);
        auto *backend = new FakeFileBackend(&workspace);
        // Only the root is registered on the fake host, yet every row below must be watched there,
        // so remote rows are watched whether or not they exist.
        backend->addEntry(root, true);
        QVERIFY(workspace.openSsh(WorkspaceHandle::parse("ssh+devbox://" + root), backend).ok);
        ContextWatcher watcher(*workspace.workspaceWatch());
        watcher.setWorkspace(&workspace);
        // watchedPaths() lists local watches only. The home folders stay local even for a remote
        // workspace, and the matching local folder must not show up.
        QCOMPARE(watcher.watchedPaths(), homeRows());
        // Every row is watched on the host, through the backend.
        for (const QString &row : kWorkspaceRows)
            QCOMPARE(backend->watchCount(root + u'/' + row), 1);

        QSignalSpy spy(&watcher, &ContextWatcher::contextChanged);
        backend->emitChange(root + relative);
        // Compared without waiting, so the report has to arrive within emitChange(). It carries
        // the path of the changed file, whereas a local folder watch reports the folder.
        QCOMPARE(argumentsOf(spy),
                 reported ? QStringList{root + relative} : QStringList{});
        // The re-arm that follows a report keeps following the backend.
        QTest::qWait(20);
        spy.clear();
        backend->emitChange(root + "/.vorlix/rules/b.md");
        // Exactly one entry shows that the re-arm neither lost the backend nor subscribed to it a
        // second time, which would report the change twice.
        QCOMPARE(argumentsOf(spy), QStringList{root + "/.vorlix/rules/b.md"});
        QCOMPARE(watcher.watchedPaths(), homeRows());
    }

    // End to end over a real host (the Local API server over a folder, in this process): an
    // AGENTS.md edited there reaches the engine's bus event on this side.
    void remoteAgentsMdEditedOnTheHost()
    {
        TempWorkspace hostDir;
        hostDir.write("AGENTS.md", "Be brief.\n");
        const QString hostRoot = QDir(hostDir.root()).canonicalPath();
        TestSupport::LocalApiTestServer host;
        PendingWritesStore pending;
        FileOperationsService fileOps{host.workspace(), host.bus()};
        // The host gets its file tools and an open folder before it starts, so the first request
        // already finds both.
        registerBuiltinFsTools(host.tools(), host.workspace(), host.bus(), &pending, &fileOps);
        QVERIFY(host.workspace()->open(hostRoot).ok);
        QVERIFY(host.start());

        EventBus bus;
        WorkspaceService workspace(&bus);
        auto *backend = new RemoteFileBackend(QStringLiteral("127.0.0.1"), host.port(), host.token());
        // The host answers on this thread's loop: the folder is looked up from another thread.
        FileStat folder;
        // A blocking stat() on this thread would stop the loop that has to answer it. "folder" is
        // written by the worker and read only after isFinished() is true, so it needs no lock.
        std::unique_ptr<QThread> lookup(QThread::create([&] { folder = backend->stat(hostRoot); }));
        lookup->start();
        QTRY_VERIFY_WITH_TIMEOUT(lookup->isFinished(), 30000);
        // The finished lookup is handed in, so the root's details come from the worker's stat().
        const WorkspaceOpenResult opened
            = workspace.openSsh(WorkspaceHandle::parse("ssh+devbox://" + hostRoot), backend, folder);
        QVERIFY2(opened.ok, qPrintable(opened.errorCode + u' ' + opened.errorMessage + u' ' + folder.errorCode));
        AgentEngine engine(&bus, nullptr, nullptr, nullptr, nullptr);
        engine.setWorkspace(&workspace);
        QStringList changed;
        connect(&bus, &EventBus::eventPublished, this, [&](const BusEvent &event) {
            if (event.type == QLatin1String(EventTypes::AgentContextChanged))
                changed << event.payload.value("path").toString();
        });
        // The host's watch is armed by a request in flight, so the file is edited again now
        // and then until an edit is heard; edits far enough apart that the host's grouping
        // of changes lets each one through.
        int checks = 0;
        // QTRY evaluates this again on each poll. Calls 1, 13, 25 and so on write the file; the
        // others only look for the event. "checks" has already grown when the text is built, so
        // the contents are "Edit 1", "Edit 13", and each write really changes the file.
        const auto editNowAndThen = [&] {
            if (checks++ % 12 == 0)
                hostDir.write("AGENTS.md", "Edit " + QByteArray::number(checks) + "\n");
            return changed.contains(hostRoot + "/AGENTS.md");
        };
        QTRY_VERIFY_WITH_TIMEOUT(editNowAndThen(), 30000);
    }

    void closingRemoteStopsFollowingBackend()
    {
        TempWorkspace local;
        const QString root = QDir(local.root()).canonicalPath();
        QObject holder; // keeps the backend alive after the workspace lets it go
        // The holder is declared before the workspace and therefore destroyed after it, so the
        // late emitChange() still acts on a live object.
        auto *backend = new FakeFileBackend(&holder);
        WorkspaceService workspace(nullptr);
        backend->addEntry(root, true);
        QVERIFY(workspace.openSsh(WorkspaceHandle::parse("ssh+devbox://" + root), backend).ok);
        ContextWatcher watcher(*workspace.workspaceWatch());
        watcher.setWorkspace(&workspace);
        QSignalSpy spy(&watcher, &ContextWatcher::contextChanged);
        workspace.close();
        // Closing is announced like a switch, by the delayed "workspace" report. Waiting for it
        // makes sure the watcher has dealt with the close before the backend speaks again.
        QTRY_VERIFY_WITH_TIMEOUT(argumentsOf(spy).contains("workspace"), 5000);
        spy.clear();
        // This is the kind of path that an open remote workspace reports, so silence here means
        // that the backend is no longer followed, not that the path was filtered out.
        backend->emitChange(root + "/.vorlix/rules/a.md");
        QVERIFY(spy.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestContextWatcher)
#include "tst_contextwatcher.moc"
