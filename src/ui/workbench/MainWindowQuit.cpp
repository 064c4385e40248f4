// Ending the window without losing what was typed: the one question about the unsaved
// editors before a close, a restart to update or the end of the desktop session; the
// recovery record written when the process is told to end by a signal or the session ends
// without leave to ask; and the offer of such a record when its workspace opens again.

#include "ui/workbench/MainWindow.h"

#include "app/VorlixApp.h"
#include "core/AppLog.h"
#include "core/AsyncWork.h"
#include "ssh/SshRemoteFolderService.h"
#include "ui/editor/DocumentManager.h"
#include "ui/editor/EditorDocument.h"
#include "ui/editor/EditorArea.h"
#include "ui/editor/EditorTabWidget.h"
#include "ui/editor/FileEditorWidget.h"
#include "ui/workbench/PlainMessageBox.h"
#include "ui/workbench/UnsavedEditsRecovery.h"
#include "workspace/WorkspaceHandle.h"
#include "workspace/WorkspaceService.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPointer>
#include <QSessionManager>
#include <QTimer>

#include <memory>
#include <utility>

namespace {

// More names than this make the question taller than a screen; the rest is counted.
constexpr int kListedNames = 12;

QString currentWorkspaceUri()
{
    VorlixApp *app = VorlixApp::instance();
    WorkspaceService *workspace = app ? app->workspaceService() : nullptr;
    return workspace && workspace->isOpen() ? workspace->handle().uri() : QString();
}

// The path as the user knows it: below the workspace root relative to it, else whole.
QString shownPath(const QString &path)
{
    VorlixApp *app = VorlixApp::instance();
    WorkspaceService *workspace = app ? app->workspaceService() : nullptr;
    const QString root = workspace && workspace->isOpen() ? workspace->root() : QString();
    if (!root.isEmpty() && path.startsWith(root + QLatin1Char('/')))
        return path.mid(root.size() + 1);
    return path;
}

QString listedNames(const QStringList &paths)
{
    QStringList lines;
    for (int i = 0; i < paths.size() && i < kListedNames; ++i)
        lines << QStringLiteral("    ") + shownPath(paths.at(i));
    if (paths.size() > kListedNames)
        lines << QStringLiteral("    ")
                     + QCoreApplication::translate("MainWindow", "and %1 more").arg(paths.size() - kListedNames);
    return lines.join(QLatin1Char('\n'));
}

} // namespace

void MainWindow::bindQuit()
{
#if QT_CONFIG(sessionmanager)
    connect(qGuiApp, &QGuiApplication::commitDataRequest, this, [this](QSessionManager &manager) {
        if (!answerSessionEnd(manager.allowsInteraction()))
            manager.cancel();
        manager.release();
    });
#endif
    if (VorlixApp *app = VorlixApp::instance()) {
        if (WorkspaceService *workspace = app->workspaceService())
            connect(workspace, &WorkspaceService::workspaceChanged, this, &MainWindow::offerRecoveredEdits,
                    Qt::QueuedConnection);
    }
    // Records of editors that belonged to no workspace, and of one already open.
    QTimer::singleShot(0, this, &MainWindow::offerRecoveredEdits);
    connect(DocumentManager::instance(), &DocumentManager::originsLost, this,
            &MainWindow::closeEditorsOfClosedFolder);
}

QList<FileEditorWidget *> MainWindow::dirtyEditors() const
{
    QList<FileEditorWidget *> dirty;
    if (!editorArea)
        return dirty;
    for (EditorTabWidget *group : editorArea->allGroups()) {
        for (int i = 0; i < group->count(); ++i) {
            auto *editor = qobject_cast<FileEditorWidget *>(group->widget(i));
            if (editor && editor->isDirty() && !dirty.contains(editor))
                dirty.append(editor);
        }
    }
    return dirty;
}

int MainWindow::askAboutUnsavedEditors(const QList<FileEditorWidget *> &dirty)
{
    QStringList paths;
    for (FileEditorWidget *editor : dirty)
        paths << editor->path();
    QMessageBox box(this);
    box.setObjectName(QStringLiteral("unsavedEditorsQuestion"));
    box.setIcon(QMessageBox::Warning);
    box.setWindowTitle(tr("Unsaved Changes"));
    // File names are never read as markup.
    box.setTextFormat(Qt::PlainText);
    box.setText((dirty.size() == 1 ? tr("Do you want to save the changes to this file before closing?")
                                   : tr("Do you want to save the changes to these files before closing?"))
                + QStringLiteral("\n\n") + listedNames(paths) + QStringLiteral("\n\n")
                + tr("Your changes will be lost if you don't save them."));
    box.setStandardButtons(QMessageBox::SaveAll | QMessageBox::Discard | QMessageBox::Cancel);
    box.setDefaultButton(QMessageBox::SaveAll);
    box.setEscapeButton(QMessageBox::Cancel);
    unsavedQuestion = &box;
    const int answer = box.exec();
    unsavedQuestion = nullptr;
    return answer;
}

