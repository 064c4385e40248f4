/*
 * Builds the strip of buttons, sizes it for either orientation and opens the popups of its inbox
 * and account buttons. A click on a view button goes through onViewButtonClicked, which records
 * the activity and emits a signal; showing the view is left to whoever listens. The look comes
 * from a few refresh methods that can be run again at any time: applyMetrics for orientation and
 * width, refreshIcons for check state and theme, retranslateUi for texts and
 * refreshNotificationChrome for the unread count. buildUi has to run before them, since they use
 * the buttons without a null check.
 */
#include "ui/workbench/ActivityBar.h"

#include "account/ProductNotificationStore.h"
#include "ui/account/NotificationInboxPopover.h"
#include "ui/workbench/AccountLabel.h"
#include "ui/workbench/ActivityIcons.h"
#include "ui/workbench/BrandPalette.h"
#include "ui/workbench/ChromeCount.h"
#include "ui/workbench/ThemeManager.h"

#include <QBoxLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QResizeEvent>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

constexpr int kVerticalWidth = 56;
constexpr int kHorizontalHeight = 60;
constexpr int kButtonHeight = 44;
constexpr int kMinButtonWidth = 52;
constexpr int kIconSize = 24;
constexpr int kWideLabelWidth = 400;
constexpr int kBadgeHeight = 16;
constexpr int kPopupGap = 6;
constexpr int kHorizontalButtonHeight = 56;

// Style sheet rules that select on a dynamic property are matched when a widget is polished, so a
// changed barOrientation takes effect only after the widget is unpolished and polished again.
void repolish(QWidget *widget)
{
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
}

} // namespace

// The theme manager, the settings and the notification store are each connected only when present;
// without one, the bar keeps its state until a caller refreshes it.
ActivityBar::ActivityBar(const AccountServices &services, QWidget *parent)
    : QWidget(parent)
    , m_services(services)
{
    setObjectName(QStringLiteral("activityBar"));
    // A QWidget subclass does not paint a style sheet background by itself; this attribute makes
    // it do so.
    setAttribute(Qt::WA_StyledBackground);
    buildUi();
    setCurrentActivity(AppSettings::Explorer);
    applyMetrics();
    retranslateUi();
    refreshIcons();
    if (ThemeManager *theme = m_services.themeManager)
        connect(theme, &ThemeManager::effectiveThemeChanged, this, &ActivityBar::refreshIcons);
    if (AppSettings *settings = m_services.settings) {
        connect(settings, &AppSettings::preferenceChanged, this, [this](const QString &id) {
            // The account tooltip may hold a masked address, so it has to be built again when this
            // preference changes.
            if (id == QLatin1String("email_privacy_enabled"))
                retranslateUi();
        });
    }
    if (ProductNotificationStore *store = m_services.productNotifications)
        connect(store, &ProductNotificationStore::changed, this, &ActivityBar::refreshNotificationChrome);
}

QToolButton *ActivityBar::makeButton(const QString &objectName, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(objectName);
    button->setAutoRaise(true);
    button->setIconSize(QSize(kIconSize, kIconSize));
    // Tab reaches the button, but a click does not take the focus from the widget the user was
    // working in.
    button->setFocusPolicy(Qt::TabFocus);
    button->setCursor(Qt::PointingHandCursor);
    button->setToolButtonStyle(Qt::ToolButtonIconOnly);
    return button;
}

// Wraps an existing button in a host so that a badge can lie over it. The button moves from the
// bar into the host, and the caller adds the host to the bar's layout in its place. The new label
// comes back through `badge`, hidden at first; it lets mouse events through, so a click on it
// still reaches the button.
QWidget *ActivityBar::makeHost(const QString &objectName, QToolButton *button, QLabel **badge)
{
    auto *host = new QWidget(this);
    host->setObjectName(objectName);
    auto *layout = new QHBoxLayout(host);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    button->setParent(host);
    layout->addWidget(button);
    // Placed by hand over the button's lower right corner, outside the layout.
    *badge = new QLabel(host);
    (*badge)->setObjectName(QStringLiteral("activityBadge"));
    (*badge)->setAlignment(Qt::AlignCenter);
    (*badge)->setAttribute(Qt::WA_TransparentForMouseEvents);
    (*badge)->setAttribute(Qt::WA_StyledBackground);
    (*badge)->hide();
    return host;
}

