// The window's layout: the workbench modes and panel visibility with their slides, the stored
// splitter sizes and geometry, the frameless window's own chrome and edge resizing, and the
// window's events.

#include "ui/workbench/MainWindow.h"

#include "settings/AppSettings.h"
#include "ui/account/SignInPromptOverlay.h"
#include "ui/editor/EditorArea.h"
#include "ui/workbench/ActivityBar.h"
#include "ui/workbench/AuxPanel.h"
#include "ui/workbench/BottomPanel.h"
#include "ui/workbench/RemoteConnection.h"
#include "ui/workbench/SidePanel.h"
#include "ui/workbench/TopBar.h"
#include "ui/workbench/WidgetShow.h"

#include <QBoxLayout>
#include <QCloseEvent>
#include <QDialog>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPropertyAnimation>
#include <QResizeEvent>
#include <QShortcut>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QSplitter>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QWindow>

#include <algorithm>

namespace {


// True when the user wants the built-in panel widths: stored widths are then not read, and
// persistSplitterSizes saves nothing. Missing settings give false, so callers that need the
// defaults in that case test for null as well.
bool defaultWindowLayout(const AppSettings *settings)
{
    return settings && settings->stringPref(QStringLiteral("window_layout")) == QLatin1String("default");
}

// True when the window should start afresh: its geometry is then neither restored nor saved.
bool emptyWindowRestoration(const AppSettings *settings)
{
    return settings
           && settings->stringPref(QStringLiteral("window_restoration")) == QLatin1String("empty");
}

// The widget settings each layout mode brings.
struct ModeChrome
{
    Qt::Orientation barOrientation;
    int sideMinimumWidth;
    int auxiliaryMinimumWidth;
    int bottomMinimumHeight;
    // A collapsible splitter may shrink its children below their minimum size down to 0, which
    // Mobile relies on to give one page the whole width.
    bool workbenchCollapsible;
    int workbenchHandle;
    bool centerCollapsible;
    int centerHandle;
};

// Indexed directly by WorkbenchLayout::Mode, so the rows must stay in the order of that enum and a
// new mode needs a row of its own.
constexpr ModeChrome kModeChrome[] = {
    /* Desktop */ {Qt::Vertical, 200, 280, 120, false, 4, false, 4},
    /* Compact */ {Qt::Vertical, 160, 200, 120, false, 8, false, 8},
    /* Mobile  */ {Qt::Horizontal, 0, 0, 0, true, 1, true, 8},
};

constexpr int kDefaultSideWidth = 260;
constexpr int kDefaultAuxiliaryWidth = 280;
constexpr int kDefaultBottomHeight = 180;
// What the activity bar and the splitter handles take from the window's width.
constexpr int kChromeWidth = 48;
// Compact shows the auxiliary panel from this width on: at 727 it is hidden, at 728 it may show.
constexpr int kAuxiliaryFromWidth = 728;
// A Compact window 559 high leaves the bottom panel out when the mode is applied, even if it was
// open before; at 560 it may show.
constexpr int kBottomFromHeight = 560;
// Width of the strip along the left, right and bottom edges that resizes the window.
constexpr int kResizeGrip = 6;
constexpr int kDialogMargin = 12;

// A panel on its way out is not hidden until the slide ends, yet its toggle should already read as
// off. A running slide with end value 0 marks that state.
bool slidingOut(const QPropertyAnimation *animation)
{
    return animation && animation->state() == QAbstractAnimation::Running
           && animation->endValue().toInt() == 0;
}

// Corners are tested before the plain bottom edge, which would otherwise win for them too. What
// remains is left or right, so callers must not pass an empty set.
Qt::CursorShape cursorForEdges(Qt::Edges edges)
{
    const bool bottom = edges.testFlag(Qt::BottomEdge);
    if (bottom && edges.testFlag(Qt::RightEdge))
        return Qt::SizeFDiagCursor;
    if (bottom && edges.testFlag(Qt::LeftEdge))
        return Qt::SizeBDiagCursor;
    if (bottom)
        return Qt::SizeVerCursor;
    return Qt::SizeHorCursor;
}

} // namespace

