// Ending the window without losing what was typed: the one question about the unsaved
// editors before a close, a restart to update or the end of the desktop session; the
// recovery record written when the process is told to end by a signal or the session ends
// without leave to ask (the offer of such a record is the recovery offer's).

#include "ui/workbench/MainWindow.h"

#include "core/AppLog.h"
#include "ui/documents/DocumentManager.h"
#include "ui/documents/EditorDocument.h"
#include "ui/editor/EditorArea.h"
#include "ui/editor/EditorTabWidget.h"
#include "ui/editor/FileEditorWidget.h"
#include "ui/editor/RecoveryOffer.h"
#include "ui/workbench/FolderOpener.h"
#include "ui/workbench/PlainMessageBox.h"
#include "workspace/WorkspaceService.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPointer>
#include <QSessionManager>
#include <QTimer>

#include <memory>
#include <utility>

namespace {

QString listedNames(WorkspaceService *workspace, const QStringList &paths)
{
    return RecoveryOffer::listedPaths(paths, workspace && workspace->isOpen() ? workspace->root() : QString());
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
    recoveryOffer = new RecoveryOffer(this, editorArea, m_services.workspaceService, this);
    if (WorkspaceService *workspace = m_services.workspaceService)
        connect(workspace, &WorkspaceService::workspaceChanged, recoveryOffer, &RecoveryOffer::offer,
                Qt::QueuedConnection);
    // Records of editors that belonged to no workspace, and of one already open.
    QTimer::singleShot(0, recoveryOffer, &RecoveryOffer::offer);
    connect(m_documents, &DocumentManager::originsLost, folderOpener,
            &FolderOpener::closeEditorsOfClosedFolder);
}

QList<FileEditorWidget *> MainWindow::dirtyEditors() const
{
    // The documents say what is unsaved; the pages showing them ask the questions.
    QList<FileEditorWidget *> dirty;
    if (!editorArea)
        return dirty;
    const QList<EditorDocument *> documents = m_documents->dirtyDocuments();
    for (EditorTabWidget *group : editorArea->allGroups()) {
        for (int i = 0; i < group->count(); ++i) {
            auto *editor = qobject_cast<FileEditorWidget *>(group->widget(i));
            if (editor && documents.contains(editor->document()) && !dirty.contains(editor))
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
    QStringList unsavable;
    for (FileEditorWidget *editor : dirty)
        if (!editor->document()->hasOrigin())
            unsavable << editor->path();
    QString text = (dirty.size() == 1 ? tr("Do you want to save the changes to this file before closing?")
                                      : tr("Do you want to save the changes to these files before closing?"))
                   + QStringLiteral("\n\n") + listedNames(m_services.workspaceService, paths) + QStringLiteral("\n\n");
    // Save All cannot reach a closed folder: its files' text is kept to be offered again.
    if (!unsavable.isEmpty())
        text += tr("The folder of %n of them is closed, so they cannot be saved now. Save All keeps their text "
                   "and offers it again when that folder opens.", nullptr, int(unsavable.size()))
                + QStringLiteral("\n\n");
    box.setText(text + tr("Your changes will be lost if you don't save them."));
    box.setStandardButtons(QMessageBox::SaveAll | QMessageBox::Discard | QMessageBox::Cancel);
    box.setDefaultButton(QMessageBox::SaveAll);
    box.setEscapeButton(QMessageBox::Cancel);
    unsavedQuestion = &box;
    const int answer = box.exec();
    unsavedQuestion = nullptr;
    return answer;
}

bool MainWindow::saveEditorsAndWait(const QList<FileEditorWidget *> &editors, QList<FileEditorWidget *> *unreached)
{
    QList<QPointer<FileEditorWidget>> pages;
    for (FileEditorWidget *editor : editors)
        pages << editor;
    QList<QPointer<FileEditorWidget>> notReached;
    bool kept = false;
    for (const QPointer<FileEditorWidget> &page : std::as_const(pages)) {
        if (!page || !page->isDirty())
            continue;
        // A file of a closed folder waits for that folder in a recovery record.
        if (!page->document()->hasOrigin()) {
            kept = true;
            continue;
        }
        // Each write waits in an event loop in which a page may close.
        const FileEditorWidget::WriteEnd end = page->writeToDiskAndWait();
        if (end == FileEditorWidget::WriteEnd::HostUnreachable) {
            notReached << page;
            continue;
        }
        if (end != FileEditorWidget::WriteEnd::Saved)
            return false;
    }
    if (kept)
        keepUnsavedEditsForRecovery();
    for (const QPointer<FileEditorWidget> &page : std::as_const(notReached))
        if (page && page->isDirty())
            unreached->append(page);
    return true;
}

void MainWindow::tellUnreachedEditors(const QList<FileEditorWidget *> &unreached, bool quitting)
{
    if (unreached.isEmpty())
        return;
    QStringList hosts;
    QStringList paths;
    for (FileEditorWidget *editor : unreached) {
        const QString host = editor->document()->location().host;
        if (!host.isEmpty() && !hosts.contains(host))
            hosts << host;
        paths << editor->path();
    }
    const QString names = RecoveryOffer::listedPaths(paths, QString());
    const QString where = hosts.join(QStringLiteral(", "));
    const QString first = paths.size() == 1
                              ? tr("%1 could not be reached, so this file could not be saved there:").arg(where)
                              : tr("%1 could not be reached, so these files could not be saved there:").arg(where);
    const QString kept = quitting ? tr("The text is kept and offered again when that folder is next opened.")
                                  : tr("The text stays open in the editor and saves there once that folder is open "
                                       "again; quitting keeps it for that folder's next opening.");
    const QString text = first + QStringLiteral("\n\n") + names + QStringLiteral("\n\n") + kept;
    std::unique_ptr<QMessageBox> box(
        PlainMessageBox::create(QMessageBox::Information, this, tr("Host Not Reachable"), text, QMessageBox::Ok));
    box->setObjectName(QStringLiteral("hostUnreachableNotice"));
    box->exec();
}

bool MainWindow::waitForSavesInFlight()
{
    const auto saving = [this] {
        QList<QPointer<EditorDocument>> out;
        for (EditorDocument *document : m_documents->documents())
            if (document->isSaving())
                out << document;
        return out;
    };
    QList<QPointer<EditorDocument>> documents = saving();
    if (documents.isEmpty())
        return true;
    if (waitingForSaves)
        return false;
    waitingForSaves = true;
    // Each document says when its last save in line ended; a signal ending the process ends
    // this loop too.
    while (!documents.isEmpty() && !endingBySignal) {
        QEventLoop loop;
        for (const QPointer<EditorDocument> &document : std::as_const(documents)) {
            connect(document, &EditorDocument::savesSettled, &loop, &QEventLoop::quit);
            connect(document, &QObject::destroyed, &loop, &QEventLoop::quit);
        }
        loop.exec();
        documents = saving();
    }
    waitingForSaves = false;
    return true;
}

bool MainWindow::settleUnsavedEditors()
{
    if (endingBySignal || unsavedSettled)
        return true;
    // A second close while the question shows waits for its answer.
    if (unsavedQuestion)
        return false;
    // What is being saved now is known once it landed: a save that ends clean asks nothing.
    if (!waitForSavesInFlight())
        return false;
    if (endingBySignal)
        return true;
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
        if (!saveAllForQuitting())
            return false;
        // What could not be saved was kept for the folder it belongs to.
        if (!dirtyEditors().isEmpty())
            return true;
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
    if (mayAsk && !waitForSavesInFlight())
        return false;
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
        return saveAllForQuitting();
    if (answer != QMessageBox::Discard)
        return false;
    forgetOwnRecoveryRecord();
    rememberSessionAnswer(dirty);
    return true;
}

bool MainWindow::saveAllForQuitting()
{
    QList<FileEditorWidget *> unreached;
    if (!saveEditorsAndWait(dirtyEditors(), &unreached))
        return false;
    if (unreached.isEmpty())
        return true;
    // A host that does not answer cannot take the text: it waits for that folder's next
    // opening, as the text of a closed folder does.
    keepUnsavedEditsForRecovery();
    tellUnreachedEditors(unreached, true);
    return true;
}

bool MainWindow::keepUnsavedEditsForRecovery()
{
    // The records written while the window ran become records for the next start, holding
    // every unsaved text as it is now.
    const int count = int(m_documents->dirtyDocuments().size());
    if (!m_documents->writeRecoveryNow())
        return false;
    if (count > 0)
        AppLog::info(QStringLiteral("Kept unsaved edits of %1 file(s) for recovery").arg(count));
    return true;
}

void MainWindow::forgetOwnRecoveryRecord()
{
    m_documents->forgetRecovery();
}

void MainWindow::endBySignal(int signalNumber)
{
    if (endingBySignal)
        return;
    endingBySignal = true;
    AppLog::info(QStringLiteral("Ending on signal %1").arg(signalNumber));
    if (recoveryOffer)
        recoveryOffer->setEnding(true);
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
