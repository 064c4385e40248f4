#pragma once

#include "agent/PermissionAsk.h"
#include "agent/PermissionCatalog.h"
#include "tools/IToolPermissions.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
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

// Decides which agent actions may run, keeps the permissions granted for the running
// process and the asks waiting for the user, all in memory only.
//
// Any thread. The one mutex is never held while publishing or emitting, so bus subscribers
// and directly connected receivers may call back in. Signals come on the calling thread.
class PermissionEngine : public QObject, public IToolPermissions
{
    Q_OBJECT
public:
    explicit PermissionEngine(EventBus *bus, QObject *parent = nullptr);

    // Never asks anyone.
    PermissionCheck check(const QString &permission) const;
    // The same check, as the tool pipeline asks it.
    ToolPermissionVerdict checkToolPermission(const QString &permission) const override;

    // False for an id outside the catalog. The grant lasts for the process whatever the
    // scope says, so the event always reports "session". Every ask pending for the id is
    // then resolved as allowed, since each would now pass its check.
    bool grant(const QString &permission, const QString &scope);
    // Always true; pending asks stay.
    bool revoke(const QString &permission);
    // One object per catalog id, in catalog order: "id", "default", "effective", "allowed",
    // "reason", "session_grant".
    QJsonArray snapshot() const;

    // Returns the id of a new pending ask, or of the pending one for exactly the same action
    // (permission, task, tool and context all equal); empty for an id outside the catalog.
    QString requestAsk(const QString &permission, const QString &taskId, const QString &tool,
                       const QJsonObject &context);
    // Answers one pending ask. An approval lets that one action run and grants nothing.
    // A non-empty payload is kept for `takeResolutionPayload`, for a refusal too. Fails with
    // "ask_not_found" when the ask is not pending; the outputs may be null.
    bool resolveAsk(const QString &askId, bool allowed, QString *errorCode = nullptr,
                    QString *errorMessage = nullptr, const QJsonObject &payload = QJsonObject());
    // Resolves every pending ask of one id at once, in request order.
    void resolvePendingForPermission(const QString &permission, bool allowed);
    // Once; an empty object afterwards or when the answer carried nothing.
    QJsonObject takeResolutionPayload(const QString &askId);
    // Both in request order.
    QList<PermissionAsk> pendingAsks() const;
    QJsonArray pendingAsksJson() const;

signals:
    void permissionsChanged();
    void askRequested(const PermissionAsk &ask);
    void askResolved(const QString &askId, const QString &permission, bool allowed);

private:
    void publish(const char *type, const QString &taskId, const QJsonObject &payload);
    void publishResolved(const PermissionAsk &ask, bool allowed);

    EventBus *m_bus = nullptr;
    mutable QMutex m_mutex;
    QHash<QString, PermissionCatalog::Decision> m_grants;
    QList<PermissionAsk> m_pending;
    QHash<QString, QJsonObject> m_payloads;
};
