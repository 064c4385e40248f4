/*
 * Drives GitService through its public operations and checks three things: the jobs it queues, the
 * git commands that really run, and what it reports or leaves on disk. The table tests record jobs
 * through the queued-job hook, with a fake git on PATH, so they pin arguments, time-outs and
 * flags. The other tests build a repository in a temporary workspace, mostly let the service take
 * a snapshot first, then call one operation and wait for its finished signal or its callback.
 * Order matters: repository state is prepared before the snapshot, and hooks, spies and cleared
 * call logs come before the operation under test. Tests that expect a later step not to happen
 * wait briefly after the report, so that a wrongly started step would be seen.
 */
#include "git/GitService.h"

#include "core/AppLog.h"
#include "support/GitTestRepo.h"
#include "support/TestSupport.h"
#include "support/WorkspaceFixture.h"
#include "tools/fs/FsTestSettings.h"
#include "workspace/WorkspaceService.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include <functional>
#include <memory>

using namespace TestSupport;

namespace {

// These four words must stay equal to what the service puts before its own arguments. Tests cut
// them off by count, so a wrong number of words here shifts the comparisons that go through
// words() or mid(kBase.size()).
const QStringList kBase{"-c", "core.quotepath=false", "-c", "color.ui=never"};

// Every job the service queues, as handed to the queue.
struct JobRecord
{
    QList<GitService::Job> jobs;
    // The hook keeps a pointer to this record, so a copy made after attaching would stay empty
    // while the original goes on filling. Attach after any setup refresh whose jobs should not
    // count.
    void attach(GitService &svc)
    {
        svc.setQueuedJobHook([this](const GitService::Job &j) { jobs << j; });
    }
};

// Cuts by position without comparing the prefix. jobTable() checks the prefix itself, right before
// it uses this.
QStringList words(const GitService::Job &job)
{
    return job.args.mid(kBase.size());
}

// False covers three cases: git did not start, it ran out of time, or it exited with a non-zero
// code. The conflict setup in refusals() relies on the last one, since a merge that stops on a
// conflict exits non-zero.
bool gitOk(const QString &dir, const QStringList &args)
{
    const ProcessResult r = GitTestRepo::git(dir, args);
    return r.started && !r.timedOut && r.exitCode == 0;
}

// Trimming drops git's final newline but also leading spaces. Status output such as " M README"
// would lose its first column, so tests that compare it read the raw output instead.
QString gitOut(const QString &dir, const QStringList &args)
{
    return QString::fromUtf8(GitTestRepo::git(dir, args).out).trimmed();
}

// What one text request (diff, commit details) answered, and how often.
struct TextAnswer
{
    // Counts answers across the sinks made from this object, so a test that sends several requests
    // waits for 1, then 2, then 3. A callback fired twice for one request would show up here as
    // well.
    int calls = 0;
    // Starts as true so that a check for false can pass only after a callback has really delivered
    // a failure.
    bool ok = true;
    QString out;
    QString err;
    // The returned function writes through a pointer to this object, so the object has to outlive
    // the requests it is handed to.
    std::function<void(bool, const QString &, const QString &)> sink()
    {
        return [this](bool o, const QString &a, const QString &b) {
            ++calls;
            ok = o;
            out = a;
            err = b;
        };
    }
};

// operationFinished carries the success flag as argument 0 and the text as argument 1.
// QSignalSpy::at() needs a valid index, so wait for the signal or check the size first.
QString message(const QSignalSpy &spy, int i)
{
    return spy.at(i).at(1).toString();
}

} // namespace

// Qt Test runs the private slots as tests, and a slot with the _data suffix supplies the rows for
// the slot of the same name without it. The class has no fields: the tests build their own
// workspace and service, so one does not depend on what another left behind.
class TstGitOperations : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void jobTable_data();
    void jobTable();
    void chainTable_data();
    void chainTable();
    void refusals_data();
    void refusals();
    void trailers_data();
    void trailers();
    void stagingFailsNoCommit();
    void commitJudgesTheTree_data();
    void commitJudgesTheTree();
    void commitAndPushPublishes();
    void syncPullFailsNoPush();
    void unstageWithAndWithoutCommit_data();
    void unstageWithAndWithoutCommit();
    void discardUntrackedOnly();
    void discardMixed();
    void discardLinkKeepsOutsideTarget();
    void requestDiff();
    void commitShowOptionText();
    void checkoutNameThatIsAFile();
    void createBranchAndCheckout();
    void checkoutRemoteOnly();
    void branchNameAsOption();
};

void TstGitOperations::initTestCase()
{
    // Qt Test runs this slot before the others, and a failed check here stops the whole run, so no
    // test goes on without the prepared git environment.
    QVERIFY(GitTestRepo::setUpEnvironment());
}

