#include "git/GitService.h"

#include "core/EventBus.h"
#include "support/GitTestRepo.h"
#include "support/TestSupport.h"
#include "support/WorkspaceFixture.h"
#include "workspace/WorkspaceService.h"

#include <QSignalSpy>
#include <QTest>

using namespace TestSupport;

namespace {

// Opens `root` again so the service hears a workspace change, and waits for the
// refresh that follows.
bool openAndSettle(WorkspaceFixture &fx, GitService &svc, const QString &root)
{
    QSignalSpy changed(&svc, &GitService::snapshotChanged);
    if (!fx.workspace()->open(root).ok)
        return false;
    return waitFor([&] { return changed.size() >= 2; }, 20000);
}

// Waits for `count` snapshots, then a little longer to catch any extra one.
int settledCount(QSignalSpy &spy, int count)
{
    waitForSignals(spy, count, 20000);
    QTest::qWait(1200);
    return int(spy.size());
}

} // namespace

class TstGitWatch : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void commitInTerminal();
    void linkedWorktree();
    void busEvents_data();
    void busEvents();
    void switchPublishesEmptyFirst();
    void backgroundFetch_data();
    void backgroundFetch();
};

void TstGitWatch::initTestCase()
{
    QVERIFY(GitTestRepo::setUpEnvironment());
}

void TstGitWatch::commitInTerminal()
{
    WorkspaceFixture fx;
    QVERIFY(fx.isValid());
    QVERIFY(GitTestRepo::init(fx.root()));
    GitService svc(fx.workspace(), fx.bus());
    QVERIFY(openAndSettle(fx, svc, fx.root()));
    const QString index = fx.path(".git/index");
    QVERIFY(svc.watchedPaths().contains(index));
    QVERIFY(svc.watchedPaths().contains(fx.path(".git/HEAD")));
    QSignalSpy changed(&svc, &GitService::snapshotChanged);
    QVERIFY(GitTestRepo::commit(fx.root(), "a.txt", "a\n", "Second"));
    QCOMPARE(settledCount(changed, 1), 1);
    QCOMPARE(svc.snapshot().recent.value(0).subject, QStringLiteral("Second"));
    // git replaced "index" by a rename; the watch follows the new file.
    QVERIFY(svc.watchedPaths().contains(index));
    changed.clear();
    QVERIFY(GitTestRepo::commit(fx.root(), "b.txt", "b\n", "Third"));
    QCOMPARE(settledCount(changed, 1), 1);
    QCOMPARE(svc.snapshot().recent.value(0).subject, QStringLiteral("Third"));
}

void TstGitWatch::linkedWorktree()
{
    WorkspaceFixture fx;
    QVERIFY(fx.isValid());
    QVERIFY(GitTestRepo::init(fx.root()));
    const QString linked = fx.outsidePath("linked");
    QCOMPARE(GitTestRepo::git(fx.root(), {"worktree", "add", "-q", linked}).exitCode, 0);
    GitService svc(fx.workspace(), fx.bus());
    QVERIFY(openAndSettle(fx, svc, linked));
    QCOMPARE(svc.watchedPaths(), QStringList{linked + "/.git"});
    QVERIFY(svc.snapshot().isRepo);
}

void TstGitWatch::busEvents_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QJsonObject>("payload");
    QTest::newRow("written") << "workspace.file_written" << QJsonObject{{"path", "x"}};
    QTest::newRow("written, from accept")
        << "workspace.file_written" << QJsonObject{{"path", "x"}, {"from_accept", true}};
    QTest::newRow("staged") << "workspace.file_staged" << QJsonObject{{"path", "x"}};
}

void TstGitWatch::busEvents()
{
    QFETCH(QString, type);
    QFETCH(QJsonObject, payload);
    WorkspaceFixture fx;
    QVERIFY(fx.isValid());
    QVERIFY(GitTestRepo::init(fx.root()));
    GitService svc(fx.workspace(), fx.bus());
    QSignalSpy changed(&svc, &GitService::snapshotChanged);
    fx.bus()->publish(QStringLiteral("workspace.other"), QString(), payload);
    fx.bus()->publish(type, QString(), payload);
    fx.bus()->publish(type, QString(), payload);
    QCOMPARE(settledCount(changed, 1), 1);
    QVERIFY(svc.snapshot().isRepo);
}

void TstGitWatch::switchPublishesEmptyFirst()
{
    WorkspaceFixture fx;
    QVERIFY(fx.isValid());
    QVERIFY(GitTestRepo::init(fx.root()));
    const QString other = fx.outsidePath("other");
    QVERIFY(GitTestRepo::init(other));
    QVERIFY(GitTestRepo::commit(other, "o.txt", "o\n", "Other"));
    GitService svc(fx.workspace(), fx.bus());
    QVERIFY(openAndSettle(fx, svc, fx.root()));
    QSignalSpy changed(&svc, &GitService::snapshotChanged);
    QVERIFY(fx.workspace()->open(other).ok);
    QCOMPARE(changed.size(), 1);
    const GitSnapshot empty = changed.at(0).at(0).value<GitSnapshot>();
    QVERIFY(empty.workspaceOpen && empty.gitAvailable && !empty.isRepo);
    QVERIFY(empty.recent.isEmpty());
    QVERIFY(waitForSignals(changed, 2, 20000));
    QCOMPARE(svc.snapshot().recent.value(0).subject, QStringLiteral("Other"));
    QVERIFY(svc.watchedPaths().contains(other + "/.git/index"));
    QVERIFY(!svc.watchedPaths().contains(fx.path(".git/index")));
}

void TstGitWatch::backgroundFetch_data()
{
    QTest::addColumn<bool>("upstream");
    QTest::newRow("with upstream") << true;
    QTest::newRow("without upstream") << false;
}

void TstGitWatch::backgroundFetch()
{
    QFETCH(bool, upstream);
    WorkspaceFixture fx;
    QVERIFY(fx.isValid());
    if (upstream) {
        QString error;
        QVERIFY2(GitTestRepo::cloneAheadBehind(fx.outsidePath("origin.git"), fx.root(),
                                               fx.outsidePath("scratch"), 0, 1, &error),
                 qPrintable(error));
    } else {
        QVERIFY(GitTestRepo::init(fx.root()));
    }
    GitCallLog calls(fx.outsidePath("calls.log"));
    QVERIFY(calls.isValid());
    GitService svc(fx.workspace(), fx.bus());
    QSignalSpy changed(&svc, &GitService::snapshotChanged);
    QVERIFY(svc.refreshBlocking(20000));
    // With an upstream, the fetch's own refresh follows; it does not fetch again.
    QCOMPARE(settledCount(changed, upstream ? 2 : 1), upstream ? 2 : 1);
    QCOMPARE(calls.callsOf("fetch").size(), upstream ? 1 : 0);
    if (upstream)
        QCOMPARE(calls.callsOf("fetch").at(0).mid(calls.callsOf("fetch").at(0).size() - 2),
                 (QStringList{"fetch", "--prune"}));
}

QTEST_MAIN(TstGitWatch)
#include "tst_git_watch.moc"
