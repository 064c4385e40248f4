#pragma once

#include "account/UpdateService.h"

// An update service whose state a test sets: no release feed is asked. Records the calls
// of the three commands.
class FakeUpdateService : public UpdateService
{
    Q_OBJECT
public:
    explicit FakeUpdateService(QObject *parent = nullptr);

    // Emits stateChanged when the state changes, and updateReady on entering Ready.
    void setState(State state);
    void setAvailableVersion(const QString &version);
    // Whether the downloaded installer is still there (only counts in Ready).
    void setRestartPossible(bool possible);

    State state() const override;
    bool canRestartToUpdate() const override;
    QString availableVersion() const override;

    void checkForUpdates(bool userInitiated = false) override;
    void downloadUpdate() override;
    void restartToUpdate() override;

    // One entry per call: "check:user", "check:auto", "download", "restart".
    QStringList calls;

private:
    State m_state = Idle;
    QString m_version;
    bool m_restartPossible = true;
};