bool MainWindow::isMobileWorkbench() const
{
    return currentMode == WorkbenchLayout::Mobile;
}

// Called on each resize and show. Without force, a width that stays in the same mode costs little,
// as applyWorkbenchMode returns early.
void MainWindow::syncWorkbenchMode()
{
    applyWorkbenchMode(WorkbenchLayout::modeForWidth(width(), currentMode), false);
}

void MainWindow::applyModeChrome(WorkbenchLayout::Mode mode)
{
    const ModeChrome &chrome = kModeChrome[mode];
    activityBar->setBarOrientation(chrome.barOrientation);
    sidePanel->setMinimumWidth(chrome.sideMinimumWidth);
    auxPanel->setMinimumWidth(chrome.auxiliaryMinimumWidth);
    bottomPanel->setMinimumHeight(chrome.bottomMinimumHeight);
    workbenchSplitter->setChildrenCollapsible(chrome.workbenchCollapsible);
    workbenchSplitter->setHandleWidth(chrome.workbenchHandle);
    centerSplitter->setChildrenCollapsible(chrome.centerCollapsible);
    centerSplitter->setHandleWidth(chrome.centerHandle);
}

// Switches between Desktop, Compact and Mobile: remembers the Desktop panels, moves the activity
// bar, sets the limits for the mode, ends running slides, then shows and sizes the panels. With
// force it does all this even when the mode is unchanged, which restoreWorkbenchLayout needs. It
// returns early while the panels do not exist yet.
void MainWindow::applyWorkbenchMode(WorkbenchLayout::Mode mode, bool force)
{
    if (!activityBar || !workbenchSplitter || !sidePanel || !auxPanel || !bottomPanel)
        return;
    const WorkbenchLayout::Mode old = currentMode;
    // Within one mode just the parts that depend on the width are refreshed: the Mobile page, and
    // the auxiliary panel in Compact.
    if (!force && mode == old) {
        if (mode == WorkbenchLayout::Mobile) {
            applyMobileSplitter();
        } else if (mode == WorkbenchLayout::Compact) {
            // Narrowing a Compact window to 700 hides the auxiliary panel; widening it to 728
            // brings it back if it was open when Desktop was left.
            const bool auxiliary = desktopAuxiliaryVisible && width() >= kAuxiliaryFromWidth;
            if (auxiliary != !auxPanel->isHidden()) {
                auxPanel->setVisible(auxiliary);
                syncPanelToggleUi();
            }
        }
        return;
    }

    // Set before the calls below, since applyMobileSplitter's callers and syncPanelToggleUi read
    // the mode through isMobileWorkbench.
    currentMode = mode;
    setProperty("workbenchMode", WorkbenchLayout::modeName(mode));
    // Qt does not re-evaluate style sheet rules when a dynamic property changes, so the window is
    // polished again to pick up the new mode.
    style()->unpolish(this);
    style()->polish(this);

    AppSettings *settings = m_services.settings;
    // Copies are taken on leaving Desktop, not on going from Compact to Mobile, so a window that
    // shrinks in two steps keeps its Desktop state.
    if (old == WorkbenchLayout::Desktop && mode != WorkbenchLayout::Desktop && settings) {
        desktopPrimaryVisible = settings->primarySideVisible();
        desktopAuxiliaryVisible = settings->auxiliarySideVisible();
        desktopBottomVisible = settings->bottomPanelVisible();
    }

    const bool mobile = mode == WorkbenchLayout::Mobile;
    if (topBar)
        topBar->setCompact(mobile);
    relocateActivityBar(mobile);
    applyModeChrome(mode);

    // A slide stopped mid-way does not emit finished, so its handler will not lift the width cap.
    // Without the resets below, a panel could stay stuck at a passing width.
    sidePanelAnimation->stop();
    auxPanelAnimation->stop();
    sidePanel->setMaximumWidth(QWIDGETSIZE_MAX);
    auxPanel->setMaximumWidth(QWIDGETSIZE_MAX);

    bool statusVisible = false;
    if (mobile) {
        auxPanel->hide();
        bottomPanel->hide();
        statusBar()->hide();
        applyMobileSplitter();
    } else {
        statusVisible = settings ? settings->statusBarVisible() : true;
        setWidgetShown(statusBar(), statusVisible);
        // Coming from Desktop the settings are current. Coming from Compact or Mobile, the copies
        // taken on leaving Desktop say what to bring back.
        const bool fromSettings = old == WorkbenchLayout::Desktop && settings;
        const bool primary = fromSettings ? settings->primarySideVisible() : desktopPrimaryVisible;
        const bool auxiliary = fromSettings ? settings->auxiliarySideVisible() : desktopAuxiliaryVisible;
        const bool bottom = fromSettings ? settings->bottomPanelVisible() : desktopBottomVisible;
        setWidgetShown(sidePanel, primary);
        if (mode == WorkbenchLayout::Compact) {
            setWidgetShown(auxPanel, auxiliary && width() >= kAuxiliaryFromWidth);
            setWidgetShown(bottomPanel, bottom && height() >= kBottomFromHeight);
        } else {
            setWidgetShown(auxPanel, auxiliary);
            setWidgetShown(bottomPanel, bottom);
            const bool defaults = defaultWindowLayout(settings) || !settings;
            const int sideWidth = defaults ? kDefaultSideWidth : settings->primarySideWidth();
            const int auxWidth = defaults ? kDefaultAuxiliaryWidth : settings->auxiliarySideWidth();
            const int side = primary ? sideWidth : 0;
            const int aux = auxiliary ? auxWidth : 0;
            // The centre gets what is left, but at least 320. In a 1400 wide window with panels of
            // 260 and 280 it gets 1400 - 48 - 260 - 280 = 812; a hidden panel counts as 0.
            workbenchSplitter->setSizes({side, std::max(width() - kChromeWidth - side - aux, 320), aux});
            if (bottom) {
                const int bottomHeight = settings ? settings->bottomPanelHeight() : kDefaultBottomHeight;
                // The upper part gets at least 240. A 900 high window with a 180 high panel gives
                // it 900 - 180 - 80 = 640.
                centerSplitter->setSizes({std::max(height() - bottomHeight - 80, 240), bottomHeight});
            }
        }
    }
    if (topBar)
        topBar->setStatusBarVisible(statusVisible);
    syncPanelToggleUi();
}