bool MainWindow::saveEditorsAndWait(const QList<FileEditorWidget *> &editors)
{
    QList<QPointer<FileEditorWidget>> pages;
    for (FileEditorWidget *editor : editors)
        pages << editor;
    for (const QPointer<FileEditorWidget> &page : std::as_const(pages)) {
        // Each write waits in an event loop in which a page may close.
        if (page && page->isDirty() && !page->writeToDiskAndWait())
            return false;
    }
    return true;
}

bool MainWindow::settleUnsavedEditors()
{
    if (endingBySignal || unsavedSettled)
        return true;
    // A second close while the question shows waits for its answer.
    if (unsavedQuestion)
        return false;
    const QList<FileEditorWidget *> dirty = dirtyEditors();
    if (dirty.isEmpty()) {
        forgetOwnRecoveryRecord();
        return true;
    }
    if (sessionAnswerCovers(dirty))
        return true;
    const int answer = askAboutUnsavedEditors(dirty);
    // A signal while the question showed kept the edits in a record already.
    if (endingBySignal)
        return true;
    if (answer == QMessageBox::SaveAll) {
        if (!saveEditorsAndWait(dirtyEditors()))
            return false;
    } else if (answer != QMessageBox::Discard) {
        return false;
    }
    forgetOwnRecoveryRecord();
    return true;
}

bool MainWindow::sessionAnswerCovers(const QList<FileEditorWidget *> &dirty) const
{
    if (sessionAnswered.isEmpty())
        return false;
    for (FileEditorWidget *editor : dirty) {
        bool covered = false;
        for (const auto &answered : sessionAnswered) {
            if (answered.first == editor && answered.second == editor->documentText()) {
                covered = true;
                break;
            }
        }
        if (!covered)
            return false;
    }
    return true;
}

void MainWindow::rememberSessionAnswer(const QList<FileEditorWidget *> &dirty)
{
    sessionAnswered.clear();
    for (FileEditorWidget *editor : dirty)
        sessionAnswered.append({QPointer<FileEditorWidget>(editor), editor->documentText()});
}

bool MainWindow::answerSessionEnd(bool mayAsk)
{
    const QList<FileEditorWidget *> dirty = dirtyEditors();
    if (dirty.isEmpty())
        return true;
    if (!mayAsk) {
        // Nothing is written to the files unasked: the edits wait for the next start.
        keepUnsavedEditsForRecovery();
        rememberSessionAnswer(dirty);
        return true;
    }
    const int answer = askAboutUnsavedEditors(dirty);
    if (endingBySignal)
        return true;
    if (answer == QMessageBox::SaveAll)
        return saveEditorsAndWait(dirtyEditors());
    if (answer != QMessageBox::Discard)
        return false;
    forgetOwnRecoveryRecord();
    rememberSessionAnswer(dirty);
    return true;
}

bool MainWindow::keepUnsavedEditsForRecovery()
{
    // The records written while the window ran become records for the next start, holding
    // every unsaved text as it is now.
    DocumentManager *documents = DocumentManager::instance();
    const int count = int(documents->dirtyDocuments().size());
    if (!documents->writeRecoveryNow())
        return false;
    if (count > 0)
        AppLog::info(QStringLiteral("Kept unsaved edits of %1 file(s) for recovery").arg(count));
    return true;
}

void MainWindow::forgetOwnRecoveryRecord()
{
    DocumentManager::instance()->forgetRecovery();
}

