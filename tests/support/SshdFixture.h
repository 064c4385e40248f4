#pragma once

#include "ssh/SshHostConfig.h"

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <memory>

namespace TestSupport {

// A real sshd on 127.0.0.1 for the SSH tests, with its own host key and configuration in a
// folder of the system temporary directory.
//
// As root it logs in two throw-away accounts (named after this process's id, removed
// when it ends): a key user and a password user, with homes inside the fixture, so $HOME,
// the login folder and relative copies all stay in the fixture and remote process lists
// show only this fixture's hosts. As another user sshd runs as that user, who alone logs
// in, by key, with $HOME and the login folder moved into the fixture; password logins
// and host starts are then unavailable.
//
// The test's HOME gets .ssh/config (alias "fixture") and known_hosts, and PATH gets
// wrappers that make ssh and scp read that configuration.
class SshdFixture
{
public:
    SshdFixture();
    ~SshdFixture();
    SshdFixture(const SshdFixture &) = delete;
    SshdFixture &operator=(const SshdFixture &) = delete;

    // Empty when every row may run; otherwise why none can.
    QString error() const { return m_error; }
    quint16 port() const { return m_port; }
    bool isRoot() const { return m_root; }
    // Whether rows may start and stop hosts (only on throw-away accounts).
    bool canStartHosts() const { return m_root && m_error.isEmpty(); }
    // Empty (and no password user) when not root.
    QString passwordUser() const { return m_passwordUser; }
    QString password() const { return m_password; }
    QString keyUser() const { return m_keyUser; }
    QString home() const { return m_keyHome; }
    QString passwordHome() const { return m_passwordHome; }
    QString keyPath() const { return m_clientKey; }
    // The key user's login shell (/bin/sh for the throw-away accounts; the running
    // user's own otherwise), which the identity probe reports.
    QString loginShell() const;
    uint keyUid() const { return m_keyUid; }

    // Why a test cannot use the fixture (empty when it can); with hosts, also when it may
    // not start and stop hosts.
    static QString skipReason(const SshdFixture *fixture, bool hosts);

    // The key user's target, resolved from the test's ~/.ssh/config.
    SshHostConfig keyTarget() const;
    // The password user's target (no key).
    SshHostConfig passwordTarget() const;

private:
    bool prepareAccounts();
    bool writeServerConfig(quint16 port);
    bool startOn(quint16 port);
    bool writeClientConfig();
    bool checkHomes();
    void stop();
    void removeAccounts();

    std::unique_ptr<QTemporaryDir> m_dir;
    QProcess m_process;
    quint16 m_port = 0;
    bool m_root = false;
    QString m_error;
    QString m_keyUser;
    QString m_passwordUser;
    QString m_password;
    QString m_keyHome;
    QString m_passwordHome;
    QString m_clientKey;
    uint m_keyUid = 0;
    uint m_passwordUid = 0;
    bool m_accountsMade = false;
    QByteArray m_oldPath;
};

// A folder at a fixed path that several SSH tests use as the "remote" side's folder at
// once (root only). Each user leaves a marker in it; the last one out removes the folder,
// unless it was already there before any test made it. World-writable like /tmp, so a
// host on a throw-away account can change it.
bool acquireSharedFolder(const QString &path);
void releaseSharedFolder(const QString &path);

} // namespace TestSupport

// Skip the calling test function (QSKIP returns from the function it stands in) when the
// fixture cannot serve it, or cannot start hosts.
#define VORLIX_REQUIRE_SSHD(fixture)                                                          \
    do {                                                                                     \
        const QString skipReason_ = TestSupport::SshdFixture::skipReason((fixture), false);  \
        if (!skipReason_.isEmpty())                                                          \
            QSKIP(qPrintable(skipReason_));                                                  \
    } while (false)
#define VORLIX_REQUIRE_SSHD_HOSTS(fixture)                                                    \
    do {                                                                                     \
        const QString skipReason_ = TestSupport::SshdFixture::skipReason((fixture), true);   \
        if (!skipReason_.isEmpty())                                                          \
            QSKIP(qPrintable(skipReason_));                                                  \
    } while (false)
