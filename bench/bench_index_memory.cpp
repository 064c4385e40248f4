// The code index's memory on generated repositories of 5,000 and 100,000 files (the index
// takes the first 12,000 files of a tree): the heap its parts take against the bytes of text
// they index, measured in this process for a fresh build and for a reopen of the saved index;
// the RSS and PSS of `vorlix --headless serve` on the same repository once its index is
// ready, and with indexing off; the CPU the loaded index spends idle; and Kate's RSS on the
// same tree as the peer, when Kate is installed (the row is skipped otherwise).
// Usage: bench_index_memory [--files N] [--idle-seconds S] [--folder DIR] [--heap-only]
// (default: 5,000 then 100,000 generated files; --folder measures a copy of DIR instead;
// --heap-only leaves out the processes)

#include "BenchIndexCorpus.h"
#include "BenchSupport.h"

#include "remote/LocalApiClient.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QTcpServer>

#include <malloc.h>
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <optional>

namespace {

constexpr double kHeapGoal = 1.5;       // bytes of heap per byte of text indexed
constexpr double kSmallTreeGoal = 1.5;  // RSS against Kate's, 5,000 files
constexpr double kLargeTreeGoal = 3.0;  // RSS against Kate's, 100,000 files
constexpr double kIdleCpuGoal = 0.2;    // percent of one core

struct Rng
{
    uint64_t s;
    explicit Rng(uint64_t seed) : s(seed * 0x9E3779B97F4A7C15ULL + 1) {}
    uint32_t next()
    {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return uint32_t(s >> 11);
    }
    int below(int n) { return int(next() % uint32_t(n)); }
};

const char *const kWords[] = {
    "buffer", "index",  "cache",  "stream", "parse",   "token",  "node",   "tree",  "list",
    "entry",  "object", "commit", "blob",   "refs",    "pack",   "delta",  "hash",  "path",
    "config", "remote", "branch", "merge",  "diff",    "patch",  "apply",  "read",  "write",
    "lock",   "file",   "alloc",  "free",   "string",  "array",  "offset", "count", "flags",
    "error",  "state",  "option", "strbuf", "repo",    "worktree", "submodule", "sha1",
    "oid",    "graph",  "walk",   "queue",  "signal",  "socket", "pipe",   "child", "process"};
constexpr int kWordCount = int(sizeof kWords / sizeof *kWords);

QByteArray word(Rng &r)
{
    return kWords[r.below(kWordCount)];
}

QByteArray identifier(Rng &r)
{
    QByteArray id = word(r) + '_' + word(r);
    if (r.below(3) == 0)
        id += '_' + word(r);
    return id;
}

// A C source of about `size` bytes: a comment, includes, structs and functions whose bodies
// call other functions, as a C project's files read.
QByteArray cFile(Rng &r, int n, qsizetype size)
{
    QByteArray out = "/*\n * " + word(r) + ' ' + word(r) + " for the " + word(r)
        + " machinery, part " + QByteArray::number(n) + ".\n */\n";
    for (int i = 0; i < 3 + r.below(6); ++i)
        out += "#include \"" + word(r) + ".h\"\n";
    out += '\n';
    while (out.size() < size) {
        if (r.below(4) == 0) {
            out += "struct " + identifier(r) + " {\n";
            for (int f = 0; f < 2 + r.below(6); ++f)
                out += "\t" + QByteArray(r.below(2) ? "int " : "const char *") + word(r) + ";\n";
            out += "};\n\n";
        }
        const QByteArray name = identifier(r);
        out += "static int " + name + "(struct " + word(r) + " *" + word(r) + ", int " + word(r)
            + ")\n{\n";
        for (int l = 0; l < 6 + r.below(40); ++l) {
            // As a C project's bodies read: assignments and calls, blocks, comments, now and
            // then an early return of a call (which the chunker takes for a declaration).
            const int kind = r.below(100);
            if (kind < 36) {
                out += "\t" + word(r) + " = " + identifier(r) + "(" + word(r) + ", " + word(r)
                    + "->" + word(r) + ");\n";
            } else if (kind < 58) {
                out += "\t" + identifier(r) + "(&" + word(r) + ", " + word(r) + ");\n";
            } else if (kind < 74) {
                out += "\tif (" + word(r) + "->" + word(r) + " & " + identifier(r).toUpper()
                    + ") {\n\t\t" + word(r) + "->" + word(r) + " = " + word(r)
                    + ";\n\t\tgoto " + word(r) + ";\n\t}\n";
            } else if (kind < 86) {
                out += "\t/* " + word(r) + " the " + word(r) + " before the " + word(r)
                    + ", as " + identifier(r) + "() does */\n";
            } else if (kind < 89) {
                out += "\tstruct " + word(r) + " *" + word(r) + " = " + word(r) + "->" + word(r)
                    + ";\n";
            } else if (kind < 95) {
                out += "\tfor (i = 0; i < " + word(r) + "->nr; i++)\n\t\t" + identifier(r)
                    + "(" + word(r) + ", i);\n";
            } else if (kind < 98) {
                out += "\tint " + word(r) + " = " + QByteArray::number(r.below(64)) + ";\n";
            } else {
                out += "\tif (!" + word(r) + ")\n\t\treturn error(_(\"" + word(r) + " "
                    + word(r) + " failed\"));\n";
            }
        }
        out += "\treturn 0;\n}\n\n";
    }
    return out;
}

QByteArray headerFile(Rng &r, qsizetype size)
{
    QByteArray out = "#ifndef " + word(r).toUpper() + "_H\n#define " + word(r).toUpper() + "_H\n\n";
    while (out.size() < size) {
        // Each declaration with the comment that documents it.
        out += "/*\n";
        for (int l = 0; l < 2 + r.below(5); ++l) {
            out += " *";
            for (int w = 0; w < 6 + r.below(8); ++w)
                out += ' ' + word(r);
            out += "\n";
        }
        out += " */\n";
        if (r.below(4) == 0) {
            out += "struct " + identifier(r) + " {\n";
            for (int f = 0; f < 2 + r.below(5); ++f)
                out += "\tunsigned " + word(r) + ";\n";
            out += "};\n";
        }
        out += "int " + identifier(r) + "(struct " + word(r) + " *" + word(r) + ", const char *"
            + word(r) + ");\n\n";
        if (r.below(5) == 0)
            out += "#define " + identifier(r).toUpper() + " " + QByteArray::number(r.below(4096))
                + "\n\n";
    }
    return out + "#endif\n";
}

QByteArray textFile(Rng &r, qsizetype size)
{
    QByteArray out = "# " + word(r) + ' ' + word(r) + "\n\n";
    while (out.size() < size) {
        for (int w = 0; w < 8 + r.below(12); ++w)
            out += word(r) + ' ';
        out += "\n";
        if (r.below(8) == 0)
            out += "\n## " + word(r) + ' ' + word(r) + "\n\n";
    }
    return out;
}

// `files` files, 100 to a folder, sizes from 300 bytes to 24 kB (most a few kB); returns
// the bytes written.
qint64 generate(const QString &root, int files, uint64_t seed)
{
    qint64 total = 0;
    for (int n = 0; n < files; ++n) {
        Rng r(seed * 1000003 + uint64_t(n));
        const QString dir = QStringLiteral("%1/src/m%2/s%3").arg(root).arg(n / 10000).arg(n / 100 % 100);
        if (n % 100 == 0)
            QDir().mkpath(dir);
        const int kind = r.below(20);
        qsizetype size = 300 + r.below(2000);
        for (int grow = r.below(4); grow > 0; --grow)
            size *= 2 + r.below(2);
        size = std::min<qsizetype>(size, 24000);
        QByteArray text;
        QString name;
        if (kind < 14) {
            text = cFile(r, n, size);
            name = QStringLiteral("%1_%2.c").arg(QString::fromLatin1(word(r))).arg(n);
        } else if (kind < 17) {
            text = headerFile(r, size);
            name = QStringLiteral("%1_%2.h").arg(QString::fromLatin1(word(r))).arg(n);
        } else {
            text = textFile(r, size);
            name = QStringLiteral("%1_%2.md").arg(QString::fromLatin1(word(r))).arg(n);
        }
        QFile f(dir + '/' + name);
        if (!f.open(QIODevice::WriteOnly) || f.write(text) != text.size())
            return -1;
        total += text.size();
    }
    return total;
}

qint64 heapInUse()
{
    malloc_trim(0);
    const struct mallinfo2 info = mallinfo2();
    return qint64(info.uordblks + info.hblkhd);
}

struct Heap
{
    qint64 heap = 0;     // process heap grown by the open index
    qint64 counted = 0;  // what the index's parts count of themselves
    qint64 text = 0;     // bytes of the files indexed
    int files = 0;
    qint64 textStore = 0; // chunk texts kept out of the heap
    QString report;
};

// The heap of an engine with its BM25 index over `root`, once built (or loaded).
Heap measureHeap(const QString &root)
{
    Heap out;
    const qint64 before = heapInUse();
    {
        BenchIndexCorpus::Opened o;
        if (!o.open(root))
            return out;
        o.engine->rebuild();
        o.engine->waitForPersisted();
        out.heap = heapInUse() - before;
        out.counted = o.engine->heapBytes();
        out.report = o.engine->heapReport();
        out.textStore = o.engine->textStoreBytes();
        out.files = o.engine->indexedFileCount();
        const QHash<QString, QList<int>> paths = o.engine->chunkIdsByPathForTest();
        for (auto it = paths.cbegin(); it != paths.cend(); ++it) {
            if (!it.key().startsWith(QLatin1String(".git/")))
                out.text += QFileInfo(QDir(root).filePath(it.key())).size();
        }
    }
    return out;
}

qint64 procKb(qint64 pid, const char *file, const char *key)
{
    QFile f(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(file)));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    qint64 sum = -1;
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.startsWith(key)) {
            const QList<QByteArray> parts = line.mid(qsizetype(qstrlen(key))).simplified().split(' ');
            sum = std::max<qint64>(sum, 0) + parts.value(0).toLongLong();
        }
    }
    return sum;
}