void ActivityBar::buildUi()
{
    m_layout = new QBoxLayout(QBoxLayout::TopToBottom, this);
    m_layout->setSpacing(0);

    const QString view = QStringLiteral("activityButton");
    const QString chrome = QStringLiteral("activityChromeButton");
    m_explorerButton = makeButton(view, this);
    m_searchButton = makeButton(view, this);
    m_scmButton = makeButton(view, this);
    m_agentsButton = makeButton(view, this);
    m_terminalButton = makeButton(view, this);
    m_inboxButton = makeButton(chrome, this);
    m_accountButton = makeButton(chrome, this);
    m_settingsButton = makeButton(chrome, this);

    m_scmHost = makeHost(QStringLiteral("activityScmHost"), m_scmButton, &m_scmBadge);
    m_agentsHost = makeHost(QStringLiteral("activityAgentsHost"), m_agentsButton, &m_agentsBadge);
    m_tailStretch = new QWidget(this);
    m_tailStretch->setObjectName(QStringLiteral("activityTailStretch"));
    m_tailStretch->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_notifyHost = makeHost(QStringLiteral("activityNotifyHost"), m_inboxButton, &m_notifyBadge);
    // The bar starts signed out. Hiding the host takes the button and its badge away together
    // until setLoggedIn shows it.
    m_notifyHost->hide();

    // The order of these calls is the order on screen in both orientations, because applyMetrics
    // changes only the layout's direction.
    m_layout->addWidget(m_explorerButton);
    m_layout->addWidget(m_searchButton);
    m_layout->addWidget(m_scmHost);
    m_layout->addWidget(m_agentsHost);
    m_layout->addWidget(m_terminalButton);
    m_layout->addWidget(m_tailStretch);
    m_layout->addWidget(m_notifyHost);
    m_layout->addWidget(m_accountButton);
    m_layout->addWidget(m_settingsButton);

    const auto views = viewButtons();
    for (const auto &[button, activity] : views) {
        button->setCheckable(true);
        const AppSettings::Activity chosen = activity;
        // setChecked does not emit clicked, so setCurrentActivity can change the check states
        // without causing activityChosen.
        connect(button, &QToolButton::clicked, this, [this, chosen] { onViewButtonClicked(chosen); });
    }
    connect(m_settingsButton, &QToolButton::clicked, this, &ActivityBar::settingsRequested);
    connect(m_inboxButton, &QToolButton::clicked, this, &ActivityBar::showInbox);
    connect(m_accountButton, &QToolButton::clicked, this, &ActivityBar::showAccountMenu);
}

// Pairs the view buttons with their activities for wiring the clicks and drawing the icons.
// setCurrentActivity, applyMetrics and retranslateUi name the buttons themselves, so a new view
// has to be added there too.
std::array<std::pair<QToolButton *, AppSettings::Activity>, 5> ActivityBar::viewButtons() const
{
    return {{{m_explorerButton, AppSettings::Explorer},
             {m_searchButton, AppSettings::Search},
             {m_scmButton, AppSettings::SourceControl},
             {m_agentsButton, AppSettings::Agents},
             {m_terminalButton, AppSettings::Terminal}}};
}

// With Explorer current, a click on Search emits activityChosen for Search, and a second click
// emits activityToggledOff. The new activity is stored before activityChosen goes out, so a slot
// that asks currentActivity() already gets it. Toggling off leaves m_currentActivity as it is.
void ActivityBar::onViewButtonClicked(AppSettings::Activity activity)
{
    if (activity == m_currentActivity) {
        emit activityToggledOff(activity);
        return;
    }
    setCurrentActivity(activity);
    emit activityChosen(activity);
}

void ActivityBar::setCurrentActivity(AppSettings::Activity activity)
{
    // A value that is not a sidebar activity falls back to Explorer, whose button is then the
    // checked one.
    if (!AppSettings::isSidebarActivity(activity))
        activity = AppSettings::Explorer;
    m_currentActivity = activity;
    m_explorerButton->setChecked(activity == AppSettings::Explorer);
    m_searchButton->setChecked(activity == AppSettings::Search);
    m_scmButton->setChecked(activity == AppSettings::SourceControl);
    m_agentsButton->setChecked(activity == AppSettings::Agents);
    m_terminalButton->setChecked(activity == AppSettings::Terminal);
    // The colour is part of the icon image, so a new check state shows in the icons only once they
    // are made again.
    refreshIcons();
}

void ActivityBar::setBarOrientation(Qt::Orientation orientation)
{
    m_orientation = orientation;
    applyMetrics();
}

