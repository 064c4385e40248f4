/*
 * Drives a real WorkspaceService through opening, replacing and closing a workspace, and checks
 * return values, workspaceChanged signals and bus events against one another. Local cases use
 * temporary folders and links. Remote cases hand openSsh() a fake backend whose entries and
 * answers the test sets beforehand. Spies are mostly created after the setup, so their counts
 * cover just the step under test. Paths are compared in resolved form, because the service stores
 * link targets and not the links. File changes reach the bus late and merged, so those tests wait
 * for events instead of reading them at once.
 */
#include "../fakes/FakeFileBackend.h"
#include "support/TestSupport.h"

#include "core/EventBus.h"
#include "core/EventTypes.h"
#include "workspace/WorkspaceService.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QtTest>

using TestSupport::TempWorkspace;

namespace {

// Picks the events of one type out of everything a spy on eventPublished recorded, in the order of
// publication.
QList<BusEvent> eventsOf(const QSignalSpy &spy, const char *type)
{
    QList<BusEvent> events;
    for (const QList<QVariant> &args : spy) {
        // The spy stores each call as a list of QVariants, and the event is the first argument of
        // the signal.
        const BusEvent event = args.at(0).value<BusEvent>();
        if (event.type == QLatin1String(type))
            events.append(event);
    }
    return events;
}

QString canonical(const QString &path)
{
    // Resolves links anywhere in the path, including above the temporary folder. For a path that
    // does not exist the result is empty, so an expected value has to be taken while the folder is
    // still there.
    return QDir(path).canonicalPath();
}

} // namespace

// Each test creates its own service, so none relies on what another left behind. Tests that look
// at no bus events pass a null bus.
class TestWorkspaceService : public QObject
{
    Q_OBJECT

private slots:
    void openRefusesWhatIsNoFolder_data();
    void openRefusesWhatIsNoFolder();
    void openThroughLinkOpensTarget();
    void secondOpenReplacesFirst();
    void closePublishesOnce();
    void sshHandleNeedsTunnel();
    void extraFolderRefusesPrimaryRoot_data();
    void extraFolderRefusesPrimaryRoot();
    void extraFolderTwiceEmitsOnce();
    void replaceWithSameListIsQuiet();
    void removeThroughLink();
    void extraFolderCaseDiffersFromRoot();
    void remoteExtraFoldersUseBackend();
    void tunnelEndpoint();
    void changesCoalescePerPath();
    void changesWithoutWorkspaceAreDropped();
    void failedOpenKeepsRemoteWorkspace_data();
    void failedOpenKeepsRemoteWorkspace();
};

// Both rows expect the same code and message: the service does not tell a file from a missing
// path.
void TestWorkspaceService::openRefusesWhatIsNoFolder_data()
{
    QTest::addColumn<bool>("regularFile");
    QTest::newRow("regular file") << true;
    QTest::newRow("missing folder") << false;
}

void TestWorkspaceService::openRefusesWhatIsNoFolder()
{
    QFETCH(bool, regularFile);
    TempWorkspace tmp;
    const QString target = regularFile ? tmp.write(QStringLiteral("file.txt"), "x")
                                       : tmp.path(QStringLiteral("missing"));
    // Declared before the service, hence destroyed after it, so the bus outlives the service that
    // holds its address.
    EventBus bus;
    WorkspaceService service(&bus);
    QSignalSpy changed(&service, &WorkspaceService::workspaceChanged);
    QSignalSpy events(&bus, &EventBus::eventPublished);

    const WorkspaceOpenResult result = service.open(target);
    QVERIFY(!result.ok);
    QCOMPARE(result.errorCode, QStringLiteral("workspace_not_found"));
    QCOMPARE(result.errorMessage, QStringLiteral("Path must be an existing directory"));
    QVERIFY(result.root.isEmpty());
    QVERIFY(!service.isOpen());
    // A refused open must leave no trace: no capabilities, no signal and no event, just the error
    // in the result.
    QCOMPARE(service.capabilities(), WorkspaceCapabilities::none());
    QCOMPARE(changed.count(), 0);
    QCOMPARE(events.count(), 0);
}

