// Times the conversations file at the sizes the store allows: 50 and 250 conversations of
// 100 and 800 messages of 0.5 to 4 KB. Ours: takePersistBlob (the owner thread's share of a
// save: side stores copied in and a snapshot taken), bytesOf (the worker serialising it),
// writePersistBlob (the worker's atomic write) and loadWorkspaceInto (read, parse, records).
// Peer, on the same file in the same run: python3's json.loads and json.dumps, and a write
// of the same bytes to a temporary file with fsync and os.replace, all timed inside Python.
// The writes take turns with ours, each side after a sync, so both meet the disk alike.
// Goal: each of ours at least the throughput of the peer (ratio ours/peer >= 1.00), and the
// owner's share at most 16 ms at 50 x 800 and 50 ms at 250 x 800.
#include "BenchSupport.h"
#include "sessions/ConversationStore.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <utility>
#include <cstdio>
#include <unistd.h>
#include <vector>

namespace {

// Also passed to the Python script, so both sides take the median of the same number of runs. Both
// counts are odd, which gives the median a true middle sample.
constexpr int kRuns = 3;
constexpr int kWriteRuns = 5; // turns of ours and the peer's write

// The script answers in lines. First comes one JSON object with its medians and the counts it
// found in the file, then one time in milliseconds for each "write" line it reads. Another line,
// or the end of input, makes it remove its copy and finish. Each print is flushed because Python
// buffers output to a pipe, and the C++ side would otherwise wait for a line that had not left the
// script.
const char *kPython = R"PY(
import json, os, sys, time
path, runs = sys.argv[1], int(sys.argv[2])
raw = open(path, "rb").read()
def median(f):
    samples = []
    for _ in range(runs):
        start = time.perf_counter()
        out = f()
        samples.append((time.perf_counter() - start) * 1000.0)
    samples.sort()
    return samples[len(samples) // 2], out
load_ms, obj = median(lambda: json.loads(raw))
dump_ms, text = median(lambda: json.dumps(obj, ensure_ascii=False, separators=(",", ":")))
print(json.dumps({"load": load_ms, "dump": dump_ms,
                  "conversations": len(obj["conversations"]),
                  "messages": sum(len(c["messages"]) for c in obj["conversations"])}), flush=True)
# Then one write of the file's own bytes per "write" line, taking turns with ours.
target = path + ".peer"
def write():
    tmp = target + ".tmp"
    with open(tmp, "wb") as f:
        f.write(raw)
        f.flush()
        os.fsync(f.fileno())
    os.replace(tmp, target)
for line in sys.stdin:
    if line.strip() != "write":
        break
    # Writes from before (the file just read, ours) are flushed first, as for ours.
    os.sync()
    start = time.perf_counter()
    write()
    print((time.perf_counter() - start) * 1000.0, flush=True)
if os.path.exists(target):
    os.remove(target)
)PY";

struct Size
{
    int conversations;
    // Counted per conversation, so 50x800 means 40,000 messages in the store.
    int messages;
};

// Works on its own copy, so the caller's samples keep their order. Five samples give the one at
// index 2 after sorting; an even count would give the upper of the two middle ones.
double medianMs(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Words to cut message texts from, with a few non-ASCII ones as real histories have.
QString wordText(QRandomGenerator &rng)
{
    // Quotes, a tab, a line break and non-ASCII words are mixed in so that serialising has
    // characters to escape and several-byte UTF-8 to write, not just plain runs to copy.
    const QStringList words{"the", "build", "fails", "in", "src/core/EventBus.cpp", "because",
                            "a", "header", "is", "missing;", "résumé", "naïve", "函数", "\"quoted\"",
                            "tab\there", "line\nbreak", "std::vector<int>", "{\"json\": 1}",
                            "return", "value", "ok", "error_code", "path/to/file.h"};
    QString text;
    // The text has to stay well above 4,096 characters, the longest message, because fill() cuts
    // each message out of it at a random offset.
    while (text.size() < 64 * 1024) {
        text += words.at(rng.bounded(int(words.size())));
        text += QLatin1Char(' ');
    }
    return text;
}

// Creates the conversations one after another and appends their messages under the id the store
// returned. The generator is shared and carries on from one size to the next, so the contents
// depend on the seed and on the sizes run before.
void fill(ConversationStore &store, const Size &size, QRandomGenerator &rng, const QString &words)
{
    static const QStringList roles{"user", "agent", "tool", "agent"};
    for (int c = 0; c < size.conversations; ++c) {
        const QString id = store.createConversation(QStringLiteral("Conversation %1").arg(c));
        for (int m = 0; m < size.messages; ++m) {
            ChatHistoryMessage msg;
            msg.role = roles.at(m % roles.size());
            // The upper bound of bounded() is exclusive, hence the + 1: lengths run from 512 to
            // 4,096 characters inclusive.
            const int length = 512 + rng.bounded(4096 - 512 + 1);
            // The offset stays below the text size less the length, so mid() gives the full length
            // and no message comes out cut short.
            msg.content = words.mid(rng.bounded(int(words.size()) - length), length);
            msg.ts = QStringLiteral("2026-01-02T03:04:05.678Z");
            // The message number is padded to 12 decimal digits, so message 7 ends in
            // 000000000007. Every id is equally long, and the same number recurs in each
            // conversation.
            msg.taskId = QStringLiteral("6f1c2a9e-0b7d-4e1a-9c3f-%1").arg(m, 12, 10, QLatin1Char('0'));
            store.append(id, msg);
        }
    }
}

// Megabytes over seconds: 80 MB in 400 ms gives 200.0. A time of zero or below prints "n/a", which
// covers the -1 that stands for a figure the peer did not give.
QString rate(double mb, double ms)
{
    return ms > 0 ? QString::number(mb / (ms / 1000.0), 'f', 1) : QStringLiteral("n/a");
}

// Both sides handle the same data, so the throughput ratio is the times turned over: 200 ms for
// ours and 300 ms for the peer give 1.50, and above 1 ours is the faster.
QString ratio(double oursMs, double peerMs)
{
    return oursMs > 0 && peerMs > 0 ? QString::number(peerMs / oursMs, 'f', 2) : QStringLiteral("n/a");
}

} // namespace

// For each size the store is filled, snapshotted and serialised, the file is written once and
// loaded back, and only then is Python started on it. The writes alternate last. A missed goal is
// printed but leaves the exit code alone, while disagreeing counts or a failed step of ours return
// 1.
int main(int argc, char **argv)
{
    QTemporaryDir data;
    if (!data.isValid()) {
        std::fprintf(stderr, "bench_conversation_store: no temporary folder\n");
        return 1;
    }
    // Set before the application and the first store exist, so that a data path taken from this
    // variable falls in the temporary folder. That folder is declared first and so is removed
    // last.
    qputenv("XDG_DATA_HOME", QFile::encodeName(data.path()));
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Vorlix"));
    QCoreApplication::setApplicationName(QStringLiteral("Vorlix"));

    // The seed is fixed, so the same list of sizes gives the same texts on every run.
    QRandomGenerator rng(41);
    const QString words = wordText(rng);
    // Sizes may be picked on the command line, as "50x100".
    QList<Size> sizes;
    // An argument counts only if it is two positive numbers joined by one "x". Something like
    // "50x" or "all" is passed over without a message, and if nothing usable is left the four
    // standard sizes run.
    for (const QString &arg : app.arguments().mid(1)) {
        const QStringList parts = arg.split(QLatin1Char('x'));
        if (parts.size() == 2 && parts.at(0).toInt() > 0 && parts.at(1).toInt() > 0)
            sizes.append({parts.at(0).toInt(), parts.at(1).toInt()});
    }
    if (sizes.isEmpty())
        sizes = {{50, 100}, {50, 800}, {250, 100}, {250, 800}};

    QTextStream out(stdout);
    out << "bench_conversation_store (median of " << kRuns << " runs, of " << kWriteRuns
        << " turns for the writes; MB/s of the file; ratio = ours MB/s / peer MB/s)\n";
    out << QStringLiteral("%1 %2 %3 %4 %5 %6 %7\n")
               .arg(QStringLiteral("store"), -10)
               .arg(QStringLiteral("MB"), 7)
               .arg(QStringLiteral("step"), -34)
               .arg(QStringLiteral("ours MB/s"), 10)
               .arg(QStringLiteral("peer MB/s"), 10)
               .arg(QStringLiteral("ratio"), 6)
               .arg(QStringLiteral("goal"), 5);
    bool allAgree = true;
    bool allMet = true;
    // Gathered during the loop and printed after it, so the owner-thread times do not break up the
    // table of ratios.
    QStringList ownerLines;
    for (const Size &size : sizes) {
        // The uri carries the size, which gives each different size a workspace of its own.
        const QString uri = QStringLiteral("file:///bench/%1x%2").arg(size.conversations).arg(size.messages);
        ConversationStore store;
        store.beginAsyncSwitch(uri);
        {
            // The load goes into a second store whose contents are then handed over, and this has
            // to be done before fill() adds anything. Its result is not looked at here, while a
            // false from the timed loads below ends the run.
            ConversationStore empty;
            ConversationStore::loadWorkspaceInto(&empty, uri);
            store.adoptLoadedStore(empty);
        }
        fill(store, size, rng, words);

        std::vector<double> take, serialise, write, peerWrite, load;
        qint64 bytes = 0;
        // The worker may still hold the last snapshot when the next is taken, so the owner
        // pays for any copy that sharing forces.
        ConversationStore::PersistBlob previous;
        for (int run = 0; run < kRuns; ++run) {
            // Nothing alters the store between runs, so it is marked as changed by hand. This
            // comes before the clock starts and is not counted in the owner's share.
            store.markDirty();
            QElapsedTimer t;
            t.start();
            ConversationStore::PersistBlob blob = store.takePersistBlob();
            take.push_back(double(t.nsecsElapsed()) / 1e6);
            t.restart();
            // Serialising needs the snapshot still in the blob, so it has to come before the
            // exchange below takes it out.
            blob.bytes = ConversationStore::bytesOf(blob);
            serialise.push_back(double(t.nsecsElapsed()) / 1e6);
            bytes = blob.bytes.size();
            // The snapshot is lifted out so that the write gets a blob with ready bytes only, the
            // same shape the timed writes use further down. It is put back afterwards because
            // `previous` has to hold it through the next run.
            const auto snapshot = std::exchange(blob.snapshot, {});
            // The first write makes the file the loads and the peer read.
            if (run == 0 && !ConversationStore::writePersistBlob(blob)) {
                std::fprintf(stderr, "bench_conversation_store: write failed\n");
                return 1;
            }
            blob.snapshot = snapshot;
            previous = blob;
        }
        int loadedCount = 0;
        qsizetype loadedMessages = 0;
        for (int run = 0; run < kRuns; ++run) {
            // A new store for each run, so no load finds records left by the one before.
            ConversationStore loaded;
            QElapsedTimer t;
            t.start();
            const bool ok = ConversationStore::loadWorkspaceInto(&loaded, uri);
            load.push_back(double(t.nsecsElapsed()) / 1e6);
            if (!ok)
                return 1;
            loadedCount = int(loaded.conversations().size());
            // Reset in each run so that only the last load is counted: 40,000 for 50x800, where
            // three runs added up would give 120,000.
            loadedMessages = 0;
            for (const ConversationRecord &r : loaded.conversations())
                loadedMessages += r.messages.size();
        }

        QProcess py;
        // Started only now because it reads the file at once, and so that its timing does not
        // compete with our own loads. If it fails to start, peerLine() comes back empty and the
        // write turns are skipped.
        py.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral("-c"), QString::fromUtf8(kPython), store.filePath(),
                  QString::number(kRuns)});
        py.waitForStarted(30000);
        // One line from the peer within 15 minutes; empty when none came.
        const auto peerLine = [&py]() {
            QElapsedTimer wait;
            wait.start();
            // Waits in slices of a second so that the time limit and the state of the process are
            // looked at again. canReadLine() needs a whole line, so half a number is not parsed,
            // and a line that arrived just before the process ended is still returned.
            while (!py.canReadLine() && py.state() == QProcess::Running && wait.elapsed() < 900000)
                py.waitForReadyRead(1000);
            return py.canReadLine() ? py.readLine().trimmed() : QByteArray();
        };
        // Blocks until Python has finished its load and dump medians, so none of that work
        // overlaps the writes that follow.
        QJsonObject peer = QJsonDocument::fromJson(peerLine()).object();
        // Turns of one write each, ours first; each side starts with nothing else waiting to
        // reach the disk, so neither pays for what was written before it.
        for (int run = 0; run < kWriteRuns && !peer.isEmpty(); ++run) {
            ConversationStore::PersistBlob blob = store.takePersistBlob();
            // With the snapshot gone and the bytes of the last run put in, the clock covers the
            // write alone, matching a peer that writes bytes it already holds.
            blob.snapshot.reset();
            blob.bytes = previous.bytes;
            ::sync();
            QElapsedTimer t;
            t.start();
            if (!ConversationStore::writePersistBlob(blob)) {
                std::fprintf(stderr, "bench_conversation_store: write failed\n");
                return 1;
            }
            write.push_back(double(t.nsecsElapsed()) / 1e6);
            // No event loop runs here, so the request is only queued; the wait inside peerLine()
            // is what sends it on to Python.
            py.write("write\n");
            bool ok = false;
            const double ms = peerLine().toDouble(&ok);
            // An answer that is empty or not a number clears what the peer reported, which ends
            // the turns and makes the count check below fail for this size.
            if (!ok) {
                peer = QJsonObject();
                break;
            }
            peerWrite.push_back(ms);
        }
        // Python is blocked reading its input, so it has to be told to stop before
        // waitForFinished(). A word other than "write" ends its loop, and then it deletes its copy
        // of the file.
        py.write("end\n");
        py.closeWriteChannel();
        if (peer.isEmpty() || !py.waitForFinished(900000) || py.exitStatus() != QProcess::NormalExit
            || py.exitCode() != 0) {
            std::fprintf(stderr, "bench_conversation_store: python3 failed: %s\n",
                         py.readAllStandardError().constData());
            peer = QJsonObject();
        }
        // The write times were collected on this side, so their median is added to the object that
        // holds load and dump, and the rows can read all three the same way.
        if (!peerWrite.empty())
            peer.insert(QStringLiteral("write"), medianMs(peerWrite));
        // Python's count of the file and the count from our own load must both equal what fill()
        // was asked for. The products are widened first so that large sizes do not overflow an
        // int.
        const bool agree = peer.value("conversations").toInt() == size.conversations
                           && loadedCount == size.conversations
                           && qint64(peer.value("messages").toDouble())
                                  == qint64(size.conversations) * size.messages
                           && loadedMessages == qsizetype(size.conversations) * size.messages;
        allAgree = allAgree && agree;