// One row per operation: its words after the base arguments, message, time-out and flags.
void TstGitOperations::jobTable_data()
{
    QTest::addColumn<QString>("op");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<QString>("success");
    QTest::addColumn<int>("timeout");
    QTest::addColumn<bool>("refresh");
    QTest::addColumn<bool>("interactive");
    QTest::addColumn<bool>("callback");

    const QStringList three{"a.txt", "b.txt", "c.txt"};
    // The "--" ends the options, so a file name beginning with a dash is still taken as a path.
    QTest::newRow("stage") << "stage" << QStringList{"add", "--", "a.txt", "b.txt", "c.txt"}
                           << "Staged 3 file(s)." << 30000 << true << false << false;
    QTest::newRow("stageAll") << "stageAll" << QStringList{"add", "-A"} << "Staged all changes."
                              << 30000 << true << false << false;
    // Unstaging first asks whether HEAD has a commit; unstage() below runs the rest.
    QTest::newRow("unstage") << "unstage" << QStringList{"rev-parse", "--revs-only", "HEAD"}
                             << QString() << 30000 << false << false << true;
    QTest::newRow("unstageAll") << "unstageAll" << QStringList{"rev-parse", "--revs-only", "HEAD"}
                                << QString() << 30000 << false << false << true;
    QTest::newRow("undo") << "undo" << QStringList{"reset", "--soft", "HEAD~1"}
                          << "Undid last commit. Changes are still in the index." << 30000 << true
                          << false << false;
    // The commands that may talk to a remote get 120000 ms and the interactive flag, against 30000
    // ms for local changes and 20000 ms for the text requests below.
    QTest::newRow("pull") << "pull" << QStringList{"pull", "--ff-only"} << "Pull completed."
                          << 120000 << true << true << false;
    QTest::newRow("push") << "push" << QStringList{"push"} << "Push completed." << 120000 << true
                          << true << false;
    QTest::newRow("publish") << "publish" << QStringList{"push", "-u", "origin", "HEAD"}
                             << "Published branch to origin." << 120000 << true << true << false;
    QTest::newRow("fetch") << "fetch" << QStringList{"fetch", "--prune", "--all"}
                           << "Fetch completed." << 120000 << true << true << false;
    // The test passes " main " with spaces around it, so this row also pins that the name is
    // trimmed. The "--" after the name keeps git from reading it as a file.
    QTest::newRow("checkout") << "checkout" << QStringList{"checkout", "main", "--"}
                              << "Checked out main." << 30000 << true << false << false;
    // The test passes " topic ": it is trimmed first and then gets the configured prefix. The next
    // two rows pin the exceptions, where a name that already has the prefix does not get it twice
    // and "refs/x" is left as it is.
    QTest::newRow("branch") << "branch" << QStringList{"branch", "vorlix/topic"}
                            << "Created branch vorlix/topic." << 30000 << true << false << false;
    QTest::newRow("branch prefixed already") << "branchPrefixed"
                                             << QStringList{"branch", "vorlix/topic"}
                                             << "Created branch vorlix/topic." << 30000 << true
                                             << false << false;
    QTest::newRow("branch refs") << "branchRefs" << QStringList{"branch", "refs/x"}
                                 << "Created branch refs/x." << 30000 << true << false << false;
    QTest::newRow("stashPush") << "stashPush" << QStringList{"stash", "push", "-u"}
                               << "Stashed working tree." << 30000 << true << false << false;
    QTest::newRow("stashPop") << "stashPop" << QStringList{"stash", "pop"}
                              << "Applied latest stash." << 30000 << true << false << false;
    // The leading space in the path is deliberate input: a file name may begin with a space, so
    // unlike branch names the path must reach git untrimmed. The text goes to the callback, so
    // there is no success message and no refresh.
    QTest::newRow("diff") << "diff"
                          << QStringList{"diff", "--no-color", "--no-ext-diff", "--", " a.txt"}
                          << QString() << 20000 << false << false << true;
    QTest::newRow("diff staged")
        << "diffStaged" << QStringList{"diff", "--no-color", "--no-ext-diff", "--cached", "--", "a.txt"}
        << QString() << 20000 << false << false << true;
    // The revision comes after --end-of-options, so text that starts with a dash cannot act as an
    // option. commitShowOptionText() checks the effect with real git.
    QTest::newRow("show") << "show" << QStringList{"show", "--stat", "--format=fuller", "--end-of-options", "HEAD"}
                          << QString() << 20000 << false << false << true;
}

void TstGitOperations::jobTable()
{
    QFETCH(QString, op);
    QFETCH(QStringList, expected);
    QFETCH(QString, success);
    QFETCH(int, timeout);
    QFETCH(bool, refresh);
    QFETCH(bool, interactive);
    QFETCH(bool, callback);

    // No repository is created and no refresh is made, so these rows pin jobs that are queued
    // without a snapshot to judge by.
    WorkspaceFixture fx;
    QVERIFY(fx.isValid());
    FsTestSettings settings;
    // Runs nothing: only the queued jobs are looked at.
    PathGuard path(fx.outsidePath("bin"));
    writeFakeGit(fx.outsidePath("bin"), "exit 0\n");
    GitService svc(fx.workspace(), fx.bus(), fx.watch());
    JobRecord rec;
    rec.attach(svc);
    const QStringList three{"a.txt", "b.txt", "c.txt"};
    auto sink = [](bool, const QString &, const QString &) {};
    if (op == "stage") svc.stage(three);
    else if (op == "stageAll") svc.stageAll();
    else if (op == "unstage") svc.unstage(three);
    else if (op == "unstageAll") svc.unstageAll();
    else if (op == "undo") svc.undoLastCommit();
    else if (op == "pull") svc.pull();
    else if (op == "push") svc.push();
    else if (op == "publish") svc.publishBranch();
    else if (op == "fetch") svc.fetch();
    else if (op == "checkout") svc.checkout(" main ");
    else if (op == "branch") svc.createBranch(" topic ", false);
    else if (op == "branchPrefixed") svc.createBranch("vorlix/topic", false);
    else if (op == "branchRefs") svc.createBranch("refs/x", false);
    else if (op == "stashPush") svc.stashPush();
    else if (op == "stashPop") svc.stashPop();
    else if (op == "diff") svc.requestDiff(" a.txt", GitDiffKind::Working, sink);
    else if (op == "diffStaged") svc.requestDiff("a.txt", GitDiffKind::Staged, sink);
    else if (op == "show") svc.requestCommitShow("HEAD", sink);
    // Looked at before the event loop runs again, so only the job queued directly by the call is
    // here. For unstage that is the rev-parse question; the step that depends on its answer comes
    // later.
    QCOMPARE(rec.jobs.size(), 1);
    const GitService::Job &j = rec.jobs.at(0);
    // Compared separately because words() would hide a wrong prefix. The configuration options
    // have to stand before the subcommand to be read as git's own.
    QCOMPARE(j.args.mid(0, kBase.size()), kBase);
    QCOMPARE(words(j), expected);
    QCOMPARE(j.successMessage, success);
    QCOMPARE(j.timeoutMs, timeout);
    QCOMPARE(j.refreshAfter, refresh);
    QCOMPARE(j.interactive, interactive);
    // A std::function turns into true when it holds a target, so this asks whether the job has a
    // callback, not what the callback does.
    QCOMPARE(bool(j.done), callback);
    QVERIFY(!j.silent && !j.quiet && j.input.isEmpty());
}

