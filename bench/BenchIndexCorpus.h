#pragma once

// Corpora of the index benchmarks: a copy of a folder committed into a fresh git repository,
// opened as the workspace with the retrieval engine and its BM25 index wired as the
// application wires them.

#include "index/CodebaseIndex.h"
#include "index/RetrievalEngine.h"
#include "workspace/WorkspaceService.h"

#include <QDir>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>

namespace BenchIndexCorpus {

inline bool runIn(const QString &dir, const QString &program, const QStringList &args)
{
    QProcess p;
    p.setWorkingDirectory(dir);
    p.start(program, args);
    return p.waitForFinished(600000) && p.exitStatus() == QProcess::NormalExit
        && p.exitCode() == 0;
}

inline bool commitAll(const QString &root)
{
    return runIn(root, "git", {"init", "-q"}) && runIn(root, "git", {"add", "-A"})
        && runIn(root, "git", {"-c", "user.name=b", "-c", "user.email=b@b", "-c",
                               "commit.gpgsign=false", "commit", "-q", "-m", "corpus"});
}

// A copy of `source` under `tmp`, committed; empty when that fails.
inline QString copyOf(const QTemporaryDir &tmp, const QString &source, const QString &name)
{
    const QString root = QDir(tmp.path()).canonicalPath() + "/" + name;
    if (!runIn(tmp.path(), "cp", {"-r", source, root}) || !commitAll(root))
        return QString();
    return root;
}

// The tracked files of the git checkout `checkout` under `tmp`, committed.
inline QString trackedCopyOf(const QTemporaryDir &tmp, const QString &checkout,
                             const QString &name)
{
    const QString root = QDir(tmp.path()).canonicalPath() + "/" + name;
    QDir().mkpath(root);
    QProcess archive;
    archive.setWorkingDirectory(checkout);
    QProcess untar;
    untar.setWorkingDirectory(root);
    archive.setStandardOutputProcess(&untar);
    archive.start("git", {"archive", "HEAD"});
    untar.start("tar", {"-x"});
    if (!archive.waitForFinished(600000) || !untar.waitForFinished(600000)
        || archive.exitCode() != 0 || untar.exitCode() != 0 || !commitAll(root))
        return QString();
    return root;
}

struct Opened
{
    WorkspaceService workspace{nullptr};
    CodebaseIndex bm25{&workspace};
    std::unique_ptr<RetrievalEngine> engine = std::make_unique<RetrievalEngine>(*workspace.workspaceWatch());

    bool open(const QString &root)
    {
        if (!workspace.open(root).ok)
            return false;
        engine->setCodebaseIndex(&bm25);
        workspace.setRetrievalEngine(engine.get());
        engine->setWorkspace(&workspace);
        return true;
    }
};

} // namespace BenchIndexCorpus