void TestWorkspaceService::openThroughLinkOpensTarget()
{
    TempWorkspace tmp;
    QVERIFY(tmp.mkdir(QStringLiteral("proj")));
    // The link is given a fully resolved target, so the strings expected below are the same
    // however the temporary folder is reached.
    const QString target = canonical(tmp.path(QStringLiteral("proj")));
    const QString link = tmp.path(QStringLiteral("link"));
    QVERIFY(QFile::link(target, link));

    EventBus bus;
    WorkspaceService service(&bus);
    QSignalSpy changed(&service, &WorkspaceService::workspaceChanged);
    QSignalSpy events(&bus, &EventBus::eventPublished);
    const WorkspaceOpenResult result = service.open(link);
    QVERIFY2(result.ok, qPrintable(result.errorMessage));
    QCOMPARE(result.root, target);
    QCOMPARE(result.uri, QStringLiteral("local://") + target);
    QCOMPARE(result.scheme, QStringLiteral("local"));
    // The result, the service, the handle and the file backend each report a root. All have to
    // name the target, or later path comparisons would fail for a workspace opened through a link.
    QCOMPARE(service.root(), target);
    QCOMPARE(service.handle().path, target);
    QCOMPARE(service.fileBackend()->root(), target);
    QCOMPARE(changed.count(), 1);

    const QList<BusEvent> opened = eventsOf(events, EventTypes::WorkspaceOpened);
    QCOMPARE(opened.size(), 1);
    QVERIFY(opened.first().taskId.isEmpty());
    const QJsonObject payload = opened.first().payload;
    QCOMPARE(payload.value(QStringLiteral("open")).toBool(), true);
    QCOMPARE(payload.value(QStringLiteral("root")).toString(), target);
    QCOMPARE(payload.value(QStringLiteral("uri")).toString(), result.uri);
    QCOMPARE(payload.value(QStringLiteral("authority")).toString(), QString());
    QCOMPARE(payload.value(QStringLiteral("scheme")).toString(), QStringLiteral("local"));
    const QJsonObject caps = payload.value(QStringLiteral("capabilities")).toObject();
    QCOMPARE(caps.size(), 5);
    // A local workspace starts with all five capabilities. The name is passed as the message so
    // that a failure tells which one is missing.
    for (const char *name : {"fs", "pty", "git", "lsp", "search"})
        QVERIFY2(caps.value(QLatin1String(name)).toBool(), name);
    // The event carries the same object as toJson(), so a listener and a caller who asks later see
    // the same state.
    QCOMPARE(service.toJson(), payload);
}

void TestWorkspaceService::secondOpenReplacesFirst()
{
    TempWorkspace tmp;
    QVERIFY(tmp.mkdir(QStringLiteral("a")));
    QVERIFY(tmp.mkdir(QStringLiteral("b")));
    QVERIFY(tmp.mkdir(QStringLiteral("lib")));
    EventBus bus;
    WorkspaceService service(&bus);
    QVERIFY(service.open(tmp.path(QStringLiteral("a"))).ok);
    QVERIFY(service.addExtraFolder(tmp.path(QStringLiteral("lib"))));
    // Created after the first open, so that open's own event is not counted below.
    QSignalSpy events(&bus, &EventBus::eventPublished);
    QVERIFY(service.open(tmp.path(QStringLiteral("b"))).ok);
    QCOMPARE(service.root(), canonical(tmp.path(QStringLiteral("b"))));
    // Extra folders belong to the workspace they were added to and do not carry over to the next
    // one.
    QVERIFY(service.extraFolders().isEmpty());
    // Replacing is not announced as a close. Listeners get one opened event and have to take it as
    // the end of the previous workspace.
    QCOMPARE(eventsOf(events, EventTypes::WorkspaceClosed).size(), 0);
    QCOMPARE(eventsOf(events, EventTypes::WorkspaceOpened).size(), 1);

    // A failed open leaves the open workspace as it was.
    const WorkspaceOpenResult failed = service.open(tmp.path(QStringLiteral("nope")));
    QVERIFY(!failed.ok);
    QCOMPARE(service.root(), canonical(tmp.path(QStringLiteral("b"))));
    // The backend is checked as well as the root, since a failed open that had already moved the
    // backend would leave the two pointing at different folders.
    QCOMPARE(service.fileBackend()->root(), canonical(tmp.path(QStringLiteral("b"))));
}