// Operations of several jobs, or judged by the tree: the real repository gives the snapshot
// and git's status, then a git that only succeeds runs the other jobs. Each job is "words |
// message | time-out | refresh interactive callback" (flags as 0/1). The commits read the
// tree from git first, whatever the snapshot says.
void TstGitOperations::chainTable_data()
{
    QTest::addColumn<QString>("op");
    QTest::addColumn<QStringList>("jobs");
    const QString trailer = "\n\n" + GitService::coAuthorTrailer;
    // An empty success message leaves two spaces between the bars, as here. The flags 001 read: no
    // refresh afterwards, not interactive, with a callback, which is where the next step of the
    // chain is decided.
    const QString probe = "-c core.fsmonitor=false status --porcelain=v1 -z -b -unormal |  | 30000 | 001";
    // Nothing is staged in this setup, so the commit is preceded by "add -A". Only the last job
    // has a message and a refresh; the earlier ones hand on through their callbacks.
    QTest::newRow("commit, staging first")
        << "commit"
        << QStringList{probe, "add -A |  | 30000 | 001",
                       "commit -m m" + trailer + " | Committed. | 60000 | 100"};
    QTest::newRow("amend") << "amend"
                           << QStringList{probe, "add -A |  | 30000 | 001",
                                          "commit --amend -m m" + trailer
                                              + " | Amended last commit. | 60000 | 100"};
    // Here the commit job gives up its message and refresh and gets a callback instead, because
    // the push follows it. Compare 100 in the plain commit row with 001 here; the refresh moves to
    // the push, which has 110.
    QTest::newRow("commit and push") << "commitAndPush"
                                     << QStringList{probe, "add -A |  | 30000 | 001",
                                                    "commit -m m" + trailer + " |  | 60000 | 001",
                                                    "push | Push completed. | 120000 | 110"};
    // The pull is 011, interactive with a callback and no refresh, and the push is 110. The tree
    // is thus read again once, after both have run.
    QTest::newRow("sync") << "sync"
                          << QStringList{"pull --ff-only |  | 120000 | 011",
                                         "push | Synced with remote. | 120000 | 110"};
    QTest::newRow("discard tracked")
        << "discard"
        << QStringList{"restore --worktree -- README | Discarded 1 file(s). | 30000 | 100"};
    QTest::newRow("init") << "init" << QStringList{"init |  | 30000 | 101"};
}

void TstGitOperations::chainTable()
{
    QFETCH(QString, op);
    QFETCH(QStringList, jobs);
    WorkspaceFixture fx;
    QVERIFY(fx.isValid());
    FsTestSettings settings;
    if (op == "init") {
        // Nothing to judge.
    } else if (op == "sync" || op == "commitAndPush") {
        // The clone has an upstream, so the chain ends in a plain "push". Without one the service
        // publishes the branch instead, as commitAndPushPublishes() shows.
        QVERIFY(GitTestRepo::cloneAheadBehind(fx.outsidePath("origin.git"), fx.root(),
                                              fx.outsidePath("scratch"), 1, 0));
    } else {
        QVERIFY(GitTestRepo::init(fx.root()));
    }
    if (op != "init")
        fx.write("README", "changed\n");
    GitService svc(fx.workspace(), fx.bus(), fx.watch());
    // Has to run while PATH still leads to the real git, since the discard and sync rows are
    // judged by this snapshot. The result is not checked here, as the init row has no repository
    // to read.
    svc.refreshBlocking(30000);
    // Only the status is git's own answer.
    const QByteArray real = QStandardPaths::findExecutable("git").toLocal8Bit();
    QVERIFY(!real.isEmpty());
    PathGuard path(fx.outsidePath("bin"));
    // The script searches the whole argument list because "status" is not the first word; the -c
    // options precede it. If found, it hands over to the real git with the same arguments;
    // otherwise it exits with 0 and changes nothing, so "add" and "commit" succeed without
    // touching the repository.
    writeFakeGit(fx.outsidePath("bin"),
                 "for a in \"$@\"; do [ \"$a\" = status ] && exec '" + real + "' \"$@\"; done\nexit 0\n");
    JobRecord rec;
    rec.attach(svc);
    if (op == "commit") svc.commit("m");
    else if (op == "amend") svc.amend("m");
    else if (op == "commitAndPush") svc.commitAndPush("m");
    else if (op == "sync") svc.syncRemote();
    else if (op == "discard") svc.discard({"README"});
    else if (op == "init") svc.initRepository();
    // Waits for at least the expected number, then a little longer, so that a surplus job has time
    // to appear before the exact count is compared.
    QVERIFY(waitFor([&] { return rec.jobs.size() >= jobs.size(); }, 20000));
    QTest::qWait(100);
    QCOMPARE(rec.jobs.size(), jobs.size());
    for (int i = 0; i < jobs.size(); ++i) {
        const GitService::Job &j = rec.jobs.at(i);
        // The flags become digits in a fixed order. A job with refresh off, interactive on and a
        // callback gives "011", as the pull in the sync row does.
        const QString flags = QString("%1%2%3").arg(int(j.refreshAfter)).arg(int(j.interactive))
                                  .arg(int(bool(j.done)));
        // Joining with spaces hides where one argument ends and the next begins. That the commit
        // message is a single argument is pinned in trailers(), which compares whole lists.
        const QString seen = words(j).join(' ') + " | " + j.successMessage + " | "
                             + QString::number(j.timeoutMs) + " | " + flags;
        QCOMPARE(seen, jobs.at(i));
    }
}

