// The notification hub through its presenter seam: bus events, preferences, the active
// application, product messages and their clicks, and repeated warnings.
#include "account/NotificationHub.h"
#include "core/EventBus.h"
#include "settings/AppSettings.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace {

// One recorded presenter call. The presenter lambda fills it by position, so the field order must
// stay title, body, icon, ms.
struct Shown
{
    QString title;
    QString body;
    QSystemTrayIcon::MessageIcon icon;
    int ms;
};

} // namespace

class TestNotificationHub : public QObject
{
    Q_OBJECT
private slots:
    // Runs before every test function and every data row, so each starts with a new settings file,
    // no recorded messages and no beeps. The settings path is exported before AppSettings is
    // built, so even a read in its constructor would find the test's own file.
    void init()
    {
        m_dir = std::make_unique<TestSupport::TempWorkspace>();
        qputenv("VORLIX_SETTINGS_INI", m_dir->path(QStringLiteral("settings.ini")).toUtf8());
        m_settings = std::make_unique<AppSettings>();
        m_bus = std::make_unique<EventBus>();
        m_hub = std::make_unique<NotificationHub>(m_settings.get(), m_bus.get());
        m_shown.clear();
        m_beeps = 0;
        m_hub->setPresenter([this](const QString &title, const QString &body,
                                   QSystemTrayIcon::MessageIcon icon, int ms) {
            m_shown.append({title, body, icon, ms});
        });
        m_hub->setBeeperForTest([this] { ++m_beeps; });
        // Starts as inactive so that the result never depends on whether the test process happens
        // to have the focus; activeApplication() switches it.
        m_hub->setApplicationActiveForTest(false);
    }
    void cleanup()
    {
        // Reverse order of creation: the hub holds raw pointers to the settings and the bus, so it
        // goes first, and the folder goes last, after the settings that use a file in it.
        m_hub.reset();
        m_bus.reset();
        m_settings.reset();
        qunsetenv("VORLIX_SETTINGS_INI");
        m_dir.reset();
    }