// Sets the sizes that depend on the orientation. Both branches first lift the bar's old limits,
// because setFixedWidth and setFixedHeight set the minimum and maximum of a dimension together.
// Without that, a bar turned from upright to horizontal would stay 56 wide.
void ActivityBar::applyMetrics()
{
    // The size changes below can deliver a resize event at once, and resizeEvent may call this
    // method again; the flag stops that nested run.
    if (m_applyingMetrics)
        return;
    m_applyingMetrics = true;
    const bool vertical = m_orientation == Qt::Vertical;
    setProperty("barOrientation", vertical ? "vertical" : "horizontal");
    QList<QWidget *> hosts{m_scmHost, m_agentsHost, m_notifyHost};
    QList<QToolButton *> buttons{m_explorerButton, m_searchButton, m_scmButton, m_agentsButton,
                                 m_terminalButton, m_inboxButton, m_accountButton, m_settingsButton};
    if (vertical) {
        m_wideLabels = false;
        setMinimumSize(0, 0);
        setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        setFixedWidth(kVerticalWidth);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
        m_layout->setDirection(QBoxLayout::TopToBottom);
        m_layout->setContentsMargins(0, 4, 0, 4);
        // In the upright bar the stretch takes the spare height and so pushes the inbox, account
        // and settings to the lower end. In the horizontal bar it is hidden, which leaves the
        // width to the buttons.
        m_tailStretch->setVisible(true);
        m_tailStretch->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        // Host and button get the same size, so a badge placed in the host's corner lands on the
        // button's corner.
        for (QWidget *host : hosts)
            host->setFixedSize(kVerticalWidth, kButtonHeight);
        for (QToolButton *button : buttons) {
            button->setMinimumSize(0, 0);
            button->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
            button->setFixedSize(kVerticalWidth, kButtonHeight);
            button->setToolButtonStyle(Qt::ToolButtonIconOnly);
        }
    } else {
        // This is the width the bar has now, which just after a turn may still be the upright 56;
        // resizeEvent tests the threshold again once the new width arrives.
        m_wideLabels = width() >= kWideLabelWidth;
        setMinimumSize(0, 0);
        setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        setFixedHeight(kHorizontalHeight);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        m_layout->setDirection(QBoxLayout::LeftToRight);
        m_layout->setContentsMargins(2, 0, 2, 0);
        m_tailStretch->setVisible(false);
        m_tailStretch->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
        // Pins the height at 56 and lets the width grow from 52 upwards, so that the buttons share
        // the length of the bar.
        const auto horizontal = [](QWidget *widget) {
            widget->setMinimumSize(kMinButtonWidth, kHorizontalButtonHeight);
            widget->setMaximumSize(QWIDGETSIZE_MAX, kHorizontalButtonHeight);
            widget->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        };
        for (QWidget *host : hosts)
            horizontal(host);
        for (QToolButton *button : buttons) {
            horizontal(button);
            button->setToolButtonStyle(m_wideLabels ? Qt::ToolButtonTextUnderIcon
                                                    : Qt::ToolButtonIconOnly);
        }
    }
    refreshIcons();
    placeBadges();
    repolish(this);
    m_applyingMetrics = false;
}

void ActivityBar::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The metrics are redone only when the width crosses the threshold of 400: going from 390 to
    // 410 turns the texts on, while going from 410 to 500 only moves the badges. The upright bar
    // shows no texts and skips the test.
    if (m_orientation == Qt::Horizontal && m_wideLabels != (width() >= kWideLabelWidth))
        applyMetrics();
    placeBadges();
}

void ActivityBar::setSourceControlBadge(int count)
{
    setBadge(m_scmBadge, count);
}

void ActivityBar::setAgentsBadge(int count)
{
    setBadge(m_agentsBadge, count);
}

void ActivityBar::setNotificationBadge(int count)
{
    setBadge(m_notifyBadge, count);
}

// A count of zero or less hides the badge. Otherwise the width follows the number of digits: 7
// gives 16, 42 gives 20, and 100 or more gives 26. The size is set before placeBadge runs, because
// that method measures the badge to find its position.
void ActivityBar::setBadge(QLabel *badge, int count)
{
    if (count <= 0) {
        badge->hide();
        return;
    }
    const int width = count < 10 ? 16 : count < 100 ? 20 : 26;
    badge->setText(chromeCountText(count));
    badge->setFixedSize(width, kBadgeHeight);
    placeBadge(badge);
    badge->raise();
    badge->show();
}

