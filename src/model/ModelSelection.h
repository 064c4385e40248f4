#pragma once

#include <QString>

// Model choice helpers shared by the settings and the providers.
class ModelSelection
{
public:
    ModelSelection() = delete;

    // "low", "medium", "high" or "xhigh" ("extra_high" and "extra-high" are "xhigh");
    // anything else is "high".
    static QString normalizeEffort(const QString &effort);
    // "cost", "balanced" or "intelligence"; anything else is "balanced".
    static QString normalizeOptimizeFor(const QString &goal);
};
