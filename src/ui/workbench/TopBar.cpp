/*
 * Builds a title bar from constant tables and turns the user's clicks into signals. The
 * constructor creates the menu actions without texts, then sets the account entries, the texts and
 * the theme check mark, all of which need those actions to exist. A chosen plain row ends in one
 * handler, which emits a signal, calls an editor's slot by name, or asks for an update step.
 * Translation walks the same table in the same menu order as the building did, so both loops must
 * change together. Presses on bare parts of the bar start a window move.
 */
#include "ui/workbench/TopBar.h"

#include "settings/AppSettings.h"
#include "ui/workbench/BrandMark.h"
#include "ui/workbench/BrandPalette.h"
#include "ui/workbench/SymbolButton.h"
#include "ui/workbench/ThemeManager.h"
#include "workspace/WorkspaceHandle.h"

#include <QAbstractButton>
#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QGuiApplication>
#include <QMenuBar>
#include <QMouseEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTextEdit>
#include <QWindow>

#include <algorithm>
#include <iterator>
#include <span>

namespace {

// Also the height given to new window buttons, so they fill the bar from top to bottom.
constexpr int kHeight = 40;
// Larger than the normal height: the compact bar is 4 pixels taller, and the window buttons grow
// with it.
constexpr int kCompactHeight = 44;
constexpr int kButtonWidth = 46;
constexpr int kLogoSize = 20;
constexpr int kLogoMarkSize = 16;

// Each value is a position in kMenuTitles and in m_menus, and is what a table row names as its
// menu. A new menu needs a value here and a title at the same position below.
enum MenuIndex { FileMenu = 0, EditMenu = 1, ViewMenu = 2, HelpMenu = 3 };

// The macro marks the texts for extraction under the "TopBar" context and leaves them in the
// source language. The lookup happens in retranslateUi, so a language change can be applied to a
// living bar.
const char *const kMenuTitles[] = {
    QT_TRANSLATE_NOOP("TopBar", "&File"),
    QT_TRANSLATE_NOOP("TopBar", "&Edit"),
    QT_TRANSLATE_NOOP("TopBar", "&View"),
    QT_TRANSLATE_NOOP("TopBar", "&Help"),
};

const QChar kMinimizeGlyph(0x2013);
const QChar kMaximizeGlyph(0x25A1);
const QChar kRestoreGlyph(0x2750);
const QChar kCloseGlyph(0x2715);

// The bar's margin sits beside the logo, on whichever side the direction puts it: a
// layout keeps its margins as given in both directions.
class LogoSideMargin : public QObject
{
public:
    // The margins are set once here, because a direction event comes only on a later change. The
    // bar must already have its layout, otherwise this first call does nothing. As a child of the
    // bar, the filter is deleted with it.
    explicit LogoSideMargin(QWidget *bar) : QObject(bar), m_bar(bar) { apply(); }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // The margins are rewritten once the bar's direction has changed; layoutDirection()
        // already gives the new value at that point.
        if (watched == m_bar && event->type() == QEvent::LayoutDirectionChange)
            apply();
        // Returning false lets the event go on to the bar, which has its own work to do on a
        // direction change.
        return false;
    }

private:
    void apply()
    {
        if (QLayout *layout = m_bar->layout()) {
            // Arguments run left, top, right, bottom: left to right gives 12, 0, 0, 0 and right to
            // left gives 0, 0, 12, 0. The window buttons thus reach the opposite edge without a
            // gap.
            const bool rtl = m_bar->layoutDirection() == Qt::RightToLeft;
            layout->setContentsMargins(rtl ? 0 : 12, 0, rtl ? 12 : 0, 0);
        }
    }

    QWidget *m_bar;
};

// The title bar's menu bar. Right to left, Qt mirrors the items against the bar's current
// width before it measures them, so a bar narrower than its items asks for too little and
// its items fall off the bar's far edge. Unmirrored, the items end where the mirrored ones
// begin, so the width they need is read back from where they stand.
class TitleMenuBar : public QMenuBar
{
public:
    using QMenuBar::QMenuBar;