void TestWorkspaceService::closePublishesOnce()
{
    TempWorkspace tmp;
    EventBus bus;
    WorkspaceService service(&bus);
    QVERIFY(service.open(tmp.root()).ok);
    QSignalSpy changed(&service, &WorkspaceService::workspaceChanged);
    QSignalSpy events(&bus, &EventBus::eventPublished);
    service.close();
    QVERIFY(!service.isOpen());
    // The service still has a backend after closing, but one without a root, so this call needs no
    // null check.
    QVERIFY(service.fileBackend()->root().isEmpty());
    QCOMPARE(changed.count(), 1);
    const QList<BusEvent> closed = eventsOf(events, EventTypes::WorkspaceClosed);
    QCOMPARE(closed.size(), 1);
    const QJsonObject payload = closed.first().payload;
    // The default of true makes a missing or non-boolean value fail instead of passing as false.
    // The capability loop below does the same.
    QCOMPARE(payload.value(QStringLiteral("open")).toBool(true), false);
    // The service is closed by now, but the payload still names the root that was closed, so
    // listeners can tell which workspace is gone.
    QCOMPARE(payload.value(QStringLiteral("root")).toString(), canonical(tmp.root()));
    const QJsonObject caps = payload.value(QStringLiteral("capabilities")).toObject();
    QCOMPARE(caps.size(), 5);
    for (auto it = caps.begin(); it != caps.end(); ++it)
        QCOMPARE(it.value().toBool(true), false);

    // Closing again does nothing. The second count covers events of all types, so the closed event
    // was the only one published.
    service.close();
    QCOMPARE(changed.count(), 1);
    QCOMPARE(events.count(), 1);
}

void TestWorkspaceService::sshHandleNeedsTunnel()
{
    EventBus bus;
    WorkspaceService service(&bus);
    // open() is given no backend for the remote host, so it refuses a valid SSH handle and leaves
    // the opening to openSsh().
    const WorkspaceOpenResult result = service.open(QStringLiteral("ssh+devbox:///home/ana/proj"));
    QCOMPARE(result.errorCode, QStringLiteral("tunnel_required"));
    QCOMPARE(result.errorMessage, QStringLiteral("Remote SSH workspaces require an open tunnel and "
                                                 "host connection token"));
    QVERIFY(!service.isOpen());
}

void TestWorkspaceService::extraFolderRefusesPrimaryRoot_data()
{
    QTest::addColumn<bool>("throughLink");
    // The root is refused both under its own path and through a link, so the check has to compare
    // resolved paths.
    QTest::newRow("root itself") << false;
    QTest::newRow("link to root") << true;
}

void TestWorkspaceService::extraFolderRefusesPrimaryRoot()
{
    QFETCH(bool, throughLink);
    TempWorkspace tmp;
    QVERIFY(tmp.mkdir(QStringLiteral("proj")));
    QString path = tmp.path(QStringLiteral("proj"));
    if (throughLink) {
        QVERIFY(QFile::link(path, tmp.path(QStringLiteral("link"))));
        path = tmp.path(QStringLiteral("link"));
    }
    WorkspaceService service(nullptr);
    QVERIFY(service.open(tmp.path(QStringLiteral("proj"))).ok);
    // Created after the open, so the expected count of 0 speaks for the refused folder alone.
    QSignalSpy changed(&service, &WorkspaceService::workspaceChanged);
    QString error;
    QVERIFY(!service.addExtraFolder(path, &error));
    QCOMPARE(error, QStringLiteral("Already the primary workspace root"));
    QCOMPARE(changed.count(), 0);
}

