// The index of a copy of /usr/include after one file changes: the flush that makes the
// change searchable against a full rebuild, the saved files against a whole write of the same
// state, and the load of the saved chunks against reading and parsing "chunks.json" once, in
// this process and in a new one (as the next start loads them).

#include "BenchIndexCorpus.h"
#include "BenchSupport.h"

#include "index/LocalEmbeddings.h"
#include "support/RetrievalEngineTestAccess.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>

#include <cstdio>
#include <vector>

namespace {

// One engine is opened on the copy and carried through the run: it rebuilds, takes the edits one
// at a time, and leaves the saved folder that later steps digest, write again, parse and load. The
// order matters, because each step works on the state the one before it left. For the load in a
// new process, main() starts its own program with "--load"; loadInThisProcess() then answers with
// one line on stdout, which main() splits into a time and a count.
constexpr int kChanges = 7;
// The byte comparison covers just these names, so a saved file that is missing from this list can
// differ without the row showing it.
const QStringList kStored = {"index.bin", "postings.bin", "metadata.json", "chunks.json"};

double msOf(const QElapsedTimer &t)
{
    return double(t.nsecsElapsed()) / 1e6;
}

// The name goes in ahead of the bytes, in the fixed order of kStored, so two files that swapped
// contents change the digest. A file that cannot be opened adds its name alone.
QByteArray digestOf(const QString &folder)
{
    QCryptographicHash h(QCryptographicHash::Sha1);
    for (const QString &name : kStored) {
        QFile f(folder + "/" + name);
        h.addData(name.toUtf8());
        if (f.open(QIODevice::ReadOnly))
            h.addData(f.readAll());
    }
    return h.result().toHex();
}

// The child run: loads the chunks saved in `folder` for the workspace `root` and prints
// "<ms> <chunks embedded again>".
int loadInThisProcess(const QString &root, const QString &folder)
{
    // Opening the workspace comes before the timer starts, so the printed time is the load alone.
    BenchIndexCorpus::Opened o;
    if (!o.open(root))
        return 1;
    // The counter belongs to the process and not to an engine, so a load's share is the difference
    // around it.
    const qint64 before = LocalEmbeddings::embeddedTexts();
    QElapsedTimer t;
    t.start();
    o.engine->loadChunksLocked(folder);
    // The parent expects exactly two words separated by one space; anything else printed to stdout
    // in this mode would make it give up.
    std::printf("%.3f %lld\n", msOf(t), qlonglong(LocalEmbeddings::embeddedTexts() - before));
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Four arguments are the program's name, the flag, the root and the folder. The test stands
    // before all setup, so a child neither copies the corpus nor starts children of its own.
    if (argc == 4 && qstrcmp(argv[1], "--load") == 0)
        return loadInThisProcess(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    QTemporaryDir home;
    BenchSupport::isolateHome(home);
    QTemporaryDir tmp;
    const QString root = BenchIndexCorpus::copyOf(tmp, "/usr/include", "include");
    // Declared after tmp, so the engine is destroyed before the folder it works in is removed.
    BenchIndexCorpus::Opened o;
    if (root.isEmpty() || !o.open(root)) {
        std::fprintf(stderr, "could not build or open the corpus repository\n");
        return 1;
    }
    QElapsedTimer t;
    t.start();
    o.engine->rebuild();
    const double full = msOf(t);
    const QString folder = RetrievalEngine::indexRoot(root, o.engine->ngramRevision(), false);
    QStringList indexed = RetrievalEngineTestAccess::chunkIdsByPath(*o.engine).keys();
    // This key would otherwise count as an indexed file, and the loop below could pick it and
    // append to a path under .git.
    indexed.removeAll(".git/HISTORY");
    // Sorted, the same corpus gives the same picks in each run, spread over the folders.
    indexed.sort();
    std::printf("corpus: %lld indexed files, %lld chunks; full rebuild %.0f ms\n",
                qlonglong(indexed.size()), qlonglong(RetrievalEngineTestAccess::nextChunkId(*o.engine) - 1), full);
    std::printf("%-40s %12s %12s %8s  %-28s %s\n", "case", "ours ms", "peer ms", "ratio", "goal",
                "");

    // Each change appends a line to another file; the flush returns once searches see it.
    std::vector<double> flushes;
    std::vector<double> written;
    bool searchable = true;
    for (int i = 0; i < kChanges; ++i) {
        // The picks lie at even steps and leave out the start of the list: with 800 files and 7
        // changes they are 100, 200, up to 700. An empty list gives an empty name, and the open
        // below then ends the run.
        const QString rel = indexed.value((i + 1) * indexed.size() / (kChanges + 1));
        // A new word for each round, so a hit comes from this round's append and not from an
        // earlier one.
        const QString marker = QString("zqxbenchmark%1").arg(i);
        QFile f(root + "/" + rel);
        if (!f.open(QIODevice::Append))
            return 1;
        f.write(QString("\n/* %1 */\n").arg(marker).toUtf8());
        // Closing pushes out what QFile still buffers; without it the engine could read the file
        // before the marker is in it.
        f.close();
        // Restarted after the edit, so writing the file is not charged to the index.
        t.restart();
        o.engine->noteFileChanged(root + "/" + rel);
        o.engine->flush();
        flushes.push_back(msOf(t));
        const auto found = o.engine->grepCandidates(marker, false);
        // One change that is not found keeps this false for the remaining rounds, and the goal row
        // then fails however fast the flushes were.
        searchable = searchable && found && found->contains(rel);
        o.engine->waitForPersisted();
        // The timer has run on since before noteFileChanged(), so this figure holds the flush, the
        // grep check and the wait for the write.
        written.push_back(msOf(t));
    }
    const double flushMs = BenchSupport::median(flushes);
    const double writtenMs = BenchSupport::median(written);
    // With a rebuild of 5,000 ms and a flush of 60 ms the share is 0.012, shown as 1.20%. Both
    // bounds must hold: below a rebuild of 10,000 ms the 2% is the tighter one, above it the 200
    // ms.
    const double share = full > 0 ? flushMs / full : 0;
    BenchSupport::printGoalRow("one file changed: searchable", BenchSupport::ms(flushMs),
                               BenchSupport::ms(full), QString::number(share * 100, 'f', 2) + "%",
                               "<= 200 ms and <= 2% rebuild",
                               searchable && flushMs <= 200 && share <= 0.02, 40);
    // The verdict is passed as true because this row reports a figure and sets no limit on it.
    BenchSupport::printGoalRow("one file changed: saved on disk", BenchSupport::ms(writtenMs),
                               BenchSupport::ms(full),
                               QString::number(writtenMs / full * 100, 'f', 2) + "%",
                               "off the caller's thread", true, 40);

    // The files the updates left must be the ones a whole write of the same state gives.
    const QByteArray incremental = digestOf(folder);
    // The first digest has to be taken before this call, which writes the files anew; the last
    // waitForPersisted() lets that digest see finished files.
    o.engine->persistLocked();
    const QByteArray whole = digestOf(folder);
    // Twelve digits are for the table; the verdict compares the full digests.
    BenchSupport::printGoalRow("saved files equal a whole write", incremental.left(12),
                               whole.left(12), "-", "same bytes", incremental == whole, 40);
    QFile chunksFile(folder + "/chunks.json");
    const QByteArray chunks = chunksFile.open(QIODevice::ReadOnly) ? chunksFile.readAll()
                                                                    : QByteArray();
    // Parsing and writing back gives the same bytes only if the file already has Qt's key order,
    // number format and escapes. An empty file would pass too, as a null document writes nothing,
    // hence the isEmpty() test in the row.
    const bool canonical =
        QJsonDocument::fromJson(chunks).toJson(QJsonDocument::Compact) == chunks;
    BenchSupport::printGoalRow("chunks.json as QJsonDocument writes it",
                               QString::number(chunks.size()), "-", "-", "same bytes",
                               canonical && !chunks.isEmpty(), 40);

    // The saved chunks, loaded into an empty engine, against reading and parsing them once.
    double readParse = BenchSupport::medianRunMs(3, [&] {
        QFile f(folder + "/chunks.json");
        return f.open(QIODevice::ReadOnly) && !QJsonDocument::fromJson(f.readAll()).isNull();
    });
    std::vector<double> loads;
    qint64 embedded = 0;
    for (int run = 0; run < 3; ++run) {
        // A new engine for each run, so no load finds chunks left by the one before.
        BenchIndexCorpus::Opened fresh;
        if (!fresh.open(root))
            return 1;
        const qint64 before = LocalEmbeddings::embeddedTexts();
        t.restart();
        fresh.engine->loadChunksLocked(folder);
        loads.push_back(msOf(t));
        // Overwritten by each run, so the row shows the count of the last one.
        embedded = LocalEmbeddings::embeddedTexts() - before;
    }
    const double loadMs = BenchSupport::median(loads);
    BenchSupport::printGoalRow("load chunks.json into the store", BenchSupport::ms(loadMs),
                               BenchSupport::ms(readParse),
                               BenchSupport::oursOverPeer(loadMs, readParse),
                               "<= 1.00 x read+parse once", loadMs <= readParse, 40);
    BenchSupport::printGoalRow("chunks embedded again at load", QString::number(embedded), "-",
                               "-", "0", embedded == 0, 40);

    // The same load in a process of its own, as the next start makes it.
    std::vector<double> childLoads;
    qint64 childEmbedded = -1;
    for (int run = 0; run < 3; ++run) {
        QProcess child;
        // These three arguments and the program's name make the four that main() tests for.
        child.start(QCoreApplication::applicationFilePath(), {"--load", root, folder});
        if (!child.waitForFinished(600000) || child.exitCode() != 0)
            return 1;
        // An output of "12.345 0" and a newline becomes the words "12.345" and "0", that is 12.345
        // ms and no text embedded. The time was taken inside the child, so starting the process is
        // not part of it.
        const QList<QByteArray> words = child.readAllStandardOutput().trimmed().split(' ');
        if (words.size() != 2)
            return 1;
        childLoads.push_back(words.at(0).toDouble());
        childEmbedded = words.at(1).toLongLong();
    }
    const double childMs = BenchSupport::median(childLoads);
    BenchSupport::printGoalRow("load in a new process", BenchSupport::ms(childMs),
                               BenchSupport::ms(readParse),
                               BenchSupport::oursOverPeer(childMs, readParse),
                               "<= 1.00 x read+parse once", childMs <= readParse, 40);
    BenchSupport::printGoalRow("chunks embedded again, new process",
                               QString::number(childEmbedded), "-", "-", "0", childEmbedded == 0,
                               40);
    return 0;
}
