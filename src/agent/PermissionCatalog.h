#pragma once

#include <QString>
#include <QStringList>

// The fixed permission ids that gate agent and Local API actions, with their defaults.
class PermissionCatalog
{
public:
    enum Decision { Allow = 0, Deny = 1, Ask = 2 };

    // In catalog order.
    static QStringList allPermissionIds();
    static bool contains(const QString &id);
    // Ask for every text that is not an allow-by-default id, also for unknown texts.
    static Decision defaultDecision(const QString &id);
    static QString decisionToString(Decision decision);
};
