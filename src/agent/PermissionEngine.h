#pragma once

#include "agent/PermissionCatalog.h"

#include <QHash>
#include <QMutex>
#include <QObject>
#include <QString>

class EventBus;

// The outcome of one check. `reason` is one of "unknown_permission", "allowed_by_grant",
// "allowed_by_default", "requires_ask", "denied"; callers rely on these texts.
struct PermissionCheck
{
    bool allowed = false;
    PermissionCatalog::Decision decision = PermissionCatalog::Deny;
    QString reason;
};

// Decides which agent actions may run and keeps the permissions granted for the running
// process, in memory only. Any thread.
class PermissionEngine : public QObject
{
    Q_OBJECT
public:
    explicit PermissionEngine(EventBus *bus, QObject *parent = nullptr);

    // Never asks anyone.
    PermissionCheck check(const QString &permission) const;

    // False for an id outside the catalog. The grant lasts for the process whatever the
    // scope says, so the event always reports "session".
    bool grant(const QString &permission, const QString &scope);

signals:
    void permissionsChanged();

private:
    EventBus *m_bus = nullptr;
    mutable QMutex m_mutex;
    QHash<QString, PermissionCatalog::Decision> m_grants;
};
