#pragma once

#include <QObject>
#include <QString>

class AppSettings;
class NotificationHub;

// Looks for new releases and installs them.
class UpdateService : public QObject
{
    Q_OBJECT
public:
    enum State {
        Idle = 0,
        Checking = 1,
        Available = 2,
        Downloading = 3,
        Ready = 4,
        UpToDate = 5,
        Error = 6,
    };
    Q_ENUM(State)

    UpdateService(AppSettings *settings, NotificationHub *notifications, QObject *parent = nullptr);

    // There is no release feed yet: nothing is checked.
    void startAutomaticChecks();

    // Without a release feed the service never leaves Idle.
    virtual State state() const;
    virtual bool canRestartToUpdate() const;
    virtual QString menuLabel() const;
    virtual QString availableVersion() const;

public slots:
    // Each does nothing until there is a release feed to ask.
    virtual void checkForUpdates(bool userInitiated = false);
    virtual void downloadUpdate();
    virtual void restartToUpdate();

signals:
    void stateChanged(UpdateService::State state);
    void updateReady(const QString &version);

private:
    AppSettings *m_settings = nullptr;
    NotificationHub *m_notifications = nullptr;
};
