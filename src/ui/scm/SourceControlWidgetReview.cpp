// Keeping and rejecting the agent's changes, one at a time or all at once, from the rows and
// from diff pages, through the change ledger the section shows.

#include "ui/scm/SourceControlWidget.h"

#include "settings/PrefRuntime.h"
#include "ui/scm/AgentReviewFlow.h"
#include "ui/scm/ScmTexts.h"
#include "ui/workbench/PlainMessageBox.h"
#include "workspace/AgentChangeLedger.h"

bool SourceControlWidget::reviewRunning() const
{
    return m_changes && m_changes->busy();
}

void SourceControlWidget::acceptChangeAt(int index)
{
    reviewChangeAt(index, true);
}

void SourceControlWidget::rejectChangeAt(int index)
{
    reviewChangeAt(index, false);
}

void SourceControlWidget::reviewChangeAt(int index, bool accept)
{
    if (reviewRunning() || index < 0 || index >= m_agentChanges.size())
        return;
    // A kept change opens its file when the preference asks; an undone one has none to show.
    startReview({m_agentChanges.at(index)}, accept, accept);
}

void SourceControlWidget::acceptAllAgent()
{
    if (reviewRunning() || m_agentChanges.isEmpty())
        return;
    startReview(m_agentChanges, true, false);
}

void SourceControlWidget::rejectAllAgent()
{
    if (reviewRunning() || m_agentChanges.isEmpty())
        return;
    if (PlainMessageBox::question(this, ScmTexts::rejectAllTitle(), ScmTexts::rejectAllQuestion(),
                                  QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
        != QMessageBox::Yes)
        return;
    // The list may have changed while the question was open: what the ledger lists now.
    const QList<FileChangeRecord> listed = m_changes ? m_changes->allChanges() : QList<FileChangeRecord>();
    if (reviewRunning() || listed.isEmpty())
        return;
    startReview(listed, false, false);
}

void SourceControlWidget::startReview(const QList<FileChangeRecord> &records, bool accept, bool openAfter)
{
    const bool started = AgentReviewFlow::run(
        this, m_changes, accept ? AgentReviewFlow::Verdict::Keep : AgentReviewFlow::Verdict::Undo, records,
        accept ? ScmTexts::acceptTitle() : ScmTexts::rejectTitle(),
        [this](const DiffDocument &document) { emit openDiffRequested(document); },
        [this, openAfter](const AgentChangeLedger::Outcome &outcome) {
            rebuild();
            if (openAfter && !outcome.failed && outcome.done.size() == 1
                && !outcome.done.first().absolutePath.isEmpty() && PrefRuntime::jumpOnDiffAccept())
                emit openFileRequested(outcome.done.first().absolutePath);
        });
    if (started)
        rebuild();
}

bool SourceControlWidget::onDiffAccept(const QString &id, const QString &absolutePath)
{
    return reviewFromDiff(id, absolutePath, true);
}

bool SourceControlWidget::onDiffReject(const QString &id, const QString &absolutePath)
{
    return reviewFromDiff(id, absolutePath, false);
}

bool SourceControlWidget::reviewFromDiff(const QString &id, const QString &absolutePath, bool accept)
{
    int index = id.isEmpty() ? -1 : indexOfChange(id);
    if (index < 0 && !absolutePath.isEmpty())
        index = indexOfPath(absolutePath);
    if (index < 0) {
        setHint(ScmTexts::changeNoLongerPending(), true);
        return false;
    }
    if (reviewRunning())
        return false;
    reviewChangeAt(index, accept);
    return true;
}
