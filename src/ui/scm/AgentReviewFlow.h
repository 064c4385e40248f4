#pragma once

#include "ui/scm/DiffDocument.h"
#include "workspace/AgentChangeLedger.h"

#include <QCoreApplication>
#include <QList>
#include <QString>

#include <functional>
#include <memory>

class QMessageBox;
class QWidget;

// A verdict on agent changes as every review view runs it: through the change ledger, so the
// chat strip, the change cards, Source Control and the editor agree afterwards. A failure
// shows as a warning titled as the view's action. Files that changed since the agent's change
// are asked about once, all together: do it anyway, or keep the files as they are (they
// leave the list either way), or show the difference (on the diff page, when the view can
// open one), which leaves them listed and the question open. GUI thread.
class AgentReviewFlow
{
    Q_DECLARE_TR_FUNCTIONS(AgentReviewFlow)

public:
    AgentReviewFlow() = delete;

    using ShowDiff = std::function<void(const DiffDocument &)>;
    using Done = std::function<void(const AgentChangeLedger::Outcome &)>;
    using Verdict = AgentChangeLedger::Verdict;

    // False, and nothing starts, while another verdict runs or there is no ledger.
    static bool run(QWidget *parent, AgentChangeLedger *ledger, Verdict verdict,
                    const QList<FileChangeRecord> &records, const QString &title,
                    ShowDiff showDiff = {}, Done done = {});

    // The question about files changed since: Yes does the verdict anyway, No keeps the
    // files as they are (also on Escape), Open shows the difference (only with `canShowDiff`).
    static std::unique_ptr<QMessageBox>
    conflictQuestion(QWidget *parent, Verdict verdict,
                     const QList<AgentChangeLedger::Conflict> &conflicts, bool canShowDiff);
    // What the verdict would have put in place against what the file holds now.
    static DiffDocument difference(const AgentChangeLedger::Conflict &conflict, Verdict verdict);

private:
    static void settleConflicts(QWidget *parent, AgentChangeLedger *ledger, Verdict verdict,
                                const AgentChangeLedger::Outcome &outcome, const QString &title,
                                const ShowDiff &showDiff, const Done &done);
};
