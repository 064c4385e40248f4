/*
 * Lists the ids of each setting and folds free text onto them: input is trimmed and lower-cased,
 * then matched, with a default for the rest.
 */
#include "settings/ModelChoiceValues.h"

QStringList ModelChoiceValues::effortIds()
{
    return {QStringLiteral("low"), QStringLiteral("medium"), QStringLiteral("high"),
            QStringLiteral("xhigh")};
}

QStringList ModelChoiceValues::optimizeForIds()
{
    return {QStringLiteral("cost"), QStringLiteral("balanced"), QStringLiteral("intelligence")};
}

QString ModelChoiceValues::normalizeEffort(const QString &effort)
{
    const QString e = effort.trimmed().toLower();
    // Spelled out apart from effortIds(): an id added only there would still come back as "high".
    if (e == QLatin1String("low") || e == QLatin1String("medium") || e == QLatin1String("high")
        || e == QLatin1String("xhigh"))
        return e;
    if (e == QLatin1String("extra_high") || e == QLatin1String("extra-high"))
        return QStringLiteral("xhigh");
    return QStringLiteral("high");
}

QString ModelChoiceValues::normalizeOptimizeFor(const QString &goal)
{
    const QString g = goal.trimmed().toLower();
    if (g == QLatin1String("cost") || g == QLatin1String("intelligence"))
        return g;
    // "balanced" itself also lands here, as does empty text; " Cost " has already returned "cost".
    return QStringLiteral("balanced");
}
