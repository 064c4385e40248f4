#pragma once

#include <QString>
#include <QtGlobal>

#include <atomic>
#include <memory>

// A stop request shared between whoever may cancel and the running tool, command or
// search. Set once, never cleared. Relaxed ordering: the flag guards no other data.
class CancellationToken
{
public:
    void requestCancel() { m_flag.store(1, std::memory_order_relaxed); }
    bool isCancelled() const { return m_flag.load(std::memory_order_relaxed) != 0; }

private:
    std::atomic<int> m_flag{0};
};

// What a tool receives besides its arguments.
struct ToolExecutionContext
{
    QString requestId;
    QString toolName;
    int toolVersion = 1;
    QString workspaceRoot;
    QString conversationId;
    std::shared_ptr<CancellationToken> cancelToken;
    qint64 deadlineMs = 0; // epoch milliseconds; 0 or less: no deadline
    // Approval and identity travel here, filled from trusted options, never from arguments.
    bool hostUserApproved = false;
    // The user started this call (the window's own actions, the Local API with the user's
    // token); false for everything the agent engine starts.
    bool userStarted = false;
    QString taskId;
    QString toolCallId;

    bool isCancelled() const { return cancelToken && cancelToken->isCancelled(); }
    bool isTimedOut() const;
    // -1 without a deadline; negative once it has passed.
    qint64 remainingMs() const;
};

// What a caller of the registry's invoke may set.
struct ToolInvokeOptions
{
    QString requestId;  // blank: the pipeline makes one
    int timeoutMs = -1; // negative: the tool's default; 0: no deadline
    std::shared_ptr<CancellationToken> cancelToken;
    bool hostUserApproved = false;
    // Set only by callers acting for the user directly; lets "apply" skip the review.
    bool userStarted = false;
    QString conversationId;
    QString taskId;
    QString toolCallId;
};