    QSize sizeHint() const override
    {
        // The base result already holds frame and margins, so the code below corrects its width
        // and does not compute a new one.
        QSize hint = QMenuBar::sizeHint();
        if (!isRightToLeft())
            return hint;
        // Tells whether an item has been measured. The first one must seed both edges: starting
        // from 0, a row of items from 50 to 90 would wrongly get 0 as its left edge.
        bool any = false;
        int left = 0;
        int right = 0;
        for (QAction *action : actions()) {
            const QRect rect = actionGeometry(action);
            // Hidden actions and those without a rectangle take no room and would distort the
            // edges.
            if (!action->isVisible() || rect.isNull())
                continue;
            left = any ? std::min(left, rect.left()) : rect.left();
            // Uses x plus width because QRect::right() is one less than the true edge.
            right = any ? std::max(right, rect.x() + rect.width()) : rect.x() + rect.width();
            any = true;
        }
        // Example: items of 50, 60 and 40 in a bar 100 wide stand mirrored from -50 to 100. The
        // base hint counts up to 100, while the unmirrored end is 100 - (-50) = 150, so 50 is
        // added. With no measured item the base hint stays.
        if (any)
            hint.rwidth() += (width() - left) - right;
        return hint;
    }
};

} // namespace

// One row of the menus: a separator when `text` is null.
struct TopBar::Entry
{
    // A MenuIndex value; buildMenu takes the rows whose value matches the menu it fills.
    int menu;
    // Source text with its mnemonic mark, passed through tr() in retranslateUi.
    const char *text;
    // Key text for QKeySequence; a comma separates strokes pressed one after the other, as in
    // "Ctrl+K, Ctrl+O". It wins over the standard key when both are given.
    const char *shortcut;
    QKeySequence::StandardKey standard;
    // Emitted when the row is chosen, provided it has no slot name and is not the update row. Null
    // for separators, submenus and rows handled in another way.
    void (TopBar::*signal)();
    // Bare slot name without parentheses, called on an editor widget. It is tested before the
    // signal.
    const char *slot;
    // Marks rows that become submenus or whose action a setter must find again later; Plain rows
    // need neither.
    Role role;
};

namespace {

using Std = QKeySequence::StandardKey;
// Stands for "no standard key" in a row; buildMenu then sets no shortcut unless the row has a key
// text.
constexpr Std kNoKey = QKeySequence::UnknownKey;

} // namespace

// Adds the Role:: prefix itself, so a row gives the bare role name.
#define VX_ENTRY(menu, text, shortcut, standard, signal, slot, role) \
    Entry{menu, text, shortcut, standard, signal, slot, Role::role}
#define VX_SEPARATOR(menu) Entry{menu, nullptr, nullptr, kNoKey, nullptr, nullptr, Role::Plain}

