/*
 * Builds a page of greeting, action buttons and recent folders, and keeps its text in step with
 * sign-in, workspace and SSH state. The constructor makes the widgets once; afterwards
 * updateContent() rewrites the labels and refreshRecent() rebuilds the list, both run again by the
 * service signals connected to them. Both ask preferRemoteFolderUi afresh on each run instead of
 * storing the answer. Clicks leave as signals, and resizeEvent() switches between a wide row and a
 * narrow column of buttons.
 */
#include "ui/workbench/WelcomePage.h"

#include "settings/AppSettings.h"
#include "ssh/SshSessionService.h"
#include "ui/workbench/AccountLabel.h"
#include "ui/workbench/BrandMark.h"
#include "ui/workbench/WidgetShow.h"
#include "ui/workbench/WrappingLabel.h"
#include "workspace/WorkspaceHandle.h"
#include "workspace/WorkspaceService.h"

#include <QBoxLayout>
#include <QFileInfo>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QStyle>

#include <optional>

namespace {

// The object name need not be unique: the account and agent buttons share one, so a lookup by that
// name cannot tell them apart.
QPushButton *actionButton(QWidget *parent, const QString &objectName)
{
    auto *button = new QPushButton(parent);
    button->setObjectName(objectName);
    button->setCursor(Qt::PointingHandCursor);
    button->setIconSize(QSize(18, 18));
    return button;
}

} // namespace

// Creates the widgets without their texts, has retranslateUi() fill them in, and connects the
// services last. A null service is skipped, and the page then misses just that service's updates.
WelcomePage::WelcomePage(const WelcomeServices &services, QWidget *parent)
    : QWidget(parent)
    , m_services(services)
{
    setObjectName(QStringLiteral("welcomePage"));
    // The page fits itself to its tab (a column below 640 pixels), so it never holds the
    // editor area, a split or the bottom panel's splitter larger than the user made them.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);

    m_layout = new QVBoxLayout(this);
    // Stops the layout from imposing its own minimum size on the page, which would undo the
    // ignored size policy above.
    m_layout->setSizeConstraint(QLayout::SetNoConstraint);
    m_layout->setSpacing(14);
    // Starting values; applyResponsiveLayout() replaces these margins at the first resize.
    m_layout->setContentsMargins(48, 40, 48, 40);

    m_mark = new QLabel(this);
    m_mark->setObjectName(QStringLiteral("welcomeMark"));
    m_mark->setFixedSize(64, 64);
    m_mark->setPixmap(BrandMark::appIconPixmap(64));

    m_title = new WrappingLabel(this);
    m_title->setObjectName(QStringLiteral("welcomeTitle"));
    m_subtitle = new WrappingLabel(this);
    m_subtitle->setObjectName(QStringLiteral("welcomeSubtitle"));

    m_account = actionButton(this, QStringLiteral("welcomeSecondaryAction"));
    m_quiet = actionButton(this, QStringLiteral("welcomeQuietAction"));
    m_folder = actionButton(this, QStringLiteral("welcomePrimaryAction"));
    m_folder->setIcon(style()->standardIcon(QStyle::SP_DirOpenIcon));
    m_agent = actionButton(this, QStringLiteral("welcomeSecondaryAction"));

    m_actionRow = new QHBoxLayout;
    m_actionRow->setSpacing(10);
    for (QPushButton *button : {m_account, m_quiet, m_folder, m_agent})
        m_actionRow->addWidget(button, 0, Qt::AlignLeft);
    // Takes up the spare width, so in the wide layout the buttons stay together at the left.
    m_actionRow->addStretch(1);

    m_recentTitle = new QLabel(this);
    m_recentTitle->setObjectName(QStringLiteral("sidePanelTitle"));
    m_recent = new QListWidget(this);
    m_recent->setObjectName(QStringLiteral("recentList"));
    m_recent->setMaximumHeight(200);
    m_recent->setMaximumWidth(420);

    // Spare height is split 1 to 2 with the stretch at the end: of 300 free pixels, 100 go above
    // the content and 200 below, so it sits above the middle.
    m_layout->addStretch(1);
    m_layout->addWidget(m_mark);
    m_layout->addWidget(m_title);
    m_layout->addWidget(m_subtitle);
    m_layout->addLayout(m_actionRow);
    m_layout->addSpacing(8);
    m_layout->addWidget(m_recentTitle);
    m_layout->addWidget(m_recent);
    m_layout->addStretch(2);

    // This button and the next change meaning with the sign-in state, which is read at the time of
    // the click. The signals chosen here must match the account and quiet texts in
    // updateContent().
    connect(m_account, &QPushButton::clicked, this, [this] {
        if (m_loggedIn)
            emit openSettingsRequested();
        else
            emit signInRequested();
    });
    connect(m_quiet, &QPushButton::clicked, this, [this] {
        if (m_loggedIn)
            emit signOutRequested();
        else
            emit registerRequested();
    });
    connect(m_folder, &QPushButton::clicked, this, &WelcomePage::openFolderRequested);
    connect(m_agent, &QPushButton::clicked, this, &WelcomePage::openChatRequested);
    // A double click activates the item too on every platform style we ship, so only the
    // activation opens it: one click path, one open.
    connect(m_recent, &QListWidget::itemActivated, this, [this](QListWidgetItem *item) {
        // The user role holds what refreshRecent() stored: the handle's URI, or the raw settings
        // entry if it did not parse.
        if (item)
            emit openRecentFolderRequested(item->data(Qt::UserRole).toString());
    });

    // Must come after the labels, buttons and list exist, since it writes to them without null
    // checks.
    retranslateUi();

    if (AppSettings *settings = m_services.settings)
        connect(settings, &AppSettings::recentWorkspacesChanged, this, [this] { refreshRecent(); });
    if (WorkspaceService *workspace = m_services.workspaceService)
        connect(workspace, &WorkspaceService::workspaceChanged, this, [this] { updateContent(); });
    if (SshSessionService *ssh = m_services.sshSessions) {
        // Connecting or disconnecting can change the answer of preferRemoteFolderUi, which affects
        // both the texts and which recent entries are listed.
        connect(ssh, &SshSessionService::connectFinished, this, [this] {
            updateContent();
            refreshRecent();
        });
        connect(ssh, &SshSessionService::disconnected, this, [this] {
            updateContent();
            refreshRecent();
        });
    }
}

