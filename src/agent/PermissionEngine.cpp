#include "agent/PermissionEngine.h"

#include "core/EventBus.h"
#include "core/EventTypes.h"

#include <QJsonObject>
#include <QMutexLocker>

namespace {

PermissionCheck checkFor(PermissionCatalog::Decision decision, bool granted)
{
    switch (decision) {
    case PermissionCatalog::Allow:
        return {true, decision,
                granted ? QStringLiteral("allowed_by_grant") : QStringLiteral("allowed_by_default")};
    case PermissionCatalog::Deny:
        return {false, decision, QStringLiteral("denied")};
    case PermissionCatalog::Ask:
        break;
    }
    return {false, PermissionCatalog::Ask, QStringLiteral("requires_ask")};
}

} // namespace

PermissionEngine::PermissionEngine(EventBus *bus, QObject *parent)
    : QObject(parent)
    , m_bus(bus)
{
}

PermissionCheck PermissionEngine::check(const QString &permission) const
{
    if (!PermissionCatalog::contains(permission))
        return {false, PermissionCatalog::Deny, QStringLiteral("unknown_permission")};
    QMutexLocker lock(&m_mutex);
    const auto it = m_grants.constFind(permission);
    if (it != m_grants.constEnd())
        return checkFor(it.value(), true);
    return checkFor(PermissionCatalog::defaultDecision(permission), false);
}

bool PermissionEngine::grant(const QString &permission, const QString &scope)
{
    Q_UNUSED(scope);
    if (!PermissionCatalog::contains(permission))
        return false;
    {
        QMutexLocker lock(&m_mutex);
        m_grants.insert(permission, PermissionCatalog::Allow);
    }
    if (m_bus) {
        m_bus->publish(QString::fromLatin1(EventTypes::PermissionGranted), QString(),
                       QJsonObject{{QStringLiteral("permission"), permission},
                                   {QStringLiteral("scope"), QStringLiteral("session")}});
    }
    emit permissionsChanged();
    return true;
}