// The menus in their order; a menu's entries follow one another.
std::span<const TopBar::Entry> TopBar::entryTable()
{
    // Static storage matters: buildMenu keeps pointers to these rows in its connections, and they
    // must stay valid as long as the actions do.
    static const Entry table[] = {
    VX_ENTRY(FileMenu, QT_TRANSLATE_NOOP("TopBar", "&New Window"), "Ctrl+Shift+N", kNoKey,
             &TopBar::newWindowRequested, nullptr, Plain),
    VX_SEPARATOR(FileMenu),
    VX_ENTRY(FileMenu, QT_TRANSLATE_NOOP("TopBar", "Open &Folder..."), "Ctrl+K, Ctrl+O", kNoKey,
             &TopBar::openFolderRequested, nullptr, Plain),
    VX_ENTRY(FileMenu, QT_TRANSLATE_NOOP("TopBar", "Open Folder in New &Window..."), nullptr,
             kNoKey, &TopBar::openFolderInNewWindowRequested, nullptr, Plain),
    VX_ENTRY(FileMenu, QT_TRANSLATE_NOOP("TopBar", "Connect to &Host..."), nullptr, kNoKey,
             &TopBar::connectToHostRequested, nullptr, Plain),
    VX_ENTRY(FileMenu, QT_TRANSLATE_NOOP("TopBar", "Connect to Host in New Windo&w..."), nullptr,
             kNoKey, &TopBar::connectToHostInNewWindowRequested, nullptr, Plain),
    VX_ENTRY(FileMenu, QT_TRANSLATE_NOOP("TopBar", "Open &Remote Folder..."), nullptr, kNoKey,
             &TopBar::openRemoteFolderRequested, nullptr, Plain),
    VX_ENTRY(FileMenu, QT_TRANSLATE_NOOP("TopBar", "Recent &Workspaces"), nullptr, kNoKey, nullptr,
             nullptr, Recent),
    VX_SEPARATOR(FileMenu),
    VX_ENTRY(FileMenu, QT_TRANSLATE_NOOP("TopBar", "&Settings..."), nullptr, QKeySequence::Preferences,
             &TopBar::settingsRequested, nullptr, Settings),
    VX_ENTRY(FileMenu, QT_TRANSLATE_NOOP("TopBar", "New &Agent"), "Ctrl+Shift+L", kNoKey,
             &TopBar::chatRequested, nullptr, Chat),
    VX_ENTRY(FileMenu, QT_TRANSLATE_NOOP("TopBar", "Command &Palette..."), "Ctrl+Shift+P", kNoKey,
             &TopBar::commandPaletteRequested, nullptr, Plain),
    VX_SEPARATOR(FileMenu),
    VX_ENTRY(FileMenu, QT_TRANSLATE_NOOP("TopBar", "&Close Editor"), "Ctrl+W", kNoKey,
             &TopBar::closeTabRequested, nullptr, Plain),
    VX_ENTRY(FileMenu, QT_TRANSLATE_NOOP("TopBar", "Close &All Editors"), "Ctrl+K, Ctrl+W", kNoKey,
             &TopBar::closeAllTabsRequested, nullptr, Plain),
    VX_ENTRY(FileMenu, QT_TRANSLATE_NOOP("TopBar", "&Reopen Closed Editor"), "Ctrl+Shift+T", kNoKey,
             &TopBar::reopenClosedTabRequested, nullptr, Plain),
    VX_SEPARATOR(FileMenu),
    VX_ENTRY(FileMenu, QT_TRANSLATE_NOOP("TopBar", "Sign &In..."), nullptr, kNoKey,
             &TopBar::loginRequested, nullptr, SignIn),
    VX_ENTRY(FileMenu, QT_TRANSLATE_NOOP("TopBar", "Create &Account..."), nullptr, kNoKey,
             &TopBar::registerRequested, nullptr, Register),
    VX_ENTRY(FileMenu, QT_TRANSLATE_NOOP("TopBar", "Sign &Out"), nullptr, kNoKey,
             &TopBar::logoutRequested, nullptr, SignOut),
    VX_SEPARATOR(FileMenu),
    VX_ENTRY(FileMenu, QT_TRANSLATE_NOOP("TopBar", "E&xit"), nullptr, QKeySequence::Quit,
             &TopBar::closeRequested, nullptr, Plain),

    VX_ENTRY(EditMenu, QT_TRANSLATE_NOOP("TopBar", "&Save"), nullptr, QKeySequence::Save,
             &TopBar::saveRequested, nullptr, Plain),
    VX_SEPARATOR(EditMenu),
    VX_ENTRY(EditMenu, QT_TRANSLATE_NOOP("TopBar", "Cu&t"), nullptr, QKeySequence::Cut, nullptr,
             "cut", Plain),
    VX_ENTRY(EditMenu, QT_TRANSLATE_NOOP("TopBar", "&Copy"), nullptr, QKeySequence::Copy, nullptr,
             "copy", Plain),
    VX_ENTRY(EditMenu, QT_TRANSLATE_NOOP("TopBar", "&Paste"), nullptr, QKeySequence::Paste, nullptr,
             "paste", Plain),
    VX_SEPARATOR(EditMenu),
    VX_ENTRY(EditMenu, QT_TRANSLATE_NOOP("TopBar", "Select &All"), nullptr, QKeySequence::SelectAll,
             nullptr, "selectAll", Plain),

    VX_ENTRY(ViewMenu, QT_TRANSLATE_NOOP("TopBar", "&Appearance"), nullptr, kNoKey, nullptr, nullptr,
             Appearance),
    VX_ENTRY(ViewMenu, QT_TRANSLATE_NOOP("TopBar", "&Theme"), nullptr, kNoKey, nullptr, nullptr,
             Theme),

    VX_ENTRY(HelpMenu, QT_TRANSLATE_NOOP("TopBar", "&About Vorlix"), nullptr, kNoKey,
             &TopBar::aboutRequested, nullptr, Plain),
    VX_ENTRY(HelpMenu, QT_TRANSLATE_NOOP("TopBar", "Check for &Updates..."), nullptr, kNoKey, nullptr,
             nullptr, Update),
    };
    return table;
}

#undef VX_ENTRY
#undef VX_SEPARATOR

