// Cloud server, Local API and session keys.
#include "SettingsProbe.h"

#include <QSignalSpy>
#include <QTest>

class TestServerKeys : public QObject
{
    Q_OBJECT
private:
    SettingsFixture m_fx;
    ProbeSettings &s() { return m_fx.settings(); }

private slots:
    void initTestCase() { SettingsFixture::setIdentity(); }
    void init() { m_fx.open(); }
    void cleanup() { m_fx.close(); }

    void localApiDefaults()
    {
        QCOMPARE(s().localApiEnabled(), true);
        QCOMPARE(s().localApiHost(), QStringLiteral("127.0.0.1"));
        QCOMPARE(s().localApiPort(), 17300);
    }

    void localApiHost_data()
    {
        QTest::addColumn<QString>("given");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<int>("emits");
        QTest::newRow("blank becomes loopback, same as default") << "   " << "127.0.0.1" << 0;
        QTest::newRow("trimmed") << " 0.0.0.0 " << "0.0.0.0" << 1;
        QTest::newRow("default again") << "127.0.0.1" << "127.0.0.1" << 0;
    }

    void localApiHost()
    {
        QFETCH(QString, given);
        QFETCH(QString, stored);
        QFETCH(int, emits);
        QSignalSpy spy(&s(), &AppSettings::localApiSettingsChanged);
        s().setLocalApiHost(given);
        QCOMPARE(s().localApiHost(), stored);
        QCOMPARE(spy.count(), emits);
    }

    void storedHostIsReadUntrimmed()
    {
        s().writeValue(QStringLiteral("localApi/host"), QStringLiteral(" ::1 "));
        QCOMPARE(s().localApiHost(), QStringLiteral(" ::1 "));
        QSignalSpy spy(&s(), &AppSettings::localApiSettingsChanged);
        s().setLocalApiHost(QStringLiteral(" ::1 "));
        QCOMPARE(s().readValue(QStringLiteral("localApi/host")).toString(), QStringLiteral("::1"));
        QCOMPARE(spy.count(), 1);
    }

    void storedPort_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<int>("port");
        QTest::newRow("in range") << QVariant(8080) << 8080;
        QTest::newRow("highest port") << QVariant(65535) << 65535;
        QTest::newRow("zero reads as 1") << QVariant(0) << 1;
        QTest::newRow("text reads as 1") << QVariant(QStringLiteral("abc")) << 1;
        QTest::newRow("above 65535 reads as the default") << QVariant(70000) << 17300;
        QTest::newRow("negative reads as the default") << QVariant(-5) << 17300;
        QTest::newRow("number as text") << QVariant(QStringLiteral("4000")) << 4000;
    }

    void storedPort()
    {
        QFETCH(QVariant, stored);
        QFETCH(int, port);
        s().writeValue(QStringLiteral("localApi/port"), stored);
        QCOMPARE(s().localApiPort(), port);
    }

    void setPort_data()
    {
        QTest::addColumn<int>("given");
        QTest::addColumn<QVariant>("stored"); // invalid: the key stays absent
        QTest::addColumn<int>("port");
        QTest::addColumn<int>("emits");
        QTest::newRow("in range") << 8080 << QVariant(8080) << 8080 << 1;
        QTest::newRow("the default changes nothing") << 17300 << QVariant() << 17300 << 0;
        QTest::newRow("zero stores 1") << 0 << QVariant(1) << 1 << 1;
        QTest::newRow("70000 is refused") << 70000 << QVariant() << 17300 << 0;
        QTest::newRow("-5 is refused") << -5 << QVariant() << 17300 << 0;
        QTest::newRow("65535 is kept") << 65535 << QVariant(65535) << 65535 << 1;
    }

    void setPort()
    {
        QFETCH(int, given);
        QFETCH(QVariant, stored);
        QFETCH(int, port);
        QFETCH(int, emits);
        QSignalSpy spy(&s(), &AppSettings::localApiSettingsChanged);
        s().setLocalApiPort(given);
        const QString key = QStringLiteral("localApi/port");
        QCOMPARE(s().containsKey(key), stored.isValid());
        if (stored.isValid())
            QCOMPARE(s().readValue(key).toInt(), stored.toInt());
        QCOMPARE(s().localApiPort(), port);
        QCOMPARE(spy.count(), emits);
    }

    void enabledSwitch()
    {
        QSignalSpy spy(&s(), &AppSettings::localApiSettingsChanged);
        s().setLocalApiEnabled(true);
        QCOMPARE(spy.count(), 0);
        s().setLocalApiEnabled(false);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(s().localApiEnabled(), false);
        QCOMPARE(s().readValue(QStringLiteral("localApi/enabled")).toBool(), false);
        s().setLocalApiEnabled(false);
        QCOMPARE(spy.count(), 1);
    }
};

QTEST_MAIN(TestServerKeys)
#include "tst_server_keys.moc"
