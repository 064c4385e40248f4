#include "agent/PermissionEngine.h"

#include "app/EventBus.h"
#include "app/EventTypes.h"

#include <QJsonObject>

PermissionEngine::PermissionEngine(EventBus *bus, QObject *parent)
    : QObject(parent)
    , m_bus(bus)
{
}

bool PermissionEngine::grant(const QString &permission, const QString &scope)
{
    if (m_bus) {
        m_bus->publish(QString::fromLatin1(EventTypes::PermissionGranted), QString(),
                       QJsonObject{{QStringLiteral("permission"), permission},
                                   {QStringLiteral("scope"), scope}});
    }
    emit permissionsChanged();
    return true;
}