void TestWorkspaceService::extraFolderTwiceEmitsOnce()
{
    TempWorkspace tmp;
    QVERIFY(tmp.mkdir(QStringLiteral("proj")));
    QVERIFY(tmp.mkdir(QStringLiteral("lib")));
    WorkspaceService service(nullptr);
    QString error;
    // The folder exists, so the refusal comes from the missing primary workspace. The error string
    // is then reused, and each later failure has to overwrite it.
    QVERIFY(!service.addExtraFolder(tmp.path(QStringLiteral("lib")), &error));
    QCOMPARE(error, QStringLiteral("Open a primary workspace first"));
    QVERIFY(service.open(tmp.path(QStringLiteral("proj"))).ok);
    QVERIFY(!service.addExtraFolder(tmp.path(QStringLiteral("gone")), &error));
    QCOMPARE(error, QStringLiteral("Folder does not exist"));

    QSignalSpy changed(&service, &WorkspaceService::workspaceChanged);
    QVERIFY(service.addExtraFolder(tmp.path(QStringLiteral("lib"))));
    // The final slash names the same folder. The call still returns true, since the folder is in
    // the list, but nothing changed and so no second signal follows.
    QVERIFY(service.addExtraFolder(tmp.path(QStringLiteral("lib/"))));
    QCOMPARE(changed.count(), 1);
    QCOMPARE(service.extraFolders(), QStringList{canonical(tmp.path(QStringLiteral("lib")))});
    // The primary root comes first, followed by the extra folders.
    QCOMPARE(service.allRoots(), QStringList({canonical(tmp.path(QStringLiteral("proj"))),
                                              canonical(tmp.path(QStringLiteral("lib")))}));
}

void TestWorkspaceService::replaceWithSameListIsQuiet()
{
    TempWorkspace tmp;
    for (const char *name : {"proj", "one", "two", "gone"})
        QVERIFY(tmp.mkdir(QString::fromLatin1(name)));
    WorkspaceService service(nullptr);
    QVERIFY(service.open(tmp.path(QStringLiteral("proj"))).ok);
    // The list is resolved in advance because the service hands back resolved paths, and the
    // comparison below is by string.
    const QStringList folders{canonical(tmp.path(QStringLiteral("one"))),
                              canonical(tmp.path(QStringLiteral("two")))};
    service.replaceExtraFolders(folders);
    QCOMPARE(service.extraFolders(), folders);

    QSignalSpy changed(&service, &WorkspaceService::workspaceChanged);
    service.replaceExtraFolders(folders);
    QCOMPARE(changed.count(), 0);

    // The path is resolved before the folder is removed, since canonical() would give an empty
    // string afterwards.
    const QString gone = canonical(tmp.path(QStringLiteral("gone")));
    QVERIFY(QDir(gone).removeRecursively());
    // The vanished folder and the primary root are both filtered out. What remains equals the
    // current list, so the change is judged on the filtered list and no signal is sent.
    service.replaceExtraFolders(QStringList(folders) << gone << tmp.path(QStringLiteral("proj")));
    QCOMPARE(changed.count(), 0);
    QCOMPARE(service.extraFolders(), folders);

    // Dropping one folder is a real change and is announced once, not once for each folder.
    service.replaceExtraFolders({folders.at(1)});
    QCOMPARE(changed.count(), 1);
    QCOMPARE(service.extraFolders(), QStringList{folders.at(1)});
}

