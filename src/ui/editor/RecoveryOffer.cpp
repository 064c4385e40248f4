/*
 * Turns recovery records left on disk back into unsaved editor text, after asking the user.
 * offer() claims the records of the open workspace in the background; ask() then reduces them to
 * one edit per file, separates the edits that fit the workspace from those to keep, and puts the
 * question. restore() opens each file and puts the text in, at once or when its document has
 * loaded. Claimed records are either released unchanged or removed, with the edits that must
 * survive written into one new record. The workspace snapshot taken at the start goes through all
 * these steps, so later ones judge by the folder the records were claimed for.
 */
#include "ui/editor/RecoveryOffer.h"

#include "core/AsyncWork.h"
#include "ui/documents/DocumentPool.h"
#include "ui/documents/EditorDocument.h"
#include "ui/editor/EditorArea.h"
#include "ui/editor/FileEditorWidget.h"
#include "ui/workbench/PlainMessageBox.h"
#include "workspace/IFileBackend.h"
#include "workspace/WorkspaceHandle.h"
#include "workspace/WorkspaceService.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QWidget>

#include <memory>

namespace {

// More names than this make the question taller than a screen; the rest is counted.
constexpr int kListedNames = 12;

} // namespace

RecoveryOffer::RecoveryOffer(QWidget *window, EditorArea *area, WorkspaceService *workspace, QObject *parent)
    : QObject(parent)
    , m_window(window)
    , m_area(area)
    , m_workspace(workspace)
{
}

QString RecoveryOffer::listedPaths(const QStringList &paths, const QString &root)
{
    QStringList lines;
    for (int i = 0; i < paths.size() && i < kListedNames; ++i) {
        const QString &path = paths.at(i);
        // The slash belongs to the test: with root "/home/a" the path "/home/ab/x.c" is not below
        // it, while "/home/a/src/x.c" is and is listed as "src/x.c", mid() skipping the root and
        // its slash.
        const bool below = !root.isEmpty() && path.startsWith(root + QLatin1Char('/'));
        lines << QStringLiteral("    ") + (below ? path.mid(root.size() + 1) : path);
    }
    // 15 paths give 12 lines and "and 3 more"; exactly 12 give no extra line.
    if (paths.size() > kListedNames)
        lines << QStringLiteral("    ") + tr("and %1 more").arg(paths.size() - kListedNames);
    return lines.join(QLatin1Char('\n'));
}

RecoveryOffer::Workspace RecoveryOffer::current() const
{
    // Without a service or an open workspace all fields stay empty, and the other methods read the
    // empty URI as "no folder open".
    Workspace workspace;
    WorkspaceService *service = m_workspace;
    if (service && service->isOpen()) {
        workspace.uri = service->handle().uri();
        workspace.host = service->handle().authority;
        workspace.roots = service->allRoots();
    }
    return workspace;
}

bool RecoveryOffer::offers(const UnsavedEditsRecovery::Edit &edit, const Workspace &workspace)
{
    // Records before an edit named its origin were written for their record's folder.
    const DocumentLocation &file = edit.location;
    // The host must match in every case. The folder is compared only when the edit names one, so
    // an edit without it is judged by host and path alone.
    if (file.host != workspace.host || (!file.folderUri.isEmpty() && file.folderUri != workspace.uri))
        return false;
    const QString path = fileBackendClean(file.path);
    // Refused before any root is compared; ask() then puts the edit among the kept ones.
    if (!path.startsWith(QLatin1Char('/')))
        return false;
    // With no folder open every file of this machine is opened by its own path.
    if (workspace.uri.isEmpty())
        return workspace.host.isEmpty();
    // Only into the folder the record names: a file the editor would open by its own path
    // (a skill file) is outside it all the same.
    for (const QString &root : workspace.roots)
        if (filePathInsideRoot(path, root))
            return true;
    return false;
}

void RecoveryOffer::offer()
{
    const Workspace workspace = current();
    if (m_offered.contains(workspace.uri))
        return;
    // Marked before the reading starts, so a second call during the claim does not claim again.
    // The mark stays after an empty result and after any answer, which makes "Not Now" hold for as
    // long as this object lives.
    m_offered.insert(workspace.uri);
    const QString folder = UnsavedEditsRecovery::defaultFolder();
    const QString uri = workspace.uri;
    AsyncWork::runOn(
        DocumentPool::pool(DocumentPool::Lane::Local), this,
        [folder, uri] { return UnsavedEditsRecovery::claim(folder, uri); },
        [this, workspace](QList<UnsavedEditsRecovery::Record> records) {
            if (records.isEmpty())
                return;
            // The workspace changed while the folder was read: the records wait for it.
            if (workspace.uri != current().uri || m_ending || !m_window || !m_area) {
                for (UnsavedEditsRecovery::Record &record : records)
                    UnsavedEditsRecovery::release(&record);
                // Goes together with the release above: without it a return to this workspace
                // would not look for the released records again.
                m_offered.remove(workspace.uri);
                return;
            }
            ask(std::move(records), workspace);
        });
}

