/*
 * Declares the strip of activity buttons and their badges. Callers push state in through the
 * setters, the user's choices come out as signals, and the receiver decides what a choice leads
 * to. setCurrentActivity emits none of these signals, so it can be used to follow a change made
 * elsewhere. The services are copied, so the objects they point to have to stay alive while the
 * bar uses them.
 */
#pragma once

#include "settings/AppSettings.h"
#include "ui/account/AccountServices.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <array>
#include <utility>

class NotificationInboxPopover;
class QBoxLayout;
class QFrame;
class QLabel;
class QToolButton;

// The strip of activity buttons beside the workbench: five views, then the announcements
// inbox, the account and settings, upright or along the bottom. Keeps presentation state only.
class ActivityBar : public QWidget
{
    Q_OBJECT
public:
    explicit ActivityBar(const AccountServices &services, QWidget *parent = nullptr);

    void setCurrentActivity(AppSettings::Activity activity);
    AppSettings::Activity currentActivity() const { return m_currentActivity; }
    // Re-applies the metrics also when the orientation is unchanged.
    void setBarOrientation(Qt::Orientation orientation);
    Qt::Orientation barOrientation() const { return m_orientation; }
    // For all three badge setters a count of zero or less hides the badge.
    void setSourceControlBadge(int count);
    void setAgentsBadge(int count);
    void setNotificationBadge(int count);
    // Also shows the inbox button on signing in and hides it on signing out.
    void setLoggedIn(bool loggedIn, const QString &name, const QString &email);
    void retranslateUi();
    void refreshIcons();
    void refreshNotificationChrome();

signals:
    void activityChosen(AppSettings::Activity activity);
    // Emitted instead of activityChosen when the clicked button belongs to the activity that is
    // already current.
    void activityToggledOff(AppSettings::Activity activity);
    void settingsRequested();
    void signInRequested();
    void registerRequested();
    void signOutRequested();
    void accountSettingsRequested();
    void productNotificationActivated(qint64 id);
    void productNotificationDismissed(qint64 id);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void buildUi();
    QToolButton *makeButton(const QString &objectName, QWidget *parent);
    QWidget *makeHost(const QString &objectName, QToolButton *button, QLabel **badge);
    std::array<std::pair<QToolButton *, AppSettings::Activity>, 5> viewButtons() const;
    void onViewButtonClicked(AppSettings::Activity activity);
    void applyMetrics();
    void setBadge(QLabel *badge, int count);
    void placeBadges();
    void placeBadge(QLabel *badge);
    // Where a popup opens: right of the upright bar, above the horizontal one.
    QPoint popupAnchor(QToolButton *button, bool *above) const;
    void showInbox();
    void showAccountMenu();
    QString accountTooltip() const;

    AccountServices m_services;
    AppSettings::Activity m_currentActivity = AppSettings::Explorer;
    Qt::Orientation m_orientation = Qt::Vertical;
    bool m_loggedIn = false;
    QString m_accountName;
    QString m_accountEmail;
    // True while the horizontal bar shows texts under its icons; resizeEvent compares it with the
    // width to see whether applyMetrics has to run again.
    bool m_wideLabels = false;
    // Set while applyMetrics runs, so that a resize it causes does not start it again.
    bool m_applyingMetrics = false;

    QBoxLayout *m_layout = nullptr;
    QToolButton *m_explorerButton = nullptr;
    QToolButton *m_searchButton = nullptr;
    QToolButton *m_scmButton = nullptr;
    QToolButton *m_agentsButton = nullptr;
    QToolButton *m_terminalButton = nullptr;
    QToolButton *m_inboxButton = nullptr;
    QToolButton *m_accountButton = nullptr;
    QToolButton *m_settingsButton = nullptr;
    // A host holds one button with its badge, and it is the host that sits in the bar's layout.
    QWidget *m_scmHost = nullptr;
    QWidget *m_agentsHost = nullptr;
    QWidget *m_notifyHost = nullptr;
    QWidget *m_tailStretch = nullptr;
    QLabel *m_scmBadge = nullptr;
    QLabel *m_agentsBadge = nullptr;
    QLabel *m_notifyBadge = nullptr;
    // Both popups are children of the window, not of the bar, so these pointers have to notice
    // when the window deletes them.
    QPointer<NotificationInboxPopover> m_inboxPopover;
    QPointer<QFrame> m_accountPopup;
};
