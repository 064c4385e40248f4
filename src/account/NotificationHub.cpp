/*
 * Turns bus events and direct calls into tray messages, a completion beep and click signals.
 * Events arrive through onEvent, which picks a notify method by event type; each notify method
 * checks its own preference before show() hands the message to the test presenter or the tray
 * icon. The tray reports a click without saying which message was clicked, so m_deliveryId carries
 * the id of the latest product announcement, or 0 after a system message.
 */
#include "account/NotificationHub.h"

#include "core/BusEvent.h"
#include "core/EventBus.h"
#include "settings/AppSettings.h"

#include <QApplication>
#include <QDateTime>
#include <QGuiApplication>
#include <QJsonValue>

namespace {

constexpr int kSystemMs = 4000;
constexpr int kWarningMs = 5000;
constexpr int kProductMs = 6000;
// Equal warnings closer together than this are one message.
constexpr qint64 kRepeatedWarningMs = 5000;

// A missing key and a value that is not a string both give an empty string, so callers need only
// one emptiness check.
QString payloadText(const BusEvent &event, const char *key)
{
    const QJsonValue value = event.payload.value(QLatin1String(key));
    return value.isString() ? value.toString() : QString();
}

} // namespace

NotificationHub::NotificationHub(AppSettings *settings, EventBus *bus, QObject *parent)
    : QObject(parent)
    , m_settings(settings)
    , m_bus(bus)
{
    // Without a system tray m_trayIcon stays null, and the later methods test for that.
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        m_trayIcon = new QSystemTrayIcon(QGuiApplication::windowIcon(), this);
        m_trayIcon->setToolTip(QStringLiteral("Vorlix"));
        // An icon without a picture cannot be shown; it shows once it gets one.
        if (!m_trayIcon->icon().isNull())
            m_trayIcon->setVisible(true);
        connect(m_trayIcon, &QSystemTrayIcon::messageClicked, this, &NotificationHub::onMessageClicked);
    }
    if (m_bus)
        connect(m_bus, &EventBus::eventPublished, this, &NotificationHub::onEvent);
}

void NotificationHub::setTrayIcon(const QIcon &icon)
{
    if (!m_trayIcon)
        return;
    m_trayIcon->setIcon(icon);
    m_trayIcon->setVisible(!icon.isNull());
}

void NotificationHub::onEvent(const BusEvent &event)
{
    const QString &type = event.type;
    if (type == QLatin1String("agent.started")) {
        setAgentRunning(true);
    } else if (type == QLatin1String("agent.completed")) {
        setAgentRunning(false);
        playCompletionSound();
        notifySystem(tr("Agent finished"), payloadText(event, "summary"));
    } else if (type == QLatin1String("agent.cancelled")) {
        setAgentRunning(false);
    } else if (type.endsWith(QLatin1String(".failed"))) {
        // The suffix match takes failures from any source. With no message text the type itself
        // becomes the body, so "sync.failed" is shown as that.
        const QString message = payloadText(event, "message");
        notifyWarning(tr("Vorlix warning"), message.isEmpty() ? type : message);
    }
}

void NotificationHub::onMessageClicked()
{
    // Ids start at 1 here, because notifyProduct refuses lower ones; 0 means the click belongs to
    // no announcement.
    if (m_deliveryId > 0)
        emit productMessageClicked(m_deliveryId);
}

bool NotificationHub::applicationActive() const
{
    // Tests whether a value is set, not the value itself, so a preset false also overrides Qt.
    if (m_activeForTest)
        return *m_activeForTest;
    return QGuiApplication::applicationState() == Qt::ApplicationActive;
}

bool NotificationHub::canShow() const
{
    return m_presenter || m_trayIcon;
}

void NotificationHub::show(const QString &title, const QString &body,
                           QSystemTrayIcon::MessageIcon icon, int ms)
{
    // An empty body is replaced by the title, so a message with only a title still has text.
    const QString text = body.isEmpty() ? title : body;
    if (m_presenter)
        m_presenter(title, text, icon, ms);
    else if (m_trayIcon)
        m_trayIcon->showMessage(title, text, icon, ms);
}

void NotificationHub::notifySystem(const QString &title, const QString &body)
{
    if (!m_settings || !m_settings->boolPref(QStringLiteral("system_notifications")))
        return;
    if (m_settings->boolPref(QStringLiteral("prefer_notifications_same_as_chat")) && applicationActive())
        return;
    m_deliveryId = 0;
    show(title, body, QSystemTrayIcon::Information, kSystemMs);
}

void NotificationHub::notifyWarning(const QString &title, const QString &body)
{
    if (!m_settings || !m_settings->boolPref(QStringLiteral("warning_notifications")))
        return;
    m_deliveryId = 0;
    // The null character keeps the parts apart: "ab" with "c" and "a" with "bc" give different
    // keys.
    const QString key = title + QChar(0) + body;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // A dropped repeat does not renew the time. After a warning shown at 10000, an equal one at
    // 14000 is dropped, but one at 15000 is shown.
    if (key == m_lastWarning && m_lastWarningMs >= 0 && now - m_lastWarningMs < kRepeatedWarningMs)
        return;
    m_lastWarning = key;
    m_lastWarningMs = now;
    show(title, body, QSystemTrayIcon::Warning, kWarningMs);
}

void NotificationHub::connectProductMessageClicked(QObject *receiver,
                                                   std::function<void(qint64 id)> clicked)
{
    connect(this, &NotificationHub::productMessageClicked, receiver, std::move(clicked));
}

bool NotificationHub::notifyProduct(qint64 id, const QString &title, const QString &body)
{
    if (id <= 0 || !m_settings || !m_settings->boolPref(QStringLiteral("product_announcements")))
        return false;
    if (m_settings->boolPref(QStringLiteral("prefer_notifications_same_as_chat")) && applicationActive())
        return false;
    // Checked before the id is stored, so an announcement that cannot be shown leaves the click
    // target as it was.
    if (!canShow())
        return false;
    m_deliveryId = id;
    show(title, body, QSystemTrayIcon::Information, kProductMs);
    return true;
}

void NotificationHub::playCompletionSound()
{
    if (!m_settings || !m_settings->boolPref(QStringLiteral("completion_sound")))
        return;
    if (m_beeper)
        m_beeper();
    else
        QApplication::beep();
}

void NotificationHub::setAgentRunning(bool running)
{
    m_agentRunning = running;
    applyAwakeState();
}