void ActivityBar::placeBadges()
{
    for (QLabel *badge : {m_scmBadge, m_agentsBadge, m_notifyBadge}) {
        // isHidden tells whether the badge itself was hidden, not whether it can be seen, so a
        // badge in a hidden host or in a bar not yet shown is placed as well.
        if (!badge->isHidden())
            placeBadge(badge);
    }
}

// Leaves 3 pixels free on the right and 1 below: a 16 by 16 badge in a 56 by 44 host goes to x 37,
// y 27. In a host smaller than the badge the position stops at 0, so the start of the text is not
// cut off.
void ActivityBar::placeBadge(QLabel *badge)
{
    const QWidget *host = badge->parentWidget();
    badge->move(std::max(0, host->width() - badge->width() - 3),
                std::max(0, host->height() - badge->height() - 1));
}

// Fetches the palette on every run, so a theme change needs nothing but another call. A checked
// view button gets the accent colour and the other icons the muted one.
void ActivityBar::refreshIcons()
{
    const BrandPalette palette = BrandPalette::of(m_services.themeManager);
    const auto views = viewButtons();
    for (const auto &[button, activity] : views) {
        const QColor color = button->isChecked() ? palette.accent : palette.textMuted;
        button->setIcon(ActivityIcons::iconFor(activity, color, kIconSize));
    }
    m_accountButton->setIcon(ActivityIcons::accountIcon(palette.textMuted, kIconSize));
    m_settingsButton->setIcon(ActivityIcons::settingsIcon(palette.textMuted, kIconSize));
    m_inboxButton->setIcon(ActivityIcons::notificationIcon(palette.textMuted, kIconSize));
}

// The three values are stored first because both refreshes read them. retranslateUi puts the plain
// text into the inbox tooltip, so refreshNotificationChrome has to follow it to bring the unread
// count back.
void ActivityBar::setLoggedIn(bool loggedIn, const QString &name, const QString &email)
{
    m_loggedIn = loggedIn;
    m_accountName = name;
    m_accountEmail = email;
    m_notifyHost->setVisible(loggedIn);
    retranslateUi();
    refreshNotificationChrome();
}

// Prefers the name, then the address, then a fixed text. Whichever is chosen passes through
// AccountLabel::display, so a name that equals the address is masked too while the preference is
// on.
QString ActivityBar::accountTooltip() const
{
    if (!m_loggedIn)
        return tr("Account");
    QString label;
    if (!m_accountName.isEmpty())
        label = m_accountName;
    else if (!m_accountEmail.isEmpty())
        label = m_accountEmail;
    else
        label = tr("Signed in");
    return tr("Account — %1").arg(AccountLabel::display(label, m_accountEmail, m_services.settings));
}

void ActivityBar::retranslateUi()
{
    m_explorerButton->setText(tr("Files"));
    m_explorerButton->setToolTip(tr("Explorer (Ctrl+Shift+E)"));
    m_searchButton->setText(tr("Search"));
    m_searchButton->setToolTip(tr("Search (Ctrl+Shift+F)"));
    m_scmButton->setText(tr("Git"));
    m_scmButton->setToolTip(tr("Source Control (Ctrl+Shift+G)"));
    m_agentsButton->setText(tr("Agents"));
    m_agentsButton->setToolTip(tr("Agents (Ctrl+Shift+A)"));
    m_terminalButton->setText(tr("Term"));
    m_terminalButton->setToolTip(tr("Terminal (Ctrl+`)"));
    m_inboxButton->setText(tr("Inbox"));
    m_inboxButton->setToolTip(tr("Announcements"));
    m_accountButton->setText(tr("Account"));
    m_accountButton->setToolTip(accountTooltip());
    m_settingsButton->setText(tr("Settings"));
    m_settingsButton->setToolTip(tr("Settings"));
}

// Reads the unread count from the store each time and gives it to both badge and tooltip. At 0
// setBadge hides the badge and the tooltip carries no number.
void ActivityBar::refreshNotificationChrome()
{
    ProductNotificationStore *store = m_services.productNotifications;
    if (!m_loggedIn || !store) {
        m_notifyBadge->hide();
        return;
    }
    const int unread = store->unreadCount();
    setNotificationBadge(unread);
    m_inboxButton->setToolTip(unread > 0 ? tr("Announcements (%n unread)", nullptr, unread)
                                         : tr("Announcements"));
}