// Clock ticks of CPU the process spent so far.
qint64 cpuTicks(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = f.readAll();
    const QList<QByteArray> rest = text.mid(text.lastIndexOf(')') + 2).split(' ');
    return rest.value(11).toLongLong() + rest.value(12).toLongLong();
}

// Waits, pumping nothing, for `ms`.
void idle(int ms)
{
    QThread::msleep(ulong(ms));
}

struct Resident
{
    double rssMb = -1;
    double pssMb = -1;
    double idleCpu = -1; // percent of one core
    double readySeconds = -1;
};

// The process named `name` started by `root` or below it.
qint64 descendantNamed(qint64 root, const QString &name)
{
    QList<qint64> queue{root};
    while (!queue.isEmpty()) {
        const qint64 pid = queue.takeFirst();
        QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
        if (comm.open(QIODevice::ReadOnly) && QString::fromLatin1(comm.readAll().trimmed()) == name)
            return pid;
        QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(pid));
        if (children.open(QIODevice::ReadOnly)) {
            for (const QByteArray &child : children.readAll().simplified().split(' '))
                if (!child.isEmpty())
                    queue.append(child.toLongLong());
        }
    }
    return -1;
}

quint16 freePort()
{
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0))
        return 0;
    return server.serverPort();
}

// A program with a display of its own: under xvfb-run and a session bus where both exist, as
// on a desktop; on the offscreen platform otherwise.
bool startOnDisplay(QProcess &p, const QString &program, const QStringList &args,
                    QProcessEnvironment env, bool *virtualDisplay)
{
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("xvfb-run"));
    const QString bus = QStandardPaths::findExecutable(QStringLiteral("dbus-run-session"));
    *virtualDisplay = !xvfb.isEmpty() && !bus.isEmpty();
    env.remove(QStringLiteral("DISPLAY"));
    if (!*virtualDisplay)
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    else
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    p.setProcessEnvironment(env);
    p.setStandardOutputFile(QProcess::nullDevice());
    p.setStandardErrorFile(QProcess::nullDevice());
    if (*virtualDisplay)
        p.start(xvfb, QStringList{"-a", bus, program} + args);
    else
        p.start(program, args);
    return p.waitForStarted(20000);
}