// Gives the whole width to one page, the side panel or the editor, as mobilePrimaryVisible says.
// Callers set that flag first; the auxiliary panel stays hidden.
void MainWindow::applyMobileSplitter()
{
    if (!workbenchSplitter || !sidePanel || !auxPanel)
        return;
    auxPanel->hide();
    // Before the first layout the splitter can be 0 wide; a width of at least 1 keeps the two
    // pages distinguishable in the sizes below.
    const int pageWidth = std::max(workbenchSplitter->width(), 1);
    if (mobilePrimaryVisible) {
        sidePanel->show();
        sidePanel->setMaximumWidth(QWIDGETSIZE_MAX);
        workbenchSplitter->setSizes({pageWidth, 0, 0});
    } else {
        sidePanel->hide();
        workbenchSplitter->setSizes({0, pageWidth, 0});
    }
}

// Moves the activity bar between the bottom of the window and the side of the workbench. If it is
// already in the asked place, or a layout is missing, nothing changes.
void MainWindow::relocateActivityBar(bool bottom)
{
    auto *rootLayout = qobject_cast<QBoxLayout *>(centralRoot ? centralRoot->layout() : nullptr);
    auto *sideLayout = qobject_cast<QBoxLayout *>(workbenchRoot ? workbenchRoot->layout() : nullptr);
    if (!activityBar || !rootLayout || !sideLayout || bottom == activityBarAtBottom)
        return;
    // Recorded once the checks have passed, so a call that came too early can be repeated later.
    activityBarAtBottom = bottom;
    // Moving the bar to another parent hides it; it comes back as it was.
    const bool hidden = activityBar->isHidden();
    if (bottom) {
        sideLayout->removeWidget(activityBar);
        rootLayout->addWidget(activityBar, 0);
    } else {
        rootLayout->removeWidget(activityBar);
        // Index 0 puts the bar ahead of the workbench's other contents again.
        sideLayout->insertWidget(0, activityBar, 0);
    }
    activityBar->setVisible(!hidden);
}

