// A tree of 1,000,000 files in 10,000 folders, made here (20 groups of 500 folders of 100
// files): the file backend's listings, which give every entry's size and time, against
// `find -printf '%s %T@\n'`, and the Local API's tree route against `rg --files --hidden`.
// Each row prints both sides' peak resident memory. The route answers at most 50,000 files a
// request, so it is asked for each group in turn: the 20 answers hold the whole tree, which
// rg lists in one run.

#include "BenchHttp.h"
#include "BenchSupport.h"

#include "support/LocalApiTestServer.h"
#include "workspace/LocalFileBackend.h"
#include "workspace/WorkspaceService.h"
#include "workspace/WorkspaceWatch.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <vector>

#include <fcntl.h>
#include <malloc.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

constexpr int kGroups = 20;
constexpr int kFoldersPerGroup = 500;
constexpr int kFilesPerFolder = 100;
constexpr int kFiles = kGroups * kFoldersPerGroup * kFilesPerFolder;
constexpr int kRuns = 3;
constexpr double kGoal = 1.5;

QString groupName(int group)
{
    return QStringLiteral("g%1").arg(group, 2, 10, QLatin1Char('0'));
}

// Empty files but the first of each folder, which holds two bytes; written with plain
// system calls, as a million of anything else takes minutes.
bool buildTree(const QString &root)
{
    const QByteArray base = QFile::encodeName(root);
    if (::mkdir(base.constData(), 0755) != 0)
        return false;
    int file = 0;
    for (int g = 0; g < kGroups; ++g) {
        const QByteArray group = base + '/' + groupName(g).toLatin1();
        if (::mkdir(group.constData(), 0755) != 0)
            return false;
        for (int d = 0; d < kFoldersPerGroup; ++d) {
            const QByteArray folder = group + "/d" + QByteArray::number(d).rightJustified(3, '0');
            if (::mkdir(folder.constData(), 0755) != 0)
                return false;
            for (int f = 0; f < kFilesPerFolder; ++f, ++file) {
                const QByteArray path = folder + "/f" + QByteArray::number(file) + ".txt";
                const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
                if (fd < 0)
                    return false;
                const bool written = f != 0 || ::write(fd, "x\n", 2) == 2;
                ::close(fd);
                if (!written)
                    return false;
            }
        }
    }
    return true;
}

// This process's peak resident memory since the last reset, in KiB.
long ownPeakKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

// Starts this process's peak resident memory again from what it holds now, once the
// allocator has given back what it keeps of memory freed before.
void resetOwnPeak()
{
    ::malloc_trim(0);
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    if (refs.open(QIODevice::WriteOnly))
        refs.write("5");
}

struct PeerRun
{
    bool ok = false;
    double ms = 0;
    long peakKb = 0;
    QByteArray out; // when kept
};

// Runs a peer in `dir` with its output kept or sent to /dev/null, timed from its start to
// its end. It runs below peer_peak, which tells its peak memory; starting it from here would
// count this process's own.
PeerRun runPeer(const QString &dir, const QStringList &args, bool keepOutput)
{
    PeerRun run;
    const QString peakFile = QDir(QDir::tempPath()).filePath(QStringLiteral("bench_million_files.peak"));
    QFile::remove(peakFile);
    std::vector<QByteArray> bytes {QFile::encodeName(QCoreApplication::applicationDirPath()
                                                     + QStringLiteral("/peer_peak")),
                                   QFile::encodeName(peakFile)};
    for (const QString &arg : args)
        bytes.push_back(QFile::encodeName(arg));
    std::vector<char *> argv;
    for (QByteArray &arg : bytes)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    int pipeFds[2] = {-1, -1};
    if (keepOutput && ::pipe2(pipeFds, O_CLOEXEC) != 0)
        return run;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (keepOutput)
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    else
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const QByteArray where = QFile::encodeName(dir);
    posix_spawn_file_actions_addchdir_np(&actions, where.constData());
    QElapsedTimer timer;
    timer.start();
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (keepOutput)
        ::close(pipeFds[1]);
    if (spawned != 0) {
        if (keepOutput)
            ::close(pipeFds[0]);
        return run;
    }
    if (keepOutput) {
        char buffer[1 << 16];
        for (;;) {
            const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            run.out.append(buffer, n);
        }
        ::close(pipeFds[0]);
    }
    int status = 0;
    struct rusage usage
    {
    };
    if (::wait4(pid, &status, 0, &usage) != pid)
        return run;
    run.ms = double(timer.nsecsElapsed()) / 1e6;
    QFile peak(peakFile);
    run.peakKb = peak.open(QIODevice::ReadOnly) ? peak.readAll().trimmed().toLong() : -1;
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 && run.peakKb > 0;
    return run;
}


