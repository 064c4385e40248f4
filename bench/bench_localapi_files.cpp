// The Local API's file tree and text search on a generated tree of 50,000 files, served
// in-process and asked over a keep-alive loopback connection, against the programs that
// list and search the same tree: `rg --files --hidden` and `git ls-files` for the tree,
// `rg --json` for a literal with 200 hits. Prints ms per request, each ratio with its goal (the
// tree against rg: at most 1.5) and whether the counts agree.

#include "BenchHttp.h"
#include "BenchSupport.h"

#include "support/LocalApiTestServer.h"
#include "workspace/WorkspaceService.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>

#include <unistd.h>

namespace {

constexpr int kFiles = 50000;
constexpr int kFilesPerDir = 100;
constexpr int kHits = 200;
constexpr int kRuns = 5;
const char *const kNeedle = "QuillNeedle";

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// 500 folders of 100 files; every 250th file holds the needle once.
bool buildTree(const QString &root)
{
    for (int i = 0; i < kFiles; ++i) {
        const QString dir = QStringLiteral("%1/d%2").arg(root).arg(i / kFilesPerDir, 3, 10, QLatin1Char('0'));
        if (i % kFilesPerDir == 0 && !QDir().mkpath(dir))
            return false;
        QByteArray text = "line one of file " + QByteArray::number(i) + "\nsecond line\n";
        if (i % (kFiles / kHits) == 0)
            text += QByteArray("the ") + kNeedle + " sits here\n";
        if (!writeFile(QStringLiteral("%1/f%2.txt").arg(dir).arg(i), text))
            return false;
    }
    return true;
}

bool run(const QString &dir, const QString &program, const QStringList &args, QByteArray *out = nullptr)
{
    QProcess p;
    p.setWorkingDirectory(dir);
    p.setStandardInputFile(QProcess::nullDevice());
    p.start(program, args);
    if (!p.waitForFinished(300000) || p.exitStatus() != QProcess::NormalExit) {
        std::fprintf(stderr, "%s did not finish\n", qPrintable(program));
        return false;
    }
    if (out)
        *out = p.readAllStandardOutput();
    // rg exits 1 when nothing matched, which a listing never is.
    return p.exitCode() == 0;
}


// `maxRatio` is the most our time may be over the peer's, 0 for a row without a goal.
void printTableRow(const char *name, double ours, double peer, const char *peerName, const QString &counts,
                   double maxRatio = 0)
{
    const QString ratio = BenchSupport::oursOverPeer(ours, peer);
    QString goal = QStringLiteral("none");
    if (maxRatio > 0) {
        const QString limit = QStringLiteral("<= %1").arg(maxRatio, 0, 'f', 1);
        const bool met = ours > 0 && peer > 0 && ours / peer <= maxRatio;
        goal = limit + QLatin1Char(' ')
               + QLatin1String(BenchSupport::verdict(
                   met, QStringLiteral("%1 vs %2").arg(QLatin1String(name), QLatin1String(peerName)),
                   QStringLiteral("ratio ") + ratio, limit));
    }
    std::printf("%-26s %10s %-28s %10s %8s  %-10s %s\n", name, qPrintable(BenchSupport::ms(ours)), peerName,
                qPrintable(BenchSupport::ms(peer)), qPrintable(ratio), qPrintable(goal), qPrintable(counts));
    std::fflush(stdout);
}

// Whether this process has a child program running now (the workspace's git looks, say).
bool childRunning()
{
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile children(tasks.filePath(task + QStringLiteral("/children")));
        if (children.open(QIODevice::ReadOnly) && !children.readAll().trimmed().isEmpty())
            return true;
    }
    return false;
}

// Serves until the programs the opening of the workspace started have ended (at most 30 s),
// so they do not run beside the timed requests.
void settle()
{
    QElapsedTimer timer;
    timer.start();
    QTimer wake;
    wake.start(20);
    do {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    } while ((childRunning() || timer.elapsed() < 200) && timer.elapsed() < 30000);
}

QString agreement(qsizetype ours, qsizetype theirs, bool sameSet)
{
    return QStringLiteral("%1 vs %2 %3").arg(ours).arg(theirs).arg(sameSet ? "same" : "DIFFER");
}

QSet<QString> lines(const QByteArray &out)
{
    QSet<QString> set;
    for (const QByteArray &line : out.split('\n'))
        if (!line.isEmpty())
            set.insert(QString::fromUtf8(line));
    return set;
}

} // namespace

