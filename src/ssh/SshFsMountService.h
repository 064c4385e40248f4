#pragma once

#include "ssh/SshFsMount.h"
#include "ssh/SshFsMountResult.h"
#include "ssh/SshHostConfig.h"

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <functional>

class EventBus;
class QProcess;

// Side mounts of remote folders through sshfs, unmounted with "fusermount -u". Lives on
// the GUI thread; mount and unmount block it for a few seconds at most, mountAsync never. The workbench
// itself never depends on a mount.
// The virtual members are a test seam: the window's tests put scripted stand-ins behind
// the application's accessor.
class SshFsMountService : public QObject
{
    Q_OBJECT
public:
    explicit SshFsMountService(EventBus *bus, QObject *parent = nullptr);
    ~SshFsMountService() override;

    virtual SshFsMountResult mount(const SshHostConfig &host, const QString &remotePath, const QString &mountPoint,
                                   bool acceptNewHostKey);
    // The same without waiting: the outcome goes to `done` on this thread unless `context` is
    // gone first; unmountAll() ends a mount still starting without an answer.
    virtual void mountAsync(const SshHostConfig &host, const QString &remotePath, const QString &mountPoint,
                            bool acceptNewHostKey, QObject *context,
                            const std::function<void(const SshFsMountResult &)> &done);
    // False when no mount has that point, or when fusermount failed and it is still mounted.
    bool unmount(const QString &mountPoint);
    virtual void unmountAll();

    virtual QList<SshFsMount> mounts() const;
    virtual bool hasMounts() const;

    static QStringList candidateBinaries();
    static QString findSshfsBinary();
    static bool isAvailable();
    // Whether /proc/self/mountinfo lists an sshfs mount at the directory.
    static bool isSshfsMounted(const QString &mountPoint);

signals:
    void changed();

private:
    struct Entry
    {
        SshFsMount mount;
        QPointer<QProcess> process;
    };

    // Checks the request and starts sshfs; `*started` stays null when the result is final.
    SshFsMountResult beginMount(const SshHostConfig &host, const QString &remotePath, const QString &mountPoint,
                                QProcess **started);
    // Takes a started sshfs that has ended or outlived the settle wait.
    SshFsMountResult finishMount(SshFsMountResult result, QProcess *process);
    int indexOfMount(const QString &mountPoint) const;
    // Ends the entry's process and runs fusermount; false when the folder stays mounted.
    bool release(Entry *entry, int terminateWaitMs);
    void publish(const QString &type, const QJsonObject &payload);

    EventBus *m_bus = nullptr;
    QList<Entry> m_entries;
    // sshfs processes of mountAsync not settled yet.
    QList<QPointer<QProcess>> m_mounting;
};
