// Keeping and rejecting the agent's changes, one at a time or all at once, from the rows and
// from diff pages.

#include "ui/scm/SourceControlWidget.h"

#include "core/AsyncWork.h"
#include "settings/PrefRuntime.h"
#include "ui/scm/ScmTexts.h"
#include "ui/workbench/PlainMessageBox.h"
#include "workspace/AgentChangeReview.h"

namespace {

// What one review job did: the records it finished, in order, and the first failure.
struct ReviewOutcome
{
    // On a failure this holds just the records before the failing one. If the third of five fails,
    // done has two records, and the last two were never tried.
    QList<FileChangeRecord> done;
    // Stays true until a record fails, so a walk over an empty list counts as success.
    bool ok = true;
    QString error;
};

} // namespace

// Accepts one change by its position in m_agentChanges. A stale index or a review already running
// makes this a silent no-op. It is the one caller that asks for the file to be opened afterwards.
void SourceControlWidget::acceptChangeAt(int index)
{
    if (m_reviewRunning || index < 0 || index >= m_agentChanges.size())
        return;
    startReview({m_agentChanges.at(index)}, true, true);
}

// The counterpart of acceptChangeAt with the same guards; a rejected file is not opened, and no
// question is asked.
void SourceControlWidget::rejectChangeAt(int index)
{
    if (m_reviewRunning || index < 0 || index >= m_agentChanges.size())
        return;
    startReview({m_agentChanges.at(index)}, false, false);
}

// Accepts the whole list in one job without asking. It passes false for openAfter, so even a list
// of one opens no file.
void SourceControlWidget::acceptAllAgent()
{
    if (m_reviewRunning || m_agentChanges.isEmpty())
        return;
    startReview(m_agentChanges, true, false);
}

// Asks first, with No as the default button, and only Yes goes on.
void SourceControlWidget::rejectAllAgent()
{
    if (m_reviewRunning || m_agentChanges.isEmpty())
        return;
    if (PlainMessageBox::question(this, ScmTexts::rejectAllTitle(), ScmTexts::rejectAllQuestion(),
                                  QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
        != QMessageBox::Yes)
        return;
    // The list may have changed while the question was open.
    if (m_reviewRunning || m_agentChanges.isEmpty())
        return;
    startReview(m_agentChanges, false, false);
}

// Starts the single review job. It does not test m_reviewRunning itself, so callers must do so
// first. The flag is set before rebuild(), so the list is redrawn with the review already marked
// as running. The work captures copies of its input and touches no member of the widget.
void SourceControlWidget::startReview(const QList<FileChangeRecord> &records, bool accept, bool openAfter)
{
    m_reviewRunning = true;
    rebuild();
    // The file backend may be remote or slow: the walk runs off the GUI thread, as one job.
    AsyncWork::run(
        this,
        [records, accept] {
            ReviewOutcome outcome;
            for (const FileChangeRecord &record : records) {
                QString error;
                const bool ok = accept ? AgentChangeReview::accept(record, &error)
                                       : AgentChangeReview::reject(record, &error);
                if (!ok) {
                    outcome.ok = false;
                    outcome.error = error;
                    break;
                }
                outcome.done << record;
            }
            return outcome;
        },
        [this, accept, openAfter](ReviewOutcome outcome) {
            reviewFinished(accept ? ScmTexts::acceptTitle() : ScmTexts::rejectTitle(), outcome.done, outcome.ok,
                           outcome.error, openAfter);
        });
}

// Ends the job: clears the flag, drops the finished records from the list and redraws it. This
// happens on failure too, since the records in done were already handled; the failing one and
// those after it stay listed for another try.
void SourceControlWidget::reviewFinished(const QString &title, const QList<FileChangeRecord> &done, bool ok,
                                         const QString &error, bool openAfter)
{
    m_reviewRunning = false;
    // A newer change of the same file that arrived meanwhile has another id and stays.
    for (const FileChangeRecord &record : done) {
        for (qsizetype i = 0; i < m_agentChanges.size(); ++i) {
            const FileChangeRecord &listed = m_agentChanges.at(i);
            // Both id and path must match. The loop stops right after the removal, because
            // removeAt shifts the list and listed no longer refers to the matched entry.
            if (listed.id == record.id && samePath(listed.absolutePath, record.absolutePath)) {
                m_agentChanges.removeAt(i);
                break;
            }
        }
    }
    // Redrawn before the warning, so the list behind the box is already up to date.
    rebuild();
    if (!ok) {
        PlainMessageBox::warning(this, title, error);
        return;
    }
    if (openAfter && done.size() == 1 && !done.first().absolutePath.isEmpty() && PrefRuntime::jumpOnDiffAccept())
        emit openFileRequested(done.first().absolutePath);
}

// Accepts a change from a diff page, found by id first and by path when the id is empty or not
// listed. True means that the review was started, not that it succeeded; a failure shows up later
// in reviewFinished.
bool SourceControlWidget::onDiffAccept(const QString &id, const QString &absolutePath)
{
    int index = id.isEmpty() ? -1 : indexOfChange(id);
    if (index < 0 && !absolutePath.isEmpty())
        index = indexOfPath(absolutePath);
    if (index < 0) {
        setHint(ScmTexts::changeNoLongerPending(), true);
        return false;
    }
    // Tested here as well because acceptChangeAt returns silently while a review runs, and the
    // caller would then be told true.
    if (m_reviewRunning)
        return false;
    acceptChangeAt(index);
    return true;
}

// Same lookup and return value as onDiffAccept. It goes through rejectChangeAt, so unlike
// rejectAllAgent it asks no question.
bool SourceControlWidget::onDiffReject(const QString &id, const QString &absolutePath)
{
    int index = id.isEmpty() ? -1 : indexOfChange(id);
    if (index < 0 && !absolutePath.isEmpty())
        index = indexOfPath(absolutePath);
    if (index < 0) {
        setHint(ScmTexts::changeNoLongerPending(), true);
        return false;
    }
    if (m_reviewRunning)
        return false;
    rejectChangeAt(index);
    return true;
}