void TestWorkspaceService::removeThroughLink()
{
    TempWorkspace tmp;
    QVERIFY(tmp.mkdir(QStringLiteral("proj")));
    QVERIFY(tmp.mkdir(QStringLiteral("lib")));
    QVERIFY(QFile::link(tmp.path(QStringLiteral("lib")), tmp.path(QStringLiteral("lib-link"))));
    WorkspaceService service(nullptr);
    QVERIFY(service.open(tmp.path(QStringLiteral("proj"))).ok);
    QVERIFY(service.addExtraFolder(tmp.path(QStringLiteral("lib"))));
    QSignalSpy changed(&service, &WorkspaceService::workspaceChanged);
    // The folder was added by its own path and is removed through a link. Both resolve to lib, so
    // the entry is found.
    QVERIFY(service.removeExtraFolder(tmp.path(QStringLiteral("lib-link"))));
    QVERIFY(service.extraFolders().isEmpty());
    QCOMPARE(changed.count(), 1);
    // Removing a folder that is no longer listed returns false and stays quiet.
    QVERIFY(!service.removeExtraFolder(tmp.path(QStringLiteral("lib"))));
    QCOMPARE(changed.count(), 1);
}

void TestWorkspaceService::extraFolderCaseDiffersFromRoot()
{
    TempWorkspace tmp;
    // On a case-sensitive file system these are two folders. A comparison that ignored case would
    // refuse the second as the primary root.
    QVERIFY(tmp.mkdir(QStringLiteral("data/proj")));
    QVERIFY(tmp.mkdir(QStringLiteral("data/Proj")));
    WorkspaceService service(nullptr);
    QVERIFY(service.open(tmp.path(QStringLiteral("data/proj"))).ok);
    QString error;
    QVERIFY2(service.addExtraFolder(tmp.path(QStringLiteral("data/Proj")), &error),
             qPrintable(error));
    QCOMPARE(service.extraFolders(), QStringList{canonical(tmp.path(QStringLiteral("data/Proj")))});
}

void TestWorkspaceService::remoteExtraFoldersUseBackend()
{
    TempWorkspace tmp;
    QVERIFY(tmp.mkdir(QStringLiteral("local-only")));
    WorkspaceService service(nullptr);
    auto *remote = new FakeFileBackend(&service);
    remote->addEntry(QStringLiteral("/home/ana/proj"), true);
    // The third argument is the path the link resolves to, and the service has to store that one.
    // None of these folders needs to exist on the machine that runs the test.
    remote->addEntry(QStringLiteral("/srv/lib-link"), true, QStringLiteral("/srv/lib"));
    const WorkspaceHandle handle = WorkspaceHandle::parse(QStringLiteral("ssh+devbox:///home/ana/proj"));
    const WorkspaceOpenResult result = service.openSsh(handle, remote);
    QVERIFY2(result.ok, qPrintable(result.errorMessage));
    QCOMPARE(result.scheme, QStringLiteral("ssh"));
    QCOMPARE(result.authority, QStringLiteral("devbox"));
    QCOMPARE(remote->root(), QStringLiteral("/home/ana/proj"));

    QString error;
    QVERIFY2(service.addExtraFolder(QStringLiteral("/srv/lib-link"), &error), qPrintable(error));
    QCOMPARE(service.extraFolders(), QStringList{QStringLiteral("/srv/lib")});
    // The list is also passed on to the backend, in resolved form.
    QVERIFY(remote->calls().contains(QStringLiteral("setExtraRoots:/srv/lib")));
    // This folder exists on the local disk but is unknown to the fake, so the refusal shows that
    // the backend is asked and not the local file system.
    QVERIFY(!service.addExtraFolder(tmp.path(QStringLiteral("local-only")), &error));
    QCOMPARE(error, QStringLiteral("Folder does not exist"));

    // Closing gives the remote backend back for a local one.
    service.close();
    QVERIFY(!service.fileBackend()->isRemote());
}

void TestWorkspaceService::tunnelEndpoint()
{
    WorkspaceService service(nullptr);
    // A blank host falls back to 127.0.0.1. The endpoint counts as present here because both port
    // and token are set; the next two cases take one of them away in turn.
    service.setTunneledApiEndpoint(QStringLiteral("  "), 4100, QStringLiteral("tok"));
    QCOMPARE(service.tunneledApiHost(), QStringLiteral("127.0.0.1"));
    QVERIFY(service.hasTunneledApiEndpoint());
    service.setTunneledApiEndpoint(QStringLiteral("localhost"), 0, QStringLiteral("tok"));
    QVERIFY(!service.hasTunneledApiEndpoint());
    service.setTunneledApiEndpoint(QStringLiteral("localhost"), 4100, QString());
    QVERIFY(!service.hasTunneledApiEndpoint());
}