// Turns the Mobile view from the side panel to the editor. Elsewhere both are visible together, so
// commands can call this without checking the mode.
void MainWindow::revealEditorOnMobile()
{
    if (!isMobileWorkbench())
        return;
    mobilePrimaryVisible = false;
    sidePanel->hide();
    applyMobileSplitter();
    syncPanelToggleUi();
}

// Applies a visibility without storing it: Mobile turns its page, the other modes slide the panel
// to its stored width, or to the default one when there are no settings.
void MainWindow::setPrimarySideVisible(bool visible)
{
    if (isMobileWorkbench()) {
        mobilePrimaryVisible = visible;
        sidePanel->setVisible(visible);
        applyMobileSplitter();
    } else {
        AppSettings *settings = m_services.settings;
        animateSidePanel(sidePanel, visible, settings ? settings->primarySideWidth() : kDefaultSideWidth,
                         true);
    }
    syncPanelToggleUi();
}

// Mobile keeps this panel hidden whatever is asked for; the other modes slide it.
void MainWindow::setAuxiliarySideVisible(bool visible)
{
    if (isMobileWorkbench()) {
        auxPanel->hide();
    } else {
        AppSettings *settings = m_services.settings;
        animateSidePanel(auxPanel, visible,
                         settings ? settings->auxiliarySideWidth() : kDefaultAuxiliaryWidth, false);
    }
    syncPanelToggleUi();
}

// Shows or hides the bottom panel without a slide. Mobile keeps it hidden.
void MainWindow::setBottomPanelVisible(bool visible)
{
    if (isMobileWorkbench()) {
        bottomPanel->hide();
    } else {
        bottomPanel->setVisible(visible);
        if (visible) {
            AppSettings *settings = m_services.settings;
            const int bottomHeight = settings ? settings->bottomPanelHeight() : kDefaultBottomHeight;
            // The upper part keeps at least 240: with a 700 high splitter and a 180 high panel it
            // gets 520.
            centerSplitter->setSizes({std::max(centerSplitter->height() - bottomHeight, 240), bottomHeight});
            bottomPanel->notifyPanelShown();
        }
    }
    updateBottomToggleBadge(bottomUnread);
    syncPanelToggleUi();
}