// The files of the answers, as "group/path", and whether every answer was a whole one.
struct Listed
{
    qsizetype files = 0;
    quint64 hashSum = 0; // of the files' paths: the same sum for the same set
    bool whole = true;
};

void addFile(Listed *listed, const QString &path)
{
    ++listed->files;
    listed->hashSum += qHash(path, 0);
}

void printRow(const QString &name, double ours, double peer, const QString &peerName, long ourKb,
              long peerKb, const QString &counts)
{
    const QString ratio = BenchSupport::oursOverPeer(ours, peer);
    const QString limit = QStringLiteral("<= %1").arg(kGoal, 0, 'f', 1);
    const bool met = ours > 0 && peer > 0 && ours / peer <= kGoal;
    const char *verdict = BenchSupport::verdict(met, QStringLiteral("%1 vs %2").arg(name, peerName),
                                                QStringLiteral("ratio ") + ratio, limit);
    std::printf("%-34s %10s %-22s %10s %7s  %-6s %-6s  %8.1f %8.1f  %s\n", qPrintable(name),
                qPrintable(BenchSupport::ms(ours)), qPrintable(peerName), qPrintable(BenchSupport::ms(peer)),
                qPrintable(ratio), qPrintable(limit), verdict, double(ourKb) / 1024.0, double(peerKb) / 1024.0,
                qPrintable(counts));
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir home;
    if (!BenchSupport::isolateHome(home))
        return 1;
    QCoreApplication app(argc, argv);
    for (const char *program : {"rg", "find"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty()) {
            std::printf("bench_million_files: %s is missing (./dev.sh deps); skipped\n", program);
            return 0;
        }
    }
    const QString root = home.filePath(QStringLiteral("tree"));
    QElapsedTimer setup;
    setup.start();
    if (!buildTree(root)) {
        std::fprintf(stderr, "bench_million_files: could not build the tree\n");
        return 1;
    }
    // The new tree's writes go to the disk before anything is timed.
    ::sync();
    std::printf("bench_million_files: %d files in %d folders (set up in %.1f s); median of %d runs, "
                "each side's peak resident memory in MiB\n",
                kFiles, kGroups * kFoldersPerGroup, double(setup.elapsed()) / 1000.0, kRuns);
    std::printf("%-34s %10s %-22s %10s %7s  %-13s  %8s %8s  %s\n", "case", "ours ms", "peer", "peer ms",
                "ratio", "goal", "ours MiB", "peer MiB", "counts (ours vs peer)");

    // Every folder listed with its entries' sizes and times, against find printing them.
    {
        WorkspaceWatch watch;
        LocalFileBackend backend(watch);
        backend.setRoot(root);
        std::vector<double> ours;
        std::vector<double> peer;
        long ourPeakKb = 0;
        long peerPeakKb = 0;
        qsizetype files = 0;
        bool ran = true;
        for (int round = -1; round < kRuns && ran; ++round) {
            resetOwnPeak();
            QElapsedTimer timer;
            timer.start();
            files = 0;
            qint64 bytes = 0;
            QStringList folders {root};
            for (qsizetype next = 0; next < folders.size() && ran; ++next) {
                FileIoResult result;
                const QList<FileListEntry> entries = backend.list(folders[next], FileListOptions(), &result);
                ran = result.ok;
                for (const FileListEntry &e : entries) {
                    if (e.isDir) {
                        folders.append(e.path);
                    } else if (e.modified.isValid()) {
                        ++files;
                        bytes += e.size;
                    }
                }
            }
            const double ourMs = double(timer.nsecsElapsed()) / 1e6;
            const long peakKb = ownPeakKb();
            ran = ran && files == kFiles && bytes == 2 * kGroups * kFoldersPerGroup;
            const PeerRun find = runPeer(root, {QStringLiteral("find"), root, QStringLiteral("-printf"),
                                                QStringLiteral("%s %T@\\n")},
                                         false);
            ran = ran && find.ok;
            if (round < 0 || !ran)
                continue;
            ours.push_back(ourMs);
            peer.push_back(find.ms);
            ourPeakKb = std::max(ourPeakKb, peakKb);
            peerPeakKb = std::max(peerPeakKb, find.peakKb);
        }
        if (!ran) {
            std::fprintf(stderr, "bench_million_files: a listing or find failed\n");
            return 1;
        }
        printRow(QStringLiteral("list + stat 1000000 files"), BenchSupport::median(ours),
                 BenchSupport::median(peer), QStringLiteral("find -printf"), ourPeakKb, peerPeakKb,
                 QStringLiteral("%1 files listed").arg(files));
    }
    // The route, group by group, against rg over the whole tree; they take turns, after a
    // round of each that is not timed.
    {
        TestSupport::LocalApiTestServer::Options services;
        services.withGit = false;
        services.withLsp = false;
        TestSupport::LocalApiTestServer fixture(services);
        if (!BenchHttp::openAllowingEverything(fixture, root)) {
            std::fprintf(stderr, "bench_million_files: the server did not start\n");
            return 1;
        }
        BenchHttp::Client client(fixture.port(), fixture.token());
        std::vector<double> ours;
        std::vector<double> peer;
        long ourPeakKb = 0;
        long peerPeakKb = 0;
        Listed ourFiles;
        Listed rgFiles;
        bool ran = true;
        for (int round = -1; round < kRuns && ran; ++round) {
            const bool last = round == kRuns - 1;
            resetOwnPeak();
            double ourMs = 0;
            for (int g = 0; g < kGroups && ran; ++g) {
                QElapsedTimer timer;
                timer.start();
                const QByteArray body = client.requestBody("GET", "/v1/files/tree?max_files=50000&max_dirs=20000&path="
                                                   + groupName(g).toLatin1());
                ourMs += double(timer.nsecsElapsed()) / 1e6;
                ran = !body.isEmpty();
                if (!last || !ran)
                    continue;
                // Read between the requests, untimed, so no answer waits for the next.
                const QJsonObject answer = QJsonDocument::fromJson(body).object();
                ourFiles.whole = ourFiles.whole && answer.value(QStringLiteral("ok")).toBool();
                for (const QJsonValue &entry : answer.value(QStringLiteral("entries")).toArray()) {
                    const QJsonObject e = entry.toObject();
                    if (e.value(QStringLiteral("is_file")).toBool())
                        addFile(&ourFiles, groupName(g) + QLatin1Char('/') + e.value(QStringLiteral("path")).toString());
                }
            }
            const long peakKb = ownPeakKb();
            const PeerRun rg = runPeer(root, {QStringLiteral("rg"), QStringLiteral("--files"),
                                              QStringLiteral("--hidden")},
                                       true);
            ran = ran && rg.ok;
            if (round < 0 || !ran)
                continue;
            ours.push_back(ourMs);
            peer.push_back(rg.ms);
            ourPeakKb = std::max(ourPeakKb, peakKb);
            peerPeakKb = std::max(peerPeakKb, rg.peakKb);
            if (!last)
                continue;
            for (const QByteArray &line : rg.out.split('\n')) {
                if (!line.isEmpty())
                    addFile(&rgFiles, QString::fromUtf8(line));
            }
        }
        if (!ran) {
            std::fprintf(stderr, "bench_million_files: the tree route or rg failed\n");
            return 1;
        }
        const bool same = ourFiles.whole && ourFiles.files == rgFiles.files && ourFiles.hashSum == rgFiles.hashSum;
        printRow(QStringLiteral("GET /v1/files/tree, 20 groups"), BenchSupport::median(ours),
                 BenchSupport::median(peer), QStringLiteral("rg --files --hidden"), ourPeakKb, peerPeakKb,
                 QStringLiteral("%1 vs %2 %3").arg(ourFiles.files).arg(rgFiles.files).arg(same ? "same" : "DIFFER"));
    }

    return 0;
}