void TestWorkspaceService::changesCoalescePerPath()
{
    EventBus bus;
    WorkspaceService service(&bus);
    auto *remote = new FakeFileBackend(&service);
    remote->addEntry(QStringLiteral("/p"), true);
    QVERIFY(service.openSsh(WorkspaceHandle::parse(QStringLiteral("ssh+h:///p")), remote).ok);
    QSignalSpy events(&bus, &EventBus::eventPublished);

    // Four changes on three paths: the second "/p/a" arrives while the first is still pending and
    // is merged into it, so three events are expected.
    for (const char *path : {"/p/a", "/p/b", "/p/a", "/p/c"})
        remote->emitChange(QString::fromLatin1(path));
    QVERIFY(TestSupport::waitForSignals(events, 3));
    // A later batch marks the end of the first one.
    remote->emitChange(QStringLiteral("/p"));
    // Waiting for three events alone would not notice a late duplicate. With a later change
    // published as well, exactly four events in this order show that none slipped in between.
    QVERIFY(TestSupport::waitForSignals(events, 4));
    QList<BusEvent> changes = eventsOf(events, EventTypes::WorkspaceFsChanged);
    QCOMPARE(changes.size(), 4);
    QStringList relative;
    for (const BusEvent &event : changes) {
        QVERIFY(event.taskId.isEmpty());
        relative << event.payload.value(QStringLiteral("path")).toString();
    }
    // Paths are relative to the root and keep the order in which they first came up. The change on
    // "/p" is the root itself and so gives an empty path.
    QCOMPARE(relative, QStringList({"a", "b", "c", ""}));
    QCOMPARE(changes.at(1).payload.value(QStringLiteral("absolute_path")).toString(),
             QStringLiteral("/p/b"));

    // Emptying the spy restarts the count, so the waits below expect 1 and 2 instead of 5 and 6.
    events.clear();
    for (int i = 0; i < 3; ++i)
        remote->emitChange(QStringLiteral("/p/same"));
    QVERIFY(TestSupport::waitForSignals(events, 1));
    // Marks the end again: had the three equal changes not been merged, more than two events would
    // be found.
    remote->emitChange(QStringLiteral("/p/end"));
    QVERIFY(TestSupport::waitForSignals(events, 2));
    changes = eventsOf(events, EventTypes::WorkspaceFsChanged);
    QCOMPARE(changes.size(), 2);
    QCOMPARE(changes.at(0).payload.value(QStringLiteral("path")).toString(),
             QStringLiteral("same"));
}

void TestWorkspaceService::changesWithoutWorkspaceAreDropped()
{
    EventBus bus;
    WorkspaceService service(&bus);
    auto *first = new FakeFileBackend(&service);
    first->addEntry(QStringLiteral("/p"), true);
    QVERIFY(service.openSsh(WorkspaceHandle::parse(QStringLiteral("ssh+h:///p")), first).ok);
    // The close follows without a return to the event loop, so this change is still waiting to be
    // published when the workspace goes away.
    first->emitChange(QStringLiteral("/p/a"));
    service.close();

    auto *second = new FakeFileBackend(&service);
    // The second workspace has the same root, so a leftover change would look as if it belonged
    // there. The different file names, a and b, tell them apart.
    second->addEntry(QStringLiteral("/p"), true);
    QVERIFY(service.openSsh(WorkspaceHandle::parse(QStringLiteral("ssh+h:///p")), second).ok);
    QSignalSpy events(&bus, &EventBus::eventPublished);
    second->emitChange(QStringLiteral("/p/b"));
    QVERIFY(TestSupport::waitForSignals(events, 1));
    // The change pending at close belonged to the closed workspace.
    const QList<BusEvent> changes = eventsOf(events, EventTypes::WorkspaceFsChanged);
    QCOMPARE(changes.size(), 1);
    // An event for "a" would mean that the pending change had outlived its workspace.
    QCOMPARE(changes.first().payload.value(QStringLiteral("path")).toString(), QStringLiteral("b"));
}