namespace {

// A checkable row for one panel: its starting state and the signal that carries the new state.
struct AppearanceEntry
{
    const char *text;
    const char *shortcut;
    // State shown until the window calls the matching setter; setting it emits no signal.
    bool checked;
    void (TopBar::*signal)(bool);
};

// Index order is the order of the four setters' panels: primary, auxiliary, bottom, status.
const AppearanceEntry kAppearance[] = {
    {QT_TRANSLATE_NOOP("TopBar", "&Primary Side Bar"), "Ctrl+B", true, &TopBar::primarySideToggled},
    {QT_TRANSLATE_NOOP("TopBar", "&Auxiliary Panel"), "Ctrl+Alt+B", false,
     &TopBar::auxiliarySideToggled},
    {QT_TRANSLATE_NOOP("TopBar", "&Output Panel"), "Ctrl+J", false, &TopBar::bottomPanelToggled},
    {QT_TRANSLATE_NOOP("TopBar", "&Status Bar"), nullptr, true, &TopBar::statusBarToggled},
};
enum AppearanceIndex { PrimaryEntry = 0, AuxiliaryEntry = 1, BottomEntry = 2, StatusEntry = 3 };

struct ThemeEntry
{
    const char *text;
    AppSettings::ThemeMode mode;
};

// System must stay first, because syncThemeActions falls back to the first action when no row has
// the stored mode.
const ThemeEntry kThemes[] = {
    {QT_TRANSLATE_NOOP("TopBar", "&System"), AppSettings::System},
    {QT_TRANSLATE_NOOP("TopBar", "&Light"), AppSettings::Light},
    {QT_TRANSLATE_NOOP("TopBar", "&Dark"), AppSettings::Dark},
    {QT_TRANSLATE_NOOP("TopBar", "Classic &Light"), AppSettings::ClassicLight},
    {QT_TRANSLATE_NOOP("TopBar", "Classic D&ark"), AppSettings::ClassicDark},
};

const char *const kUpdateText = QT_TRANSLATE_NOOP("TopBar", "Check for &Updates...");

// The text without its mnemonic marks; "&&" stays one "&".
QString withoutMnemonics(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i) == u'&') {
            // A mark followed by another gives one "&", a single one is dropped: "Save && E&xit"
            // becomes "Save & Exit". A lone mark at the end of the text is dropped too.
            if (i + 1 < text.size() && text.at(i + 1) == u'&')
                out.append(u'&');
            else
                continue;
            // Steps over the second mark of the pair, so it cannot start a pair of its own. "&&&&"
            // gives "&&"; without this step it would give "&&&".
            ++i;
            continue;
        }
        out.append(text.at(i));
    }
    return out;
}

// The parent owns the button. Glyph and tooltip are missing here and come from retranslateUi and
// setMaximized.
QPushButton *makeWindowButton(const QString &objectName, QWidget *parent)
{
    auto *button = new SymbolPushButton(parent);
    button->setObjectName(objectName);
    button->setFlat(true);
    // A click must not take the keyboard focus away from the editor the user is working in.
    button->setFocusPolicy(Qt::NoFocus);
    button->setCursor(Qt::ArrowCursor);
    button->setFixedSize(kButtonWidth, kHeight);
    return button;
}

// Widgets the Edit menu's text commands are meant for.
bool isTextEditor(const QWidget *widget)
{
    // QPlainTextEdit does not derive from QTextEdit, so both are tested. The terminal is matched
    // by class name, which needs no header of it here. The widget must not be null.
    return qobject_cast<const QPlainTextEdit *>(widget) || qobject_cast<const QTextEdit *>(widget)
        || qobject_cast<const QLineEdit *>(widget) || widget->inherits("TerminalView");
}

bool hasSlot(const QWidget *widget, const char *slot)
{
    // The meta-object looks up full signatures, so "copy" is searched as "copy()". Slots of base
    // classes are found as well; one that takes arguments is not.
    const QByteArray signature = QByteArray(slot) + "()";
    return widget->metaObject()->indexOfSlot(signature.constData()) >= 0;
}

} // namespace

TopBar::TopBar(AppSettings *settings, ThemeManager *themes, QWidget *parent)
    : QWidget(parent)
    , m_settings(settings)
    , m_themes(themes)
{
    setObjectName(QStringLiteral("topBar"));
    setFixedHeight(kHeight);
    // Must come first: the three calls after it work on actions, menus and buttons that are
    // created here.
    buildUi();
    updateAccountEntries();
    retranslateUi();
    syncThemeActions();
    // With the bar as context object the connection ends when the bar is destroyed, although the
    // application object lives on.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget *, QWidget *now) { noteFocus(now); });
}

void TopBar::noteFocus(QWidget *now)
{
    // Focus moving to a button, to another window or nowhere leaves the remembered editor alone.
    // That is what lets Edit commands find it afterwards. The pointer is a QPointer and turns null
    // if the editor is deleted.
    if (now && now->window() == window() && isTextEditor(now))
        m_lastEditor = now;
}