        // Decimal megabytes of the serialised file, used for every step, so a ratio of speeds is
        // also a ratio of times.
        const double mb = double(bytes) / 1e6;
        const QString label = QStringLiteral("%1x%2").arg(size.conversations).arg(size.messages);
        struct Row
        {
            QString step;
            double ours;
            double peer;
        };
        // A figure the peer did not report becomes -1, which prints as "n/a" and counts as a
        // missed goal.
        const QList<Row> rows{
            {QStringLiteral("bytesOf (worker) / json.dumps"), medianMs(serialise), peer.value("dump").toDouble(-1)},
            {QStringLiteral("writePersistBlob / fsync+replace"), medianMs(write), peer.value("write").toDouble(-1)},
            {QStringLiteral("loadWorkspaceInto / json.loads"), medianMs(load), peer.value("load").toDouble(-1)},
        };
        for (const Row &row : rows) {
            // Compared before rounding: 251 ms against 250 ms is 0.996, which prints as 1.00 and
            // is still marked NOT.
            const bool met = row.ours > 0 && row.peer > 0 && row.peer / row.ours >= 1.0;
            allMet = allMet && met;
            if (!met)
                BenchSupport::noteMiss(label + QLatin1Char(' ') + row.step,
                                       QStringLiteral("ratio ") + ratio(row.ours, row.peer),
                                       QStringLiteral("ratio >= 1.00"));
            out << QStringLiteral("%1 %2 %3 %4 %5 %6 %7\n")
                       .arg(label, -10)
                       .arg(mb, 7, 'f', 1)
                       .arg(row.step, -34)
                       .arg(rate(mb, row.ours), 10)
                       .arg(rate(mb, row.peer), 10)
                       .arg(ratio(row.ours, row.peer), 6)
                       .arg(met ? QStringLiteral("met") : QStringLiteral("NOT"), 5);
        }
        // The window's thread takes the snapshot; these sizes carry a bound on that share.
        const double ownerMs = medianMs(take);
        // Only 50x800 and 250x800 have a bound. For other sizes the value is 0, which means no
        // goal: their time is listed without a verdict and does not touch allMet.
        const double ownerGoal = size.messages == 800 ? (size.conversations == 50 ? 16.0
                                                         : size.conversations == 250 ? 50.0 : 0.0)
                                                      : 0.0;
        QString ownerLine = QStringLiteral("%1 %2 ms").arg(label, -10).arg(ownerMs, 9, 'f', 2);
        if (ownerGoal > 0) {
            const QString goal = QStringLiteral("<= %1 ms").arg(ownerGoal, 0, 'f', 0);
            // This goal is a time in milliseconds, so lower is better, unlike the ratios in the
            // table. Both kinds feed the same final line.
            const bool met = ownerMs <= ownerGoal;
            allMet = allMet && met;
            ownerLine += QStringLiteral("  goal %1 %2").arg(goal, QLatin1String(BenchSupport::verdict(
                met, label + QStringLiteral(" owner-thread share of a save"),
                QStringLiteral("%1 ms").arg(ownerMs, 0, 'f', 2), goal)));
        }
        ownerLines.append(ownerLine);
        // Flushed after each size, since the large ones take long and their rows should show while
        // the next is running.
        out.flush();
    }
    out << "owner-thread ms per save (takePersistBlob: side stores copied in, snapshot taken):\n";
    for (const QString &line : ownerLines)
        out << "  " << line << "\n";
    out << "conversation and message counts agree with the peer: " << (allAgree ? "yes" : "NO") << "\n";
    out << "goal: every ratio at least 1.00 (ours as fast as the peer), owner share within its bound: "
        << (allMet ? "met" : "NOT met") << "\n";
    return allAgree ? 0 : 1;
}