// Stores both values before the update, because the greeting depends on them together. While
// signed out the name is kept but not shown.
void WelcomePage::setLoggedIn(bool loggedIn, const QString &name)
{
    m_loggedIn = loggedIn;
    m_name = name;
    updateContent();
}

// The list is rebuilt too, because the text of its SSH rows is itself translatable.
void WelcomePage::retranslateUi()
{
    updateContent();
    m_recentTitle->setText(tr("Recent"));
    refreshRecent();
}

// Recomputes the texts from current state and changes nothing else, so it can be called at any
// time after construction and as often as needed.
void WelcomePage::updateContent()
{
    // An empty std::function throws when called, so it is tested first and counts as local.
    const bool remote = m_services.preferRemoteFolderUi && m_services.preferRemoteFolderUi();

    // Holds untranslated source strings. QT_TR_NOOP merely marks them for extraction; the tr()
    // calls below translate them on each run, so a language change takes effect although the table
    // is static.
    struct Texts
    {
        const char *title;
        const char *subtitle;
        const char *account;
        const char *quiet;
    };
    // Indexed by [signed in][remote].
    static const Texts table[2][2] = {
        {{QT_TR_NOOP("Build with Vorlix"),
          QT_TR_NOOP("Open a folder to start coding. Sign in to use cloud Agents through "
                     "vorlix-server \u2014 local files never need a cloud key."),
          QT_TR_NOOP("Sign in"), QT_TR_NOOP("Create account")},
         {QT_TR_NOOP("Build with Vorlix"),
          QT_TR_NOOP("You are connected over SSH. Open a remote folder to start coding."),
          QT_TR_NOOP("Sign in"), QT_TR_NOOP("Create account")}},
        {{QT_TR_NOOP("Welcome back, %1"),
          QT_TR_NOOP("Open a project folder to browse and edit files. Agents use cloud models "
                     "via vorlix-server after sign-in."),
          QT_TR_NOOP("Open settings"), QT_TR_NOOP("Sign out")},
         {QT_TR_NOOP("Welcome back, %1"),
          QT_TR_NOOP("You are connected over SSH. Open a folder on the remote host to browse "
                     "and edit files."),
          QT_TR_NOOP("Open settings"), QT_TR_NOOP("Sign out")}},
    };
    // Signed in without a remote host gives table[1][0], the "Welcome back, %1" row about a
    // project folder.
    const Texts &texts = table[m_loggedIn ? 1 : 0][remote ? 1 : 0];

    QString title = tr(texts.title);
    if (m_loggedIn) {
        // The name may be the address itself, which the privacy preference masks.
        AppSettings *settings = m_services.settings;
        const QString email = settings ? settings->userEmail() : QString();
        const QString name = AccountLabel::display(m_name, email, settings);
        // Just the signed-in titles contain %1. With no name to show, the title reads "Welcome
        // back, there".
        title = title.arg(name.isEmpty() ? tr("there") : name);
    }
    m_title->setText(title);
    // With a folder open the page no longer asks for one.
    const WorkspaceService *workspace = m_services.workspaceService;
    // The handle is read only while a workspace is open. An open workspace with an empty folder
    // name is treated like none.
    const QString openFolder = workspace && workspace->isOpen() ? workspace->handle().folderName() : QString();
    if (openFolder.isEmpty()) {
        m_subtitle->setText(tr(texts.subtitle));
        m_folder->setText(remote ? tr("Open remote folder") : tr("Open folder"));
    } else {
        // This replaces the table's subtitle, so the hint about signing in has to be added again
        // for a signed-out user.
        QString subtitle = tr("%1 is open. Pick a file in the Explorer, or start a new agent.").arg(openFolder);
        if (!m_loggedIn)
            subtitle += QLatin1Char(' ')
                        + tr("Sign in to use cloud Agents through vorlix-server \u2014 local files never need a "
                             "cloud key.");
        m_subtitle->setText(subtitle);
        m_folder->setText(remote ? tr("Open another remote folder") : tr("Open another folder"));
    }
    m_account->setText(tr(texts.account));
    m_quiet->setText(tr(texts.quiet));
    m_agent->setText(tr("New agent"));
}