void TopBar::buildUi()
{
    auto *layout = new QHBoxLayout(this);
    // Must follow the creation of the layout, since the filter's constructor sets that layout's
    // margins.
    installEventFilter(new LogoSideMargin(this));
    layout->setSpacing(2);

    m_logo = new QLabel(this);
    m_logo->setObjectName(QStringLiteral("brandLogo"));
    m_logo->setFixedSize(kLogoSize, kLogoSize);
    m_logo->setScaledContents(false);
    m_logo->setAlignment(Qt::AlignCenter);
    // The mouse passes through the logo to the bar, so the window can be dragged by it.
    m_logo->setAttribute(Qt::WA_TransparentForMouseEvents);
    refreshLogo();

    m_menuBar = new TitleMenuBar(this);
    m_menuBar->setObjectName(QStringLiteral("titleMenuBar"));
    // Keeps the menus inside the bar on platforms that would otherwise move them to a global menu
    // bar.
    m_menuBar->setNativeMenuBar(false);
    // Minimum makes the size hint the smallest width the layout may give, so the items depend on
    // TitleMenuBar's corrected hint to fit.
    m_menuBar->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
    for (int i = 0; i < int(std::size(kMenuTitles)); ++i) {
        // Titles stay empty until retranslateUi; the position in m_menus is the menu's index from
        // here on.
        QMenu *menu = m_menuBar->addMenu(QString());
        m_menus.append(menu);
    }
    // Menus are filled in index order, because buildMenu appends to the shared m_entryActions and
    // retranslateUi counts through that list in the same order.
    for (int i = 0; i < int(std::size(kMenuTitles)); ++i)
        buildMenu(m_menus[i], i);

    m_windowControls = new QWidget(this);
    m_windowControls->setObjectName(QStringLiteral("windowControls"));
    auto *controls = new QHBoxLayout(m_windowControls);
    controls->setContentsMargins(0, 0, 0, 0);
    controls->setSpacing(0);
    m_minimizeButton = makeWindowButton(QStringLiteral("windowButton"), m_windowControls);
    m_maximizeButton = makeWindowButton(QStringLiteral("windowButton"), m_windowControls);
    m_closeButton = makeWindowButton(QStringLiteral("windowCloseButton"), m_windowControls);
    controls->addWidget(m_minimizeButton);
    controls->addWidget(m_maximizeButton);
    controls->addWidget(m_closeButton);
    connect(m_minimizeButton, &QPushButton::clicked, this, &TopBar::minimizeRequested);
    connect(m_maximizeButton, &QPushButton::clicked, this, &TopBar::maximizeRequested);
    // The same signal as the Exit row of the File menu, so both ways out reach the window alike.
    connect(m_closeButton, &QPushButton::clicked, this, &TopBar::closeRequested);

    layout->addWidget(m_logo, 0, Qt::AlignVCenter);
    layout->addSpacing(6);
    layout->addWidget(m_menuBar, 0, Qt::AlignVCenter);
    // Takes the spare width and pushes the window buttons to the far edge; this empty stretch is
    // also where the bar can be grabbed.
    layout->addStretch(1);
    layout->addWidget(m_windowControls, 0, Qt::AlignTrailing);

    // Keeps the check mark right when the mode is changed somewhere other than in this menu.
    if (m_settings)
        connect(m_settings, &AppSettings::themeModeChanged, this, [this] { syncThemeActions(); });
    if (m_themes)
        connect(m_themes, &ThemeManager::effectiveThemeChanged, this, [this] { refreshLogo(); });
}

