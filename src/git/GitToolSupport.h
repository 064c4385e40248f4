#pragma once

#include "git/GitService.h"
#include "tools/ToolDefinition.h"
#include "tools/ToolExecutionContext.h"
#include "tools/ToolResult.h"

#include <QJsonObject>
#include <QString>

#include <functional>

// What the six git agent tools share: their definitions, the two opening steps of every
// call, and the wait for a queued operation's outcome. Any thread.
namespace GitToolSupport {

// How long a write tool waits for its operation's outcome.
constexpr int kOutcomeWaitMs = 20000;

// Version 1, category "git", the one permission and capability word, workspace capability
// "git", no cancellation.
ToolDefinition definition(const QString &name, const QString &description,
                          const QString &permission, const QString &capability, int timeoutMs,
                          const QJsonObject &inputSchema);

// The call ends before it starts: cancelled (499), past its deadline (408), or no service
// (500 "git_unavailable"). The failure is written to `out`.
bool endsOnEntry(const GitService *service, const ToolExecutionContext &context, ToolResult *out);

// Runs `args` with `runSync` on the calling thread (30000 ms): {"ok": true, `key`: git's
// output} or 400 "git_failed" with its error text, else its output.
ToolResult readAnswer(GitService *service, const QStringList &args, const QString &key);

struct Outcome
{
    enum class Kind { Reported, Pending, NotStarted };
    Kind kind = Kind::NotStarted;
    bool ok = false;
    QString message;
};

// Hands `start` to the service's thread with a reporter, then waits on the calling thread
// for what the reporter hears, `waitMs` in all. A hop that could not start within that
// time started nothing. The reporter may be called after the wait ended; it is ignored.
Outcome
awaitOperation(GitService *service, int waitMs,
               const std::function<void(GitService *, const GitService::Reported &)> &start);

// The answer of a write tool: `success()` after a fresh snapshot when the operation went
// well, git's or the service's text as 400 "git_failed", the pending note with
// `doneKey` false (none when empty), or 500 "git_unavailable".
ToolResult writeAnswer(GitService *service, const Outcome &outcome, const QString &doneKey,
                       const std::function<QJsonObject()> &success);

} // namespace GitToolSupport