bool MainWindow::settleRemoteFolderEditors()
{
    VorlixApp *app = VorlixApp::instance();
    SshRemoteFolderService *folders = app ? app->sshRemoteFolders() : nullptr;
    if (!folders || !folders->isRemoteOpen() || !editorArea)
        return true;
    const QString uri = currentWorkspaceUri();
    QList<FileEditorWidget *> dirty;
    for (FileEditorWidget *editor : dirtyEditors()) {
        const EditorDocument::Origin &origin = editor->document()->origin();
        if (origin.remote && origin.folderUri == uri)
            dirty.append(editor);
    }
    if (!dirty.isEmpty()) {
        const int answer = askAboutUnsavedEditors(dirty);
        if (answer == QMessageBox::SaveAll) {
            // Written to the host while the folder is still open; a failed one keeps it.
            if (!saveEditorsAndWait(dirty))
                return false;
        } else if (answer != QMessageBox::Discard) {
            return false;
        }
    }
    settledFolderUri = uri;
    return true;
}

void MainWindow::closeEditorsOfClosedFolder(const QList<EditorDocument *> &documents)
{
    if (!editorArea)
        return;
    const QString answered = std::exchange(settledFolderUri, QString());
    editorArea->closeEditorsWhere([&documents, &answered](FileEditorWidget *editor) {
        EditorDocument *document = editor->document();
        if (!documents.contains(document))
            return false;
        return !editor->isDirty() || (!answered.isEmpty() && document->origin().folderUri == answered);
    });
}

void MainWindow::endBySignal(int signalNumber)
{
    if (endingBySignal)
        return;
    endingBySignal = true;
    AppLog::info(QStringLiteral("Ending on signal %1").arg(signalNumber));
    keepUnsavedEditsForRecovery();
    // The close the question belongs to goes on once it is gone.
    if (unsavedQuestion)
        unsavedQuestion->reject();
    QTimer::singleShot(0, this, [this] {
        if (isVisible())
            close();
    });
    // Ends the dialogs' own event loops too; nothing where no event loop runs.
    QCoreApplication::quit();
}

void MainWindow::offerRecoveredEdits()
{
    const QString uri = currentWorkspaceUri();
    if (recoveryOffered.contains(uri))
        return;
    recoveryOffered.insert(uri);
    const QString folder = UnsavedEditsRecovery::defaultFolder();
    AsyncWork::run(
        this, [folder, uri] { return UnsavedEditsRecovery::claim(folder, uri); },
        [this, uri](QList<UnsavedEditsRecovery::Record> records) {
            if (records.isEmpty())
                return;
            // The workspace changed while the folder was read: the records wait for it.
            if (uri != currentWorkspaceUri() || endingBySignal) {
                for (UnsavedEditsRecovery::Record &record : records)
                    UnsavedEditsRecovery::release(&record);
                recoveryOffered.remove(uri);
                return;
            }
            QStringList paths;
            for (const UnsavedEditsRecovery::Record &record : records)
                for (const UnsavedEditsRecovery::Edit &edit : record.edits)
                    if (!paths.contains(edit.path))
                        paths << edit.path;
            QMessageBox box(this);
            box.setObjectName(QStringLiteral("recoveredEditsQuestion"));
            box.setIcon(QMessageBox::Question);
            box.setWindowTitle(tr("Recover Unsaved Changes"));
            box.setTextFormat(Qt::PlainText);
            box.setText((paths.size() == 1 ? tr("Vorlix ended before this file was saved:")
                                           : tr("Vorlix ended before these files were saved:"))
                        + QStringLiteral("\n\n") + listedNames(paths) + QStringLiteral("\n\n")
                        + tr("Restore the changes? They open as unsaved edits; the files on disk stay as they are "
                             "until you save."));
            box.setStandardButtons(QMessageBox::Yes | QMessageBox::Discard | QMessageBox::Cancel);
            box.button(QMessageBox::Yes)->setText(tr("Restore"));
            box.button(QMessageBox::Cancel)->setText(tr("Not Now"));
            box.setDefaultButton(QMessageBox::Yes);
            box.setEscapeButton(QMessageBox::Cancel);
            const int answer = box.exec();
            if (answer == QMessageBox::Yes) {
                restoreRecoveredEdits(records);
                return;
            }
            for (UnsavedEditsRecovery::Record &record : records) {
                if (answer == QMessageBox::Discard)
                    UnsavedEditsRecovery::remove(record);
                else
                    UnsavedEditsRecovery::release(&record);
            }
        });
}