// Goes through the whole table, skips rows of other menus, and appends one item to m_entryActions
// for each row it takes. Submenus contribute the action that opens them, so they can be given a
// text like any row.
void TopBar::buildMenu(QMenu *menu, int menuIndex)
{
    for (const Entry &row : entryTable()) {
        // The pointer outlives this loop inside the triggered connection; it points into the
        // static table.
        const Entry *entry = &row;
        if (entry->menu != menuIndex)
            continue;
        QAction *action = nullptr;
        if (!entry->text) {
            menu->addSeparator();
        } else if (entry->role == Role::Recent) {
            m_recentMenu = menu->addMenu(QString());
            action = m_recentMenu->menuAction();
            // Filled anew each time it opens, so it shows the current list and language without
            // listening for changes.
            connect(m_recentMenu, &QMenu::aboutToShow, this, &TopBar::rebuildRecentMenu);
        } else if (entry->role == Role::Appearance) {
            m_appearanceMenu = menu->addMenu(QString());
            action = m_appearanceMenu->menuAction();
            for (const AppearanceEntry &row : kAppearance) {
                QAction *toggle = m_appearanceMenu->addAction(QString());
                toggle->setCheckable(true);
                // Set before the connection below is made, so the starting state is not sent out
                // as a user's choice.
                toggle->setChecked(row.checked);
                if (row.shortcut)
                    toggle->setShortcut(QKeySequence(QString::fromLatin1(row.shortcut)));
                const auto signal = row.signal;
                // toggled fires on changes made by code as well, which is why the setters go
                // through setChecked() with its signals blocked.
                connect(toggle, &QAction::toggled, this, [this, signal](bool on) { emit (this->*signal)(on); });
                m_appearanceActions.append(toggle);
            }
        } else if (entry->role == Role::Theme) {
            m_themeMenu = menu->addMenu(QString());
            action = m_themeMenu->menuAction();
            m_themeGroup = new QActionGroup(this);
            m_themeGroup->setExclusive(true);
            for (const ThemeEntry &row : kThemes) {
                QAction *choice = m_themeMenu->addAction(QString());
                choice->setCheckable(true);
                // The mode travels with the action, so later code compares modes and does not
                // depend on row positions.
                choice->setData(int(row.mode));
                m_themeGroup->addAction(choice);
                // triggered, unlike toggled, is not emitted by setChecked(); syncThemeActions can
                // therefore move the mark without writing the settings again.
                connect(choice, &QAction::triggered, this, &TopBar::applyThemeChoice);
                m_themeActions.append(choice);
            }
        } else {
            action = menu->addAction(QString());
            if (entry->shortcut)
                action->setShortcut(QKeySequence(QString::fromLatin1(entry->shortcut)));
            else if (entry->standard != kNoKey)
                action->setShortcut(QKeySequence(entry->standard));
            connect(action, &QAction::triggered, this, [this, entry, action] { triggerEntry(*entry, action); });
            // Keeps the actions that setters show, hide or relabel later. The setters use these
            // pointers without a null check, so each of these roles must have a row in the table.
            switch (entry->role) {
            case Role::Settings: m_settingsAction = action; break;
            case Role::Chat: m_chatAction = action; break;
            case Role::SignIn: m_signInAction = action; break;
            case Role::Register: m_registerAction = action; break;
            case Role::SignOut: m_signOutAction = action; break;
            case Role::Update:
                m_updateAction = action;
                // False means the entry asks for an update check; setUpdateActionLabel changes it
                // once a restart is ready.
                action->setData(false);
                break;
            default: break;
            }
        }
        // Appended for separators too, as null: leaving them out would shift the texts of all
        // later rows.
        m_entryActions.append(action);
    }
}

void TopBar::triggerEntry(const Entry &entry, QAction *action)
{
    // The update row has neither slot nor signal in the table; its action's data picks between two
    // requests at the moment of the click.
    if (entry.role == Role::Update) {
        if (action->data().toBool())
            emit restartToUpdateRequested();
        else
            emit checkForUpdatesRequested();
    } else if (entry.slot) {
        invokeOnFocusWidget(entry.slot);
    } else if (entry.signal) {
        emit (this->*entry.signal)();
    }
}

void TopBar::invokeOnFocusWidget(const char *slot)
{
    QWidget *widget = QApplication::focusWidget();
    // A focused widget of another window, or one without the slot, does not count; the last editor
    // is tried in its place.
    if (widget && (widget->window() != window() || !hasSlot(widget, slot)))
        widget = nullptr;
    // Focus on a button, a list row or nowhere: the editor the user worked in is meant.
    if (!widget && m_lastEditor && m_lastEditor->window() == window() && m_lastEditor->isVisible()
        && hasSlot(m_lastEditor, slot)) {
        widget = m_lastEditor;
        // Moves the focus before the call, so the keys typed next go to the editor that was just
        // changed.
        widget->setFocus(Qt::OtherFocusReason);
    }
    // If neither candidate fits, the command does nothing. The direct connection runs the slot
    // before this method returns.
    if (widget)
        QMetaObject::invokeMethod(widget, slot, Qt::DirectConnection);
}

