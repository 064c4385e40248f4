#pragma once

#include "workspace/AgentChangeLedger.h"

#include <QTest>

namespace TestSupport {

// Runs a verdict of the change ledger on `records` and waits (bounded) for it to end; an
// empty outcome when another verdict was under way.
inline AgentChangeLedger::Outcome runVerdict(AgentChangeLedger &ledger, AgentChangeLedger::Verdict verdict,
                                             const QList<FileChangeRecord> &records, bool force = false)
{
    AgentChangeLedger::Outcome outcome;
    bool done = false;
    if (!ledger.review(verdict, records, force, &ledger, [&](const AgentChangeLedger::Outcome &o) {
            outcome = o;
            done = true;
        }))
        return outcome;
    // The job ends long before the bound on any machine.
    for (int i = 0; i < 2000 && !done; ++i)
        QTest::qWait(10);
    return outcome;
}

} // namespace TestSupport