// Ends the program `pid` this run started below a wrapper and waits for it to be gone: ending
// the wrapper alone (xvfb-run) leaves it running, still writing into the tree.
void stopDescendant(qint64 pid)
{
    if (pid <= 0 || ::kill(pid_t(pid), SIGTERM) != 0)
        return;
    for (int i = 0; i < 300 && QFileInfo::exists(QStringLiteral("/proc/%1").arg(pid)); ++i)
        QThread::msleep(50);
    if (QFileInfo::exists(QStringLiteral("/proc/%1").arg(pid)))
        ::kill(pid_t(pid), SIGKILL);
}

void stopTree(QProcess &p)
{
    p.terminate();
    if (!p.waitForFinished(15000)) {
        p.kill();
        p.waitForFinished(5000);
    }
}

// Waits for the index of the Vorlix whose Local API is on `port` to be `want`.
bool waitForIndex(quint16 port, const QString &token, const QString &want, int seconds)
{
    for (int i = 0; i < seconds * 2; ++i) {
        const LocalApiResponse r =
            LocalApiClient::request("127.0.0.1", port, token, "GET", "/v1/status", {}, 10000);
        if (r.ok && r.json.value("index").toObject().value("state").toString() == want)
            return true;
        idle(500);
    }
    return false;
}