int main(int argc, char **argv)
{
    // Settings and the token file go to a folder of the run, never to the user's.
    QTemporaryDir home;
    if (!BenchSupport::isolateHome(home))
        return 1;
    qputenv("GIT_CONFIG_NOSYSTEM", "1");
    QCoreApplication app(argc, argv);
    if (QStandardPaths::findExecutable(QStringLiteral("rg")).isEmpty()
        || QStandardPaths::findExecutable(QStringLiteral("git")).isEmpty()) {
        std::printf("bench_localapi_files: rg or git is missing (./dev.sh deps); skipped\n");
        return 0;
    }

    const QString root = home.filePath(QStringLiteral("tree"));
    QElapsedTimer setup;
    setup.start();
    if (!buildTree(root) || !run(root, QStringLiteral("git"), {QStringLiteral("init"), QStringLiteral("-q")})
        || !run(root, QStringLiteral("git"), {QStringLiteral("add"), QStringLiteral("-A")})) {
        std::fprintf(stderr, "bench_localapi_files: could not build the tree\n");
        return 1;
    }
    // The new tree's writes go to the disk before anything is timed, so neither side pays
    // for writes still in flight.
    ::sync();
    std::printf("bench_localapi_files: %d files in %d folders, a git index (set up in %.1f s)\n", kFiles,
                kFiles / kFilesPerDir, double(setup.elapsed()) / 1000.0);

    // Only the services the routes use: a git status or a language server started by the
    // workspace's opening would run beside the timed requests.
    TestSupport::LocalApiTestServer::Options services;
    services.withGit = false;
    services.withLsp = false;
    TestSupport::LocalApiTestServer fixture(services);
    if (!BenchHttp::openAllowingEverything(fixture, root)) {
        std::fprintf(stderr, "bench_localapi_files: the server did not start\n");
        return 1;
    }
    BenchHttp::Client client(fixture.port(), fixture.token());
    settle();

    // Tree: the route lists folders too; the files are what the peers list. Timed until the
    // answer is in, as the peers are timed until their listing is; both are read afterwards.
    // The two take turns, after one round of each that is not timed, so both see the same
    // machine and warm caches. rg with --hidden lists the repository's own folder as well,
    // which no walk shows.
    QByteArray treeBody;
    QByteArray rgOut;
    const QStringList rgFilesArgs {QStringLiteral("--files"), QStringLiteral("--hidden"), QStringLiteral("-g"),
                                   QStringLiteral("!.git/")};
    std::vector<double> treeSamples;
    std::vector<double> rgFilesSamples;
    bool treeRan = true;
    for (int round = -1; round < kRuns && treeRan; ++round) {
        QElapsedTimer timer;
        timer.start();
        treeBody = client.requestBody("GET", "/v1/files/tree?max_files=50000");
        const double ours = double(timer.nsecsElapsed()) / 1e6;
        timer.restart();
        treeRan = !treeBody.isEmpty() && run(root, QStringLiteral("rg"), rgFilesArgs, &rgOut);
        const double peer = double(timer.nsecsElapsed()) / 1e6;
        if (round >= 0) {
            treeSamples.push_back(ours);
            rgFilesSamples.push_back(peer);
        }
    }
    const double treeMs = treeRan ? BenchSupport::median(treeSamples) : -1;
    const double rgFilesMs = treeRan ? BenchSupport::median(rgFilesSamples) : -1;
    QSet<QString> ourFiles;
    const QJsonObject treeAnswer = QJsonDocument::fromJson(treeBody).object();
    if (!treeAnswer.value(QStringLiteral("ok")).toBool()) {
        std::fprintf(stderr, "bench_localapi_files: the tree route failed\n");
        return 1;
    }
    for (const QJsonValue &entry : treeAnswer.value(QStringLiteral("entries")).toArray())
        if (entry.toObject().value(QStringLiteral("is_file")).toBool())
            ourFiles.insert(entry.toObject().value(QStringLiteral("path")).toString());
    QByteArray gitOut;
    const double gitMs = BenchSupport::medianRunMs(kRuns, [&] {
        return run(root, QStringLiteral("git"), {QStringLiteral("ls-files")}, &gitOut);
    });
    const QSet<QString> rgFiles = lines(rgOut);
    const QSet<QString> gitFiles = lines(gitOut);

    // Grep: a literal with 200 hits, the limit above it.
    const QByteArray grepBody = QJsonDocument(QJsonObject {{QStringLiteral("query"), QString::fromLatin1(kNeedle)},
                                                           {QStringLiteral("case_sensitive"), true},
                                                           {QStringLiteral("max_results"), 1000}})
                                    .toJson(QJsonDocument::Compact);
    QSet<QString> ourHits;
    const double grepMs = BenchSupport::medianRunMs(kRuns, [&] {
        const QJsonObject answer = client.request("POST", "/v1/search/grep", grepBody);
        if (!answer.value(QStringLiteral("ok")).toBool())
            return false;
        ourHits.clear();
        for (const QJsonValue &hit : answer.value(QStringLiteral("matches")).toArray())
            ourHits.insert(QStringLiteral("%1:%2")
                               .arg(hit.toObject().value(QStringLiteral("path")).toString())
                               .arg(hit.toObject().value(QStringLiteral("line")).toInt()));
        return true;
    });
    QByteArray rgJson;
    const double rgGrepMs = BenchSupport::medianRunMs(kRuns, [&] {
        // A folder named, or rg reads its standard input.
        return run(root, QStringLiteral("rg"),
                   {QStringLiteral("--json"), QStringLiteral("-F"), QString::fromLatin1(kNeedle), QStringLiteral(".")},
                   &rgJson);
    });
    QSet<QString> rgHits;
    for (const QByteArray &line : rgJson.split('\n')) {
        const QJsonObject event = QJsonDocument::fromJson(line).object();
        if (event.value(QStringLiteral("type")).toString() != QLatin1String("match"))
            continue;
        const QJsonObject data = event.value(QStringLiteral("data")).toObject();
        rgHits.insert(QStringLiteral("%1:%2")
                          .arg(data.value(QStringLiteral("path")).toObject().value(QStringLiteral("text")).toString().mid(2))
                          .arg(data.value(QStringLiteral("line_number")).toInt()));
    }

    std::printf("%-26s %10s %-28s %10s %8s  %-10s %s\n", "case", "ours ms", "peer", "peer ms", "ratio",
                "goal", "counts (ours vs peer)");
    printTableRow("GET /v1/files/tree", treeMs, rgFilesMs, "rg --files --hidden",
                  agreement(ourFiles.size(), rgFiles.size(), ourFiles == rgFiles), 1.5);
    // git reads its index and walks nothing.
    printTableRow("GET /v1/files/tree", treeMs, gitMs, "git ls-files",
                  agreement(ourFiles.size(), gitFiles.size(), ourFiles == gitFiles));
    printTableRow("POST /v1/search/grep", grepMs, rgGrepMs, "rg --json -F",
                  agreement(ourHits.size(), rgHits.size(), ourHits == rgHits));
    return 0;
}
