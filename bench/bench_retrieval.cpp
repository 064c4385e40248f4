// The retrieval engine over a copy of /usr/include committed into a git repository: rebuild
// from nothing and from the saved index against reading the same files, a one-file flush,
// candidate grep against a full rg scan in the same run, and hybrid search latency.

#include "BenchSupport.h"
#include "BenchGrepQueries.h"
#include "index/CodebaseIndex.h"
#include "index/RetrievalEngine.h"
#include "support/RetrievalEngineTestAccess.h"
#include "workspace/WorkspaceService.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

bool runIn(const QString &dir, const QString &program, const QStringList &args)
{
    QProcess p;
    p.setWorkingDirectory(dir);
    p.start(program, args);
    return p.waitForFinished(600000) && p.exitStatus() == QProcess::NormalExit
        && p.exitCode() == 0;
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

double ms(const QElapsedTimer &t)
{
    return double(t.nsecsElapsed()) / 1e6;
}

double percentile(std::vector<double> v, double p)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir tmp;
    const QString root = QDir(tmp.path()).canonicalPath() + QStringLiteral("/include");
    if (!runIn(tmp.path(), "cp", {"-r", "/usr/include", root})
        || !runIn(root, "git", {"init", "-q"}) || !runIn(root, "git", {"add", "-A"})
        || !runIn(root, "git", {"-c", "user.name=b", "-c", "user.email=b@b", "-c",
                                "commit.gpgsign=false", "commit", "-q", "-m", "corpus"})) {
        std::fprintf(stderr, "could not build the corpus repository\n");
        return 1;
    }
    WorkspaceService workspace(nullptr);
    if (!workspace.open(root).ok) {
        std::fprintf(stderr, "could not open the workspace\n");
        return 1;
    }
    CodebaseIndex bm25(&workspace);
    auto engine = std::make_unique<RetrievalEngine>(*workspace.workspaceWatch());
    engine->setCodebaseIndex(&bm25);
    workspace.setRetrievalEngine(engine.get());
    engine->setWorkspace(&workspace);

    QElapsedTimer t;
    t.start();
    engine->rebuild();
    const double fresh = ms(t);
    const QStringList indexed = RetrievalEngineTestAccess::chunkIdsByPath(*engine).keys();

    t.restart();
    qint64 bytes = 0;
    for (const QString &rel : indexed) {
        if (rel != QLatin1String(".git/HISTORY"))
            bytes += readFile(root + "/" + rel).size();
    }
    const double readAll = ms(t);

    t.restart();
    engine->rebuild();
    const double reused = ms(t);

    const QString one = indexed.value(indexed.size() / 2);
    QFile touched(root + "/" + one);
    if (touched.open(QIODevice::Append))
        touched.write("\n/* bench */\n");
    touched.close();
    t.restart();
    engine->noteFileChanged(root + "/" + one);
    engine->flush();
    const double flushOne = ms(t);

    std::printf("corpus: %lld indexed files, %lld bytes\n", qlonglong(indexed.size()),
                qlonglong(bytes));
    std::printf("(a) read all: %.1f ms\n(b) rebuild, empty folder: %.1f ms   b/a %.2f\n"
                "(c) rebuild, saved index: %.1f ms   c/a %.2f\n(d) one-file flush: %.1f ms\n",
                readAll, fresh, fresh / std::max(readAll, 0.001), reused,
                reused / std::max(readAll, 0.001), flushOne);

    using BenchGrepQueries::Query;
    const QList<Query> queries = BenchGrepQueries::all();
    const QString rg = QStandardPaths::findExecutable("rg");
    std::printf("%-28s %10s %10s %8s %8s %s\n", "query", "ours ms", "rg ms", "files", "ratio",
                "(goal: complete)");
    for (const Query &q : queries) {
        t.restart();
        engine->flush();
        const auto candidates = engine->grepCandidates(q.pattern, q.regex);
        QSet<QString> toRead;
        if (candidates) {
            toRead = *candidates;
            toRead.unite(engine->grepOverlayPaths());
        }
        const QRegularExpression re(q.regex ? q.pattern : QRegularExpression::escape(q.pattern));
        QSet<QString> ours;
        bool answered = candidates.has_value();
        if (answered) {
            for (const QString &rel : std::as_const(toRead)) {
                if (re.match(QString::fromUtf8(readFile(root + "/" + rel))).hasMatch())
                    ours.insert(rel);
            }
        }
        const double oursMs = ms(t);

        double rgMs = -1;
        QSet<QString> theirs;
        if (!rg.isEmpty()) {
            QProcess p;
            p.setWorkingDirectory(root);
            QStringList args{"-l", "--no-config", "-g", "!.git"};
            if (!q.regex)
                args << "-F";
            args << "-e" << q.pattern << ".";
            t.restart();
            p.start(rg, args);
            p.waitForFinished(120000);
            rgMs = ms(t);
            for (const QByteArray &line : p.readAllStandardOutput().split('\n')) {
                QString rel = QString::fromUtf8(line);
                if (rel.startsWith("./"))
                    rel = rel.mid(2);
                if (!rel.isEmpty())
                    theirs.insert(rel);
            }
        }
        bool complete = true;
        for (const QString &r : std::as_const(theirs))
            complete = complete && (!answered || toRead.contains(r));
        std::printf("%-28s %10.1f %10.1f %8s %8.2f %s\n", qPrintable(q.pattern), oursMs, rgMs,
                    answered ? qPrintable(QString::number(toRead.size())) : "walk",
                    rgMs > 0 ? oursMs / rgMs : 0.0,
                    !answered ? "no answer (full scan)" : complete ? "complete" : "INCOMPLETE");
        if (answered && !complete)
            BenchSupport::noteMiss(q.pattern, QStringLiteral("candidates miss files rg finds"),
                                   QStringLiteral("complete"));
    }

    const QStringList searches = {"mutex lock", "socket address", "memcpy", "thread attribute",
                                  "errno values", "signal handler", "struct timespec",
                                  "getaddrinfo", "file descriptor", "uint16_t"};
    std::vector<double> samples;
    for (int round = 0; round < 5; ++round) {
        for (const QString &query : searches) {
            t.restart();
            engine->hybridSearch(query, 25);
            samples.push_back(ms(t));
        }
    }
    std::printf("hybridSearch limit 25: p50 %.1f ms, p95 %.1f ms over %lld queries\n",
                percentile(samples, 0.5), percentile(samples, 0.95), qlonglong(samples.size()));
    return 0;
}
