#pragma once

#include <QString>
#include <QStringList>

// The values a stored model choice takes: the reasoning efforts and the optimise-for goals,
// and how any text reads as one of them. The settings that store a choice and the model's
// choosing rules (model/ModelSelection) share them. Pure functions.
class ModelChoiceValues
{
public:
    ModelChoiceValues() = delete;

    static QStringList effortIds();
    static QStringList optimizeForIds();
    // "low", "medium", "high" or "xhigh" ("extra_high" and "extra-high" are "xhigh");
    // anything else is "high".
    static QString normalizeEffort(const QString &effort);
    // "cost", "balanced" or "intelligence"; anything else is "balanced".
    static QString normalizeOptimizeFor(const QString &goal);
};