void MainWindow::restoreRecoveredEdits(const QList<UnsavedEditsRecovery::Record> &records)
{
    // The newest text of each file wins; records come oldest first.
    QList<UnsavedEditsRecovery::Edit> edits;
    for (const UnsavedEditsRecovery::Record &record : records) {
        for (const UnsavedEditsRecovery::Edit &edit : record.edits) {
            auto same = std::find_if(edits.begin(), edits.end(),
                                     [&](const UnsavedEditsRecovery::Edit &e) { return e.path == edit.path; });
            if (same != edits.end())
                same->text = edit.text;
            else
                edits.append(edit);
        }
    }
    struct Progress
    {
        int waiting = 0;
        QList<UnsavedEditsRecovery::Edit> left;
        QList<UnsavedEditsRecovery::Record> records;
        QString workspaceUri;
    };
    auto progress = std::make_shared<Progress>();
    progress->records = records;
    progress->waiting = int(edits.size());
    progress->workspaceUri = records.isEmpty() ? QString() : records.first().workspaceUri;
    QPointer<MainWindow> self(this);
    // Once every file was restored or found impossible, the taken records go; what could
    // not be restored is kept in a new record and named.
    auto finishOne = [self, progress](const UnsavedEditsRecovery::Edit *failed) {
        if (failed)
            progress->left.append(*failed);
        if (--progress->waiting > 0)
            return;
        if (!progress->left.isEmpty()) {
            UnsavedEditsRecovery::Record rest;
            rest.workspaceUri = progress->workspaceUri;
            rest.edits = progress->left;
            UnsavedEditsRecovery::write(UnsavedEditsRecovery::defaultFolder(), &rest);
            QStringList paths;
            for (const UnsavedEditsRecovery::Edit &edit : std::as_const(progress->left))
                paths << edit.path;
            if (self)
                PlainMessageBox::warning(self, tr("Recover Unsaved Changes"),
                                         tr("These files could not be opened; their changes are kept for the "
                                            "next start:")
                                             + QStringLiteral("\n\n") + listedNames(paths));
        }
        for (const UnsavedEditsRecovery::Record &record : std::as_const(progress->records))
            UnsavedEditsRecovery::remove(record);
    };
    // The text goes back over the file it was typed on; over a file that changed since,
    // only when the user says so (else it is dropped, by the user's choice).
    auto restoreInto = [self](FileEditorWidget *page, const UnsavedEditsRecovery::Edit &edit) {
        const DiskVersion base = DiskVersion::fromJson(edit.base);
        const DiskVersion now = page->document()->diskVersion();
        const bool changed = base.known && now.known
                             && (base.exists != now.exists || base.sha256 != now.sha256);
        if (changed && self) {
            QMessageBox box(self);
            box.setObjectName(QStringLiteral("recoverOverChangedQuestion"));
            box.setIcon(QMessageBox::Warning);
            box.setWindowTitle(tr("Recover Unsaved Changes"));
            box.setTextFormat(Qt::PlainText);
            box.setText(tr("%1 changed on disk after these edits were made.\n\nRestore your edits over the "
                           "file as it is now, or discard them?")
                            .arg(shownPath(edit.path)));
            box.setStandardButtons(QMessageBox::Yes | QMessageBox::Discard);
            box.button(QMessageBox::Yes)->setText(tr("Restore"));
            box.setDefaultButton(QMessageBox::Yes);
            if (box.exec() != QMessageBox::Yes)
                return true;
        }
        return page->restoreUnsavedText(edit.text);
    };
    for (const UnsavedEditsRecovery::Edit &edit : std::as_const(edits)) {
        editorArea->openFile(edit.path);
        const EditorArea::TabLoc loc = editorArea->locatePage(EditorArea::filePageId(edit.path));
        auto *page = qobject_cast<FileEditorWidget *>(loc.widget());
        if (!page) {
            finishOne(&edit);
            continue;
        }
        if (!page->isLoading()) {
            finishOne(restoreInto(page, edit) ? nullptr : &edit);
            continue;
        }
        auto done = std::make_shared<bool>(false);
        auto ready = std::make_shared<QMetaObject::Connection>();
        auto gone = std::make_shared<QMetaObject::Connection>();
        QPointer<FileEditorWidget> guard(page);
        *ready = connect(page, &FileEditorWidget::contentReady, this,
                         [guard, edit, done, ready, gone, finishOne, restoreInto](const QString &, const QString &) {
                             if (*done)
                                 return;
                             *done = true;
                             disconnect(*ready);
                             disconnect(*gone);
                             finishOne(guard && restoreInto(guard, edit) ? nullptr : &edit);
                         });
        *gone = connect(page, &QObject::destroyed, this, [edit, done, ready, gone, finishOne] {
            if (*done)
                return;
            *done = true;
            disconnect(*ready);
            disconnect(*gone);
            finishOne(&edit);
        });
    }
}
