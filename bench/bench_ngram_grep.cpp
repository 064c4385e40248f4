// N-gram grep index over /usr/include: build cost against a plain read of the same files,
// and candidate grep against rg over the same tree, in the same run.

#include "BenchSupport.h"
#include "BenchGrepQueries.h"
#include "index/CodebaseIndex.h"
#include "index/NgramIndex.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdio>

namespace {

// Builds an n-gram index from a corpus of relative paths, saves it, loads it into a second index
// and runs each query on that loaded copy. The index only narrows the search: the files it names
// are then read and matched for real, and that whole path is timed against one rg run. The corpus
// list ties the stages together, as it feeds the plain read and the build, stands in when the
// index cannot narrow a query, and filters what rg reports. A query is "complete" when no corpus
// file that rg found is missing from the candidates.
const QString kRoot = QStringLiteral("/usr/include");
// A file of exactly this size is still taken; a larger one is left out of the corpus.
constexpr qint64 kMaxBytes = 262144;

// A file that cannot be opened reads as empty, so it adds no bytes and matches like empty text
// instead of stopping the run.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Counts only the files directly in the folder, not those in subfolders.
qint64 folderBytes(const QString &dir)
{
    qint64 total = 0;
    for (const QFileInfo &fi : QDir(dir).entryInfoList(QDir::Files))
        total += fi.size();
    return total;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList corpus;
    QDirIterator it(kRoot, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo fi(it.next());
        // Linked files are left out, as rg does not follow links by default either.
        if (fi.isSymLink() || fi.size() > kMaxBytes)
            continue;
        const QString rel = QDir(kRoot).relativeFilePath(fi.filePath());
        if (CodebaseIndex::isIndexableFile(rel))
            corpus.append(rel);
    }
    std::printf("corpus: %lld files under %s\n", qlonglong(corpus.size()), qPrintable(kRoot));

    QElapsedTimer t;
    t.start();
    qint64 bytes = 0;
    for (const QString &rel : std::as_const(corpus))
        bytes += readFile(kRoot + "/" + rel).size();
    const double readMs = t.nsecsElapsed() / 1e6;

    t.restart();
    NgramIndex index;
    // Reads each file again, so the build time includes reading and decoding: 900 ms after a plain
    // read of 200 ms prints a ratio of 4.50.
    for (const QString &rel : std::as_const(corpus))
        index.upsertFile(rel, QString::fromUtf8(readFile(kRoot + "/" + rel)));
    const double buildMs = t.nsecsElapsed() / 1e6;
    QTemporaryDir tmp;
    t.restart();
    const bool saved = index.save(tmp.path() + "/idx");
    const double saveMs = t.nsecsElapsed() / 1e6;
    NgramIndex loaded;
    t.restart();
    const bool loadedOk = loaded.load(tmp.path() + "/idx");
    const double loadMs = t.nsecsElapsed() / 1e6;
    std::printf("read all: %.1f ms (%lld bytes); build (read + upsert): %.1f ms; ratio b/a %.2f\n",
                readMs, qlonglong(bytes), buildMs, buildMs / std::max(readMs, 0.001));
    if (!saved || !loadedOk)
        BenchSupport::noteMiss(QStringLiteral("save and load of the index"),
                               QStringLiteral("save %1, load %2").arg(saved ? "ok" : "FAILED", loadedOk ? "ok" : "FAILED"),
                               QStringLiteral("both ok"));
    std::printf("save: %.1f ms (%s), load: %.1f ms (%s), size on disk %lld bytes\n", saveMs,
                saved ? "ok" : "FAILED", loadMs, loadedOk ? "ok" : "FAILED",
                qlonglong(folderBytes(tmp.path() + "/idx")));

    using BenchGrepQueries::Query;
    const QList<Query> queries = BenchGrepQueries::all();

    const QString rg = QStandardPaths::findExecutable("rg");
    // Holds rg to the suffixes the index accepts: a suffix ".h" becomes the glob "*.h".
    QStringList rgGlobs;
    for (const QString &s : CodebaseIndex::indexableSuffixes())
        rgGlobs << "-g" << ("*" + s);
    const QSet<QString> corpusSet(corpus.begin(), corpus.end());

    std::printf("%-28s %10s %10s %8s %8s %s\n", "query", "ours ms", "rg ms", "cands", "ratio", "");
    for (const Query &q : queries) {
        t.restart();
        const auto cands = loaded.candidatePaths(q.pattern, q.regex);
        // No candidate set means the index could not narrow the query, so the whole corpus is
        // read. An empty set is different: it means no file can match, and nothing is read.
        const QStringList toRead = cands ? QStringList(cands->begin(), cands->end()) : corpus;
        const QRegularExpression re(q.regex ? q.pattern : QString());
        QSet<QString> ours;
        for (const QString &rel : toRead) {
            const QString text = QString::fromUtf8(readFile(kRoot + "/" + rel));
            if (q.regex ? re.match(text).hasMatch() : text.contains(q.pattern))
                ours.insert(rel);
        }
        const double oursMs = t.nsecsElapsed() / 1e6;

        // Stays -1 when rg is not installed; the ratio then prints as 0.00, and there are no rg
        // results to compare with.
        double rgMs = -1;
        QSet<QString> theirs;
        if (!rg.isEmpty()) {
            QProcess p;
            p.setWorkingDirectory(kRoot);
            // Ignore files, hidden names and a user's own rg config would otherwise hide files
            // that the corpus walk took in.
            QStringList args{"-l", "--no-ignore", "--hidden", "--no-config"};
            if (!q.regex)
                args << "-F";
            // The "-e" lets a pattern begin with a dash without being read as an option. Searching
            // "." makes rg print paths as "./stdio.h", so the prefix is cut below to match the
            // corpus form.
            args << rgGlobs << "-e" << q.pattern << ".";
            t.restart();
            p.start(rg, args);
            p.waitForFinished(120000);
            rgMs = t.nsecsElapsed() / 1e6;
            for (const QByteArray &line : p.readAllStandardOutput().split('\n')) {
                QString rel = QString::fromUtf8(line);
                if (rel.startsWith("./"))
                    rel = rel.mid(2);
                // Drops hits the index was never given, such as files above the size limit, which
                // would otherwise count as missing.
                if (corpusSet.contains(rel))
                    theirs.insert(rel);
            }
        }
        bool complete = true;
        // Without a candidate set every corpus file was read, so none can be missing.
        for (const QString &r : std::as_const(theirs))
            complete = complete && (!cands || cands->contains(r));
        std::printf("%-28s %10.1f %10.1f %8lld %8.2f %s\n", qPrintable(q.pattern), oursMs, rgMs,
                    qlonglong(toRead.size()), rgMs > 0 ? oursMs / rgMs : 0.0,
                    complete ? "complete" : "INCOMPLETE");
    }
    return 0;
}