void RecoveryOffer::ask(QList<UnsavedEditsRecovery::Record> records, const Workspace &workspace)
{
    // The newest record of each file wins, whole: its text goes with the version it was typed
    // on and the origin it names. Records come oldest first.
    QList<UnsavedEditsRecovery::Edit> newest;
    // If an older record holds text A for a file and a newer one text B, the later pass overwrites
    // A in place, leaving one entry with B at the file's first position.
    for (const UnsavedEditsRecovery::Record &record : std::as_const(records)) {
        for (const UnsavedEditsRecovery::Edit &edit : record.edits) {
            auto same = std::find_if(newest.begin(), newest.end(), [&](const UnsavedEditsRecovery::Edit &e) {
                return fileBackendClean(e.location.path) == fileBackendClean(edit.location.path);
            });
            if (same != newest.end())
                *same = edit;
            else
                newest.append(edit);
        }
    }
    QList<UnsavedEditsRecovery::Edit> offered;
    QList<UnsavedEditsRecovery::Edit> kept;
    // Each newest edit lands in exactly one of the two lists. Older edits of the same file are in
    // neither and go for good when their records are removed.
    for (const UnsavedEditsRecovery::Edit &edit : std::as_const(newest))
        (offers(edit, workspace) ? offered : kept).append(edit);
    // Records can only be removed whole, though some of their edits may not have been offered, so
    // those go into a fresh record under the same workspace URI.
    const auto keepRest = [records, kept, uri = workspace.uri] {
        for (const UnsavedEditsRecovery::Record &record : records)
            UnsavedEditsRecovery::remove(record);
        if (kept.isEmpty())
            return;
        UnsavedEditsRecovery::Record rest;
        rest.workspaceUri = uri;
        rest.edits = kept;
        UnsavedEditsRecovery::write(UnsavedEditsRecovery::defaultFolder(), &rest);
    };
    // Nothing fits this workspace, so there is no question; the records are still folded into one
    // that holds the newest edit of each file.
    if (offered.isEmpty()) {
        keepRest();
        return;
    }
    QStringList paths;
    for (const UnsavedEditsRecovery::Edit &edit : std::as_const(offered))
        paths << edit.location.path;
    // Only the first root shortens names; files under another root are listed by their full path.
    const QString root = workspace.roots.isEmpty() ? QString() : workspace.roots.first();
    QMessageBox box(m_window);
    box.setObjectName(QStringLiteral("recoveredEditsQuestion"));
    box.setIcon(QMessageBox::Question);
    box.setWindowTitle(tr("Recover Unsaved Changes"));
    // The text contains file names, and by default Qt guesses from the content whether a text is
    // rich, so a name could be read as markup.
    box.setTextFormat(Qt::PlainText);
    box.setText((paths.size() == 1 ? tr("Vorlix ended before this file was saved:")
                                   : tr("Vorlix ended before these files were saved:"))
                + QStringLiteral("\n\n") + listedPaths(paths, root) + QStringLiteral("\n\n")
                + tr("Restore the changes? They open as unsaved edits; the files on disk stay as they are until "
                     "you save."));
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::Discard | QMessageBox::Cancel);
    box.button(QMessageBox::Yes)->setText(tr("Restore"));
    box.button(QMessageBox::Cancel)->setText(tr("Not Now"));
    box.setDefaultButton(QMessageBox::Yes);
    // Escape and closing the box mean "Not Now", the answer that neither restores nor deletes
    // anything.
    box.setEscapeButton(QMessageBox::Cancel);
    const int answer = box.exec();
    // exec() runs its own event loop, so the editor area may be gone when the answer comes. A Yes
    // without it falls through to the release at the end, as if the user had chosen "Not Now".
    if (answer == QMessageBox::Yes && m_area) {
        restore(offered, records, kept, workspace);
        return;
    }
    // Deletes the offered edits only; those the question did not name survive in the new record.
    if (answer == QMessageBox::Discard) {
        keepRest();
        return;
    }
    for (UnsavedEditsRecovery::Record &record : records)
        UnsavedEditsRecovery::release(&record);
}