void TestWorkspaceService::failedOpenKeepsRemoteWorkspace_data()
{
    QTest::addColumn<QString>("second"); // "ssh missing", "ssh stat error", "local missing"
    QTest::addColumn<QString>("code");
    QTest::newRow("remote folder missing") << "ssh missing" << "workspace_not_found";
    // A host that does not answer is not the same as a missing folder: the backend's own code is
    // passed on instead of workspace_not_found.
    QTest::newRow("remote stat unanswered") << "ssh stat error" << "timeout";
    QTest::newRow("local folder missing") << "local missing" << "workspace_not_found";
}

// A second open that fails leaves the remote workspace with its own backend, root and
// handle: never a local backend under the ssh+ handle.
void TestWorkspaceService::failedOpenKeepsRemoteWorkspace()
{
    QFETCH(QString, second);
    QFETCH(QString, code);
    TempWorkspace tmp;
    EventBus bus;
    WorkspaceService service(&bus);
    auto *first = new FakeFileBackend(&service);
    first->addEntry(QStringLiteral("/p"), true);
    // Marks the fake as remote, so that the isRemote() check at the end would notice a local
    // backend put in its place.
    first->setRemote(true);
    QVERIFY(service.openSsh(WorkspaceHandle::parse(QStringLiteral("ssh+h:///p")), first).ok);
    QSignalSpy events(&bus, &EventBus::eventPublished);

    WorkspaceOpenResult failed;
    if (second == QLatin1String("local missing")) {
        failed = service.open(tmp.path(QStringLiteral("nope")));
    } else {
        // Created without a parent, unlike the first one, so no parent frees it. The service has
        // to do so when it refuses the backend.
        auto *next = new FakeFileBackend;
        next->setRemote(true);
        if (second == QLatin1String("ssh stat error")) {
            // An answer with an error code stands for a stat that failed. In the "ssh missing" row
            // nothing is set for "/q", so the fake simply does not know the folder.
            FileStat unanswered;
            unanswered.path = QStringLiteral("/q");
            unanswered.errorCode = QStringLiteral("timeout");
            unanswered.errorMessage = QStringLiteral("The host did not answer in time.");
            next->setStatAnswer(QStringLiteral("/q"), unanswered);
        }
        // The QPointer turns null when the object is deleted. QTRY_VERIFY keeps the event loop
        // running while it waits, so a deferred deletion is seen too, and next must not be used
        // after this point.
        QPointer<FakeFileBackend> unused(next);
        failed = service.openSsh(WorkspaceHandle::parse(QStringLiteral("ssh+h:///q")), next);
        // The backend that was not taken is freed.
        QTRY_VERIFY(!unused);
    }
    QVERIFY(!failed.ok);
    QCOMPARE(failed.errorCode, code);
    // Compares the pointers, so even an equivalent replacement backend would fail here.
    QCOMPARE(service.fileBackend(), first);
    QVERIFY(service.fileBackend()->isRemote());
    QCOMPARE(first->root(), QStringLiteral("/p"));
    QCOMPARE(service.root(), QStringLiteral("/p"));
    // Root, handle and backend have to stay together, and the failed URI must not have got into
    // the handle.
    QCOMPARE(service.handle().uri(), QStringLiteral("ssh+h:///p"));
    // To listeners a failed open is no event at all, neither an open nor a close of the workspace
    // that stays.
    QVERIFY(eventsOf(events, EventTypes::WorkspaceOpened).isEmpty());
    QVERIFY(eventsOf(events, EventTypes::WorkspaceClosed).isEmpty());
}

// Runs on a QCoreApplication: the tests need an event loop for delayed changes and deletions, but
// no display.
QTEST_GUILESS_MAIN(TestWorkspaceService)
#include "tst_workspace_service.moc"
