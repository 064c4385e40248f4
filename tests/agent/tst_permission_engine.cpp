#include "agent/PermissionEngine.h"
#include "core/EventBus.h"
#include "core/EventTypes.h"

#include <QSignalSpy>
#include <QTest>

Q_DECLARE_METATYPE(PermissionCatalog::Decision)

class TstPermissionEngine : public QObject
{
    Q_OBJECT

private slots:
    void check_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("granted"); // granted before the check, or empty
        QTest::addColumn<bool>("allowed");
        QTest::addColumn<PermissionCatalog::Decision>("decision");
        QTest::addColumn<QString>("reason");
        QTest::newRow("fs.read by default")
            << "fs.read" << "" << true << PermissionCatalog::Allow << "allowed_by_default";
        QTest::newRow("git.read by default")
            << "git.read" << "" << true << PermissionCatalog::Allow << "allowed_by_default";
        QTest::newRow("localapi.public_status by default")
            << "localapi.public_status" << "" << true << PermissionCatalog::Allow
            << "allowed_by_default";
        QTest::newRow("fs.write asks")
            << "fs.write" << "" << false << PermissionCatalog::Ask << "requires_ask";
        QTest::newRow("agent.plan_confirm asks")
            << "agent.plan_confirm" << "" << false << PermissionCatalog::Ask << "requires_ask";
        QTest::newRow("fs.write granted")
            << "fs.write" << "fs.write" << true << PermissionCatalog::Allow << "allowed_by_grant";
        QTest::newRow("another grant leaves fs.write asking")
            << "fs.write" << "fs.delete" << false << PermissionCatalog::Ask << "requires_ask";
        QTest::newRow("unknown id")
            << "shell.anything" << "" << false << PermissionCatalog::Deny << "unknown_permission";
        QTest::newRow("upper case is unknown")
            << "FS.READ" << "" << false << PermissionCatalog::Deny << "unknown_permission";
        QTest::newRow("padded id is unknown")
            << "fs.read " << "" << false << PermissionCatalog::Deny << "unknown_permission";
        QTest::newRow("empty id is unknown")
            << "" << "" << false << PermissionCatalog::Deny << "unknown_permission";
    }

    void check()
    {
        QFETCH(QString, id);
        QFETCH(QString, granted);
        QFETCH(bool, allowed);
        QFETCH(PermissionCatalog::Decision, decision);
        QFETCH(QString, reason);
        PermissionEngine engine(nullptr);
        if (!granted.isEmpty())
            QVERIFY(engine.grant(granted, QStringLiteral("session")));
        const PermissionCheck c = engine.check(id);
        QCOMPARE(c.allowed, allowed);
        QCOMPARE(c.decision, decision);
        QCOMPARE(c.reason, reason);
    }

    void catalogHasFifteenIds()
    {
        const QStringList ids = PermissionCatalog::allPermissionIds();
        QCOMPARE(ids.size(), 15);
        QCOMPARE(ids.first(), QStringLiteral("fs.read"));
        QCOMPARE(ids.last(), QStringLiteral("agent.plan_confirm"));
        for (const QString &id : ids)
            QVERIFY(PermissionCatalog::contains(id));
    }

    void grantPublishesSessionScope()
    {
        EventBus bus;
        PermissionEngine engine(&bus);
        QSignalSpy published(&bus, &EventBus::eventPublished);
        QSignalSpy changed(&engine, &PermissionEngine::permissionsChanged);

        QVERIFY(engine.grant(QStringLiteral("fs.write"), QStringLiteral("forever")));
        QVERIFY(engine.grant(QStringLiteral("fs.write"), QStringLiteral("session")));
        QCOMPARE(changed.count(), 2);
        QCOMPARE(published.count(), 2);
        const BusEvent e = published.first().first().value<BusEvent>();
        QCOMPARE(e.type, QString::fromLatin1(EventTypes::PermissionGranted));
        QCOMPARE(e.payload,
                 (QJsonObject{{"permission", "fs.write"}, {"scope", "session"}}));
    }

    void grantOfUnknownIdChangesNothing()
    {
        EventBus bus;
        PermissionEngine engine(&bus);
        QSignalSpy published(&bus, &EventBus::eventPublished);
        QSignalSpy changed(&engine, &PermissionEngine::permissionsChanged);
        QVERIFY(!engine.grant(QStringLiteral("FS.WRITE"), QStringLiteral("session")));
        QCOMPARE(published.count(), 0);
        QCOMPARE(changed.count(), 0);
        QCOMPARE(engine.check(QStringLiteral("fs.write")).reason, QStringLiteral("requires_ask"));
    }
};

QTEST_GUILESS_MAIN(TstPermissionEngine)
#include "tst_permission_engine.moc"
