#include "ui/scm/GitDiffLoader.h"

#include "core/AsyncWork.h"
#include "git/GitService.h"
#include "ui/scm/ScmTexts.h"
#include "workspace/IFileBackend.h"
#include "workspace/TextDiff.h"
#include "workspace/WorkspaceService.h"

#include <QPointer>

#include <memory>

namespace {

// An untracked file's diff shows at most this much of it.
constexpr qint64 kUntrackedBytes = 262144;
// A NUL among the first bytes marks a file as not text.
constexpr qsizetype kBinaryProbeBytes = 8192;

struct UntrackedRead
{
    QByteArray bytes;
    bool opened = false;
};

} // namespace

void GitDiffLoader::load(QObject *context, GitService *git, WorkspaceService *workspace, DiffDocument document,
                         std::function<void(bool, const DiffDocument &)> done, bool background)
{
    if (document.kind == DiffDocument::Untracked) {
        // Held by the read: a workspace switch meanwhile frees the backend only after it.
        std::shared_ptr<IFileBackend> backend = workspace ? workspace->fileBackendRef() : nullptr;
        const QString path = document.absolutePath;
        // Through the workspace's backend, off this thread: the folder may be on a remote host.
        AsyncWork::runOn(
            HostRequestPool::poolFor(backend && backend->isRemote()), context,
            [backend, path] {
                UntrackedRead read;
                if (backend) {
                    const FileIoResult result = backend->read(path, 0, kUntrackedBytes);
                    read.opened = result.ok;
                    read.bytes = result.data.left(kUntrackedBytes);
                }
                return read;
            },
            [document, done = std::move(done)](UntrackedRead read) mutable {
                if (read.opened && read.bytes.left(kBinaryProbeBytes).contains('\0')) {
                    document.diffText = ScmTexts::binaryFilesDiffer();
                } else {
                    // For display only: the page never writes these bytes back.
                    document.newText = QString::fromUtf8(read.bytes);
                    document.diffText = TextDiff::unified(document.path, QString(), document.newText);
                }
                done(read.opened, document);
            });
        return;
    }
    if (!git) {
        done(false, document);
        return;
    }
    QPointer<QObject> alive(context);
    git->requestDiff(document.path,
                     document.kind == DiffDocument::Staged ? GitDiffKind::Staged : GitDiffKind::Working,
                     [alive, document, done = std::move(done)](bool ok, const QString &output,
                                                               const QString &error) mutable {
                         if (!alive)
                             return;
                         if (ok)
                             document.diffText = output.trimmed().isEmpty()
                                 ? ScmTexts::noTextualDifferences()
                                 : output;
                         else
                             document.diffText = error.isEmpty() ? ScmTexts::unableToLoadDiff() : error;
                         done(ok, document);
                     },
                     background, document.fromPath);
}