    // Each row is one bus event with the preferences switched on for it and the result expected.
    // With an empty title, body, icon and ms are only fillers that events() does not compare, but
    // beeps still counts.
    void events_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QJsonObject>("payload");
        QTest::addColumn<QStringList>("prefsOn");
        QTest::addColumn<QString>("title"); // empty: nothing shown
        QTest::addColumn<QString>("body");
        QTest::addColumn<int>("icon");
        QTest::addColumn<int>("ms");
        QTest::addColumn<int>("beeps");
        const int info = QSystemTrayIcon::Information;
        const int warning = QSystemTrayIcon::Warning;
        QTest::newRow("completed with summary") << "agent.completed" << QJsonObject{{"summary", "All done"}}
                                                << QStringList() << "Agent finished" << "All done" << info
                                                << 4000 << 0;
        // The sound comes on top of the message: same title, body and duration as the row above,
        // plus one beep.
        QTest::newRow("completed, completion sound on")
            << "agent.completed" << QJsonObject{{"summary", "All done"}} << QStringList{"completion_sound"}
            << "Agent finished" << "All done" << info << 4000 << 1;
        QTest::newRow("completed without summary") << "agent.completed" << QJsonObject() << QStringList()
                                                   << "Agent finished" << "Agent finished" << info << 4000 << 0;
        // A summary of the wrong JSON type counts as missing: the body falls back to the title
        // text and does not become "3".
        QTest::newRow("completed, summary not a string")
            << "agent.completed" << QJsonObject{{"summary", 3}} << QStringList() << "Agent finished"
            << "Agent finished" << info << 4000 << 0;
        QTest::newRow("task failed, warnings on")
            << "task.failed" << QJsonObject{{"message", "disk full"}} << QStringList{"warning_notifications"}
            << "Vorlix warning" << "disk full" << warning << 5000 << 0;
        // No preference is set here, so this row pins the default in a new settings file: a
        // failure event stays silent.
        QTest::newRow("task failed, warnings off by default")
            << "task.failed" << QJsonObject{{"message", "disk full"}} << QStringList() << "" << "" << 0 << 0 << 0;
        // An empty message is replaced by the event type, so the warning never has a blank body.
        QTest::newRow("agent failed with an empty message")
            << "agent.failed" << QJsonObject{{"message", ""}} << QStringList{"warning_notifications"}
            << "Vorlix warning" << "agent.failed" << warning << 5000 << 0;
        // Warnings are on in this row and the next, so the silence must come from the event type
        // and not from the preference.
        QTest::newRow("other event") << "agent.token" << QJsonObject() << QStringList{"warning_notifications"}
                                     << "" << "" << 0 << 0 << 0;
        QTest::newRow("failed in capitals is another type")
            << "task.FAILED" << QJsonObject() << QStringList{"warning_notifications"} << "" << "" << 0 << 0 << 0;
    }
    void events()
    {
        QFETCH(QString, type);
        QFETCH(QJsonObject, payload);
        QFETCH(QStringList, prefsOn);
        QFETCH(QString, title);
        QFETCH(QString, body);
        QFETCH(int, icon);
        QFETCH(int, ms);
        QFETCH(int, beeps);
        for (const QString &id : prefsOn)
            m_settings->setPreference(id, true);
        // The checks follow without running the event loop, so the hub has to handle the event
        // before publish() returns.
        m_bus->publish(type, QString(), payload);
        QCOMPARE(m_shown.size(), title.isEmpty() ? 0 : 1);
        if (!title.isEmpty()) {
            QCOMPARE(m_shown.first().title, title);
            QCOMPARE(m_shown.first().body, body);
            QCOMPARE(int(m_shown.first().icon), icon);
            QCOMPARE(m_shown.first().ms, ms);
        }
        QCOMPARE(m_beeps, beeps);
    }

    void runningFlag()
    {
        QVERIFY(!m_hub->agentRunning());
        m_bus->publish(QStringLiteral("agent.started"), QString(), {});
        QVERIFY(m_hub->agentRunning());
        m_bus->publish(QStringLiteral("agent.cancelled"), QString(), {});
        QVERIFY(!m_hub->agentRunning());
        // Started again because the flag was already cleared by the cancel; otherwise the check
        // after "agent.completed" would pass without that event doing anything.
        m_bus->publish(QStringLiteral("agent.started"), QString(), {});
        m_bus->publish(QStringLiteral("agent.completed"), QString(), {});
        QVERIFY(!m_hub->agentRunning());
    }

    // "Same as chat": nothing informational while the application is the active one.
    void activeApplication()
    {
        m_settings->setPreference(QStringLiteral("prefer_notifications_same_as_chat"), true);
        m_settings->setPreference(QStringLiteral("warning_notifications"), true);
        m_hub->setApplicationActiveForTest(true);
        m_hub->notifySystem(QStringLiteral("S"), QStringLiteral("s"));
        // The return value tells whether the message was shown: id 7 is valid, yet the active
        // application makes this false.
        QVERIFY(!m_hub->notifyProduct(7, QStringLiteral("P"), QStringLiteral("p")));
        QVERIFY(m_shown.isEmpty());
        // Warnings are exempt from the rule, so this is the first message recorded.
        m_hub->notifyWarning(QStringLiteral("W"), QStringLiteral("w"));
        QCOMPARE(m_shown.size(), 1);
        QCOMPARE(m_shown.first().title, QStringLiteral("W"));
        m_hub->setApplicationActiveForTest(false);
        // The same id is accepted now, so the suppressed attempt did not use it up. The empty body
        // is replaced by the title.
        QVERIFY(m_hub->notifyProduct(7, QStringLiteral("P"), QString()));
        QCOMPARE(m_shown.last().body, QStringLiteral("P"));
        QCOMPARE(m_shown.last().ms, 6000);
    }

    void productMessages()
    {
        // Product ids must be positive; zero and negative ones are refused before anything is
        // shown.
        QVERIFY(!m_hub->notifyProduct(0, QStringLiteral("P"), QStringLiteral("p")));
        QVERIFY(!m_hub->notifyProduct(-3, QStringLiteral("P"), QStringLiteral("p")));
        QVERIFY(m_shown.isEmpty());
        QSignalSpy clicks(m_hub.get(), &NotificationHub::productMessageClicked);
        QVERIFY(m_hub->notifyProduct(42, QStringLiteral("P"), QStringLiteral("p")));
        m_hub->simulateMessageClicked();
        // The id is kept after a click, so a second click on the same message reports 42 again.
        m_hub->simulateMessageClicked();
        QCOMPARE(clicks.size(), 2);
        QCOMPARE(clicks.at(0).first().toLongLong(), 42);
        QCOMPARE(clicks.at(1).first().toLongLong(), 42);
        // A later message of another kind takes over: a click now belongs to "S", so the signal
        // count stays at 2.
        m_hub->notifySystem(QStringLiteral("S"), QStringLiteral("s"));
        m_hub->simulateMessageClicked();
        QCOMPARE(clicks.size(), 2);
        // Announcements are on by default, as 42 was shown without setting the preference;
        // switching them off refuses even a valid new id.
        m_settings->setPreference(QStringLiteral("product_announcements"), false);
        QVERIFY(!m_hub->notifyProduct(43, QStringLiteral("P"), QStringLiteral("p")));
    }

    // A burst of equal failures gives one message; another text is shown.
    void repeatedWarnings()
    {
        m_settings->setPreference(QStringLiteral("warning_notifications"), true);
        // Five equal events in direct succession leave one recorded message; "other" then makes it
        // two, so it is the text that is compared and not just the event type.
        for (int i = 0; i < 5; ++i)
            m_bus->publish(QStringLiteral("task.failed"), QString(), QJsonObject{{"message", "same"}});
        QCOMPARE(m_shown.size(), 1);
        m_bus->publish(QStringLiteral("task.failed"), QString(), QJsonObject{{"message", "other"}});
        QCOMPARE(m_shown.size(), 2);
    }

    void withoutSettings()
    {
        // This hub shares the bus with m_hub, which also reacts to the event. Local counters keep
        // the two apart, so only what the hub without settings does is measured.
        NotificationHub hub(nullptr, m_bus.get());
        int shown = 0;
        int beeps = 0;
        hub.setPresenter([&shown](const QString &, const QString &, QSystemTrayIcon::MessageIcon, int) { ++shown; });
        hub.setBeeperForTest([&beeps] { ++beeps; });
        // With settings this event shows a message by default (see events_data()), so a count of 0
        // comes from the missing settings.
        m_bus->publish(QStringLiteral("agent.completed"), QString(), QJsonObject{{"summary", "x"}});
        hub.notifyWarning(QStringLiteral("W"), QString());
        QVERIFY(!hub.notifyProduct(1, QStringLiteral("P"), QString()));
        QCOMPARE(shown, 0);
        QCOMPARE(beeps, 0);
    }

private:
    // Members are destroyed in reverse order, so this order also takes the hub down before the
    // bus, the settings and the folder if cleanup() has not done so.
    std::unique_ptr<TestSupport::TempWorkspace> m_dir;
    std::unique_ptr<AppSettings> m_settings;
    std::unique_ptr<EventBus> m_bus;
    std::unique_ptr<NotificationHub> m_hub;
    QList<Shown> m_shown;
    int m_beeps = 0;
};

QTEST_MAIN(TestNotificationHub)
#include "tst_notificationhub.moc"