void RecoveryOffer::restore(const QList<UnsavedEditsRecovery::Edit> &edits,
                            const QList<UnsavedEditsRecovery::Record> &records,
                            const QList<UnsavedEditsRecovery::Edit> &kept, const Workspace &workspace)
{
    // Shared by the callbacks of all files, which may run after restore() has returned, so it
    // cannot live on the stack.
    struct Progress
    {
        int waiting = 0;
        QList<UnsavedEditsRecovery::Edit> failed;
    };
    auto progress = std::make_shared<Progress>();
    // Set to the full count before the first file is opened. Loaded documents finish inside the
    // loop, and a count raised file by file would reach zero after the first of them and remove
    // the records too early.
    progress->waiting = int(edits.size());
    const QString root = workspace.roots.isEmpty() ? QString() : workspace.roots.first();
    QPointer<RecoveryOffer> self(this);
    // Once every file was restored or found impossible, the taken records go; what could
    // not be restored is kept in a new record (with what was not offered) and named.
    auto finishOne = [self, progress, records, kept, root, uri = workspace.uri](const UnsavedEditsRecovery::Edit *failed) {
        if (failed)
            progress->failed.append(*failed);
        // With three files the calls bring the count to 2, 1 and 0, and only the third goes on to
        // settle the records.
        if (--progress->waiting > 0)
            return;
        for (const UnsavedEditsRecovery::Record &record : records)
            UnsavedEditsRecovery::remove(record);
        if (progress->failed.isEmpty() && kept.isEmpty())
            return;
        UnsavedEditsRecovery::Record rest;
        rest.workspaceUri = uri;
        // Failed entries are whole edits with text, base and origin, so a later offer treats them
        // like any other.
        rest.edits = kept + progress->failed;
        UnsavedEditsRecovery::write(UnsavedEditsRecovery::defaultFolder(), &rest);
        if (progress->failed.isEmpty() || !self || !self->m_window)
            return;
        QStringList paths;
        for (const UnsavedEditsRecovery::Edit &edit : std::as_const(progress->failed))
            paths << edit.location.path;
        PlainMessageBox::warning(self->m_window, tr("Recover Unsaved Changes"),
                                 tr("These files could not be opened; their changes are kept for the next start:")
                                     + QStringLiteral("\n\n") + listedPaths(paths, root));
    };
    // The text goes back over the file it was typed on; over a file that changed since,
    // only when the user says so (else it is dropped, by the user's choice).
    auto restoreInto = [self, root](EditorDocument *document, const UnsavedEditsRecovery::Edit &edit) {
        const DiskVersion base = DiskVersion::fromJson(edit.base);
        const DiskVersion now = document->diskVersion();
        // A file that existed at the base version and is deleted now counts as changed by `exists`
        // alone. If either version is unknown, nothing can be compared and the text goes back
        // without a question.
        const bool changed = base.known && now.known
                             && (base.exists != now.exists || base.sha256 != now.sha256);
        if (changed && self && self->m_window) {
            QMessageBox box(self->m_window);
            box.setObjectName(QStringLiteral("recoverOverChangedQuestion"));
            box.setIcon(QMessageBox::Warning);
            box.setWindowTitle(tr("Recover Unsaved Changes"));
            box.setTextFormat(Qt::PlainText);
            box.setText(tr("%1 changed on disk after these edits were made.\n\nRestore your edits over the file "
                           "as it is now, or discard them?")
                            .arg(listedPaths({edit.location.path}, root).trimmed()));
            box.setStandardButtons(QMessageBox::Yes | QMessageBox::Discard);
            box.button(QMessageBox::Yes)->setText(tr("Restore"));
            box.setDefaultButton(QMessageBox::Yes);
            // True means dealt with, not restored: a declined edit must not count as failed, or it
            // would be written to the new record and offered again.
            if (box.exec() != QMessageBox::Yes)
                return true;
        }
        return document->restoreText(edit.text);
    };
    for (const UnsavedEditsRecovery::Edit &edit : edits) {
        m_area->openFile(edit.location.path);
        // The page is looked up after opening because that tells whether the file got an editor;
        // no tab, or a page of another kind, leaves `document` null and the edit counts as failed.
        const EditorArea::TabLoc loc = m_area->locatePage(EditorArea::filePageId(edit.location.path));
        auto *page = qobject_cast<FileEditorWidget *>(loc.widget());
        EditorDocument *document = page ? page->document() : nullptr;
        if (!document) {
            finishOne(&edit);
            continue;
        }
        if (!document->isLoading()) {
            finishOne(restoreInto(document, edit) ? nullptr : &edit);
            continue;
        }
        // Whichever signal comes first settles the file; `done` keeps the other from counting
        // `waiting` down twice. The connections sit behind shared pointers because each handler
        // disconnects both, and neither handle is filled yet when the first lambda is built.
        auto done = std::make_shared<bool>(false);
        auto ready = std::make_shared<QMetaObject::Connection>();
        auto gone = std::make_shared<QMetaObject::Connection>();
        QPointer<EditorDocument> guard(document);
        *ready = connect(document, &EditorDocument::loaded, this,
                         [guard, edit, done, ready, gone, finishOne, restoreInto] {
                             if (*done)
                                 return;
                             *done = true;
                             disconnect(*ready);
                             disconnect(*gone);
                             finishOne(guard && restoreInto(guard, edit) ? nullptr : &edit);
                         });
        *gone = connect(document, &QObject::destroyed, this, [edit, done, ready, gone, finishOne] {
            if (*done)
                return;
            *done = true;
            disconnect(*ready);
            disconnect(*gone);
            // The document went away before it loaded, so its edit is kept as failed instead of
            // being lost.
            finishOne(&edit);
        });
    }
}
