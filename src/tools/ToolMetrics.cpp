/*
 * Counts finished tool calls under one lock and reports the totals as JSON, with per-tool counts
 * and durations beside them. Cancelled and timed-out calls also count as failures, so successes
 * and failures add up to the invocations.
 */
#include "tools/ToolMetrics.h"

#include <QJsonArray>
#include <QMutexLocker>

void ToolMetrics::record(const QString &tool, ToolLifecycle lifecycle, qint64 durationMs)
{
    QMutexLocker lock(&m_mutex);
    ++m_invocations;
    switch (lifecycle) {
    case ToolLifecycle::Completed:
        ++m_successes;
        break;
    case ToolLifecycle::Cancelled:
        ++m_cancelled;
        ++m_failures;
        break;
    case ToolLifecycle::TimedOut:
        ++m_timeouts;
        ++m_failures;
        break;
    default:
        // Failed, and any call recorded while still in progress.
        ++m_failures;
        break;
    }
    // Calls without a name or with a negative duration enter the totals only, so the counts in
    // by_tool can add up to less than tool_invocations_total.
    if (!tool.isEmpty() && durationMs >= 0) {
        m_durationTotals[tool] += durationMs;
        m_callCounts[tool] += 1;
    }
}

QJsonObject ToolMetrics::toJson() const
{
    // Held for the whole report, so the figures all belong to the same moment.
    QMutexLocker lock(&m_mutex);
    QJsonArray byTool;
    for (auto it = m_callCounts.cbegin(); it != m_callCounts.cend(); ++it) {
        const qint64 count = it.value();
        const qint64 total = m_durationTotals.value(it.key(), 0);
        // The average is a whole-number division that drops the rest: 7 ms over 2 calls gives 3.
        byTool.append(QJsonObject{
            {QStringLiteral("tool"), it.key()},
            {QStringLiteral("count"), count},
            {QStringLiteral("duration_ms_total"), total},
            {QStringLiteral("duration_ms_avg"), count < 1 ? qint64(0) : total / count},
        });
    }
    return QJsonObject{
        {QStringLiteral("tool_invocations_total"), m_invocations},
        {QStringLiteral("tool_success_total"), m_successes},
        {QStringLiteral("tool_failure_total"), m_failures},
        {QStringLiteral("tool_timeout_total"), m_timeouts},
        {QStringLiteral("tool_cancelled_total"), m_cancelled},
        {QStringLiteral("by_tool"), byTool},
    };
}