void measureResident(qint64 pid, int settle, int idleSeconds, Resident *out)
{
    idle(settle * 1000);
    out->rssMb = double(procKb(pid, "status", "VmRSS:")) / 1024.0;
    out->pssMb = double(procKb(pid, "smaps_rollup", "Pss:")) / 1024.0;
    if (idleSeconds <= 0)
        return;
    const qint64 ticks = cpuTicks(pid);
    idle(idleSeconds * 1000);
    const qint64 spent = cpuTicks(pid) - ticks;
    out->idleCpu = 100.0 * double(spent) / double(sysconf(_SC_CLK_TCK)) / double(idleSeconds);
}

// A fresh home for one run: its environment and, with indexing off or a Local API port
// given, a settings file saying so.
QProcessEnvironment freshHome(const QTemporaryDir &home, bool indexing, quint16 port)
{
    QProcessEnvironment env = TestSupport::privateEnvironment(home.path());
    QByteArray settings;
    if (!indexing)
        settings += "[prefs]\nindexing_enabled=false\n";
    if (port)
        settings += "[localApi]\nport=" + QByteArray::number(port) + "\n";
    if (!settings.isEmpty()) {
        const QString ini = home.filePath(QStringLiteral("settings.ini"));
        QFile f(ini);
        if (f.open(QIODevice::WriteOnly) && f.write(settings) == settings.size())
            env.insert(QStringLiteral("VORLIX_SETTINGS_INI"), ini);
    }
    return env;
}

QString tokenOf(const QProcessEnvironment &env)
{
    QFile f(env.value(QStringLiteral("XDG_DATA_HOME")) + QStringLiteral("/Vorlix/Vorlix/localapi.token"));
    return f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.readAll().trimmed()) : QString();
}

// A headless Vorlix serving `root` from a fresh home, measured once its index is ready (or
// off) and `settle` seconds later, then its CPU over `idleSeconds` seconds.
Resident measureServe(const QString &root, bool indexing, int settle, int idleSeconds)
{
    Resident out;
    QTemporaryDir home;
    const QProcessEnvironment env = freshHome(home, indexing, 0);
    QDir(QDir(root).filePath(QStringLiteral(".git/vorlix"))).removeRecursively();
    QProcess serve;
    serve.setProcessEnvironment(env);
    serve.setStandardErrorFile(QProcess::nullDevice());
    QElapsedTimer clock;
    clock.start();
    serve.start(QStringLiteral(VORLIX_EXE),
                {"--headless", "--workspace", root, "--api-port", "0", "serve"});
    for (int i = 0; i < 600 && !serve.canReadLine() && serve.state() != QProcess::NotRunning; ++i)
        serve.waitForReadyRead(100);
    const QJsonObject status = QJsonDocument::fromJson(serve.readLine()).object();
    const auto port = quint16(
        status.value("status").toObject().value("local_api").toObject().value("port").toInt());
    const QString token = tokenOf(env);
    if (port == 0 || token.isEmpty()) {
        std::fprintf(stderr, "bench_index_memory: vorlix did not start\n");
    } else if (!waitForIndex(port, token, indexing ? "ready" : "off", 900)) {
        std::fprintf(stderr, "bench_index_memory: the index did not get ready\n");
    } else {
        out.readySeconds = double(clock.elapsed()) / 1000.0;
        measureResident(serve.processId(), settle, idleSeconds, &out);
    }
    stopTree(serve);
    return out;
}