// Slides a panel by its width cap: the maximum width runs from the start value to the full width,
// or down to 0. The minimum width is released for the duration, and the finished handler restores
// both limits. Hiding the panel waits until the end, so that it stays visible while it moves.
void MainWindow::animateSidePanel(QWidget *panel, bool show, int width, bool primary)
{
    QPropertyAnimation *animation = primary ? sidePanelAnimation : auxPanelAnimation;
    // Must be read before stop(), which ends the running state.
    const bool wasRunning = animation->state() == QAbstractAnimation::Running;
    animation->stop();
    // A handler of an earlier slide would hide or release the panel mid-way.
    QObject::disconnect(animation, &QPropertyAnimation::finished, nullptr, nullptr);
    // An invisible panel may report a width that was never on screen, so its width counts just
    // while it is visible.
    const bool geometryValid = panel->isVisible() && panel->width() > 0;
    // The mode's minimum width would hold the panel at full width until the very end.
    const ModeChrome &chrome = kModeChrome[currentMode];
    const int minimum = primary ? chrome.sideMinimumWidth : chrome.auxiliaryMinimumWidth;
    panel->setMinimumWidth(0);
    if (show) {
        // A panel caught sliding out comes back from where it is, not from nothing.
        const int from = wasRunning && geometryValid ? std::min(panel->width(), width) : 0;
        // The cap is set before show(), otherwise the panel would flash at full width before the
        // slide begins.
        panel->setMaximumWidth(from);
        panel->show();
        // A panel of 260 caught at 100 while closing opens again from 100 to 260; one at rest
        // starts from 0.
        animation->setStartValue(from);
        animation->setEndValue(width);
        connect(animation, &QPropertyAnimation::finished, this, [panel, minimum] {
            panel->setMaximumWidth(QWIDGETSIZE_MAX);
            panel->setMinimumWidth(minimum);
        });
    } else {
        // Closing starts at the present width, which the user may have dragged away from the
        // stored one. If the panel is not visible, the stored width stands in.
        const int from = geometryValid ? panel->width() : width;
        panel->setMaximumWidth(from);
        animation->setStartValue(from);
        animation->setEndValue(0);
        connect(animation, &QPropertyAnimation::finished, this, [panel, minimum] {
            // Once the panel is hidden, the cap of 0 must be lifted, or it would have no width the
            // next time it is shown.
            panel->hide();
            panel->setMaximumWidth(QWIDGETSIZE_MAX);
            panel->setMinimumWidth(minimum);
        });
    }
    animation->start();
}

// Brings the toggle buttons and the top bar in line with the panels. It reads state and changes no
// panel, so it can be called after any change of visibility.
void MainWindow::syncPanelToggleUi()
{
    if (!sidePanel || !auxPanel || !bottomPanel)
        return;
    const bool mobile = isMobileWorkbench();
    AppSettings *settings = m_services.settings;
    bool primary = false;
    // Mobile goes by its own page flag. The other modes go by the setting, which already holds the
    // goal while the panel is still sliding.
    if (mobile)
        primary = mobilePrimaryVisible && !sidePanel->isHidden();
    else
        primary = settings ? settings->primarySideVisible() : !sidePanel->isHidden();
    // A panel sliding out counts as closed from the start of the slide, not from its end.
    const bool auxiliary = !mobile && !auxPanel->isHidden() && !slidingOut(auxPanelAnimation);
    const bool bottom = !mobile && !bottomPanel->isHidden();
    const std::pair<QToolButton *, bool> marks[] = {
        {primaryToggle, primary}, {auxiliaryToggle, auxiliary}, {bottomToggle, bottom}};
    for (const auto &[toggle, checked] : marks) {
        if (!toggle)
            continue;
        // setChecked emits toggled when the state changes; unblocked, that would look like a click
        // and could switch the panel again.
        const QSignalBlocker blocker(toggle);
        toggle->setChecked(checked);
    }
    if (topBar) {
        topBar->setPrimarySideVisible(primary);
        topBar->setAuxiliarySideVisible(auxiliary);
        topBar->setBottomPanelVisible(bottom);
    }
}