// Rebuilds the list from the settings. Clearing deletes the old items, so no item pointer may be
// kept across a call.
void WelcomePage::refreshRecent()
{
    m_recent->clear();
    AppSettings *settings = m_services.settings;
    // Without settings there is nothing to list, and the heading goes together with the list.
    if (!settings) {
        m_recentTitle->hide();
        m_recent->hide();
        return;
    }
    const bool remote = m_services.preferRemoteFolderUi && m_services.preferRemoteFolderUi();
    // The style reads every size of its folder icon from images: only a listed entry asks.
    std::optional<QIcon> icon;
    for (const QString &entry : settings->recentWorkspaces()) {
        const WorkspaceHandle handle = WorkspaceHandle::parse(entry);
        const bool valid = handle.isValid();
        // In remote mode local folders and entries that do not parse are left out; in local mode
        // SSH entries stay listed beside local ones.
        if (remote && !(valid && handle.isSsh()))
            continue;
        QString text;
        if (valid && handle.isSsh())
            text = tr("%1  \u2014  SSH \u00b7 %2").arg(handle.folderName(), handle.authority);
        else if (valid)
            text = handle.folderName();
        else
            text = QFileInfo(entry).fileName();
        // Fetched at the first listed entry and reused for the rest; an empty or fully filtered
        // list never fetches it.
        if (!icon)
            icon = style()->standardIcon(QStyle::SP_DirIcon);
        // Passing the list as parent also appends the item, so the order of the settings is kept.
        auto *item = new QListWidgetItem(*icon, text, m_recent);
        item->setData(Qt::ToolTipRole, valid ? handle.displayPath() : entry);
        // This value is what activation sends out. An entry that does not parse is passed on
        // unchanged.
        item->setData(Qt::UserRole, valid ? handle.uri() : entry);
    }
    const bool any = m_recent->count() > 0;
    setWidgetShown(m_recentTitle, any);
    setWidgetShown(m_recent, any);
}

// Sets both variants in full, so it can run at any width and in any order. A width of 639 gives
// the column and 640 the row.
void WelcomePage::applyResponsiveLayout()
{
    const bool narrow = width() < 640;
    if (narrow)
        m_layout->setContentsMargins(18, 20, 18, 20);
    else
        m_layout->setContentsMargins(64, 48, 64, 48);
    m_actionRow->setDirection(narrow ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
    for (QPushButton *button : {m_account, m_quiet, m_folder, m_agent}) {
        // A left alignment would hold a button at its hint, so the column lets them fill it.
        m_actionRow->setAlignment(button, narrow ? Qt::Alignment() : Qt::AlignLeft);
        // In the column the buttons stretch to the page width; in the row they keep the width of
        // their size hint.
        button->setSizePolicy(narrow ? QSizePolicy::Expanding : QSizePolicy::Fixed, QSizePolicy::Fixed);
        button->setMinimumHeight(narrow ? 46 : 42);
    }
    // QWIDGETSIZE_MAX lifts the cap, letting the list use the full width of a narrow page.
    m_recent->setMaximumWidth(narrow ? QWIDGETSIZE_MAX : 420);
}

// Each resize reapplies the layout, so crossing the width limit in either direction needs no
// stored state.
void WelcomePage::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    applyResponsiveLayout();
}