// The point is in screen coordinates. For the horizontal bar it is the button's upper left corner
// with no gap, and whoever places the popup has to lift it by its height, which is not known here.
// For the upright bar the gap of 6 is already included.
QPoint ActivityBar::popupAnchor(QToolButton *button, bool *above) const
{
    *above = m_orientation == Qt::Horizontal;
    if (*above)
        return button->mapToGlobal(QPoint(0, 0));
    return button->mapToGlobal(QPoint(button->width() + kPopupGap, 0));
}

void ActivityBar::showInbox()
{
    // Created on first use and owned by the window. If the popover is deleted, the QPointer
    // becomes null and the next click builds a new one.
    if (!m_inboxPopover) {
        m_inboxPopover = new NotificationInboxPopover(m_services.productNotifications, m_services.sessionManager,
                                                      m_services.themeManager, window());
        connect(m_inboxPopover, &NotificationInboxPopover::itemActivated, this,
                &ActivityBar::productNotificationActivated);
        connect(m_inboxPopover, &NotificationInboxPopover::itemDismissed, this,
                &ActivityBar::productNotificationDismissed);
    }
    bool above = false;
    const QPoint anchor = popupAnchor(m_inboxButton, &above);
    m_inboxPopover->popupAt(anchor, above);
}

void ActivityBar::showAccountMenu()
{
    // exec returns only after the menu has closed, so the menu can live on the stack.
    if (!m_loggedIn) {
        QMenu menu(this);
        menu.setObjectName(QStringLiteral("activityAccountMenu"));
        connect(menu.addAction(tr("Sign in…")), &QAction::triggered, this, &ActivityBar::signInRequested);
        connect(menu.addAction(tr("Create account…")), &QAction::triggered, this,
                &ActivityBar::registerRequested);
        const QPoint corner = m_orientation == Qt::Vertical ? QPoint(m_accountButton->width(), 0)
                                                            : QPoint(0, 0);
        menu.exec(m_accountButton->mapToGlobal(corner));
        return;
    }
    if (!m_accountPopup) {
        // A Qt::Popup window closes by itself on a click outside it. It is only hidden then, so
        // the next opening reuses it.
        m_accountPopup = new QFrame(window(), Qt::Popup | Qt::FramelessWindowHint);
        m_accountPopup->setObjectName(QStringLiteral("activityAccountPopup"));
        auto *layout = new QVBoxLayout(m_accountPopup);
        layout->setContentsMargins(6, 6, 6, 6);
        layout->setSpacing(2);
        auto *settings = new QPushButton(m_accountPopup);
        settings->setObjectName(QStringLiteral("activityAccountSettings"));
        auto *signOut = new QPushButton(m_accountPopup);
        signOut->setObjectName(QStringLiteral("activityAccountSignOut"));
        for (QPushButton *button : {settings, signOut}) {
            button->setFlat(true);
            button->setCursor(Qt::PointingHandCursor);
            layout->addWidget(button);
        }
        connect(settings, &QPushButton::clicked, this, [this] {
            // Hidden before the signal goes out, so that a dialog opened by the receiver does not
            // compete with a popup that still holds the mouse and keyboard.
            m_accountPopup->hide();
            emit accountSettingsRequested();
        });
        connect(signOut, &QPushButton::clicked, this, [this] {
            m_accountPopup->hide();
            emit signOutRequested();
        });
    }
    // The texts are set at every opening, so a language change since the last one shows. The
    // buttons are found by the object names given above; a name changed in one place only would
    // leave its button without text.
    if (auto *settings = m_accountPopup->findChild<QPushButton *>(QStringLiteral("activityAccountSettings")))
        settings->setText(tr("Account settings…"));
    if (auto *signOut = m_accountPopup->findChild<QPushButton *>(QStringLiteral("activityAccountSignOut")))
        signOut->setText(tr("Sign out"));
    // The popup has to be fitted to its texts before its height is used. Above a horizontal bar, a
    // button top at 900 and a popup 70 high give 900 - 70 - 6 = 824.
    m_accountPopup->adjustSize();
    bool above = false;
    QPoint anchor = popupAnchor(m_accountButton, &above);
    if (above)
        anchor.setY(anchor.y() - m_accountPopup->height() - kPopupGap);
    m_accountPopup->move(anchor);
    m_accountPopup->show();
    m_accountPopup->raise();
}
