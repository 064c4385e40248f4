/*
 * Runs a verdict through the ledger in up to two passes. run makes the first; records that come
 * back as conflicts go to settleConflicts, which asks one question for all of them and then
 * repeats the verdict with the third argument of review set to true, shows the differences, or
 * dismisses the records. The outcome handed to done covers both passes. It is not delivered if the
 * view or the ledger is destroyed while the question is open.
 */
#include "ui/scm/AgentReviewFlow.h"

#include "ui/workbench/PlainMessageBox.h"
#include "workspace/TextDiff.h"

#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

namespace {

QString shownPath(const FileChangeRecord &record)
{
    return record.path.isEmpty() ? record.absolutePath : record.path;
}

QList<FileChangeRecord> recordsOf(const QList<AgentChangeLedger::Conflict> &conflicts)
{
    QList<FileChangeRecord> records;
    for (const AgentChangeLedger::Conflict &conflict : conflicts)
        records.append(conflict.record);
    return records;
}

// The first outcome with what the second settled added to it.
AgentChangeLedger::Outcome merged(AgentChangeLedger::Outcome first,
                                  const AgentChangeLedger::Outcome &second)
{
    first.done += second.done;
    // Replaced rather than added: the second pass ran on exactly the first one's conflicts, so
    // what it still reports is all that is left. With 2 conflicts from the first pass and none
    // from the second, the result has none.
    first.conflicts = second.conflicts;
    first.dismissed += second.dismissed;
    // The outcome has room for one failure, and the earlier one wins.
    if (second.failed && !first.failed) {
        first.failed = true;
        first.failedRecord = second.failedRecord;
        first.errorCode = second.errorCode;
        first.error = second.error;
    }
    return first;
}

} // namespace

bool AgentReviewFlow::run(QWidget *parent, AgentChangeLedger *ledger, Verdict verdict,
                          const QList<FileChangeRecord> &records, const QString &title,
                          ShowDiff showDiff, Done done)
{
    if (!ledger)
        return false;
    // The ledger may be destroyed before the callback runs; the guard then reads null and the
    // outcome is passed on with its conflicts unsettled.
    QPointer<AgentChangeLedger> guard(ledger);
    return ledger->review(verdict, records, false, parent,
                          [parent, guard, verdict, title, showDiff, done](
                              const AgentChangeLedger::Outcome &outcome) {
                              // A failure does not end the flow: other records of the same batch
                              // may be in conflict and are asked about after the warning.
                              if (outcome.failed)
                                  PlainMessageBox::warning(parent, title, outcome.error);
                              if (!guard || outcome.conflicts.isEmpty()) {
                                  if (done)
                                      done(outcome);
                                  return;
                              }
                              settleConflicts(parent, guard, verdict, outcome, title, showDiff,
                                              done);
                          });
}

void AgentReviewFlow::settleConflicts(QWidget *parent, AgentChangeLedger *ledger,
                                      Verdict verdict, const AgentChangeLedger::Outcome &outcome,
                                      const QString &title, const ShowDiff &showDiff,
                                      const Done &done)
{
    std::unique_ptr<QMessageBox> box = conflictQuestion(parent, verdict, outcome.conflicts, bool(showDiff));
    // The question's own event loop runs: the view (and the box with it) or the ledger may go.
    const QPointer<QWidget> view(parent);
    // Tells a view that was never given from one destroyed meanwhile; the pointer above is null in
    // both cases.
    const bool hadView = parent != nullptr;
    const QPointer<QMessageBox> shown(box.get());
    const QPointer<AgentChangeLedger> alive(ledger);
    const int answer = box->exec();
    // The box is a child of the view, so a view destroyed during exec() has deleted it already.
    // Ownership is given up here, or the unique_ptr would delete it a second time.
    if (!shown)
        (void)box.release();
    if ((hadView && !view) || !alive)
        return;
    const QList<FileChangeRecord> records = recordsOf(outcome.conflicts);
    if (answer == QMessageBox::Yes) {
        const bool started = ledger->review(
            verdict, records, true, parent,
            [parent, outcome, title, done](const AgentChangeLedger::Outcome &forced) {
                if (forced.failed)
                    PlainMessageBox::warning(parent, title, forced.error);
                if (done)
                    done(merged(outcome, forced));
            });
        // Another verdict began while the question was open: these stay listed for later.
        if (!started && done)
            done(outcome);
        return;
    }
    if (answer == QMessageBox::Open && showDiff) {
        for (const AgentChangeLedger::Conflict &conflict : outcome.conflicts)
            showDiff(difference(conflict, verdict));
        // Looking is no verdict: the files stay listed, and the question comes again with
        // the next verdict on them.
        if (done)
            done(outcome);
        return;
    }
    // Reached for No, and for Escape, which the box maps to No. The reported outcome moves the
    // records from conflicts to dismissed: 2 conflicts become 0, and dismissed grows by 2.
    ledger->dismiss(records);
    if (done) {
        AgentChangeLedger::Outcome settled = outcome;
        settled.dismissed += records;
        settled.conflicts.clear();
        done(settled);
    }
}

