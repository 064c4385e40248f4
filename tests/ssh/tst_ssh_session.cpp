// What the SSH session answers before any connect: targets resolved without an OpenSSH
// configuration (the test's HOME has none), and a session that is not busy.

#include "ssh/SshSessionService.h"

#include <QTest>

// Feeds typed targets to resolveTarget and checks the user, host and port it splits them into,
// then checks the state queries of a session that was never connected. A new service is built for
// each case, so nothing carries over between rows.
class TestSshSession : public QObject
{
    Q_OBJECT
private slots:
    void resolveTarget_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::newRow("alias") << "devbox" << "" << "devbox" << 22;
        // White space around the text is dropped before it is split.
        QTest::newRow("user, host, port") << " dev@build.example.com:2222 " << "dev" << "build.example.com" << 2222;
        QTest::newRow("host and port") << "10.0.0.5:2200" << "" << "10.0.0.5" << 2200;
        QTest::newRow("bracketed ipv6 with port") << "root@[::1]:2022" << "root" << "::1" << 2022;
        // The last group must not be taken for a port: an IPv6 address needs brackets to carry
        // one, as in the row above.
        QTest::newRow("bare ipv6") << "fe80::1" << "" << "fe80::1" << 22;
        // A number that is no port stays part of the host.
        QTest::newRow("bad port") << "devbox:99999" << "" << "devbox:99999" << 22;
        // The split is at the last at sign, so the user may contain one.
        QTest::newRow("at sign in the user") << "me@corp@gw" << "me@corp" << "gw" << 22;
        QTest::newRow("blank") << "   " << "" << "" << 22;
        QTest::newRow("user only") << "dev@" << "dev" << "" << 22;
    }

    void resolveTarget()
    {
        QFETCH(QString, text);
        QFETCH(QString, user);
        QFETCH(QString, host);
        QFETCH(int, port);
        SshSessionService session(nullptr);
        const SshHostConfig target = session.resolveTarget(text);
        QCOMPARE(target.user, user);
        QCOMPARE(target.hostName, host);
        QCOMPARE(target.alias, host);
        QCOMPARE(target.port, port);
    }

    void neverBusy()
    {
        SshSessionService session(nullptr);
        QVERIFY(!session.isConnecting());
        QVERIFY(!session.isConnected());
        QVERIFY(!session.isPreparingHost());
        QVERIFY(!session.isKillingHost());
        // Disconnecting without a connection has to be harmless and leave the state unchanged.
        session.disconnectFromHost();
        QVERIFY(!session.isConnected());
    }
};

QTEST_GUILESS_MAIN(TestSshSession)

#include "tst_ssh_session.moc"