// Puts the stored activity, sizes and visibility in place as for Desktop, then lets
// applyWorkbenchMode adapt them to the real width. Without settings, the side panel and status bar
// show while the auxiliary and bottom panels stay hidden.
void MainWindow::restoreWorkbenchLayout()
{
    AppSettings *settings = m_services.settings;
    // While this is set, splitter moves caused by the restore are not saved over the user's sizes.
    restoringLayout = true;
    const AppSettings::Activity activity = settings ? settings->activeActivity() : AppSettings::Explorer;
    activityBar->setCurrentActivity(activity);
    sidePanel->setActivity(activity);

    const bool defaults = defaultWindowLayout(settings) || !settings;
    const int sideWidth = defaults ? kDefaultSideWidth : settings->primarySideWidth();
    const int auxWidth = defaults ? kDefaultAuxiliaryWidth : settings->auxiliarySideWidth();
    // The centre gets at least 420. For a 1200 wide window with panels of 260 and 280 it is 1200 -
    // 260 - 280 - 48 = 612.
    workbenchSplitter->setSizes(
        {sideWidth, std::max(width() - sideWidth - auxWidth - kChromeWidth, 420), auxWidth});
    const int bottomHeight = settings ? settings->bottomPanelHeight() : kDefaultBottomHeight;
    centerSplitter->setSizes({std::max(height() - bottomHeight - 80, 320), bottomHeight});

    const bool statusVisible = settings ? settings->statusBarVisible() : true;
    setWidgetShown(sidePanel, settings ? settings->primarySideVisible() : true);
    setWidgetShown(auxPanel, settings && settings->auxiliarySideVisible());
    setWidgetShown(bottomPanel, settings && settings->bottomPanelVisible());
    setWidgetShown(statusBar(), statusVisible);
    topBar->setStatusBarVisible(statusVisible);
    syncPanelToggleUi();
    auxPanel->setContext(editorArea->currentPageId());
    restoringLayout = false;
    // Forced, because the mode for this width may equal the current one, and the unforced path
    // would then skip the mode's limits and panel rules.
    applyWorkbenchMode(WorkbenchLayout::modeForWidth(width(), currentMode), true);
}

void MainWindow::restoreWindowGeometry()
{
    AppSettings *settings = m_services.settings;
    if (!settings || emptyWindowRestoration(settings))
        return;
    // Empty when no geometry has been stored; the window then keeps the size it has.
    const QByteArray geometry = settings->windowGeometry();
    if (!geometry.isEmpty())
        restoreGeometry(geometry);
}

void MainWindow::persistWindowGeometry()
{
    AppSettings *settings = m_services.settings;
    // Until the first show has finished, the geometry is not one the user has seen, so it must not
    // replace the stored one.
    if (!windowShown || !settings || emptyWindowRestoration(settings))
        return;
    settings->setWindowGeometry(saveGeometry());
}

// Saves panel sizes from Desktop alone, because Compact and Mobile squeeze the panels. Sizes set
// during a restore are left out, as are all sizes while the default layout is chosen.
void MainWindow::persistSplitterSizes()
{
    AppSettings *settings = m_services.settings;
    if (!settings || restoringLayout || currentMode != WorkbenchLayout::Desktop
        || defaultWindowLayout(settings))
        return;
    // A panel mid-slide shows a passing width, not one the user chose.
    const auto settled = [](const QWidget *panel, const QPropertyAnimation *animation) {
        return !panel->isHidden() && animation->state() != QAbstractAnimation::Running;
    };
    const QList<int> sizes = workbenchSplitter->sizes();
    if (sizes.size() > 2) {
        // A size of 0 means a collapsed panel; skipping it keeps the last real width for the next
        // opening.
        if (settled(sidePanel, sidePanelAnimation) && sizes[0] > 0)
            settings->setPrimarySideWidth(sizes[0]);
        if (settled(auxPanel, auxPanelAnimation) && sizes[2] > 0)
            settings->setAuxiliarySideWidth(sizes[2]);
    }
    const QList<int> heights = centerSplitter->sizes();
    if (heights.size() > 1 && !bottomPanel->isHidden() && heights[1] > 0)
        settings->setBottomPanelHeight(heights[1]);
}

// Starting a running QTimer begins its interval anew, so a stream of resize events puts the save
// off until they pause.
void MainWindow::schedulePersistSplitterSizes()
{
    if (!restoringLayout && persistTimer)
        persistTimer->start();
}