// The Vorlix window on `root`, from a fresh home, measured as measureServe() measures.
Resident measureWindow(const QString &root, bool indexing, int settle, bool *virtualDisplay)
{
    Resident out;
    QTemporaryDir home;
    const quint16 port = freePort();
    const QProcessEnvironment env = freshHome(home, indexing, port);
    QDir(QDir(root).filePath(QStringLiteral(".git/vorlix"))).removeRecursively();
    QProcess window;
    QElapsedTimer clock;
    clock.start();
    if (!startOnDisplay(window, QStringLiteral(VORLIX_EXE), {"--open-folder", root}, env,
                        virtualDisplay))
        return out;
    QString token;
    for (int i = 0; i < 200 && token.isEmpty(); ++i) {
        idle(100);
        token = tokenOf(env);
    }
    const qint64 pid = descendantNamed(window.processId(), QStringLiteral("vorlix"));
    if (pid < 0 || token.isEmpty()) {
        std::fprintf(stderr, "bench_index_memory: the window did not start\n");
    } else if (!waitForIndex(port, token, indexing ? "ready" : "off", 900)) {
        std::fprintf(stderr, "bench_index_memory: the window's index did not get ready\n");
    } else {
        out.readySeconds = double(clock.elapsed()) / 1000.0;
        measureResident(pid, settle, 0, &out);
    }
    stopDescendant(pid);
    stopTree(window);
    return out;
}

// Kate on the folder, measured once its CPU has been quiet for ten seconds (at most
// `settleMax` seconds after start) and `settle` seconds after that.
std::optional<double> measureKate(const QString &root, int settle, int settleMax)
{
    const QString kate = QStandardPaths::findExecutable(QStringLiteral("kate"));
    if (kate.isEmpty())
        return std::nullopt;
    QTemporaryDir home;
    QProcess p;
    bool virtualDisplay = false;
    if (!startOnDisplay(p, kate, {"-n", root}, TestSupport::privateEnvironment(home.path()),
                        &virtualDisplay))
        return std::nullopt;
    qint64 pid = -1;
    for (int i = 0; i < 200 && pid < 0; ++i) {
        idle(100);
        pid = descendantNamed(p.processId(), QStringLiteral("kate"));
    }
    if (pid < 0) {
        stopTree(p);
        return std::nullopt;
    }
    // Quiet: at most a tick of CPU in two seconds, five times running.
    int quiet = 0;
    qint64 last = cpuTicks(pid);
    for (int s = 0; s < settleMax && quiet < 5 && p.state() == QProcess::Running; s += 2) {
        idle(2000);
        const qint64 now = cpuTicks(pid);
        quiet = now - last <= 1 ? quiet + 1 : 0;
        last = now;
    }
    idle(settle * 1000);
    const double rss = double(procKb(pid, "status", "VmRSS:")) / 1024.0;
    stopDescendant(pid);
    stopTree(p);
    if (rss <= 0)
        return std::nullopt;
    return rss;
}

QString mb(double v)
{
    return v < 0 ? QStringLiteral("n/a") : QString::number(v, 'f', 1);
}

bool heapOnly = false;