// Refusals against a real repository's snapshot.
void TstGitOperations::refusals_data()
{
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("op");
    QTest::addColumn<QString>("expected"); // empty: nothing reported

    // An empty list must end before git is reached, since commands such as restore or rm make no
    // sense without paths. Nothing is reported either, not even a failure.
    QTest::newRow("stage empty") << "clean" << "stage" << QString();
    QTest::newRow("unstage empty") << "clean" << "unstage" << QString();
    QTest::newRow("discard empty") << "clean" << "discard" << QString();
    QTest::newRow("commit clean") << "clean" << "commit" << "There are no changes to commit.";
    QTest::newRow("commitAll clean") << "clean" << "commitAll" << "There are no changes to commit.";
    QTest::newRow("commitAndPush clean")
        << "clean" << "commitAndPush" << "There are no changes to commit.";
    // Both reasons to refuse apply here, a conflict and a blank message, and the conflict is the
    // one reported. The row therefore pins the order of the two checks.
    QTest::newRow("commit conflict, blank message")
        << "conflict" << "commitBlank" << "Resolve merge conflicts before committing.";
    QTest::newRow("commitAll conflict")
        << "conflict" << "commitAll" << "Resolve merge conflicts before committing.";
    // Only the conflicted file differs here, and the answer is that there is nothing to commit.
    // With one extra untracked file, as in the next row, the same operation reports the conflict
    // instead.
    QTest::newRow("commitAndPush conflict only")
        << "conflictOnly" << "commitAndPush" << "There are no changes to commit.";
    QTest::newRow("commitAndPush conflict")
        << "conflict" << "commitAndPush" << "Resolve merge conflicts before committing.";
    QTest::newRow("blank message") << "dirty" << "commitBlank" << "Enter a commit message.";
    // The repository was initialised but has no commit, so there is no HEAD commit that could be
    // replaced.
    QTest::newRow("amend without commits") << "empty" << "amend" << "There is no commit to amend.";
    QTest::newRow("checkout blank") << "clean" << "checkoutBlank" << QString();
    // The test passes " -f", which becomes an option once trimmed. It has to be refused after
    // trimming, or git would force a checkout and throw local changes away.
    QTest::newRow("checkout option") << "clean" << "checkoutOption" << QString();
    QTest::newRow("branch blank") << "clean" << "branchBlank" << "Enter a branch name.";
}

void TstGitOperations::refusals()
{
    QFETCH(QString, state);
    QFETCH(QString, op);
    QFETCH(QString, expected);

    WorkspaceFixture fx;
    QVERIFY(fx.isValid());
    FsTestSettings settings;
    if (state == "empty") {
        QVERIFY(gitOk(fx.root(), {"init", "-q"}));
    } else {
        QVERIFY(GitTestRepo::init(fx.root()));
    }
    if (state == "dirty")
        fx.write("README", "changed\n");
    // Both branches commit a different text to the same file, so the merge is bound to stop with a
    // conflict. The negated check makes sure it did; a merge that succeeded would leave no
    // conflict to test.
    if (state.startsWith("conflict")) {
        const QString root = fx.root();
        QVERIFY(gitOk(root, {"checkout", "-q", "-b", "other"}));
        QVERIFY(GitTestRepo::commit(root, "README", "other\n", "other"));
        QVERIFY(gitOk(root, {"checkout", "-q", "main"}));
        QVERIFY(GitTestRepo::commit(root, "README", "main\n", "main"));
        QVERIFY(!gitOk(root, {"merge", "-q", "other"}));
        // An untracked file gives the state something besides the conflict, which is what
        // separates "conflict" from "conflictOnly".
        if (state == "conflict")
            fx.write("extra.txt", "untracked\n");
    }
    GitCallLog calls(fx.outsidePath("calls.log"));
    QVERIFY(calls.isValid());
    GitService svc(fx.workspace(), fx.bus(), fx.watch());
    QVERIFY(svc.refreshBlocking(30000));
    // Drops the calls made by the refresh. Otherwise its status would be counted together with the
    // one a commit makes.
    calls.clear();
    JobRecord rec;
    rec.attach(svc);
    QSignalSpy finished(&svc, &GitService::operationFinished);

    // Names ending in "Blank" pass only spaces, so the refusal has to look at the trimmed text and
    // not just at an empty string.
    if (op == "stage") svc.stage({});
    else if (op == "unstage") svc.unstage({});
    else if (op == "discard") svc.discard({});
    else if (op == "commit") svc.commit("m");
    else if (op == "commitBlank") svc.commit("   ");
    else if (op == "commitAll") svc.commitAll("m");
    else if (op == "commitAndPush") svc.commitAndPush("m");
    else if (op == "amend") svc.amend("m");
    else if (op == "checkoutBlank") svc.checkout("  ");
    else if (op == "checkoutOption") svc.checkout(" -f");
    else if (op == "branchBlank") svc.createBranch("  ", true);

    // The commits ask git how the tree is (one status) and go no further.
    const bool readsTree = op.startsWith("commit") || op == "amend";
    if (expected.isEmpty()) {
        QCOMPARE(finished.size(), 0);
    } else {
        QVERIFY(waitForSignals(finished, 1, 20000));
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished.at(0).at(0).toBool(), false);
        QCOMPARE(message(finished, 0), expected);
    }
    // The record counts what was queued and the call log counts what was run. Checking both
    // catches a command started past the queue as well as a queued job that goes on after the
    // refusal.
    QCOMPARE(rec.jobs.size(), readsTree ? 1 : 0);
    QTest::qWait(50);
    const QList<QStringList> ran = calls.calls();
    QCOMPARE(ran.size(), readsTree ? 1 : 0);
    if (readsTree)
        QCOMPARE(GitService::gitVerb(ran.at(0)), QStringLiteral("status"));
}

void TstGitOperations::trailers_data()
{
    QTest::addColumn<QString>("attribution");
    QTest::addColumn<QString>("expected");
    // The blank line before the trailer matters: git recognises trailers only in a last paragraph
    // of their own.
    QTest::newRow("coauthor")
        << "coauthor" << "fix it\n\nCo-authored-by: Vorlix <agent@vorlix.example>";
    QTest::newRow("vorlix") << "vorlix" << "fix it\n\nMade-with: Vorlix";
    QTest::newRow("other") << "none" << "fix it";
}

void TstGitOperations::trailers()
{
    QFETCH(QString, attribution);
    QFETCH(QString, expected);
    WorkspaceFixture fx;
    QVERIFY(fx.isValid());
    FsTestSettings settings;
    settings->setPreference("commit_attribution", attribution);
    QVERIFY(GitTestRepo::init(fx.root()));
    fx.write("README", "changed\n");
    // Staged before the snapshot and the commit, so the service has an index to commit as it
    // stands.
    QVERIFY(gitOk(fx.root(), {"add", "README"}));
    GitCallLog calls(fx.outsidePath("calls.log"));
    GitService svc(fx.workspace(), fx.bus(), fx.watch());
    QVERIFY(svc.refreshBlocking(30000));
    calls.clear();
    QSignalSpy finished(&svc, &GitService::operationFinished);
    // The spaces and newline around the text must be gone before the trailer is added: "  fix it
    // \n" becomes "fix it", then the blank line and the trailer follow.
    svc.commit("  fix it \n");
    QVERIFY(waitForSignals(finished, 1, 20000));
    // Only the start is compared, since the report may go on with further text after this
    // sentence.
    QVERIFY(message(finished, 0).startsWith(QStringLiteral("Committed.")));
    // Something was staged, so no staging step.
    QCOMPARE(calls.callsOf("add").size(), 0);
    const QList<QStringList> commits = calls.callsOf("commit");
    QCOMPARE(commits.size(), 1);
    QCOMPARE(commits.at(0).mid(kBase.size()), (QStringList{"commit", "-m", expected}));
    // Reads the message back from the repository, so the check covers what git stored and not only
    // what it was given.
    QCOMPARE(gitOut(fx.root(), {"log", "-1", "--format=%B"}), expected);
}