std::unique_ptr<QMessageBox>
AgentReviewFlow::conflictQuestion(QWidget *parent, Verdict verdict,
                                  const QList<AgentChangeLedger::Conflict> &conflicts,
                                  bool canShowDiff)
{
    const int n = int(conflicts.size());
    QStringList names;
    for (const AgentChangeLedger::Conflict &conflict : conflicts)
        names << QStringLiteral("  ") + shownPath(conflict.record);
    const bool undo = verdict == Verdict::Undo;
    const QString text = undo
        ? tr("%n file(s) changed after the agent's change. Reverting puts back what they held "
             "before the agent and drops the later changes.", nullptr, n)
        : tr("%n file(s) changed after the agent staged its change. Writing the agent's version "
             "drops the later changes.", nullptr, n);
    auto box = std::make_unique<QMessageBox>(QMessageBox::Question,
                                             tr("Changed since the agent's change"), text,
                                             QMessageBox::NoButton, parent);
    box->setTextFormat(Qt::PlainText);
    box->setInformativeText(names.join(QLatin1Char('\n')));
    // QMessageBox::setTextFormat covers the main text only, so the label with the file names is
    // set separately; a name with markup characters then shows as typed. Qt creates this label in
    // setInformativeText, so the lookup has to come after that call.
    if (auto *label = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_informativelabel"))) {
        label->setTextFormat(Qt::PlainText);
        label->setOpenExternalLinks(false);
    }
    QPushButton *anyway = box->addButton(QMessageBox::Yes);
    anyway->setText(undo ? tr("Revert anyway") : tr("Write anyway"));
    QPushButton *keep = box->addButton(QMessageBox::No);
    keep->setText(tr("Keep the file as it is"));
    if (canShowDiff) {
        QPushButton *show = box->addButton(QMessageBox::Open);
        show->setText(tr("Show the difference"));
    }
    // The default and the Escape answer are both the one that starts no second pass.
    box->setDefaultButton(keep);
    box->setEscapeButton(keep);
    return box;
}

DiffDocument AgentReviewFlow::difference(const AgentChangeLedger::Conflict &conflict,
                                         Verdict verdict)
{
    const FileChangeRecord &record = conflict.record;
    DiffDocument document;
    document.id = QStringLiteral("changed-since:") + record.absolutePath;
    document.absolutePath = record.absolutePath;
    document.path = record.path;
    document.title = QFileInfo(shownPath(record)).fileName();
    document.kind = DiffDocument::Compare;
    // What the verdict would have put there, against the file as it is.
    document.oldText = verdict == Verdict::Undo ? record.before : record.after;
    // The diff runs from the verdict's text to the current one: minus lines are what the verdict
    // would put in place, plus lines what it would drop. If the agent's version is "b" and the
    // file now holds "c", a verdict other than Undo gives -b and +c.
    document.newText = conflict.currentText;
    document.truncated = record.beforeTruncated || record.afterTruncated;
    document.diffText = TextDiff::unified(shownPath(record), document.oldText, document.newText);
    return document;
}