void MainWindow::minimizeWindow()
{
    showMinimized();
}

void MainWindow::toggleMaximizeWindow()
{
    if (isMaximized())
        showNormal();
    else
        showMaximized();
    syncWindowChrome();
}

// Brings the top bar, the New Agent shortcut and the transparency in line with the window state
// and the settings.
void MainWindow::syncWindowChrome()
{
    if (!topBar)
        return;
    topBar->setMaximized(isMaximized());
    AppSettings *settings = m_services.settings;
    // Stays true without settings, matching the pinned actions set below, so the separate New
    // Agent shortcut is switched off in that case.
    bool pinned = true;
    if (!settings) {
        topBar->show();
        topBar->setPinnedTitleActions(true);
    } else {
        pinned = settings->boolPref(QStringLiteral("pinned_title_actions"));
        setWidgetShown(topBar, settings->boolPref(QStringLiteral("title_bar_visible")));
        topBar->setPinnedTitleActions(pinned);
    }
    // The top bar's New Agent entry holds the same keys: exactly one binding is live.
    if (newAgentShortcut)
        newAgentShortcut->setEnabled(!pinned);
    if (settings && settings->boolPref(QStringLiteral("reduce_transparency"))) {
        setAttribute(Qt::WA_TranslucentBackground, false);
        sidePanel->setAutoFillBackground(true);
        auxPanel->setAutoFillBackground(true);
    }
}

// Names the edges under a global position, or none for a point outside the window or away from its
// edges. In a 1000 by 700 window, the point (3, 697) gives left and bottom, a corner; x from 994
// on is the right edge.
Qt::Edges MainWindow::resizeEdgesAt(const QPointF &globalPos) const
{
    const QPoint local = mapFromGlobal(globalPos.toPoint());
    Qt::Edges edges;
    if (!rect().contains(local))
        return edges;
    // The top edge is the title bar, which moves the window.
    if (local.x() < kResizeGrip)
        edges |= Qt::LeftEdge;
    else if (local.x() >= width() - kResizeGrip)
        edges |= Qt::RightEdge;
    if (local.y() >= height() - kResizeGrip)
        edges |= Qt::BottomEdge;
    return edges;
}

// Override cursors form a stack for the whole application. This keeps at most one entry of its own
// there: pushed on reaching an edge, changed between edges, popped on leaving. edgeCursorEdges
// records whether that entry exists, so edge cursors must be changed through here.
void MainWindow::setEdgeCursor(Qt::Edges edges)
{
    if (edges == edgeCursorEdges)
        return;
    if (!edges) {
        QGuiApplication::restoreOverrideCursor();
    } else if (!edgeCursorEdges) {
        QGuiApplication::setOverrideCursor(cursorForEdges(edges));
    } else {
        QGuiApplication::changeOverrideCursor(cursorForEdges(edges));
    }
    edgeCursorEdges = edges;
}

// The frameless window has no frame for the window manager to grab: its edges resize it.
bool MainWindow::filterEdgeResize(QObject *watched, QEvent *event)
{
    // Null until the native window has been created; there is nothing to resize before that.
    QWindow *handle = windowHandle();
    if (!handle)
        return false;
    // Events may arrive for the native window or for a widget inside it. A dialog is its own
    // window(), so its widgets do not match.
    const bool ours = watched == handle
                      || (watched->isWidgetType() && static_cast<QWidget *>(watched)->window() == this);
    if (!ours)
        return false;
    if (event->type() == QEvent::Leave || event->type() == QEvent::WindowBlocked) {
        // A modal dialog takes the pointer's events: the cursor must not follow it there.
        if (watched == handle || watched == this)
            setEdgeCursor({});
        return false;
    }
    // A maximized or full-screen window is not resized by its edges, and an edge cursor left from
    // before must go.
    if (isMaximized() || isFullScreen()) {
        setEdgeCursor({});
        return false;
    }
    // This cast holds because eventFilter passes in two mouse event types besides Leave and
    // WindowBlocked, and those two have returned above. Another type added there must be handled
    // before this line.
    const auto *mouse = static_cast<QMouseEvent *>(event);
    if (event->type() == QEvent::MouseMove) {
        // A drag under way (a splitter handle, a selection) keeps its own cursor.
        if (mouse->buttons() == Qt::NoButton)
            setEdgeCursor(resizeEdgesAt(mouse->globalPosition()));
        return false;
    }
    if (mouse->button() != Qt::LeftButton)
        return false;
    const Qt::Edges edges = resizeEdgesAt(mouse->globalPosition());
    // startSystemResize returns false when the platform cannot do it; the press then goes on to
    // the widget under the pointer.
    if (!edges || !handle->startSystemResize(edges))
        return false;
    // The window system runs the drag from here, so the override is dropped now. Returning true
    // swallows the press, which keeps the widget at the edge from being clicked.
    setEdgeCursor({});
    return true;
}

