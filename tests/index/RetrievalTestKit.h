#pragma once

// Helpers of the retrieval engine tests: real git and rg runs, a rebuild latch, an open
// workspace with its engine.
#include "core/AppLog.h"
#include "fakes/FakeFileBackend.h"
#include "index/RetrievalEngine.h"
#include "lsp/LspManager.h"
#include "support/RetrievalEngineTestAccess.h"
#include "support/WorkspaceFixture.h"
#include "workspace/LocalFileBackend.h"
#include "workspace/WorkspaceService.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QSignalSpy>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSemaphore>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <sys/stat.h>

#include <atomic>
#include <thread>

using TestSupport::WorkspaceFixture;

namespace RetrievalTestKit {

inline QString run(const QString &dir, const QString &program, const QStringList &args,
                   const QByteArray &input = {})
{
    QProcess p;
    p.setWorkingDirectory(dir);
    p.start(program, args);
    if (!input.isEmpty())
        p.write(input);
    p.closeWriteChannel();
    p.waitForFinished(20000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

inline QString git(const QString &dir, const QStringList &args)
{
    return run(dir, QStringLiteral("git"),
               QStringList{"-c", "user.name=T", "-c", "user.email=t@e", "-c",
                           "commit.gpgsign=false"}
                   + args);
}

inline void initRepo(const QString &dir)
{
    git(dir, {"init", "-q", "-b", "main"});
    git(dir, {"add", "-A"});
    git(dir, {"commit", "-q", "--allow-empty", "-m", "first"});
}

inline int modeOf(const QString &path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return int(st.st_mode & 0777);
}

// The local disk, counting the reads of the workspace's own files (not its ignore files or
// git's): the index reads every file through the workspace's backend.
class CountingBackend : public LocalFileBackend
{
public:
    explicit CountingBackend(WorkspaceWatch &watch)
        : LocalFileBackend(watch)
    {
    }
    FileIoResult read(const QString &path, qint64 offset, qint64 maxBytes) const override
    {
        if (!path.contains(QStringLiteral("/.git/"))
            && !QFileInfo(path).fileName().startsWith(QLatin1Char('.')))
            m_reads.fetch_add(1);
        return LocalFileBackend::read(path, offset, maxBytes);
    }
    int reads() const { return m_reads.load(); }

    // Puts one in place of the workspace's backend (the workspace owns it).
    static CountingBackend *install(WorkspaceService *workspace)
    {
        auto *backend = new CountingBackend(*workspace->workspaceWatch());
        workspace->setFileBackend(backend);
        return backend;
    }

private:
    mutable std::atomic<int> m_reads{0};
};

// Holds every rebuild right after it takes the write lock, until released.
struct Latch
{
    QSemaphore entered;
    QSemaphore release;
    Latch()
    {
        RetrievalEngine::rebuildLockedHook = [this] {
            entered.release();
            release.acquire();
        };
    }
    // Lets every held rebuild go, so a test that failed half way cannot leave one waiting.
    ~Latch()
    {
        release.release(1000);
        RetrievalEngine::rebuildLockedHook = nullptr;
    }
};

struct Opened
{
    WorkspaceFixture fixture;
    std::unique_ptr<RetrievalEngine> engine = std::make_unique<RetrievalEngine>(*fixture.workspace()->workspaceWatch());
    Opened()
    {
        fixture.workspace()->setRetrievalEngine(engine.get());
        engine->setWorkspace(fixture.workspace());
    }
};

// Puts a remote backend in the workspace that serves one file at the top of the root (the
// test links the fake).
inline FakeFileBackend *installRemoteBackend(WorkspaceFixture &fixture, const QString &name,
                                             const QByteArray &content)
{
    auto *backend = new FakeFileBackend();
    backend->setRemote(true);
    const QString root = fixture.root();
    backend->addEntry(root, true);
    FileListEntry entry;
    entry.name = name;
    entry.path = root + "/" + name;
    entry.isFile = true;
    entry.size = content.size();
    backend->setListing(root, {entry});
    backend->addEntry(entry.path, false);
    backend->setFileContent(entry.path, content);
    fixture.workspace()->setFileBackend(backend);
    return backend;
}

inline QSet<QString> rgFiles(const QString &root, const QString &pattern)
{
    const QString out = run(root, QStringLiteral("rg"),
                            {"-l", "--hidden", "--no-ignore", "-g", "!.vorlix", "-g", "!.git",
                             "-e", pattern, "."});
    QSet<QString> files;
    for (QString line : out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        if (line.startsWith(QLatin1String("./")))
            line = line.mid(2);
        files.insert(line);
    }
    return files;
}

} // namespace RetrievalTestKit