void TopBar::rebuildRecentMenu()
{
    // Deletes the actions of the previous opening together with their connections; otherwise the
    // rows would pile up.
    m_recentMenu->clear();
    AppSettings *settings = m_settings;
    const QStringList recent = settings ? settings->recentWorkspaces() : QStringList();
    for (const QString &entry : recent) {
        // Stored entries that do not parse into a valid handle are left out of the menu.
        const WorkspaceHandle handle = WorkspaceHandle::parse(entry);
        if (!handle.isValid())
            continue;
        // A path reads left to right in a right-to-left menu too: isolated, its slashes
        // stay where they are.
        const QString detail = handle.isSsh() ? tr("SSH · %1").arg(handle.authority)
                                              : QChar(0x2066) + handle.displayPath() + QChar(0x2069);
        // QMenu draws the part after the tab in the shortcut column, so the folder name and its
        // place stand apart.
        QAction *action = m_recentMenu->addAction(handle.folderName() + QLatin1Char('\t') + detail);
        action->setToolTip(handle.displayPath());
        // Copied into the connection, since the handle is gone when this loop step ends.
        const QString uri = handle.uri();
        connect(action, &QAction::triggered, this, [this, uri] { emit openRecentFolderRequested(uri); });
    }
    if (recent.isEmpty()) {
        QAction *none = m_recentMenu->addAction(tr("No Recent Workspaces"));
        none->setEnabled(false);
    }
    m_recentMenu->addSeparator();
    QAction *clear = m_recentMenu->addAction(tr("Clear Recently Opened"));
    // Looks at the stored list and not at the rows shown, so entries that were skipped can be
    // cleared too.
    clear->setEnabled(!recent.isEmpty());
    connect(clear, &QAction::triggered, this, [settings] {
        if (settings)
            settings->clearRecentWorkspaces();
    });
}

void TopBar::applyThemeChoice()
{
    // The choice is read back from the check marks, which the exclusive group has already updated
    // when triggered arrives. Picking Dark leaves Dark checked and the loop finds it; picking
    // System leaves no other row checked, so this starting value stands.
    AppSettings::ThemeMode mode = AppSettings::System;
    for (QAction *action : std::as_const(m_themeActions)) {
        const auto candidate = AppSettings::ThemeMode(action->data().toInt());
        if (action->isChecked() && candidate != AppSettings::System)
            mode = candidate;
    }
    if (m_settings)
        m_settings->setThemeMode(mode);
}

void TopBar::syncThemeActions()
{
    const AppSettings *settings = m_settings;
    const AppSettings::ThemeMode mode = settings ? settings->themeMode() : AppSettings::System;
    // Without settings, or with a mode that no row carries, the first row, System, gets the mark.
    QAction *target = m_themeActions.value(0);
    for (QAction *action : std::as_const(m_themeActions)) {
        if (AppSettings::ThemeMode(action->data().toInt()) == mode)
            target = action;
    }
    // The group's signals are blocked, not its actions': the group learns of a checked
    // action only through the action's own signals, and would otherwise keep the old
    // entry checked beside the next one the user picks.
    const QSignalBlocker blocker(m_themeGroup);
    if (target)
        target->setChecked(true);
}

void TopBar::refreshLogo()
{
    // The pixmap has its colour baked in, so it must be drawn again whenever the theme changes.
    m_logo->setPixmap(BrandMark::lineEyePixmap(kLogoMarkSize, BrandPalette::of(m_themes).textStrong));
}

void TopBar::setChecked(QAction *action, bool checked)
{
    // Blocks toggled, so a panel state reported by the window does not come back to it as a new
    // request.
    const QSignalBlocker blocker(action);
    action->setChecked(checked);
}

void TopBar::setPrimarySideVisible(bool visible)
{
    // The index holds because buildMenu appended the toggles in the order of kAppearance; this
    // goes for the three setters below as well.
    setChecked(m_appearanceActions[PrimaryEntry], visible);
}

void TopBar::setAuxiliarySideVisible(bool visible)
{
    setChecked(m_appearanceActions[AuxiliaryEntry], visible);
}

void TopBar::setBottomPanelVisible(bool visible)
{
    setChecked(m_appearanceActions[BottomEntry], visible);
}

void TopBar::setStatusBarVisible(bool visible)
{
    setChecked(m_appearanceActions[StatusEntry], visible);
}

void TopBar::setUpdateActionLabel(const QString &label, bool restartReady)
{
    m_updateAction->setText(label);
    m_updateAction->setData(restartReady);
}

void TopBar::setPinnedTitleActions(bool visible)
{
    m_settingsAction->setVisible(visible);
    m_chatAction->setVisible(visible);
}

