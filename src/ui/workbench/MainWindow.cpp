// The window's construction (its parts, the status bar, the order they are bound in) and retranslation.

#include "ui/workbench/MainWindow.h"

#include "account/SessionManager.h"
#include "core/AppLog.h"
#include "ui/account/ProductBanner.h"
#include "ui/account/SignInPromptOverlay.h"
#include "ui/documents/DocumentManager.h"
#include "ui/editor/EditorArea.h"
#include "ui/workbench/ActivityBar.h"
#include "ui/workbench/AuxPanel.h"
#include "ui/workbench/BottomPanel.h"
#include "ui/workbench/BrandMark.h"
#include "ui/workbench/FolderOpener.h"
#include "ui/workbench/RemoteConnection.h"
#include "ui/workbench/SidePanel.h"
#include "ui/workbench/SymbolButton.h"
#include "ui/workbench/TopBar.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPropertyAnimation>
#include <QSplitter>
#include <QStatusBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <utility>

namespace {

constexpr int kSplitterHandle = 4;
// Both side slides share this duration, so the primary and auxiliary panels move at the same pace.
constexpr int kPanelSlideMs = 160;

// The parent owns the button. NoFocus keeps the keyboard focus where it was when the button is
// clicked, so a click in the status bar does not take the caret out of an editor.
QToolButton *makeStatusButton(const QString &objectName, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(objectName);
    button->setAutoRaise(true);
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

// The three panel toggles carry the same object name, so one style rule by name reaches them all,
// and a lookup by that name cannot tell them apart. They leave here without text; retranslateUi()
// gives them their symbols.
QToolButton *makeToggle(QWidget *parent)
{
    auto *toggle = new SymbolToolButton(parent);
    toggle->setObjectName(QStringLiteral("statusToggleButton"));
    toggle->setAutoRaise(true);
    toggle->setFocusPolicy(Qt::NoFocus);
    toggle->setCheckable(true);
    return toggle;
}

} // namespace

MainWindow::MainWindow(const WindowServices &services, QWidget *parent)
    : QMainWindow(parent)
    , m_services(services)
{
    setObjectName(QStringLiteral("mainWindow"));
    // Without a system frame, moving, resizing and the window buttons are left to the window's own
    // parts. The flags are set before the first show because Qt hides a visible window when they
    // change.
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    setWindowIcon(BrandMark::windowIcon());
    // The watch is dereferenced, so it must not be null here. As a child of the window the manager
    // is deleted after the destructor's body, and so after the editor area that uses it.
    m_documents = new DocumentManager(m_services.workspaceService, *m_services.workspaceWatch,
                                      m_services.themeManager, this);
    // The opener comes first because the connection takes a reference to it. While the opener's
    // constructor runs, remoteConnection is still null, so it must not ask the window for the
    // connection yet.
    folderOpener = new FolderOpener(FolderOpenServices::from(m_services), *this);
    remoteConnection = new RemoteConnection(RemoteConnectionServices::from(m_services), *folderOpener, *this);
    connect(remoteConnection, &RemoteConnection::changed, this, [this] { updateStatusMessage(); });
    connect(remoteConnection, &RemoteConnection::overlayWanted, this,
            [this](bool visible, const QString &text) { setRestoringOverlayVisible(visible, text); });
    // The connection is wired before buildUi() has made the panel, hence the null test: a line
    // logged that early is dropped.
    connect(remoteConnection, &RemoteConnection::logged, this, [this](const QString &line) {
        if (bottomPanel)
            bottomPanel->appendRemote(line);
    });
    connect(remoteConnection, &RemoteConnection::newWindowWanted, this,
            [this](const WindowLaunch &launch) { spawnSecondaryWindow(launch); });
    // The widgets must exist before the bind steps and retranslateUi(), which calls into them
    // without null tests. The saved layout and geometry come after that, on a complete window.
    buildUi();
    bindServices();
    bindWorkbench();
    bindQuit();
    retranslateUi();
    restoreWorkbenchLayout();
    restoreWindowGeometry();
    syncWindowChrome();
    SessionManager *session = m_services.sessionManager;
    // A missing session manager counts as signed out.
    onAuthStateChanged(session && session->isLoggedIn());
    AppLog::info(tr("Vorlix workbench ready"));
    // A zero timer fires only when the event loop runs, so the startup launch starts after the
    // constructor has returned. With the window as its context, it is cancelled if the window is
    // gone by then.
    QTimer::singleShot(0, this, &MainWindow::applyStartupLaunch);
}

MainWindow::~MainWindow()
{
    // The editor pages hold the documents: they close first, while the window's document
    // manager and what they tell on closing are still there.
    delete std::exchange(editorArea, nullptr);
    // An edge resize cursor must not outlive the window that set it.
    if (edgeCursorEdges)
        QGuiApplication::restoreOverrideCursor();
    // The instance is null when the application object went first; then there is no filter left to
    // remove.
    if (QCoreApplication *app = QCoreApplication::instance())
        app->removeEventFilter(this);
}

void MainWindow::buildUi()
{
    // A starting size only; restoreWindowGeometry() runs later in the constructor and may replace
    // it.
    resize(1180, 760);
    setMinimumSize(WorkbenchLayout::minimumWindowSize());

    centralRoot = new QWidget(this);
    centralRoot->setObjectName(QStringLiteral("centralRoot"));
    setCentralWidget(centralRoot);
    auto *rootLayout = new QVBoxLayout(centralRoot);
    rootLayout->setContentsMargins(0, 0, 0, 0);
    rootLayout->setSpacing(0);
    topBar = new TopBar(m_services.settings, m_services.themeManager, centralRoot);
    rootLayout->addWidget(topBar, 0);

    workbenchRoot = new QWidget(centralRoot);
    workbenchRoot->setObjectName(QStringLiteral("workbenchRoot"));
    auto *workbenchLayout = new QHBoxLayout(workbenchRoot);
    workbenchLayout->setContentsMargins(0, 0, 0, 0);
    workbenchLayout->setSpacing(0);
    activityBar = new ActivityBar(AccountServices::from(m_services), workbenchRoot);

    workbenchSplitter = new QSplitter(Qt::Horizontal, workbenchRoot);
    workbenchSplitter->setObjectName(QStringLiteral("workbenchSplitter"));
    // Dragging a handle stops at a panel's minimum size instead of folding the panel away, so a
    // drag cannot hide a panel behind the toggles' backs.
    workbenchSplitter->setChildrenCollapsible(false);
    workbenchSplitter->setHandleWidth(kSplitterHandle);
    sidePanel = new SidePanel(m_services, m_documents, workbenchSplitter);

    centerHost = new QWidget(workbenchSplitter);
    centerHost->setObjectName(QStringLiteral("centerHost"));
    auto *centerLayout = new QVBoxLayout(centerHost);
    centerLayout->setContentsMargins(0, 0, 0, 0);
    centerLayout->setSpacing(0);
    productBanner = new ProductBanner(m_services.themeManager, centerHost);
    productBanner->hide();

    centerSplitter = new QSplitter(Qt::Vertical, centerHost);
    centerSplitter->setObjectName(QStringLiteral("centerSplitter"));
    centerSplitter->setChildrenCollapsible(false);
    centerSplitter->setHandleWidth(kSplitterHandle);
    editorArea = new EditorArea(m_services, m_documents, centerSplitter);
    bottomPanel = new BottomPanel(centerSplitter);
    centerSplitter->addWidget(editorArea);
    centerSplitter->addWidget(bottomPanel);
    // Extra height goes to the editors: when the splitter grows by 100 pixels, the editor area
    // gets them and the bottom panel keeps its height.
    centerSplitter->setStretchFactor(0, 1);
    centerSplitter->setStretchFactor(1, 0);
    centerLayout->addWidget(productBanner, 0);
    centerLayout->addWidget(centerSplitter, 0);

    auxPanel = new AuxPanel(workbenchSplitter);
    // The order of these calls fixes the indexes the stretch factors below refer to: 0 side, 1
    // centre, 2 auxiliary. Widening the window from 1180 to 1380 thus gives the 200 pixels to the
    // centre.
    workbenchSplitter->addWidget(sidePanel);
    workbenchSplitter->addWidget(centerHost);
    workbenchSplitter->addWidget(auxPanel);
    workbenchSplitter->setStretchFactor(0, 0);
    workbenchSplitter->setStretchFactor(1, 1);
    workbenchSplitter->setStretchFactor(2, 0);
    workbenchLayout->addWidget(activityBar, 0);
    workbenchLayout->addWidget(workbenchSplitter, 1);
    rootLayout->addWidget(workbenchRoot, 1);

    // The overlay is in no layout, so nothing here sizes it; it has to be fitted to the central
    // widget by hand. Being created after the workbench, it stacks above it.
    restoreOverlay = new QWidget(centralRoot);
    restoreOverlay->setObjectName(QStringLiteral("restoreOverlay"));
    restoreOverlay->setAttribute(Qt::WA_StyledBackground);
    // The id selector keeps the tint off the label inside. An alpha of 160 out of 255 is about 63
    // percent opaque, so the workbench stays faintly visible.
    restoreOverlay->setStyleSheet(QStringLiteral("#restoreOverlay { background-color: rgba(20, 22, 28, 160); }"));
    auto *overlayLayout = new QVBoxLayout(restoreOverlay);
    overlayLayout->setContentsMargins(24, 24, 24, 24);
    overlayLayout->setAlignment(Qt::AlignCenter);
    restoreLabel = new QLabel(restoreOverlay);
    restoreLabel->setObjectName(QStringLiteral("mutedLabel"));
    restoreLabel->setAlignment(Qt::AlignCenter);
    restoreLabel->setWordWrap(true);
    overlayLayout->addWidget(restoreLabel, 0, Qt::AlignCenter);
    restoreOverlay->hide();

    signInPrompt = new SignInPromptOverlay(centralRoot);
    signInPrompt->hide();
    // The prompt is hidden before the dialog opens, so the two never ask for the same thing at
    // once.
    connect(signInPrompt, &SignInPromptOverlay::signInRequested, this, [this] {
        hideSignInPrompt();
        openLogin();
    });
    connect(signInPrompt, &SignInPromptOverlay::registerRequested, this, [this] {
        hideSignInPrompt();
        openRegister();
    });
    connect(signInPrompt, &SignInPromptOverlay::skipped, this, [this] { skipSignInPrompt(); });

    QStatusBar *status = statusBar();
    // The window has its own edge resizing, so the grip is not needed.
    status->setSizeGripEnabled(false);
    remoteStatusButton = makeStatusButton(QStringLiteral("remoteStatusButton"), status);
    remoteStatusButton->setCursor(Qt::PointingHandCursor);
    statusMessageLabel = new QLabel(status);
    statusMessageLabel->setObjectName(QStringLiteral("statusMessageLabel"));
    statusMessageLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    statusMessageLabel->setMinimumWidth(0);
    statusMessageLabel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    statusMessageLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // File names and links reach this line: never read as markup.
    statusMessageLabel->setTextFormat(Qt::PlainText);
    updateStatusButton = makeStatusButton(QStringLiteral("updateStatusButton"), status);
    updateStatusButton->setCursor(Qt::PointingHandCursor);
    updateStatusButton->hide();
    primaryToggle = makeToggle(status);
    auxiliaryToggle = makeToggle(status);
    bottomToggle = makeToggle(status);
    // Widgets added with addWidget() sit on the left and can be covered by a temporary QStatusBar
    // message; the permanent ones on the right cannot. The toggles are added in the order primary,
    // bottom, auxiliary, which differs from the order they are created in.
    status->addWidget(remoteStatusButton, 0);
    status->addWidget(statusMessageLabel, 1);
    status->addPermanentWidget(updateStatusButton, 0);
    status->addPermanentWidget(primaryToggle, 0);
    status->addPermanentWidget(bottomToggle, 0);
    status->addPermanentWidget(auxiliaryToggle, 0);

    // The splitter decides the panel's width, so the animation moves the upper limit and the
    // splitter follows. The property is found by name at run time. Start and end values are not
    // set here and must be given before each run.
    sidePanelAnimation = new QPropertyAnimation(sidePanel, "maximumWidth", this);
    sidePanelAnimation->setDuration(kPanelSlideMs);
    auxPanelAnimation = new QPropertyAnimation(auxPanel, "maximumWidth", this);
    auxPanelAnimation->setDuration(kPanelSlideMs);

    // Starting a running timer begins its interval anew, so a burst of changes ends in one write:
    // starts at 0, 100 and 300 ms store the layout once, at 700 ms.
    persistTimer = new QTimer(this);
    persistTimer->setSingleShot(true);
    persistTimer->setInterval(400);
    connect(persistTimer, &QTimer::timeout, this, [this] {
        persistSplitterSizes();
        persistWindowGeometry();
    });
    // Starts less than 120 ms apart merge into one timeout in the same way.
    problemsTimer = new QTimer(this);
    problemsTimer->setSingleShot(true);
    problemsTimer->setInterval(120);
}

// Runs at the end of construction and can run again for another language, so it must only set text
// and be repeatable. Calling it before buildUi() would dereference null widgets.
void MainWindow::retranslateUi()
{
    setWindowTitle(tr("Vorlix"));
    topBar->retranslateUi();
    activityBar->retranslateUi();
    sidePanel->retranslateUi();
    editorArea->retranslateUi();
    auxPanel->retranslateUi();
    bottomPanel->retranslateUi();
    primaryToggle->setText(QStringLiteral("◧"));
    primaryToggle->setToolTip(tr("Toggle Primary Side Bar"));
    auxiliaryToggle->setText(QStringLiteral("◨"));
    auxiliaryToggle->setToolTip(tr("Toggle Auxiliary Panel"));
    bottomToggle->setText(QStringLiteral("◫"));
    // The stored count is passed back in, so the badge is redone without losing the unread number.
    updateBottomToggleBadge(bottomUnread);
    updateRemoteStatusButton();
    syncUpdateUi();
    if (signInPrompt)
        signInPrompt->retranslateUi();
    // The dialog pointer starts null, and construction may reach this point before any dialog
    // exists.
    if (authDialog)
        authDialog->retranslateUi();
    refreshProductBanner();
    updateStatusMessage();
}
