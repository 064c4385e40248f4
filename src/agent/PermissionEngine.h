#pragma once

#include <QObject>
#include <QString>

class EventBus;

// Decides which agent actions may run and keeps the granted permissions.
class PermissionEngine : public QObject
{
    Q_OBJECT
public:
    explicit PermissionEngine(EventBus *bus, QObject *parent = nullptr);

    // Announces the grant. Nothing is kept yet and every id is taken: checking ids
    // against the catalog comes with the catalog.
    bool grant(const QString &permission, const QString &scope);

signals:
    void permissionsChanged();

private:
    EventBus *m_bus = nullptr;
};
