#pragma once

#include "tools/ToolResult.h"

#include <QHash>
#include <QJsonObject>
#include <QMutex>
#include <QString>
#include <QtGlobal>

// Process-wide counters of finished tool calls. Has its own lock, so reading the metrics
// never waits for the registry.
class ToolMetrics
{
public:
    void record(const QString &tool, ToolLifecycle lifecycle, qint64 durationMs);
    QJsonObject toJson() const;

private:
    mutable QMutex m_mutex;
    qint64 m_invocations = 0;
    qint64 m_successes = 0;
    qint64 m_failures = 0;
    qint64 m_timeouts = 0;
    qint64 m_cancelled = 0;
    QHash<QString, qint64> m_durationTotals;
    QHash<QString, qint64> m_callCounts;
};
