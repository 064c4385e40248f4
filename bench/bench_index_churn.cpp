// The code index on a tree that keeps changing: the Vorlix window, and Kate as the peer, on
// the same generated repositories (5,000 and 100,000 files). Once ready and settled, each is
// measured (c) idle, (b) through 10 s of folders made and removed empty, and (a) while another
// program adds 30 files every 10 s to one folder for 3 minutes: CPU, peak RSS against the idle
// figure, and for the window the rebuilds begun and the writes of the index folder (from its
// status route and the folder's own files) and whether the status ever said files: 0.
// Usage: bench_index_churn [--files N] [--minutes M] [--no-peer]

#include "BenchIndexTree.h"
#include "BenchIndexCorpus.h"
#include "BenchSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonObject>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>

namespace {

using namespace BenchIndexTree;

constexpr int kBurstFiles = 30;
constexpr int kBurstEveryS = 10;
constexpr int kChurnSeconds = 10;
constexpr int kSettleSeconds = 20;
constexpr int kDrainSeconds = 20;
constexpr double kWriterCpuGoal = 0.2;   // cores, averaged
constexpr double kPeakGoal = 1.5;        // peak RSS against the idle figure
constexpr double kPeakPeerGoal = 3.0;    // peak RSS against Kate's
constexpr double kChurnCpuGoal = 0.1;    // CPU-s per s
constexpr double kSpacingGoal = 15.0;    // s between rebuilds, and between writes

// What one phase showed of one process.
struct Phase
{
    double cpuPerSecond = -1;
    double peakRssMb = -1;
    QList<double> rebuildStarts; // s into the phase (the window only)
    QList<double> writes;        // s into the phase: the index folder's chunk file replaced
    int zeroFiles = 0;           // status answers with files: 0 once ready
    int answers = 0;
};

// Where a process is watched from: its id, and for the window its status route and folder.
struct Watched
{
    qint64 pid = -1;
    quint16 port = 0;
    QString token;
    QString chunkFile; // empty: not the window
};

double rssMb(qint64 pid)
{
    return double(procKb(pid, "status", "VmRSS:")) / 1024.0;
}

// The chunk file's identity: a write replaces it, so its inode or time changes.
QByteArray fileIdentity(const QString &path)
{
    struct stat st = {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return QByteArray();
    return QByteArray::number(qulonglong(st.st_ino)) + ':'
        + QByteArray::number(qlonglong(st.st_mtim.tv_sec)) + '.'
        + QByteArray::number(qlonglong(st.st_mtim.tv_nsec));
}

// Runs `act(ms)` every `tickMs` for `seconds` (plus `drainSeconds` without it), sampling the
// process's RSS every tick and, for the window, its status every second and the chunk file
// every tick. CPU is counted over the acting span only.
Phase runPhase(const Watched &w, int seconds, int drainSeconds, int tickMs,
               const std::function<void(qint64 ms)> &act)
{
    Phase out;
    const long hz = sysconf(_SC_CLK_TCK);
    QElapsedTimer clock;
    clock.start();
    const qint64 ticksAtStart = cpuTicks(w.pid);
    qint64 ticksAtEnd = -1;
    QByteArray file = w.chunkFile.isEmpty() ? QByteArray() : fileIdentity(w.chunkFile);
    int lastRebuilds = -1;
    qint64 nextStatus = 0;
    for (qint64 at = 0; at < qint64(seconds + drainSeconds) * 1000;) {
        const bool acting = at < qint64(seconds) * 1000;
        if (!acting && ticksAtEnd < 0)
            ticksAtEnd = cpuTicks(w.pid);
        if (acting)
            act(at);
        out.peakRssMb = std::max(out.peakRssMb, rssMb(w.pid));
        if (!w.chunkFile.isEmpty()) {
            const QByteArray now = fileIdentity(w.chunkFile);
            if (now != file && !now.isEmpty())
                out.writes << double(clock.elapsed()) / 1000.0;
            file = now;
        }
        if (w.port && clock.elapsed() >= nextStatus) {
            nextStatus = clock.elapsed() + 1000;
            const LocalApiResponse r = LocalApiClient::request("127.0.0.1", w.port, w.token, "GET",
                                                               "/v1/status", {}, 10000);
            const QJsonObject index = r.json.value("index").toObject();
            if (r.ok) {
                ++out.answers;
                out.zeroFiles += index.value("files").toInt() == 0 ? 1 : 0;
                const int rebuilds = index.value("rebuilds").toInt();
                if (lastRebuilds >= 0) {
                    for (int i = lastRebuilds; i < rebuilds; ++i)
                        out.rebuildStarts << double(clock.elapsed()) / 1000.0;
                }
                lastRebuilds = rebuilds;
            }
        }
        at += tickMs;
        const qint64 wait = at - clock.elapsed();
        if (wait > 0)
            idle(int(wait));
    }
    if (ticksAtEnd < 0)
        ticksAtEnd = cpuTicks(w.pid);
    out.cpuPerSecond = double(ticksAtEnd - ticksAtStart) / double(hz) / double(seconds);
    return out;
}

// The smallest gap between two of the times, or -1 with fewer than two.
double closest(const QList<double> &times)
{
    double gap = -1;
    for (qsizetype i = 1; i < times.size(); ++i)
        gap = gap < 0 ? times[i] - times[i - 1] : std::min(gap, times[i] - times[i - 1]);
    return gap;
}

// The actions, the same for both programs.
struct Actions
{
    QString root;
    int burst = 0;
    int churn = 0;

    // 30 C files of about 2 kB into one folder every 10 s.
    void writer(qint64 ms)
    {
        if (ms < qint64(burst) * kBurstEveryS * 1000)
            return;
        for (int i = 0; i < kBurstFiles; ++i) {
            Rng r(uint64_t(burst) * 1000 + uint64_t(i) + 7);
            const int n = burst * kBurstFiles + i;
            BenchSupport::writeFile(QStringLiteral("%1/churn/w%2_%3.c").arg(root).arg(burst).arg(i),
                                    cFile(r, n, 2000));
        }
        ++burst;
    }
    // Every tick a folder is made and the one before removed, empty both.
    void folders(qint64)
    {
        const QString base = root + QStringLiteral("/scratch/e");
        QDir().mkdir(base + QString::number(churn));
        if (churn > 0)
            QDir().rmdir(base + QString::number(churn - 1));
        ++churn;
    }
    // What the actions left, so the next program starts from the same tree.
    void undo()
    {
        QDir(root + QStringLiteral("/scratch")).removeRecursively();
        QDir().mkpath(root + QStringLiteral("/scratch"));
        for (const QString &name : QDir(root + QStringLiteral("/churn")).entryList({"w*.c"}, QDir::Files))
            QFile::remove(root + QStringLiteral("/churn/") + name);
        burst = 0;
        churn = 0;
    }
};

struct Measured
{
    bool ok = false;
    double readySeconds = -1;
    double idleRssMb = -1;
    Phase churn;
    Phase writer;
};

Measured measure(const Watched &w, Actions &actions, int minutes, int settle)
{
    Measured m;
    idle(settle * 1000);
    m.idleRssMb = rssMb(w.pid);
    m.churn = runPhase(w, kChurnSeconds, 3, 20, [&](qint64 ms) { actions.folders(ms); });
    m.writer = runPhase(w, minutes * 60, kDrainSeconds, 200, [&](qint64 ms) { actions.writer(ms); });
    m.ok = m.idleRssMb > 0;
    actions.undo();
    return m;
}

QString num(double v, int digits = 2)
{
    return v < 0 ? QStringLiteral("n/a") : QString::number(v, 'f', digits);
}

// Ours over the peer's; "-" when either is missing or the peer's is nought at this precision.
QString ratio(double ours, std::optional<double> peer)
{
    return peer && *peer >= 0.001 && ours >= 0 ? QString::number(ours / *peer, 'f', 2)
                                                : QStringLiteral("-");
}

bool runTree(const QString &label, const QString &root, int minutes, bool withPeer, double idleGoal)
{
    std::printf("\n%s\n", qPrintable(label));
    std::fflush(stdout);
    QProcess rev;
    rev.setWorkingDirectory(root);
    rev.start("git", {"rev-parse", "HEAD"});
    rev.waitForFinished(20000);
    const QString sha = QString::fromLatin1(rev.readAllStandardOutput().trimmed());
    Actions actions{root};

    // Ours: the window, from a fresh home and no stored index.
    Measured ours;
    {
        QDir(root + QStringLiteral("/.git/vorlix")).removeRecursively();
        QTemporaryDir home;
        Window window;
        QElapsedTimer clock;
        clock.start();
        if (!window.start(root, home, true)) {
            std::fprintf(stderr, "bench_index_churn: the window did not start\n");
        } else if (!waitForIndex(window.port, window.token, "ready", 1200)) {
            std::fprintf(stderr, "bench_index_churn: the window's index did not get ready\n");
        } else {
            const double ready = double(clock.elapsed()) / 1000.0;
            Watched w{window.pid, window.port, window.token,
                      root + QStringLiteral("/.git/vorlix/crepe/") + sha + QStringLiteral("/chunks.json")};
            ours = measure(w, actions, minutes, kSettleSeconds);
            ours.readySeconds = ready;
        }
        window.stop();
    }
    // The peer on the same tree.
    std::optional<Measured> kate;
    if (withPeer) {
        QTemporaryDir home;
        QProcess p;
        const qint64 pid = startKate(root, p, home);
        if (pid >= 0) {
            waitQuiet(pid, 240);
            kate = measure(Watched{pid, 0, QString(), QString()}, actions, minutes, kSettleSeconds);
            stopDescendant(pid);
            stopTree(p);
        }
    }
    const auto peer = [&](double Measured::*field) -> std::optional<double> {
        if (!kate || !kate->ok)
            return std::nullopt;
        return (*kate).*field;
    };
    const auto peerPhase = [&](Phase Measured::*phase, double Phase::*field) -> std::optional<double> {
        if (!kate || !kate->ok)
            return std::nullopt;
        return ((*kate).*phase).*field;
    };
    const auto show = [](std::optional<double> v, int digits) {
        return v ? num(*v, digits) : QStringLiteral("n/a");
    };

    std::printf("%-40s %12s %12s %8s  %-30s %s\n", "case", "ours", "peer", "ratio", "goal", "");
    bool met = true;
    const auto row = [&](const QString &name, const QString &o, const QString &p, const QString &r,
                         const QString &goal, bool ok) {
        met = met && ok;
        BenchSupport::printGoalRow(name, o, p, r, goal, ok, 40);
    };
    // (a) the writer.
    const Phase &a = ours.writer;
    row("(a) window CPU, cores averaged", num(a.cpuPerSecond, 3),
        show(peerPhase(&Measured::writer, &Phase::cpuPerSecond), 3),
        ratio(a.cpuPerSecond, peerPhase(&Measured::writer, &Phase::cpuPerSecond)),
        QStringLiteral("<= %1 cores").arg(kWriterCpuGoal),
        a.cpuPerSecond >= 0 && a.cpuPerSecond <= kWriterCpuGoal);
    // Each program's peak over its own figure once ready.
    const auto overIdle = [](const Measured &m) {
        return m.idleRssMb > 0 && m.writer.peakRssMb > 0 ? m.writer.peakRssMb / m.idleRssMb : -1.0;
    };
    const double peakOverIdle = overIdle(ours);
    std::optional<double> kOverIdle;
    if (kate && kate->ok)
        kOverIdle.emplace(overIdle(*kate));
    row("(a) peak RSS over ready RSS", num(peakOverIdle), show(kOverIdle, 2),
        ratio(peakOverIdle, kOverIdle), QStringLiteral("<= %1 x ready").arg(kPeakGoal),
        peakOverIdle > 0 && peakOverIdle <= kPeakGoal);
    const std::optional<double> kPeak = peerPhase(&Measured::writer, &Phase::peakRssMb);
    row("(a) peak RSS MB, against Kate", num(a.peakRssMb, 1), show(kPeak, 1), ratio(a.peakRssMb, kPeak),
        kPeak ? QStringLiteral("<= %1 x Kate").arg(kPeakPeerGoal) : QStringLiteral("(no peer)"),
        !kPeak || (a.peakRssMb > 0 && a.peakRssMb <= kPeakPeerGoal * *kPeak));
    const double rebuildGap = closest(a.rebuildStarts);
    // The status is asked once a second: the gap is known to a second.
    row("(a) rebuilds begun; closest two, s",
        QStringLiteral("%1; %2").arg(a.rebuildStarts.size()).arg(num(rebuildGap, 1)), "-", "-",
        QStringLiteral("one at a time, >= %1 s").arg(kSpacingGoal),
        ours.ok && (rebuildGap < 0 || rebuildGap >= kSpacingGoal - 1.0));
    const double writeGap = closest(a.writes);
    row("(a) index folder writes; closest two, s",
        QStringLiteral("%1; %2").arg(a.writes.size()).arg(num(writeGap, 1)), "-", "-",
        QStringLiteral(">= %1 s apart").arg(kSpacingGoal),
        ours.ok && (writeGap < 0 || writeGap >= kSpacingGoal - 1.0));
    row("(a) status answers at files: 0", QStringLiteral("%1 of %2").arg(a.zeroFiles).arg(a.answers),
        "-", "-", "never", ours.ok && a.answers > 0 && a.zeroFiles == 0);
    // (b) empty folders.
    const Phase &b = ours.churn;
    row("(b) CPU-s per s, empty-folder churn", num(b.cpuPerSecond, 3),
        show(peerPhase(&Measured::churn, &Phase::cpuPerSecond), 3),
        ratio(b.cpuPerSecond, peerPhase(&Measured::churn, &Phase::cpuPerSecond)),
        QStringLiteral("<= %1").arg(kChurnCpuGoal), b.cpuPerSecond >= 0 && b.cpuPerSecond <= kChurnCpuGoal);
    row("(b) rebuilds begun; folder writes",
        QStringLiteral("%1; %2").arg(b.rebuildStarts.size()).arg(b.writes.size()), "-", "-",
        "no rebuild", ours.ok && b.rebuildStarts.isEmpty());
    // (c) idle.
    const std::optional<double> kIdle = peer(&Measured::idleRssMb);
    row("(c) idle RSS MB after ready", num(ours.idleRssMb, 1), show(kIdle, 1),
        ratio(ours.idleRssMb, kIdle),
        kIdle ? QStringLiteral("<= %1 x Kate").arg(idleGoal) : QStringLiteral("(no peer)"),
        ours.ok && (!kIdle || ours.idleRssMb <= idleGoal * *kIdle));
    std::printf("index ready %.1f s after the window started; %d s settled before measuring; "
                "%d files every %d s for %d min, then %d s more for what it left queued\n",
                ours.readySeconds, kSettleSeconds, kBurstFiles, kBurstEveryS, minutes, kDrainSeconds);
    if (!withPeer)
        std::printf("the peer was left out (--no-peer)\n");
    else if (!kate)
        std::printf("Kate is not installed: its figures are skipped (apt install kate to run them)\n");
    return met;
}

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir home;
    if (!BenchSupport::isolateHome(home))
        return 1;
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const auto option = [&args](const QString &name, const QString &fallback) {
        return BenchSupport::option(args, name, fallback);
    };
    const int minutes = option("--minutes", "3").toInt();
    const bool withPeer = !args.contains("--no-peer");
    QList<int> sizes;
    if (args.contains("--files"))
        sizes << option("--files", "5000").toInt();
    else
        sizes << 5000 << 100000;
    QTemporaryDir tmp;
    bool met = true;
    for (int files : sizes) {
        const QString root = QDir(tmp.path()).canonicalPath() + QStringLiteral("/repo%1").arg(files);
        const qint64 bytes = generate(root, files, 17);
        const bool made = bytes >= 0 && QDir().mkpath(root + QStringLiteral("/churn"))
            && QDir().mkpath(root + QStringLiteral("/scratch"))
            && BenchSupport::writeFile(root + QStringLiteral("/churn/README.md"), "# churn\n")
            && BenchSupport::writeFile(root + QStringLiteral("/scratch/README.md"), "# scratch\n")
            && BenchIndexCorpus::commitAll(root);
        if (!made) {
            std::fprintf(stderr, "bench_index_churn: could not make the %d-file repository\n", files);
            return 1;
        }
        met = runTree(QStringLiteral("generated repository: %1 files, %2 MB")
                          .arg(files)
                          .arg(double(bytes) / 1e6, 0, 'f', 1),
                      root, minutes, withPeer, files > 20000 ? 3.0 : 1.5)
            && met;
        QDir(root).removeRecursively();
    }
    std::printf("\n%s\n", met ? "every goal met" : "some goals MISSED");
    return 0;
}