void TstGitOperations::stagingFailsNoCommit()
{
    WorkspaceFixture fx;
    QVERIFY(fx.isValid());
    FsTestSettings settings;
    QVERIFY(GitTestRepo::init(fx.root()));
    fx.write("README", "changed\n");
    GitService svc(fx.workspace(), fx.bus(), fx.watch());
    QVERIFY(svc.refreshBlocking(30000));
    // A held index lock makes "add" fail with git's own text.
    fx.write(".git/index.lock", "");
    GitCallLog calls(fx.outsidePath("calls.log"));
    QSignalSpy finished(&svc, &GitService::operationFinished);
    svc.commit("m");
    QVERIFY(waitForSignals(finished, 1, 20000));
    QCOMPARE(finished.at(0).at(0).toBool(), false);
    QVERIFY2(message(finished, 0).contains("index.lock"), qPrintable(message(finished, 0)));
    // The failure is already reported at this point. The pause gives a commit that was wrongly
    // started the time to reach the log.
    QTest::qWait(100);
    QCOMPARE(calls.callsOf("add").size(), 1);
    QCOMPARE(calls.callsOf("commit").size(), 0);
}

// The snapshot is behind the tree (changed by another program since the last refresh): a
// commit goes by what git sees when its turn comes.
void TstGitOperations::commitJudgesTheTree_data()
{
    QTest::addColumn<QString>("before");  // the tree the snapshot was read from
    QTest::addColumn<QString>("change");  // made behind the service's back
    QTest::addColumn<QString>("reported"); // the service's report
    QTest::addColumn<QString>("status");  // `git status --porcelain` afterwards
    QTest::addColumn<QString>("subject"); // of the newest commit
    QTest::newRow("file changed") << "clean" << "modify" << "Committed." << "" << "m";
    QTest::newRow("file made") << "clean" << "create" << "Committed." << "" << "m";
    // Once something is staged, only that is committed and there is no "add -A". So a.txt goes
    // into the commit, and README is left as changed but not staged, which is the " M" in the
    // expected status.
    QTest::newRow("one staged, one not") << "clean" << "stageOne" << "Committed."
                                         << " M README\n" << "m";
    // The opposite case: the snapshot still lists a change that is gone. Trusting it would start a
    // commit that git refuses, so the fresh status has to decide and the newest commit stays the
    // initial one.
    QTest::newRow("change undone") << "dirty" << "revert" << "There are no changes to commit."
                                   << "" << "Initial commit";
}

void TstGitOperations::commitJudgesTheTree()
{
    QFETCH(QString, before);
    QFETCH(QString, change);
    QFETCH(QString, reported);
    QFETCH(QString, status);
    QFETCH(QString, subject);
    WorkspaceFixture fx;
    QVERIFY(fx.isValid());
    FsTestSettings settings;
    settings->setPreference("commit_attribution", "none");
    QVERIFY(GitTestRepo::init(fx.root()));
    if (before == "dirty")
        fx.write("README", "changed\n");
    GitService svc(fx.workspace(), fx.bus(), fx.watch());
    QVERIFY(svc.refreshBlocking(30000));
    // Confirms what the snapshot holds before the tree is changed behind it. Without this the rows
    // would not show that the snapshot was out of date.
    QCOMPARE(svc.snapshot().unstaged.size(), before == "dirty" ? 1 : 0);
    if (change == "modify") {
        fx.write("README", "changed\n");
    } else if (change == "create") {
        fx.write("new.txt", "new\n");
    } else if (change == "stageOne") {
        fx.write("README", "changed\n");
        fx.write("a.txt", "a\n");
        QVERIFY(gitOk(fx.root(), {"add", "a.txt"}));
    } else if (change == "revert") {
        QVERIFY(gitOk(fx.root(), {"checkout", "--", "README"}));
    }
    QSignalSpy finished(&svc, &GitService::operationFinished);
    QSignalSpy logged(AppLog::instance(), &AppLog::lineAppended);
    svc.commit("m");
    QVERIFY(waitForSignals(finished, 1, 30000));
    // Takes the first line only, since the report may carry more text below it.
    QCOMPARE(message(finished, 0).section(QLatin1Char('\n'), 0, 0), reported);
    // The look at the tree is the commit's own business, not the log's.
    for (const QList<QVariant> &line : std::as_const(logged))
        QVERIFY2(!line.at(1).toString().contains(QLatin1String("status")), qPrintable(line.at(1).toString()));
    QCOMPARE(finished.at(0).at(0).toBool(), reported == "Committed.");
    // Uses the raw output because gitOut() would trim the leading space of " M README", and that
    // space says the change is not staged.
    QCOMPARE(QString::fromUtf8(GitTestRepo::git(fx.root(), {"status", "--porcelain"}).out), status);
    QCOMPARE(gitOut(fx.root(), {"log", "-1", "--format=%s"}), subject);
}

