#pragma once

#include "account/IProductNoticeSink.h"

#include <QObject>
#include <QString>
#include <QSystemTrayIcon>

#include <functional>
#include <optional>

class AppSettings;
class EventBus;
struct BusEvent;

// Desktop notifications as messages of the system tray icon: agent completions and failures
// from the event bus, update news and product announcements, each by its own preference,
// plus the completion beep. GUI thread only.
class NotificationHub : public QObject, public IProductNoticeSink
{
    Q_OBJECT
public:
    using Presenter = std::function<void(const QString &title, const QString &body,
                                         QSystemTrayIcon::MessageIcon icon, int ms)>;

    NotificationHub(AppSettings *settings, EventBus *bus, QObject *parent = nullptr);

    void notifySystem(const QString &title, const QString &body);
    void notifyWarning(const QString &title, const QString &body);
    // A product announcement as a tray message; true only when one was shown. Virtual so
    // that tests can stand in for the tray.
    bool notifyProduct(qint64 id, const QString &title, const QString &body) override;
    void connectProductMessageClicked(QObject *receiver,
                                      std::function<void(qint64 id)> clicked) override;
    void playCompletionSound();
    void setAgentRunning(bool running);
    bool agentRunning() const { return m_agentRunning; }
    // Keeping the computer awake is not offered: nothing to do.
    void applyAwakeState() {}

    bool hasTrayIcon() const { return m_trayIcon != nullptr; }
    // The picture of the tray icon (the application's window icon), when there is one.
    void setTrayIcon(const QIcon &icon);

    // Tests: messages go to `presenter` instead of the tray (shown even where the desktop
    // has no tray); an empty one restores the tray.
    void setPresenter(Presenter presenter) { m_presenter = std::move(presenter); }
    // Tests: answers for the application's active state (empty: ask Qt).
    void setApplicationActiveForTest(std::optional<bool> active) { m_activeForTest = active; }
    // Tests: the completion beep goes to `beeper` instead of the system beep.
    void setBeeperForTest(std::function<void()> beeper) { m_beeper = std::move(beeper); }
    // Tests: the user clicked the last message, as the tray would report it.
    void simulateMessageClicked() { onMessageClicked(); }

signals:
    // The user clicked the tray message of this product announcement.
    void productMessageClicked(qint64 id);

private:
    void onEvent(const BusEvent &event);
    void onMessageClicked();
    bool applicationActive() const;
    bool canShow() const;
    void show(const QString &title, const QString &body, QSystemTrayIcon::MessageIcon icon, int ms);

    AppSettings *m_settings = nullptr;
    EventBus *m_bus = nullptr;
    QSystemTrayIcon *m_trayIcon = nullptr;
    bool m_agentRunning = false;
    qint64 m_deliveryId = 0;
    Presenter m_presenter;
    std::function<void()> m_beeper;
    std::optional<bool> m_activeForTest;
    // The last warning shown, so a burst of equal failures gives one message.
    QString m_lastWarning;
    qint64 m_lastWarningMs = -1;
};
