#pragma once

#include <QObject>
#include <QString>

class AppSettings;
class EventBus;

// Desktop notifications through the system tray. Shows nothing yet: there is no tray icon.
class NotificationHub : public QObject
{
    Q_OBJECT
public:
    NotificationHub(AppSettings *settings, EventBus *bus, QObject *parent = nullptr);

    // A product announcement as a tray message; true only when one was shown. Without a
    // tray icon nothing is shown. Virtual so that tests can stand in for the tray.
    virtual bool notifyProduct(qint64 id, const QString &title, const QString &body);

signals:
    // The user clicked the tray message of this product announcement.
    void productMessageClicked(qint64 id);

private:
    AppSettings *m_settings = nullptr;
    EventBus *m_bus = nullptr;
};