void TstGitOperations::commitAndPushPublishes()
{
    WorkspaceFixture fx;
    QVERIFY(fx.isValid());
    FsTestSettings settings;
    const QString origin = fx.outsidePath("origin.git");
    // A bare repository on disk stands in for the remote, so the push runs for real without a
    // network.
    QVERIFY(gitOk(fx.outsideRoot(), {"init", "-q", "--bare", origin}));
    QVERIFY(GitTestRepo::init(fx.root()));
    QVERIFY(gitOk(fx.root(), {"remote", "add", "origin", origin}));
    fx.write("new.txt", "new\n");
    GitCallLog calls(fx.outsidePath("calls.log"));
    GitService svc(fx.workspace(), fx.bus(), fx.watch());
    QVERIFY(svc.refreshBlocking(30000));
    // The precondition for publishing: a remote named origin exists, but the branch does not track
    // anything yet. That choice turns the last step into "push -u origin HEAD" instead of a plain
    // push.
    QVERIFY(svc.snapshot().upstream.isEmpty());
    calls.clear();
    QSignalSpy finished(&svc, &GitService::operationFinished);
    svc.commitAndPush("add new");
    // Two reports are awaited, first the commit's and then the push's, so a failed push would not
    // hide that the commit was made.
    QVERIFY(waitForSignals(finished, 2, 30000));
    QCOMPARE(message(finished, 0), QStringLiteral("Committed."));
    QVERIFY2(finished.at(1).at(0).toBool(), qPrintable(message(finished, 1)));
    QVERIFY(message(finished, 1).startsWith("Published branch to origin."));
    // value(0) gives an empty list when no push was logged, so the comparison fails with a
    // readable message, where at(0) would stop the program.
    QCOMPARE(calls.callsOf("push").value(0).mid(kBase.size()),
             (QStringList{"push", "-u", "origin", "HEAD"}));
    // cat-file -e exits with 0 only if the object exists, so this asks the remote itself whether
    // the new file arrived on main.
    QVERIFY(gitOk(origin, {"cat-file", "-e", "main:new.txt"}));
}

void TstGitOperations::syncPullFailsNoPush()
{
    WorkspaceFixture fx;
    QVERIFY(fx.isValid());
    FsTestSettings settings;
    const QString origin = fx.outsidePath("origin.git");
    QString error;
    // One commit on either side makes the histories diverge. With a remote that was merely ahead,
    // the fast-forward would succeed and the push would follow.
    QVERIFY2(GitTestRepo::cloneAheadBehind(origin, fx.root(), fx.outsidePath("scratch"), 1, 1,
                                           &error),
             qPrintable(error));
    GitCallLog calls(fx.outsidePath("calls.log"));
    GitService svc(fx.workspace(), fx.bus(), fx.watch());
    QVERIFY(svc.refreshBlocking(30000));
    QVERIFY(!svc.snapshot().upstream.isEmpty());
    calls.clear();
    QSignalSpy finished(&svc, &GitService::operationFinished);
    svc.syncRemote(); // diverged: a fast-forward pull fails
    QVERIFY(waitForSignals(finished, 1, 30000));
    QCOMPARE(finished.at(0).at(0).toBool(), false);
    QVERIFY(!message(finished, 0).isEmpty());
    // Leaves time for a push that should not come. The counts below then show that the pull was
    // tried once and ended the chain.
    QTest::qWait(200);
    QCOMPARE(calls.callsOf("pull").size(), 1);
    QCOMPARE(calls.callsOf("push").size(), 0);
}

void TstGitOperations::discardUntrackedOnly()
{
    WorkspaceFixture fx;
    QVERIFY(fx.isValid());
    QVERIFY(GitTestRepo::init(fx.root()));
    fx.write("u1.txt", "1\n");
    fx.write("dir/u2.txt", "2\n");
    GitService svc(fx.workspace(), fx.bus(), fx.watch());
    QVERIFY(svc.refreshBlocking(30000));
    GitCallLog calls(fx.outsidePath("calls.log"));
    QSignalSpy finished(&svc, &GitService::operationFinished);
    // Git reports a wholly untracked directory as one entry with a slash at the end, so "dir/" is
    // passed that way. It counts as one, whatever it contains, which makes the total 2.
    svc.discard({"u1.txt", "dir/"});
    // Removed at once, before any git run.
    QVERIFY(!fx.exists("u1.txt"));
    QVERIFY(!fx.exists("dir"));
    // No waiting here: with no tracked path in the list there is no job to wait for, and the
    // report is sent before discard() returns.
    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished.at(0).at(0).toBool(), true);
    QCOMPARE(message(finished, 0), QStringLiteral("Discarded 2 file(s)."));
    QCOMPARE(calls.callsOf("restore").size(), 0);
}

// Real git: in a repository whose branch has no commit yet, restoring from HEAD cannot
// work, so the paths leave the index instead; with a commit the index goes back to HEAD.
// Either way the files stay on disk.
void TstGitOperations::unstageWithAndWithoutCommit_data()
{
    QTest::addColumn<bool>("committed");
    QTest::addColumn<bool>("all");
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("said");
    QTest::addColumn<QString>("stillStaged");
    QTest::newRow("all, no commit yet") << false << true << "rm" << "Unstaged all files." << "";
    // The file b.txt stays staged although sub/b.txt is unstaged. Matching by file name instead of
    // by full path would take out both.
    QTest::newRow("two files, no commit yet") << false << false << "rm" << "Unstaged 2 file(s)." << "b.txt";
    QTest::newRow("all, after a commit") << true << true << "restore" << "Unstaged all files." << "";
    QTest::newRow("two files, after a commit") << true << false << "restore" << "Unstaged 2 file(s)."
                                              << "b.txt";
}

void TstGitOperations::unstageWithAndWithoutCommit()
{
    QFETCH(bool, committed);
    QFETCH(bool, all);
    QFETCH(QString, program);
    QFETCH(QString, said);
    QFETCH(QString, stillStaged);
    WorkspaceFixture fx;
    QVERIFY(fx.isValid());
    if (committed) {
        QVERIFY(GitTestRepo::init(fx.root()));
    } else {
        // A bare init leaves HEAD pointing to a branch without a commit, the case in which there
        // is no tree to restore the index from.
        QVERIFY(gitOk(fx.root(), {"init", "-q"}));
    }
    fx.write("a.txt", "a\n");
    fx.write("sub/b.txt", "b\n");
    fx.write("b.txt", "b\n");
    QVERIFY(gitOk(fx.root(), {"add", "--", "a.txt", "b.txt", "sub/b.txt"}));
    GitService svc(fx.workspace(), fx.bus(), fx.watch());
    QVERIFY(svc.refreshBlocking(30000));
    GitCallLog calls(fx.outsidePath("calls.log"));
    QVERIFY(calls.isValid());
    QSignalSpy finished(&svc, &GitService::operationFinished);
    if (all)
        svc.unstageAll();
    else
        svc.unstage({"a.txt", "sub/b.txt"});
    QVERIFY(waitForSignals(finished, 1, 30000));
    QVERIFY2(finished.at(0).at(0).toBool(), qPrintable(message(finished, 0)));
    QCOMPARE(message(finished, 0), said);
    // "program" is the git subcommand expected in the log. The service picks it from the answer to
    // its first question, whether HEAD has a commit, so this shows which way it went.
    QCOMPARE(calls.callsOf(program).size(), 1);
    // Compares the index with HEAD, or with an empty tree when there is no commit, so it lists
    // exactly what is still staged.
    QCOMPARE(gitOut(fx.root(), {"diff", "--cached", "--name-only"}), stillStaged);
    // Guards against an "rm" that also deletes from disk: the paths may leave the index, but the
    // contents have to survive.
    QCOMPARE(fx.read("a.txt"), QByteArray("a\n"));
    QCOMPARE(fx.read("sub/b.txt"), QByteArray("b\n"));
}