// Fits dialogs to the screen as they are shown and passes pointer events on to the edge resizing.
// An event is swallowed just when a press has started a resize; all else goes to the base class.
bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    // Every event of the program passes here: the type decides first.
    switch (event->type()) {
    case QEvent::Show:
        if (watched->isWidgetType()) {
            auto *widget = static_cast<QWidget *>(watched);
            if (widget->isWindow()) {
                if (auto *dialog = qobject_cast<QDialog *>(widget))
                    WorkbenchLayout::fitToScreen(dialog, kDialogMargin);
            }
        }
        break;
    case QEvent::MouseMove:
    case QEvent::MouseButtonPress:
    case QEvent::Leave:
    case QEvent::WindowBlocked:
        if (filterEdgeResize(watched, event))
            return true;
        break;
    default:
        break;
    }
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::resizeEvent(QResizeEvent *event)
{
    QMainWindow::resizeEvent(event);
    if (centralRoot) {
        // The overlays lie over the central area outside its layout, so they are resized by hand.
        // Hidden ones can wait: the sign-in prompt gets its size when it is shown.
        if (restoreOverlay && restoreOverlay->isVisible())
            restoreOverlay->setGeometry(centralRoot->rect());
        if (signInPrompt && signInPrompt->isVisible())
            signInPrompt->setGeometry(centralRoot->rect());
    }
    syncWorkbenchMode();
    // Resizes before the first show come from setting the window up, not from the user, and are
    // not saved.
    if (windowShown)
        schedulePersistSplitterSizes();
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    // Before anything ends: Cancel keeps the window and everything in it.
    if (!settleUnsavedEditors()) {
        event->ignore();
        return;
    }
    // Reached once closing can no longer be cancelled here, so the remote connection is not told
    // of a close that the user called off.
    remoteConnection->windowClosing();
    persistWindowGeometry();
    persistSplitterSizes();
    // Saved just now: a pending save would only write the same again.
    if (persistTimer)
        persistTimer->stop();
    QMainWindow::closeEvent(event);
}

void MainWindow::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    syncWorkbenchMode();
    // Set last, so that the resizing that comes with the first show does not schedule a save.
    windowShown = true;
}

bool MainWindow::nativeEvent(const QByteArray &eventType, void *message, qintptr *result)
{
    return QMainWindow::nativeEvent(eventType, message, result);
}

// Follows changes that start outside the window's own buttons too: maximizing through the window
// manager updates the top bar here and saves the geometry.
void MainWindow::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::WindowStateChange) {
        syncWindowChrome();
        if (windowShown)
            persistWindowGeometry();
    } else if (event->type() == QEvent::ActivationChange && isActiveWindow()) {
        // ActivationChange comes on gaining and on losing activation; the isActiveWindow test lets
        // just the gain through.
        remoteConnection->windowActivated();
    }
    QMainWindow::changeEvent(event);
}
