/*
 * Builds a single window filled with samples of the workbench's widgets in their different states,
 * to be looked at or measured under the style sheet. The helpers make parts without parents, give
 * them the object names and dynamic properties that style rules select on, and hand back through
 * out parameters those a test needs. The constructor places them in layouts, which makes them
 * children of the window, so the public pointers do not own anything. No signals are connected:
 * the states are set by hand. After changing a property a caller has to run repolish.
 */
#include "WorkbenchGallery.h"

#include "settings/AppSettings.h"
#include "ui/workbench/ActivityIcons.h"
#include "ui/workbench/BrandMark.h"
#include "ui/workbench/BrandPalette.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStatusBar>
#include <QStyle>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// The name is what a style sheet's #name selector matches. Names repeat on purpose within the
// gallery, so a lookup by name can find several widgets. Without a parent the caller must hand the
// widget to a layout or a host.
template <class T>
T *named(const char *name, QWidget *parent = nullptr)
{
    auto *widget = new T(parent);
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

QWidget *box(const char *name, QBoxLayout::Direction direction, int margin, int spacing)
{
    auto *widget = named<QWidget>(name);
    // Constructing the layout with the widget installs it there, which is what boxOf relies on
    // later.
    auto *layout = new QBoxLayout(direction, widget);
    layout->setContentsMargins(margin, margin, margin, margin);
    layout->setSpacing(spacing);
    return widget;
}

// The cast is unchecked, so this is only for widgets made by box().
QBoxLayout *boxOf(QWidget *widget)
{
    return static_cast<QBoxLayout *>(widget->layout());
}

QToolButton *activityButton(AppSettings::Activity activity, bool checked, int size)
{
    auto *button = named<QToolButton>("activityButton");
    button->setCheckable(true);
    button->setChecked(checked);
    // The colour is taken from the palette now and drawn into the icon; a later palette change
    // does not reach it. The size matches the icon size below, so nothing is scaled.
    button->setIcon(ActivityIcons::iconFor(activity, BrandPalette::current().textMuted, 20));
    button->setIconSize(QSize(20, 20));
    button->setFixedSize(size, size);
    return button;
}

// A bar of four activities with the second checked and badges on the third and fourth.
QWidget *activityBar(bool horizontal, QToolButton **checked, QLabel **badge)
{
    // `checked` must point to something, while `badge` may be null.
    QWidget *bar = box("activityBar", horizontal ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom,
                       4, 2);
    bar->setProperty("barOrientation", horizontal ? "horizontal" : "vertical");
    const AppSettings::Activity activities[] = {AppSettings::Explorer, AppSettings::Search,
                                                AppSettings::SourceControl, AppSettings::Agents};
    for (int i = 0; i < 4; ++i) {
        QToolButton *button = activityButton(activities[i], i == 1, 40);
        // Only the second activity, Search, is checked, so the bar shows one active button among
        // idle ones.
        if (i == 1)
            *checked = button;
        // The first two buttons sit directly in the bar; the others need a host, since a box
        // layout cannot lay a badge over a button.
        if (i < 2) {
            boxOf(bar)->addWidget(button);
            continue;
        }
        auto *host = named<QWidget>(i == 2 ? "activityScmHost" : "activityAgentsHost");
        // The 40 px button at y = 2 leaves 2 px above and below it in the 44 px host.
        host->setFixedSize(40, 44);
        button->setParent(host);
        button->move(0, 2);
        auto *count = named<QLabel>("activityBadge", host);
        count->setText(i == 2 ? QStringLiteral("3") : QStringLiteral("99+"));
        // The label has no layout to size it, so it must be fitted to its text before its width is
        // used. A badge 22 px wide then goes to x = 18, flush with the host's right edge; "99+"
        // reaches further left than "3".
        count->adjustSize();
        count->move(40 - count->width(), 0);
        // The badge handed out is the one on source control, with the text "3".
        if (i == 2 && badge)
            *badge = count;
        boxOf(bar)->addWidget(host);
    }
    // Takes the spare length, so the buttons stay together at the start of the bar.
    boxOf(bar)->addStretch(1);
    return bar;
}

QLabel *label(const char *name, const QString &text)
{
    auto *widget = named<QLabel>(name);
    widget->setText(text);
    return widget;
}

QWidget *topBar(QPushButton **close)
{
    QWidget *bar = box("topBar", QBoxLayout::LeftToRight, 0, 0);
    bar->setFixedHeight(41);
    auto *logo = named<QLabel>("brandLogo");
    logo->setPixmap(BrandMark::appIconPixmap(20));
    logo->setContentsMargins(10, 0, 6, 0);
    boxOf(bar)->addWidget(logo);
    auto *menus = named<QMenuBar>("titleMenuBar");
    // The ampersand marks the mnemonic letter and is not drawn as text. The menus stay empty, as
    // only their titles are shown.
    for (const char *title : {"&File", "&Edit", "&View", "&Help"})
        menus->addMenu(QString::fromLatin1(title));
    boxOf(bar)->addWidget(menus, 0, Qt::AlignVCenter);
    boxOf(bar)->addStretch(1);
    // These glyphs are outside Latin-1 and need fromUtf8. Both buttons share one name, while the
    // close button has its own and can be styled apart.
    for (const char *glyph : {"\u2013", "\u25a1"}) {
        auto *button = named<QPushButton>("windowButton");
        button->setText(QString::fromUtf8(glyph));
        boxOf(bar)->addWidget(button);
    }
    *close = named<QPushButton>("windowCloseButton");
    (*close)->setText(QString::fromUtf8("\u00d7"));
    boxOf(bar)->addWidget(*close);
    return bar;
}

QWidget *sidePanel(QLabel **subtitle)
{
    QWidget *panel = box("sidePanel", QBoxLayout::TopToBottom, 8, 4);
    panel->setFixedWidth(220);
    QWidget *header = box("sidePanelHeader", QBoxLayout::LeftToRight, 0, 2);
    boxOf(header)->addWidget(label("sidePanelTitle", QStringLiteral("EXPLORER")), 1);
    // The same button twice, unchecked with "+" and checked with the list glyph, to show both
    // states side by side.
    for (bool checked : {false, true}) {
        auto *button = named<QToolButton>("sidePanelIconButton");
        button->setCheckable(true);
        button->setChecked(checked);
        button->setText(checked ? QStringLiteral("\u2630") : QStringLiteral("+"));
        boxOf(header)->addWidget(button);
    }
    boxOf(panel)->addWidget(header);
    *subtitle = label("sidePanelSubtitle", QStringLiteral("vorlix"));
    boxOf(panel)->addWidget(*subtitle);
    for (const char *text : {"Open Folder\u2026", "Clone Repository\u2026"}) {
        auto *button = named<QPushButton>("sideActionButton");
        button->setText(QString::fromUtf8(text));
        boxOf(panel)->addWidget(button);
    }
    boxOf(panel)->addWidget(label("mutedLabel", QStringLiteral("No folder is open.")));
    auto *filter = named<QLineEdit>("explorerFilter");
    filter->setPlaceholderText(QStringLiteral("Filter files"));
    boxOf(panel)->addWidget(filter);
    // Keeps the content at the top when the panel is taller than it needs to be.
    boxOf(panel)->addStretch(1);
    return panel;
}

QWidget *bottomPanel(QPlainTextEdit **console)
{
    QWidget *panel = box("bottomPanel", QBoxLayout::TopToBottom, 0, 0);
    auto *tabs = named<QTabWidget>("bottomTabs");
    *console = named<QPlainTextEdit>("bottomConsole");
    (*console)->setPlainText(QStringLiteral("Vorlix workbench ready\n$ git status\nOn branch main"));
    tabs->addTab(*console, QStringLiteral("Output"));
    // Empty pages are enough here: they exist for their tabs, and the tab widget takes ownership
    // of them.
    tabs->addTab(new QWidget, QStringLiteral("Terminal"));
    tabs->addTab(new QWidget, QStringLiteral("Problems"));
    auto *close = named<QToolButton>("bottomCloseButton");
    close->setText(QString::fromUtf8("\u00d7"));
    tabs->setCornerWidget(close);
    boxOf(panel)->addWidget(tabs);
    return panel;
}

QStatusBar *statusBar(QList<QPushButton *> *remotes)
{
    auto *bar = new QStatusBar;
    bar->setSizeGripEnabled(false);
    // An empty state stands for the local case. Its button gets no sshState at all, so rules that
    // select on the property do not match it. The list receives the buttons in this order: local,
    // connecting, connected.
    for (const char *state : {"", "connecting", "connected"}) {
        auto *button = named<QPushButton>("remoteStatusButton");
        button->setText(*state ? QStringLiteral("SSH: devbox") : QStringLiteral("Local"));
        if (*state)
            button->setProperty("sshState", state);
        bar->addWidget(button);
        remotes->append(button);
    }
    bar->addWidget(label("statusMessageLabel", QStringLiteral("Ready")), 1);
    auto *toggle = named<QToolButton>("statusToggleButton");
    toggle->setCheckable(true);
    toggle->setChecked(true);
    toggle->setText(QStringLiteral("Panel"));
    // Permanent widgets stay at the right end, after the message label that takes the stretch.
    bar->addPermanentWidget(toggle);
    return bar;
}

QWidget *dialogWithTabs()
{
    // It is never run with exec(). Placed in the gallery's grid it becomes a child widget, so the
    // look of a dialog shows without a window of its own.
    auto *dialog = new QDialog(nullptr, Qt::Widget);
    auto *layout = new QVBoxLayout(dialog);
    auto *tabs = new QTabWidget;
    auto *page = new QWidget;
    auto *form = new QVBoxLayout(page);
    form->addWidget(label("authFieldLabel", QStringLiteral("Host")));
    auto *host = new QLineEdit(QStringLiteral("devbox"));
    form->addWidget(host);
    auto *remember = new QCheckBox(QStringLiteral("Remember"));
    // One box is checked and the next is not, so both indicators can be seen.
    remember->setChecked(true);
    form->addWidget(remember);
    form->addWidget(new QCheckBox(QStringLiteral("Forward agent")));
    auto *buttons = new QHBoxLayout;
    auto *cancel = new QPushButton(QStringLiteral("Cancel"));
    // Connect alone has a name, so it can look different from the plain Cancel button beside it.
    auto *connect = named<QPushButton>("primaryButton");
    connect->setText(QStringLiteral("Connect"));
    buttons->addStretch(1);
    buttons->addWidget(cancel);
    buttons->addWidget(connect);
    form->addLayout(buttons);
    tabs->addTab(page, QStringLiteral("Connection"));
    tabs->addTab(new QWidget, QStringLiteral("Forwards"));
    layout->addWidget(tabs);
    dialog->setFixedWidth(300);
    return dialog;
}

QMenu *touchMenu()
{
    auto *menu = new QMenu;
    // A QMenu starts as a popup window that shows only when opened; as a plain widget it is laid
    // out and painted in place.
    menu->setWindowFlags(Qt::Widget);
    menu->setProperty("touchFriendly", "true");
    menu->addAction(QStringLiteral("New Agent"));
    menu->addAction(QStringLiteral("Open Folder\u2026"));
    menu->addSeparator();
    menu->addAction(QStringLiteral("Settings"));
    return menu;
}

QWidget *scrollBars()
{
    QWidget *host = box("galleryScrollBars", QBoxLayout::LeftToRight, 0, 8);
    auto *vertical = new QScrollBar(Qt::Vertical);
    vertical->setRange(0, 100);
    // A value between the ends leaves groove visible on both sides of the handle. The other bar
    // uses 60 for the same effect.
    vertical->setValue(30);
    vertical->setFixedHeight(140);
    auto *horizontal = new QScrollBar(Qt::Horizontal);
    horizontal->setRange(0, 100);
    horizontal->setValue(60);
    horizontal->setFixedWidth(130);
    boxOf(host)->addWidget(vertical);
    boxOf(host)->addWidget(horizontal, 0, Qt::AlignTop);
    return host;
}

QToolButton *sendButton(const char *mode)
{
    auto *button = named<QToolButton>("chatSendButton");
    // The mode is a property, so one object name covers the variants and a rule can pick the
    // colour by value.
    button->setProperty("mode", mode);
    button->setText(QString::fromUtf8("\u2191"));
    return button;
}

QWidget *composer(bool focused, const QString &placeholder)
{
    auto *shell = named<QFrame>("chatComposerShell");
    // Sets one of two different properties: "focused" or "emptyChat". Real keyboard focus is not
    // used, since only one widget in a window can have it.
    shell->setProperty(focused ? "focused" : "emptyChat", "true");
    auto *layout = new QVBoxLayout(shell);
    layout->setContentsMargins(0, 0, 8, 8);
    auto *prompt = named<QPlainTextEdit>("chatPrompt");
    prompt->setPlaceholderText(placeholder);
    // The prompt has a fixed height, so a longer text would otherwise bring up a scroll bar.
    prompt->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    prompt->setFixedHeight(52);
    layout->addWidget(prompt);
    QWidget *toolbar = box("chatComposerToolbar", QBoxLayout::LeftToRight, 8, 6);
    auto *mode = named<QComboBox>("chatModeCombo");
    mode->addItem(focused ? QStringLiteral("Plan") : QStringLiteral("Agent"));
    // The combo and the send button below carry the same mode: plan for the focused composer,
    // agent for the other.
    mode->setProperty("mode", focused ? "plan" : "agent");
    boxOf(toolbar)->addWidget(mode);
    boxOf(toolbar)->addStretch(1);
    boxOf(toolbar)->addWidget(sendButton(focused ? "plan" : "agent"));
    layout->addWidget(toolbar);
    shell->setFixedWidth(360);
    return shell;
}

QWidget *queueRow()
{
    auto *item = named<QFrame>("chatQueueItem");
    // The row is always shown in its editing state.
    item->setProperty("editing", "true");
    auto *layout = new QHBoxLayout(item);
    layout->setContentsMargins(8, 4, 4, 4);
    layout->addWidget(label("chatQueueItemIndicator", QStringLiteral("1")));
    layout->addWidget(label("chatQueueItemText", QStringLiteral("Run the tests once more")), 1);
    auto *action = named<QToolButton>("chatQueueItemAction");
    action->setText(QString::fromUtf8("\u00d7"));
    layout->addWidget(action);
    item->setFixedWidth(360);
    return item;
}

QWidget *questionLetters()
{
    QWidget *row = box("galleryLetters", QBoxLayout::LeftToRight, 0, 6);
    const char *letters[] = {"A", "B", "C"};
    for (int i = 0; i < 3; ++i) {
        QLabel *letter = label("askQuestionLetter", QString::fromLatin1(letters[i]));
        // Only "B" is selected; the others leave the property unset rather than "false".
        if (i == 1)
            letter->setProperty("selected", "true");
        boxOf(row)->addWidget(letter);
    }
    boxOf(row)->addStretch(1);
    return row;
}

} // namespace