void TstGitOperations::discardMixed()
{
    WorkspaceFixture fx;
    QVERIFY(fx.isValid());
    QVERIFY(GitTestRepo::init(fx.root()));
    QVERIFY(GitTestRepo::commit(fx.root(), "b.txt", "b\n", "b"));
    fx.write("README", "changed\n");
    fx.write("b.txt", "changed\n");
    fx.write("u.txt", "u\n");
    GitService svc(fx.workspace(), fx.bus(), fx.watch());
    QVERIFY(svc.refreshBlocking(30000));
    GitCallLog calls(fx.outsidePath("calls.log"));
    QSignalSpy finished(&svc, &GitService::operationFinished);
    // The untracked file comes first in the list and is deleted directly, while the two tracked
    // ones go to a single restore in the order given. There is still one report, and it counts
    // both kinds: 1 + 2 = 3.
    svc.discard({"u.txt", "README", "b.txt"});
    QVERIFY(!fx.exists("u.txt"));
    QVERIFY(waitForSignals(finished, 1, 20000));
    QVERIFY(finished.at(0).at(0).toBool());
    QCOMPARE(message(finished, 0), QStringLiteral("Discarded 3 file(s)."));
    QCOMPARE(calls.callsOf("restore").value(0).mid(kBase.size()),
             (QStringList{"restore", "--worktree", "--", "README", "b.txt"}));
    QCOMPARE(fx.read("b.txt"), QByteArray("b\n"));
}

void TstGitOperations::discardLinkKeepsOutsideTarget()
{
    WorkspaceFixture fx;
    QVERIFY(fx.isValid());
    QVERIFY(GitTestRepo::init(fx.root()));
    QVERIFY(QDir().mkpath(fx.outsidePath("keep")));
    QVERIFY(WorkspaceFixture::writeFile(fx.outsidePath("keep/precious.txt"), "keep\n"));
    // QFile::link takes the target first and the name of the link second, so this puts a link
    // inside the workspace that leads to a directory outside it.
    QVERIFY(QFile::link(fx.outsidePath("keep"), fx.path("link")));
    GitService svc(fx.workspace(), fx.bus(), fx.watch());
    QVERIFY(svc.refreshBlocking(30000));
    QSignalSpy finished(&svc, &GitService::operationFinished);
    // Removing the entry must delete the link itself. Following it, as a recursive delete of a
    // directory might, would empty the directory outside the workspace.
    svc.discard({"link"});
    QCOMPARE(finished.size(), 1);
    // Both checks are needed: exists() follows links and is also false for a link whose target is
    // gone, while isSymLink() looks at the link itself.
    QVERIFY(!QFileInfo(fx.path("link")).isSymLink());
    QVERIFY(!QFileInfo::exists(fx.path("link")));
    QCOMPARE(WorkspaceFixture::readFile(fx.outsidePath("keep/precious.txt")), QByteArray("keep\n"));
}

void TstGitOperations::requestDiff()
{
    WorkspaceFixture fx;
    QVERIFY(fx.isValid());
    QVERIFY(GitTestRepo::init(fx.root()));
    fx.write("README", "staged line\n");
    // After this the index and the working file are equal, so the change shows up in the staged
    // diff only. That makes the two kinds of request easy to tell apart.
    QVERIFY(gitOk(fx.root(), {"add", "README"}));
    GitService svc(fx.workspace(), fx.bus(), fx.watch());
    QSignalSpy finished(&svc, &GitService::operationFinished);
    JobRecord rec;
    rec.attach(svc);

    TextAnswer answer;
    auto done = answer.sink();
    // A blank path is answered during the call, with a failure and without a job. Passed on to
    // git, it would not name a file to compare.
    svc.requestDiff("   ", GitDiffKind::Staged, done);
    QCOMPARE(answer.calls, 1);
    QCOMPARE(answer.ok, false);
    QCOMPARE(answer.out, QString());
    QCOMPARE(answer.err, QStringLiteral("Missing path."));
    QCOMPARE(rec.jobs.size(), 0);

    svc.requestDiff("README", GitDiffKind::Working, done);
    QVERIFY(waitFor([&] { return answer.calls == 2; }, 20000));
    QVERIFY(answer.ok);
    // An empty diff is still a success, so callers have to go by the flag and not by whether there
    // is text.
    QCOMPARE(answer.out, QString()); // nothing unstaged
    svc.requestDiff("README", GitDiffKind::Staged, done);
    QVERIFY(waitFor([&] { return answer.calls == 3; }, 20000));
    QVERIFY(answer.ok);
    QVERIFY(answer.out.contains("+staged line"));
    // Index 1 is the staged request: the blank one queued nothing, so the working diff is at index
    // 0.
    QVERIFY(words(rec.jobs.at(1)).contains("--cached"));
    // Text requests answer through their callback only. Sending the signal too would make a mere
    // look at a diff appear as a finished operation.
    QCOMPARE(finished.size(), 0);
}

