// The Source Control view rebuilt over full lists (400 staged, 400 unstaged, 250 untracked
// entries of a real repository, plus 200 agent changes), and the diff page showing diffs of
// 800, 801 and 20,000 lines; next to `git status --porcelain=v2` and `git diff` on the same
// repository, the floor any view of that state stands on.

#include "BenchSupport.h"
#include "UiTestKit.h"

#include "app/VorlixApp.h"
#include "git/GitService.h"
#include "ui/scm/DiffEditorWidget.h"
#include "ui/scm/SourceControlWidget.h"
#include "workspace/WorkspaceService.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <vector>

namespace {

// Samples taken for each median in this benchmark, and the count printed in its heading.
constexpr int kRuns = 7;

// Runs git to its end in dir and tells whether it exited with 0. A plain `git diff` exits with 0
// even when it finds differences, so any other code is treated as a failure. The output goes to
// out only when a caller wants it; timed runs leave it unread.
bool git(const QString &dir, const QStringList &args, QByteArray *out = nullptr)
{
    QProcess p;
    p.setWorkingDirectory(dir);
    p.start(QStringLiteral("git"), args);
    // waitForFinished() also returns false when git could not be started at all, so a missing git
    // ends here too. While waiting it moves the output into the process object's buffer, so a diff
    // of 20,000 lines cannot fill the pipe and stall git.
    if (!p.waitForFinished(600000) || p.exitCode() != 0) {
        std::fprintf(stderr, "git %s failed: %s\n", qPrintable(args.join(' ')), p.readAllStandardError().constData());
        return false;
    }
    if (out)
        *out = p.readAllStandardOutput();
    return true;
}

bool writeFile(const QString &path, const QByteArray &data)
{
    // The result can be ignored: if the folder is not there, the open below fails and the caller
    // gets false.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
}

// Numbers the lines so that each is unique: lines(2, "old ") gives "old 0" and "old 1", each ended
// by a line feed.
QByteArray lines(int count, const char *word)
{
    QByteArray text;
    for (int i = 0; i < count; ++i)
        text += word + QByteArray::number(i) + '\n';
    return text;
}

// 400 staged, 400 modified and 250 untracked files, and one file of 10,000 lines all changed,
// whose diff has some 20,000 lines.
bool build(const QString &dir)
{
    if (!git(dir, {"init", "-q", "-b", "main"}))
        return false;
    // 100 files per folder, so file 250 is src/m2/f250.txt. The same formula names the files again
    // in the two loops below and has to stay the same in all three.
    for (int i = 0; i < 800; ++i) {
        if (!writeFile(dir + QStringLiteral("/src/m%1/f%2.txt").arg(i / 100).arg(i), "one\n"))
            return false;
    }
    if (!writeFile(dir + QStringLiteral("/big/table.txt"), lines(10000, "old ")))
        return false;
    // The commit needs an author and a committer, which main() puts into the environment before it
    // calls build().
    if (!git(dir, {"add", "-A"}) || !git(dir, {"commit", "-q", "-m", "files"}))
        return false;
    // All 800 files are changed, but only the first 400 are added below. Files 0 to 399 become
    // staged entries and 400 to 799 stay unstaged.
    for (int i = 0; i < 800; ++i) {
        if (!writeFile(dir + QStringLiteral("/src/m%1/f%2.txt").arg(i / 100).arg(i), "two\n"))
            return false;
    }
    QStringList stage{"add"};
    for (int i = 0; i < 400; ++i)
        stage << QStringLiteral("src/m%1/f%2.txt").arg(i / 100).arg(i);
    if (!git(dir, stage))
        return false;
    // Written after the last `git add`, so they stay untracked. They lie in a folder that already
    // has tracked files, because plain `git status` shows a wholly untracked folder as a single
    // entry.
    for (int i = 0; i < 250; ++i) {
        if (!writeFile(dir + QStringLiteral("/src/m0/n%1.txt").arg(i, 3, 10, QLatin1Char('0')), "new\n"))
            return false;
    }
    // Changed last and never staged, so a plain `git diff` of this path shows it. Each line turns
    // from "old n" to "new n": 10,000 removed and 10,000 added lines, plus the header lines.
    return writeFile(dir + QStringLiteral("/big/table.txt"), lines(10000, "new "));
}

// Polls done() while running the event loop, up to 20 ms at a time, so that the queued work which
// brings the awaited state about can happen. The last check after the deadline catches a state
// reached in the final turn.
bool waitFor(const std::function<bool()> &done, int ms)
{
    for (QDeadlineTimer deadline(ms); !deadline.hasExpired();) {
        if (done())
            return true;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return done();
}

// Each sample covers the start of the process, git's own work and the reading of its output.
double peerMs(const QString &dir, const QStringList &args)
{
    return BenchSupport::medianRunMs(kRuns, [&] { return git(dir, args); });
}

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir home;
    // home and settingsDir are declared before app, so both folders outlive the application
    // object.
    if (!BenchSupport::isolateHome(home))
        return 1;
    QTemporaryDir settingsDir;
    UiTestKit::prepareEnvironment(settingsDir.path());
    // Keeps the machine's system-wide git configuration from changing what is measured. These
    // variables have to be set before build(), since child processes take over the environment
    // they are started with.
    qputenv("GIT_CONFIG_NOSYSTEM", "1");
    qputenv("GIT_AUTHOR_NAME", "Bench");
    qputenv("GIT_AUTHOR_EMAIL", "bench@example.com");
    qputenv("GIT_COMMITTER_NAME", "Bench");
    qputenv("GIT_COMMITTER_EMAIL", "bench@example.com");
    std::unique_ptr<VorlixApp> app = UiTestKit::createApp(argc, argv);

    QTemporaryDir repoDir;
    // The temporary folder may be reached through a symbolic link. The resolved path is used for
    // git, the service and the documents alike.
    const QString dir = QDir(repoDir.path()).canonicalPath();
    if (!build(dir))
        return 1;
    if (!app->workspaceService()->open(dir).ok)
        return 1;

    // A wide window, so the rows are those of a desktop.
    QWidget window;
    window.resize(1200, 800);
    // The window owns the view and is declared after app, so both are gone before the application
    // whose services the view was given.
    auto *view = new SourceControlWidget(ScmServices::from(app->windowServices()), &window);
    view->setGeometry(0, 0, 320, 800);
    window.show();
    GitService *git = app->gitService();
    // The lists fill while waitFor() runs the event loop. The test is for exact counts, so the
    // agent changes are added only after it has passed.
    if (!waitFor([&] { return git->snapshot().untracked.size() == 250 && git->snapshot().staged.size() == 400; },
                 120000)) {
        std::fprintf(stderr, "the service never listed the repository\n");
        return 1;
    }
    for (int i = 0; i < 200; ++i) {
        const QString path = QStringLiteral("agent/a%1.txt").arg(i);
        UiTestKit::stageWrite(dir + u'/' + path, QString(), QStringLiteral("x\n"), true,
                              QStringLiteral("bench"));
    }
    // The condition is never true, so this simply runs the event loop for 200 ms and lets work
    // queued by the changes finish before the timing starts.
    waitFor([] { return false; }, 200);

    std::printf("bench_scm_rebuild: ms per case (median of %d), peer git on the same repository\n", kRuns);
    std::printf("%-46s %12s %12s %8s  %-28s %s\n", "case", "ours", "peer", "ratio", "goal", "");

    // A language change rebuilds the whole view. The old rows go, and the new ones are laid out
    // and painted, on the next turn of the event loop: timed apart, so each cost shows.
    std::vector<double> build, removal, firstPaint;
    for (int run = 0; run < kRuns; ++run) {
        QElapsedTimer timer;
        timer.start();
        view->retranslateUi();
        build.push_back(double(timer.nsecsElapsed()) / 1e6);
        timer.restart();
        // No event loop is running here, and processEvents() alone would leave deferred deletes
        // waiting, so they are sent by hand.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        removal.push_back(double(timer.nsecsElapsed()) / 1e6);
        timer.restart();
        QCoreApplication::processEvents();
        // repaint() paints before it returns, which puts the painting inside the sample.
        window.repaint();
        firstPaint.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    const double rebuild = BenchSupport::median(build);
    const double status = peerMs(dir, {"status", "--porcelain=v2"});
    // The verdict rests on the fixed 50 ms alone; the ratio to `git status` is only shown. The two
    // rows after it pass true and so cannot miss.
    BenchSupport::printGoalRow(QStringLiteral("full rebuild (1,050 entries + 200 agent)"), BenchSupport::ms(rebuild),
                               BenchSupport::ms(status), BenchSupport::oursOverPeer(rebuild, status),
                               QStringLiteral("< 50 ms"), rebuild < 50, 46);
    const double deleted = BenchSupport::median(removal);
    BenchSupport::printGoalRow(QStringLiteral("  then: old rows deleted"), BenchSupport::ms(deleted),
                               BenchSupport::ms(status), BenchSupport::oursOverPeer(deleted, status),
                               QStringLiteral("printed"), true, 46);
    const double painted = BenchSupport::median(firstPaint);
    BenchSupport::printGoalRow(QStringLiteral("  then: laid out and painted"), BenchSupport::ms(painted),
                               BenchSupport::ms(status), BenchSupport::oursOverPeer(painted, status),
                               QStringLiteral("printed"), true, 46);

    DiffEditorWidget page(ScmServices::from(VorlixApp::instance()->windowServices()));
    page.resize(900, 700);
    page.show();
    const QString path = QStringLiteral("big/table.txt");
    QByteArray out;
    // The service pointer declared above hides the helper function, hence the `::`. --no-color
    // keeps escape codes out of the text whatever the configuration says.
    if (!::git(dir, {"diff", "--no-color", "--", path}, &out))
        return 1;
    const QString whole = QString::fromUtf8(out);
    // Time for the whole diff, and the peer of all three rows below, also of those that show only
    // its first 800 or 801 lines.
    const double peer = peerMs(dir, {"diff", "--no-color", "--", path});
    // The first 800, 801 and 20,000 lines of that diff: each side of the colouring limit.
    for (int count : {800, 801, 20000}) {
        // After each pass end lies just behind one more line feed, so left(end) holds whole lines:
        // in "ab\ncd\n" one pass gives 3 and two give 6.
        qsizetype end = 0;
        for (int line = 0; line < count && end >= 0; ++line)
            end = whole.indexOf(u'\n', end) + 1;
        DiffDocument document;
        document.id = path;
        document.path = path;
        document.absolutePath = dir + u'/' + path;
        document.diffText = whole.left(end);
        const double open = BenchSupport::medianRunMs(kRuns, [&] {
            page.setDocument(document);
            page.repaint();
            return true;
        });
        // Only the longest diff has a goal. The test for open >= 0 keeps a negative median from
        // passing as a fast one.
        const bool big = count == 20000;
        BenchSupport::printGoalRow(QStringLiteral("diff page, %1 lines").arg(count), BenchSupport::ms(open),
                                   BenchSupport::ms(peer), BenchSupport::oursOverPeer(open, peer),
                                   big ? QStringLiteral("< 100 ms") : QStringLiteral("printed"),
                                   !big || (open >= 0 && open < 100), 46);
    }
    return 0;
}