bool runTree(const QString &label, const QString &root, int settle, int idleSeconds, double rssGoal)
{
    std::printf("\n%s\n", qPrintable(label));
    std::fflush(stdout);
    const Heap fresh = measureHeap(root);
    const Heap reopened = measureHeap(root);
    std::printf("%d files indexed, %.1f MB of text; chunk texts kept on disk: %.1f MB\n",
                fresh.files, double(fresh.text) / 1e6, double(fresh.textStore) / 1e6);
    std::printf("%-36s %12s %12s %8s  %-28s %s\n", "case", "ours", "peer", "ratio", "goal", "");
    bool met = true;
    for (const auto &[name, heap] : {std::pair{"index heap, fresh build", fresh},
                                     std::pair{"index heap, reopened", reopened}}) {
        const double perByte = heap.text > 0 ? double(heap.heap) / double(heap.text) : -1;
        const bool ok = perByte >= 0 && perByte <= kHeapGoal;
        met = met && ok;
        BenchSupport::printGoalRow(
            QString::fromLatin1(name),
            QStringLiteral("%1 MB").arg(double(heap.heap) / 1e6, 0, 'f', 1), "-",
            QStringLiteral("%1 B/B").arg(perByte, 0, 'f', 2),
            QStringLiteral("<= %1 bytes per byte").arg(kHeapGoal), ok, 36);
    }
    std::printf("(the index's parts count %.1f MB of themselves: %s)\n",
                double(fresh.counted) / 1e6, qPrintable(fresh.report));
    if (heapOnly)
        return met;

    bool virtualDisplay = false;
    const Resident window = measureWindow(root, true, settle, &virtualDisplay);
    const Resident windowOff = measureWindow(root, false, settle, &virtualDisplay);
    const Resident on = measureServe(root, true, settle, idleSeconds);
    const Resident off = measureServe(root, false, settle, 0);
    const std::optional<double> kate = measureKate(root, settle, 240);
    const QString peer = kate ? mb(*kate) : QStringLiteral("n/a");
    const auto ratio = [&](double ours) {
        return kate && ours > 0 ? QString::number(ours / *kate, 'f', 2) : QStringLiteral("-");
    };
    const bool rssOk = kate ? window.rssMb > 0 && window.rssMb <= rssGoal * *kate : window.rssMb > 0;
    met = met && rssOk;
    BenchSupport::printGoalRow(QStringLiteral("window RSS MB, index ready"), mb(window.rssMb),
                               peer, ratio(window.rssMb),
                               QStringLiteral("<= %1 x Kate").arg(rssGoal), rssOk, 36);
    BenchSupport::printGoalRow(QStringLiteral("window PSS MB, index ready"), mb(window.pssMb), "-",
                               "-", "-", true, 36);
    BenchSupport::printGoalRow(QStringLiteral("window RSS MB, indexing off"), mb(windowOff.rssMb),
                               peer, ratio(windowOff.rssMb), "-", true, 36);
    BenchSupport::printGoalRow(QStringLiteral("headless RSS MB, index ready"), mb(on.rssMb), peer,
                               ratio(on.rssMb), "-", true, 36);
    BenchSupport::printGoalRow(QStringLiteral("headless PSS MB, index ready"), mb(on.pssMb), "-",
                               "-", "-", true, 36);
    BenchSupport::printGoalRow(QStringLiteral("headless RSS MB, indexing off"), mb(off.rssMb),
                               peer, ratio(off.rssMb), "-", true, 36);
    const bool cpuOk = on.idleCpu >= 0 && on.idleCpu <= kIdleCpuGoal;
    met = met && cpuOk;
    BenchSupport::printGoalRow(QStringLiteral("idle CPU %, index loaded"),
                               QString::number(on.idleCpu, 'f', 3), "-", "-",
                               QStringLiteral("<= %1 % of a core").arg(kIdleCpuGoal), cpuOk, 36);
    std::printf("index ready %.1f s after the start (window %.1f s); processes measured %d s "
                "after that, idle CPU over %d s%s\n",
                on.readySeconds, window.readySeconds, settle, idleSeconds,
                virtualDisplay ? "; windows on a virtual display (xvfb-run)"
                               : "; windows on the offscreen platform (no xvfb-run)");
    if (!kate)
        std::printf("Kate is not installed: its row is skipped (apt install kate to run it)\n");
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
    const auto option = [&](const QString &name, const QString &fallback) {
        const qsizetype at = args.indexOf(name);
        return at >= 0 && at + 1 < args.size() ? args.at(at + 1) : fallback;
    };
    const int idleSeconds = option("--idle-seconds", "60").toInt();
    const int settle = 20;
    heapOnly = args.contains("--heap-only");
    const QString folder = option("--folder", QString());
    QList<int> sizes;
    if (args.contains("--files"))
        sizes << option("--files", "5000").toInt();
    else if (folder.isEmpty())
        sizes << 5000 << 100000;

    // Only the tree, into a folder given, to look at.
    if (args.contains("--generate-only")) {
        const QString into = option("--generate-only", QString());
        return generate(into, option("--files", "100").toInt(), 17) < 0 ? 1 : 0;
    }
    QTemporaryDir tmp;
    bool met = true;
    if (!folder.isEmpty()) {
        const QString root = BenchIndexCorpus::copyOf(tmp, folder, "copy");
        if (root.isEmpty())
            return 1;
        met = runTree(QStringLiteral("a copy of %1").arg(folder), root, settle, idleSeconds,
                      kSmallTreeGoal);
    }
    for (int files : sizes) {
        const QString root = QDir(tmp.path()).canonicalPath() + QStringLiteral("/repo%1").arg(files);
        const qint64 bytes = generate(root, files, 17);
        if (bytes < 0 || !BenchIndexCorpus::commitAll(root)) {
            std::fprintf(stderr, "bench_index_memory: could not make the %d-file repository\n",
                         files);
            return 1;
        }
        met = runTree(QStringLiteral("generated repository: %1 files, %2 MB").arg(files).arg(
                          double(bytes) / 1e6, 0, 'f', 1),
                      root, settle, idleSeconds,
                      files > 20000 ? kLargeTreeGoal : kSmallTreeGoal)
            && met;
        QDir(root).removeRecursively();
    }
    std::printf("\n%s\n", met ? "every goal met" : "some goals MISSED");
    return 0;
}