// A commit text that looks like an option is taken as a revision, so git cannot be made to
// write a file.
void TstGitOperations::commitShowOptionText()
{
    WorkspaceFixture fx;
    QVERIFY(fx.isValid());
    QVERIFY(GitTestRepo::init(fx.root()));
    GitService svc(fx.workspace(), fx.bus(), fx.watch());
    const QString target = fx.outsidePath("show.txt");
    TextAnswer answer;
    // As an option this text would send git's output into the named file. Taken as a revision it
    // names nothing, so the request fails and the file is not created.
    svc.requestCommitShow("--output=" + target, answer.sink());
    QVERIFY(waitFor([&] { return answer.calls == 1; }, 20000));
    QVERIFY(!answer.ok);
    QVERIFY(!QFile::exists(target));
    // Shows that the same protection leaves an ordinary revision working. The stat output lists
    // README, the file in the newest commit.
    svc.requestCommitShow("HEAD", answer.sink());
    QVERIFY(waitFor([&] { return answer.calls == 2; }, 20000));
    QVERIFY2(answer.ok, qPrintable(answer.err));
    QVERIFY(answer.out.contains("README"));
}

void TstGitOperations::checkoutNameThatIsAFile()
{
    WorkspaceFixture fx;
    QVERIFY(fx.isValid());
    QVERIFY(GitTestRepo::init(fx.root()));
    QVERIFY(GitTestRepo::commit(fx.root(), "feature", "v1\n", "feature file"));
    // The uncommitted change is what is at stake: without the "--" after the name, git would take
    // "feature" as a path, restore the committed "v1" and report success.
    fx.write("feature", "local change\n");
    GitService svc(fx.workspace(), fx.bus(), fx.watch());
    QVERIFY(svc.refreshBlocking(30000));
    QSignalSpy finished(&svc, &GitService::operationFinished);
    svc.checkout("feature");
    QVERIFY(waitForSignals(finished, 1, 20000));
    // No branch is called "feature", so with the name read only as a branch the checkout has to
    // fail.
    QCOMPARE(finished.at(0).at(0).toBool(), false);
    QCOMPARE(fx.read("feature"), QByteArray("local change\n"));
}

void TstGitOperations::createBranchAndCheckout()
{
    WorkspaceFixture fx;
    QVERIFY(fx.isValid());
    FsTestSettings settings;
    QVERIFY(GitTestRepo::init(fx.root()));
    GitCallLog calls(fx.outsidePath("calls.log"));
    GitService svc(fx.workspace(), fx.bus(), fx.watch());
    QVERIFY(svc.refreshBlocking(30000));
    calls.clear();
    QSignalSpy finished(&svc, &GitService::operationFinished);
    svc.createBranch("x", true);
    // Creating and checking out are two jobs with a report each, in this order.
    QVERIFY(waitForSignals(finished, 2, 20000));
    QCOMPARE(message(finished, 0), QStringLiteral("Created branch vorlix/x."));
    QVERIFY2(finished.at(1).at(0).toBool(), qPrintable(message(finished, 1)));
    QVERIFY(message(finished, 1).startsWith("Checked out vorlix/x."));
    // The checkout has to use the name with its prefix; "x" alone does not exist as a branch.
    QCOMPARE(calls.callsOf("checkout").value(0).mid(kBase.size()),
             (QStringList{"checkout", "vorlix/x", "--"}));
    QCOMPARE(gitOut(fx.root(), {"branch", "--show-current"}),
             QStringLiteral("vorlix/x"));
}

void TstGitOperations::checkoutRemoteOnly()
{
    WorkspaceFixture fx;
    QVERIFY(fx.isValid());
    const QString origin = fx.outsidePath("origin.git");
    QString error;
    QVERIFY2(GitTestRepo::cloneAheadBehind(origin, fx.root(), fx.outsidePath("scratch"), 0, 0,
                                           &error),
             qPrintable(error));
    // Creates y on the remote without a local branch of that name. The fetch that follows makes it
    // known here as origin/y.
    QVERIFY(gitOk(fx.root(), {"push", "-q", "origin", "main:y"}));
    QVERIFY(gitOk(fx.root(), {"fetch", "-q", "origin"}));
    GitCallLog calls(fx.outsidePath("calls.log"));
    GitService svc(fx.workspace(), fx.bus(), fx.watch());
    QVERIFY(svc.refreshBlocking(30000));
    // The service can tell a remote branch from a local one only if the snapshot lists it, so this
    // confirms the setup before the checkout.
    QVERIFY(svc.snapshot().remoteBranches.contains("origin/y"));
    calls.clear();
    QSignalSpy finished(&svc, &GitService::operationFinished);
    svc.checkout("origin/y");
    QVERIFY(waitForSignals(finished, 1, 20000));
    QVERIFY2(finished.at(0).at(0).toBool(), qPrintable(message(finished, 0)));
    QVERIFY(message(finished, 0).startsWith("Checked out y from remote."));
    // With --track git creates the local branch y, set to follow origin/y. A plain checkout of
    // "origin/y" would leave HEAD detached, and the last check would then read an empty branch
    // name.
    QCOMPARE(calls.callsOf("checkout").value(0).mid(kBase.size()),
             (QStringList{"checkout", "--track", "origin/y", "--"}));
    QCOMPARE(gitOut(fx.root(), {"branch", "--show-current"}),
             QStringLiteral("y"));
}

void TstGitOperations::branchNameAsOption()
{
    WorkspaceFixture fx;
    QVERIFY(fx.isValid());
    FsTestSettings settings;
    // With a prefix in place "-D" would no longer begin with a dash, and the refusal would not be
    // reached. It has to be cleared before the branch is created.
    settings->setPreference("branch_prefix", QString());
    GitService svc(fx.workspace(), fx.bus(), fx.watch());
    JobRecord rec;
    rec.attach(svc);
    QSignalSpy finished(&svc, &GitService::operationFinished);
    // Given to "git branch", this would be its delete option. The refusal comes during the call,
    // so the signal is there at once, and neither the creation nor the requested checkout is
    // queued.
    svc.createBranch("-D", true);
    QCOMPARE(rec.jobs.size(), 0);
    QCOMPARE(finished.size(), 1);
    QCOMPARE(message(finished, 0), QStringLiteral("Branch names cannot start with \"-\"."));
}

// Supplies main() with the application object and event loop that the waiting tests need. The
// class with Q_OBJECT is defined in a .cpp file, so the generated moc code has to be included
// below it.
QTEST_MAIN(TstGitOperations)
#include "tst_git_operations.moc"
