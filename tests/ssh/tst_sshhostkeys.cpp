// Unknown host keys read from a loopback sshd with the real ssh-keyscan and ssh-keygen,
// shown by fingerprint and recorded as exactly those keys.

#include "ssh/SshConfig.h"
#include "ssh/SshHostKeys.h"
#include "ssh/SshSession.h"

#include "support/SshdFixture.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTest>

#include <sys/stat.h>

#include <memory>

namespace {

QString knownHostsPath()
{
    return QDir::homePath() + QStringLiteral("/.ssh/known_hosts");
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// "SHA256:..." of a known_hosts line, by ssh-keygen reading it on its own.
QString fingerprintOfLine(const QByteArray &line)
{
    const QString path = TestSupport::writeFile(QDir::tempPath() + QStringLiteral("/one-key"), line + '\n');
    const TestSupport::ProcessResult run =
        TestSupport::runProcess(QStringLiteral("ssh-keygen"), {QStringLiteral("-lf"), path}, QByteArray(), 10000);
    const QStringList words = QString::fromUtf8(run.out).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    return words.value(1);
}

} // namespace

class TestSshHostKeys : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QCoreApplication::setOrganizationName("Vorlix");
        QCoreApplication::setApplicationName("Vorlix");
        m_sshd = std::make_unique<TestSupport::SshdFixture>();
        if (m_sshd->error().isEmpty())
            m_fixtureLine = readAll(knownHostsPath()).trimmed();
    }

    void cleanupTestCase() { m_sshd.reset(); }

    // Each row starts from the fixture's own known_hosts.
    void init()
    {
        if (!m_fixtureLine.isEmpty())
            TestSupport::writeFile(knownHostsPath(), m_fixtureLine + '\n');
    }

    void knownHostAsksNothing()
    {
        VORLIX_REQUIRE_SSHD(m_sshd.get());
        const SshHostKeys::Scan scan = SshHostKeys::scanUnknown(m_sshd->keyTarget());
        QVERIFY2(scan.ok, qPrintable(scan.message));
        QVERIFY(scan.keys.isEmpty());
        QVERIFY(scan.unreadable.isEmpty());
    }

    void unknownHostShownAndAccepted()
    {
        VORLIX_REQUIRE_SSHD(m_sshd.get());
        QFile::remove(knownHostsPath());
        const SshHostConfig target = m_sshd->keyTarget();
        const SshHostKeys::Scan scan = SshHostKeys::scanUnknown(target);
        QVERIFY2(scan.ok, qPrintable(scan.message));
        QVERIFY(scan.unreadable.isEmpty());
        QCOMPARE(scan.keys.size(), 1);
        const SshHostKeys::Key key = scan.keys.first();
        QCOMPARE(key.display, QStringLiteral("fixture (%1@127.0.0.1:%2)").arg(m_sshd->keyUser()).arg(m_sshd->port()));
        QCOMPARE(key.typeLabel, QStringLiteral("ED25519"));
        QCOMPARE(key.type, QStringLiteral("ssh-ed25519"));
        QCOMPARE(key.knownHostsName, QStringLiteral("[127.0.0.1]:%1").arg(m_sshd->port()));
        // The fingerprint of the server's own key.
        QCOMPARE(key.fingerprint, fingerprintOfLine(m_fixtureLine));
        QVERIFY(key.fingerprint.startsWith(QLatin1String("SHA256:")));

        // Until accepted, a strict connection refuses the host.
        const SshExecResult before = SshSession::echoUname(target, false, 20000);
        QVERIFY(!before.ok);

        QString error;
        QVERIFY2(SshHostKeys::accept(scan.keys, &error), qPrintable(error));
        // Exactly the key shown, as ssh writes it, in a file only the user reads.
        QCOMPARE(readAll(knownHostsPath()), m_fixtureLine + '\n');
        struct stat info {};
        QCOMPARE(::stat(QFile::encodeName(knownHostsPath()).constData(), &info), 0);
        QCOMPARE(info.st_mode & 0777, 0600u);

        const SshExecResult after = SshSession::echoUname(target, false, 20000);
        QVERIFY2(after.ok, qPrintable(after.stderrText));
        QVERIFY(SshHostKeys::scanUnknown(target).keys.isEmpty());
    }

    // A key accepted earlier for the name that differs from the server's is not replaced:
    // the host counts as known and the strict connection refuses the changed key.
    void changedKeyNotReplaced()
    {
        VORLIX_REQUIRE_SSHD(m_sshd.get());
        const QString other = QDir::tempPath() + QStringLiteral("/other_key");
        QFile::remove(other);
        QFile::remove(other + QStringLiteral(".pub"));
        const TestSupport::ProcessResult made = TestSupport::runProcess(
            QStringLiteral("ssh-keygen"), {"-q", "-t", "ed25519", "-N", "", "-f", other}, QByteArray(), 20000);
        QCOMPARE(made.exitCode, 0);
        const QByteArray otherKey = readAll(other + QStringLiteral(".pub")).split(' ').mid(0, 2).join(' ');
        const QByteArray line = QStringLiteral("[127.0.0.1]:%1 ").arg(m_sshd->port()).toUtf8() + otherKey + '\n';
        TestSupport::writeFile(knownHostsPath(), line);

        const SshHostConfig target = m_sshd->keyTarget();
        const SshHostKeys::Scan scan = SshHostKeys::scanUnknown(target);
        QVERIFY(scan.ok);
        QVERIFY(scan.keys.isEmpty());
        // A connection of its own: a shared one of an earlier row checks no key.
        SshArgOptions options;
        options.batchMode = true;
        const SshExecResult result = SshSession::exec(target, QStringLiteral("true"), options, 20000);
        QVERIFY(!result.ok);
        QCOMPARE(result.errorCode, QStringLiteral("host_key_changed"));
        QCOMPARE(readAll(knownHostsPath()), line);
    }

    // A host reached through a jump host is read on that route once the jump host is
    // known, under the name ssh looks it up by.
    void hostBehindJumpHost()
    {
        VORLIX_REQUIRE_SSHD(m_sshd.get());
        const QString configPath = QDir::homePath() + QStringLiteral("/.ssh/config");
        const QByteArray saved = readAll(configPath);
        TestSupport::writeFile(configPath, saved + QStringLiteral("Host behind\n"
                                                                  "  HostName 127.0.0.1\n"
                                                                  "  Port %1\n"
                                                                  "  User %2\n"
                                                                  "  IdentityFile %3\n"
                                                                  "  IdentitiesOnly yes\n"
                                                                  "  HostKeyAlias behind-key\n"
                                                                  "  ProxyJump fixture\n")
                                                       .arg(m_sshd->port())
                                                       .arg(m_sshd->keyUser(), m_sshd->keyPath())
                                                       .toUtf8());
        auto restore = qScopeGuard([&] { TestSupport::writeFile(configPath, saved); });
        const SshHostConfig target = SshConfig::loadUserConfig().resolve(QStringLiteral("behind"));
        QCOMPARE(target.jumpHops.size(), 1);

        // Neither known: the jump host's key is read, the one behind it waits for it.
        QFile::remove(knownHostsPath());
        SshHostKeys::Scan scan = SshHostKeys::scanUnknown(target);
        QVERIFY2(scan.ok, qPrintable(scan.message));
        QCOMPARE(scan.keys.size(), 1);
        QCOMPARE(scan.keys.first().knownHostsName, QStringLiteral("[127.0.0.1]:%1").arg(m_sshd->port()));
        QCOMPARE(scan.unreadable, QStringList{SshConfig::hopDisplay(target)});
        QString error;
        QVERIFY2(SshHostKeys::accept(scan.keys, &error), qPrintable(error));

        scan = SshHostKeys::scanUnknown(target);
        QVERIFY2(scan.ok, qPrintable(scan.message));
        QVERIFY(scan.unreadable.isEmpty());
        QCOMPARE(scan.keys.size(), 1);
        const SshHostKeys::Key key = scan.keys.first();
        QCOMPARE(key.knownHostsName, QStringLiteral("behind-key"));
        QCOMPARE(key.fingerprint, fingerprintOfLine(m_fixtureLine));
        QVERIFY2(SshHostKeys::accept(scan.keys, &error), qPrintable(error));
        QVERIFY(readAll(knownHostsPath()).contains("\nbehind-key ssh-ed25519 "));

        const SshExecResult result = SshSession::echoUname(target, false, 20000);
        QVERIFY2(result.ok, qPrintable(result.stderrText));
        QVERIFY(SshHostKeys::scanUnknown(target).keys.isEmpty());
    }

    // A host nobody answers for cannot show a key, so it cannot be accepted.
    void silentHostUnreadable()
    {
        VORLIX_REQUIRE_SSHD(m_sshd.get());
        SshHostConfig target;
        target.alias = target.hostName = QStringLiteral("127.0.0.1");
        target.port = 9; // discard: nothing listens on loopback
        const SshHostKeys::Scan scan = SshHostKeys::scanUnknown(target, 3000);
        QVERIFY2(scan.ok, qPrintable(scan.message));
        QVERIFY(scan.keys.isEmpty());
        QCOMPARE(scan.unreadable, QStringList{QStringLiteral("127.0.0.1:9")});
    }

    void hashedLine()
    {
        SshHostKeys::Key key;
        key.knownHostsName = QStringLiteral("[127.0.0.1]:2222");
        key.type = QStringLiteral("ssh-ed25519");
        key.blob = QStringLiteral("AAAAC3NzaC1lZDI1NTE5AAAAIOMqqnkVzrm0SdG6UOoqKLsabgH5C9okWi0dh2l9GKJl");
        QCOMPARE(SshHostKeys::knownHostsLine(key), key.knownHostsName + " " + key.type + " " + key.blob);
        key.hashNames = true;
        const QString hashed = SshHostKeys::knownHostsLine(key, QByteArray(20, 'x'));
        QVERIFY(hashed.startsWith(QLatin1String("|1|")));
        // ssh-keygen finds the hashed name again.
        const QString file = TestSupport::writeFile(QDir::tempPath() + QStringLiteral("/hashed"), hashed.toUtf8() + '\n');
        const TestSupport::ProcessResult found = TestSupport::runProcess(
            QStringLiteral("ssh-keygen"), {"-F", key.knownHostsName, "-f", file}, QByteArray(), 10000);
        QCOMPARE(found.exitCode, 0);
    }

private:
    std::unique_ptr<TestSupport::SshdFixture> m_sshd;
    QByteArray m_fixtureLine;
};

QTEST_GUILESS_MAIN(TestSshHostKeys)

#include "tst_sshhostkeys.moc"