void TopBar::setCompact(bool compact)
{
    // Also skips the layout work when nothing changes.
    if (compact == m_compact)
        return;
    m_compact = compact;
    const int height = compact ? kCompactHeight : kHeight;
    setFixedHeight(height);
    // The buttons have a fixed size and would not follow the bar's new height by themselves.
    for (QPushButton *button : {m_minimizeButton, m_maximizeButton, m_closeButton})
        button->setFixedSize(kButtonWidth, height);
}

void TopBar::setLoggedIn(bool loggedIn, const QString &displayName)
{
    Q_UNUSED(displayName);
    m_loggedIn = loggedIn;
    updateAccountEntries();
}

void TopBar::updateAccountEntries()
{
    // Sign In and Create Account appear together, and Sign Out in their place once logged in. The
    // constructor calls this too, so a new bar starts in the logged-out state.
    m_signInAction->setVisible(!m_loggedIn);
    m_registerAction->setVisible(!m_loggedIn);
    m_signOutAction->setVisible(m_loggedIn);
}

void TopBar::setMaximized(bool maximized)
{
    // Remembered so that retranslateUi can put back the right glyph and tooltip. The button emits
    // maximizeRequested in both states, and the window decides what that means.
    m_maximized = maximized;
    m_maximizeButton->setText(maximized ? QString(kRestoreGlyph) : QString(kMaximizeGlyph));
    m_maximizeButton->setToolTip(maximized ? tr("Restore") : tr("Maximize"));
}

void TopBar::retranslateUi()
{
    // An underlined letter is shaped on its own, which splits a word of a joined script
    // (Persian) where it stands: right-to-left languages get no mnemonics.
    const bool mnemonics = !QGuiApplication::isRightToLeft();
    const auto text = [mnemonics](const char *source) {
        const QString translated = tr(source);
        return mnemonics ? translated : withoutMnemonics(translated);
    };
    for (int i = 0; i < m_menus.size(); ++i)
        m_menus[i]->setTitle(text(kMenuTitles[i]));
    // The actions were made menu by menu, so they follow the table in menu order.
    int index = 0;
    // Repeats the order of building to pair rows with actions. File has 22 rows, separators
    // included, and takes 0 to 21; Save, the first Edit row, is therefore 22.
    for (int menu = 0; menu < m_menus.size(); ++menu) {
        for (const Entry &entry : entryTable()) {
            if (entry.menu != menu)
                continue;
            if (QAction *action = m_entryActions.value(index))
                action->setText(text(entry.role == Role::Update ? kUpdateText : entry.text));
            // Counts separators as well, whose stored action is null and gets no text.
            ++index;
        }
    }
    for (int i = 0; i < m_appearanceActions.size(); ++i)
        m_appearanceActions[i]->setText(text(kAppearance[i].text));
    for (int i = 0; i < m_themeActions.size(); ++i)
        m_themeActions[i]->setText(text(kThemes[i].text));
    m_minimizeButton->setText(QString(kMinimizeGlyph));
    m_minimizeButton->setToolTip(tr("Minimize"));
    m_closeButton->setText(QString(kCloseGlyph));
    m_closeButton->setToolTip(tr("Close"));
    // Sets the maximize button again for its current state, so its tooltip changes language too.
    setMaximized(m_maximized);
}

bool TopBar::isInteractive(const QWidget *child) const
{
    // Climbs from the child to the bar, since a click may land on a widget nested inside a button
    // or menu. Over bare bar the child is null, the loop does not run and the spot counts as free.
    for (const QWidget *widget = child; widget && widget != this; widget = widget->parentWidget()) {
        if (qobject_cast<const QAbstractButton *>(widget) || qobject_cast<const QMenuBar *>(widget)
            || qobject_cast<const QMenu *>(widget))
            return true;
    }
    return false;
}

void TopBar::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && !isInteractive(childAt(event->position().toPoint()))) {
        // Refused without a window manager and on the offscreen platform: then the press
        // is handled as any other.
        QWindow *handle = window()->windowHandle();
        // The window system takes over the drag from here, so this class follows no mouse moves.
        // The handle is null while the window has no native window yet.
        if (handle && handle->startSystemMove()) {
            event->accept();
            return;
        }
    }
    QWidget::mousePressEvent(event);
}

void TopBar::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && !isInteractive(childAt(event->position().toPoint()))) {
        // Sent whether the window is maximized or not, just as from the button.
        emit maximizeRequested();
        event->accept();
        return;
    }
    QWidget::mouseDoubleClickEvent(event);
}