// Setting a dynamic property does not make Qt match the style rules again. Unpolishing drops the
// old match, polishing makes a new one with the current values, and update() asks for the repaint.
// Call it after the property is changed, on the widget that carries it.
void repolish(QWidget *widget)
{
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
    widget->update();
}

WorkbenchGallery::WorkbenchGallery(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("workbenchRoot"));
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    // The member of the same name hides the helper inside this class; the leading :: reaches the
    // function. The same holds for touchMenu and statusBar below.
    topBar = ::topBar(&windowCloseButton);
    root->addWidget(topBar);

    auto *middle = new QHBoxLayout;
    middle->setSpacing(0);
    verticalBar = activityBar(false, &checkedVertical, &badge);
    // The buttons need 4 + 40 + 4 = 48 px with the bar's margins, so one pixel is left over.
    verticalBar->setFixedWidth(49);
    middle->addWidget(verticalBar);
    middle->addWidget(sidePanel(&sidePanelSubtitle));

    auto *center = named<QWidget>("centerHost");
    auto *grid = new QGridLayout(center);
    grid->setContentsMargins(16, 12, 16, 12);
    grid->setHorizontalSpacing(20);
    grid->setVerticalSpacing(12);
    // Spans rows 0 and 1, beside the menu and the scroll bars that share the second column.
    grid->addWidget(dialogWithTabs(), 0, 0, 2, 1, Qt::AlignTop);
    touchMenu = ::touchMenu();
    grid->addWidget(touchMenu, 0, 1, Qt::AlignTop);
    grid->addWidget(scrollBars(), 1, 1, Qt::AlignTop);
    grid->addWidget(composer(false, QStringLiteral("Ask the agent")), 0, 2, Qt::AlignTop);
    grid->addWidget(composer(true, QStringLiteral("Plan a change")), 1, 2, Qt::AlignTop);
    QWidget *sends = box("gallerySendButtons", QBoxLayout::LeftToRight, 0, 8);
    for (const char *mode : {"agent", "plan", "ask", "debug"}) {
        QToolButton *button = sendButton(mode);
        // Kept in the order agent, plan, ask, debug. The send buttons inside the two composers are
        // not in this list.
        sendButtons.append(button);
        boxOf(sends)->addWidget(button);
    }
    boxOf(sends)->addStretch(1);
    grid->addWidget(sends, 2, 2);
    grid->addWidget(queueRow(), 3, 2);
    grid->addWidget(questionLetters(), 4, 2);
    // No badge is asked for here, so the public badge pointer stays on the vertical bar's label.
    horizontalBar = activityBar(true, &checkedHorizontal, nullptr);
    horizontalBar->setFixedHeight(54);
    // Covers rows 2 to 4 of the first two columns, next to the three short rows in the third.
    grid->addWidget(horizontalBar, 2, 0, 3, 2, Qt::AlignTop);
    // Row 5 holds nothing and takes the spare height, so the samples keep their natural size at
    // the top.
    grid->setRowStretch(5, 1);

    auto *column = new QVBoxLayout;
    column->setSpacing(0);
    // The centre takes the height that is left, while the bottom panel keeps its fixed 150 px.
    column->addWidget(center, 1);
    QWidget *bottom = bottomPanel(&bottomConsole);
    bottom->setFixedHeight(150);
    column->addWidget(bottom);
    middle->addLayout(column, 1);
    root->addLayout(middle, 1);

    statusBar = ::statusBar(&remoteButtons);
    root->addWidget(statusBar);
    // A starting size only: the window can still be resized, and the centre then takes up the
    // difference.
    resize(1180, 760);
}
