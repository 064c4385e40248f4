/*
 * Lists the commands that match the typed text and runs the chosen one, either by emitting a
 * signal of the palette or by triggering a menu's action. Opening, retranslating and typing all
 * lead to rebuildList(), which takes a fresh list from allCommands() and filters it;
 * activateCurrent() then turns the selected row's id back into its effect. Rows of the fixed table
 * are found again by id, rows from menus by their position in m_menuActions, which allCommands()
 * refills on each call. The rows on show and that list therefore have to come from the same
 * listing.
 */
#include "ui/workbench/CommandPalette.h"

#include "ui/workbench/WorkbenchLayout.h"

#include <QAction>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QScreen>
#include <QSet>
#include <QVBoxLayout>

#include <functional>

namespace {

// A row holds untranslated literals and a pointer to a member signal, so the table needs no
// palette instance and outlives a language change; the texts are translated when the commands are
// listed. `id` must be unique, as activateCurrent() stops at the first match, and plain ASCII, as
// it is read as Latin-1.
struct CommandRow
{
    const char *id;
    const char *title;
    const char *hint;
    void (CommandPalette::*signal)();
};

using P = CommandPalette;

// The one table of the commands: list order, texts and the signal each id emits.
const CommandRow kCommands[] = {
    {"newWindow", QT_TRANSLATE_NOOP("CommandPalette", "New Window"),
     QT_TRANSLATE_NOOP("CommandPalette", "File · Ctrl+Shift+N"), &P::newWindowRequested},
    {"openFolder", QT_TRANSLATE_NOOP("CommandPalette", "Open Folder…"),
     QT_TRANSLATE_NOOP("CommandPalette", "File"), &P::openFolderRequested},
    {"openFolderInNewWindow", QT_TRANSLATE_NOOP("CommandPalette", "Open Folder in New Window…"),
     QT_TRANSLATE_NOOP("CommandPalette", "File"), &P::openFolderInNewWindowRequested},
    {"connectToHost", QT_TRANSLATE_NOOP("CommandPalette", "Connect to Host…"),
     QT_TRANSLATE_NOOP("CommandPalette", "File · SSH"), &P::connectToHostRequested},
    {"connectToHostInNewWindow", QT_TRANSLATE_NOOP("CommandPalette", "Connect to Host in New Window…"),
     QT_TRANSLATE_NOOP("CommandPalette", "File · SSH"), &P::connectToHostInNewWindowRequested},
    {"openRemoteFolder", QT_TRANSLATE_NOOP("CommandPalette", "Open Remote Folder…"),
     QT_TRANSLATE_NOOP("CommandPalette", "File · SSH"), &P::openRemoteFolderRequested},
    {"forwardPort", QT_TRANSLATE_NOOP("CommandPalette", "Forward a Port…"),
     QT_TRANSLATE_NOOP("CommandPalette", "SSH"), &P::forwardPortRequested},
    {"detectListenPorts", QT_TRANSLATE_NOOP("CommandPalette", "Detect Listen Ports…"),
     QT_TRANSLATE_NOOP("CommandPalette", "SSH"), &P::detectListenPortsRequested},
    {"killRemoteHost", QT_TRANSLATE_NOOP("CommandPalette", "Kill Remote Host…"),
     QT_TRANSLATE_NOOP("CommandPalette", "SSH"), &P::killRemoteHostRequested},
    {"openChat", QT_TRANSLATE_NOOP("CommandPalette", "Focus Agents"),
     QT_TRANSLATE_NOOP("CommandPalette", "AI · Ctrl+Shift+A"), &P::openChatRequested},
    {"newAgent", QT_TRANSLATE_NOOP("CommandPalette", "New Agent"),
     QT_TRANSLATE_NOOP("CommandPalette", "AI · Ctrl+Shift+L"), &P::newAgentRequested},
    {"hideAgentTab", QT_TRANSLATE_NOOP("CommandPalette", "Hide Agent Tab"),
     QT_TRANSLATE_NOOP("CommandPalette", "AI · keeps the agent running"), &P::hideAgentTabRequested},
    {"openSettings", QT_TRANSLATE_NOOP("CommandPalette", "Open Settings"),
     QT_TRANSLATE_NOOP("CommandPalette", "File"), &P::openSettingsRequested},
    {"openWelcome", QT_TRANSLATE_NOOP("CommandPalette", "Open Welcome"),
     QT_TRANSLATE_NOOP("CommandPalette", "Help"), &P::openWelcomeRequested},
    {"toggleBottom", QT_TRANSLATE_NOOP("CommandPalette", "Toggle Output Panel"),
     QT_TRANSLATE_NOOP("CommandPalette", "View"), &P::toggleBottomRequested},
    {"togglePrimary", QT_TRANSLATE_NOOP("CommandPalette", "Toggle Primary Side Bar"),
     QT_TRANSLATE_NOOP("CommandPalette", "View"), &P::togglePrimaryRequested},
    {"newTerminal", QT_TRANSLATE_NOOP("CommandPalette", "New Terminal"),
     QT_TRANSLATE_NOOP("CommandPalette", "Terminal"), &P::newTerminalRequested},
    {"focusTerminal", QT_TRANSLATE_NOOP("CommandPalette", "Focus Terminal"),
     QT_TRANSLATE_NOOP("CommandPalette", "Terminal"), &P::focusTerminalRequested},
    {"hideTerminalTab", QT_TRANSLATE_NOOP("CommandPalette", "Hide Terminal Tab"),
     QT_TRANSLATE_NOOP("CommandPalette", "Terminal · keeps process running"),
     &P::hideTerminalTabRequested},
    {"killActiveTerminal", QT_TRANSLATE_NOOP("CommandPalette", "Kill Active Terminal"),
     QT_TRANSLATE_NOOP("CommandPalette", "Terminal"), &P::killActiveTerminalRequested},
    {"focusChanges", QT_TRANSLATE_NOOP("CommandPalette", "Focus Source Control"),
     QT_TRANSLATE_NOOP("CommandPalette", "Review"), &P::focusChangesRequested},
    {"focusSearch", QT_TRANSLATE_NOOP("CommandPalette", "Find in Files"),
     QT_TRANSLATE_NOOP("CommandPalette", "Search"), &P::focusSearchRequested},
    {"focusProblems", QT_TRANSLATE_NOOP("CommandPalette", "Focus Problems"),
     QT_TRANSLATE_NOOP("CommandPalette", "View"), &P::focusProblemsRequested},
    {"focusScm", QT_TRANSLATE_NOOP("CommandPalette", "Focus Source Control"),
     QT_TRANSLATE_NOOP("CommandPalette", "Git · Ctrl+Shift+G"), &P::focusScmRequested},
    {"newFile", QT_TRANSLATE_NOOP("CommandPalette", "New File"),
     QT_TRANSLATE_NOOP("CommandPalette", "Explorer"), &P::newFileRequested},
    {"newFolder", QT_TRANSLATE_NOOP("CommandPalette", "New Folder"),
     QT_TRANSLATE_NOOP("CommandPalette", "Explorer"), &P::newFolderRequested},
    {"revealActive", QT_TRANSLATE_NOOP("CommandPalette", "Reveal Active File in Explorer"),
     QT_TRANSLATE_NOOP("CommandPalette", "Explorer"), &P::revealActiveFileRequested},
    {"collapseExplorer", QT_TRANSLATE_NOOP("CommandPalette", "Collapse Folders in Explorer"),
     QT_TRANSLATE_NOOP("CommandPalette", "Explorer"), &P::collapseExplorerRequested},
    {"closeTab", QT_TRANSLATE_NOOP("CommandPalette", "Close Editor"),
     QT_TRANSLATE_NOOP("CommandPalette", "File · Ctrl+W"), &P::closeTabRequested},
    {"closeOthers", QT_TRANSLATE_NOOP("CommandPalette", "Close Other Editors"),
     QT_TRANSLATE_NOOP("CommandPalette", "File"), &P::closeOtherTabsRequested},
    {"closeAllTabs", QT_TRANSLATE_NOOP("CommandPalette", "Close All Editors"),
     QT_TRANSLATE_NOOP("CommandPalette", "File · Ctrl+K Ctrl+W"), &P::closeAllTabsRequested},
    {"reopenClosed", QT_TRANSLATE_NOOP("CommandPalette", "Reopen Closed Editor"),
     QT_TRANSLATE_NOOP("CommandPalette", "File · Ctrl+Shift+T"), &P::reopenClosedTabRequested},
    {"splitRight", QT_TRANSLATE_NOOP("CommandPalette", "Split Editor Right"),
     QT_TRANSLATE_NOOP("CommandPalette", "View"), &P::splitEditorRightRequested},
    {"splitDown", QT_TRANSLATE_NOOP("CommandPalette", "Split Editor Down"),
     QT_TRANSLATE_NOOP("CommandPalette", "View"), &P::splitEditorDownRequested},
};

// A menu text as a list shows it: no mnemonic marks, no detail after a tab.
QString plainMenuText(const QString &text)
{
    QString plain = text.section(QLatin1Char('\t'), 0, 0);
    // A doubled ampersand is a literal one, so it is parked as a control character while the
    // single marks are removed, then put back: "&Find && Replace" becomes "Find & Replace".
    plain.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
    plain.remove(QLatin1Char('&'));
    plain.replace(QLatin1Char('\x01'), QLatin1Char('&'));
    // Three dots become the one-character ellipsis the table uses, so a menu's "Open Folder..."
    // counts as the same title as the table's "Open Folder…".
    if (plain.endsWith(QStringLiteral("...")))
        plain = plain.chopped(3) + QChar(0x2026);
    return plain.trimmed();
}

constexpr int kWidth = 520;
constexpr int kHeight = 360;
constexpr int kScreenMargin = 12;
constexpr int kAboveCentre = 40;

} // namespace

CommandPalette::CommandPalette(QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("commandPalette"));
    setWindowFlags(Qt::Popup | Qt::FramelessWindowHint);
    setModal(true);
    setMinimumWidth(480);
    // buildUi() comes first because retranslateUi() writes into the widgets it makes and fills the
    // list. No menus are set yet, so this first listing holds the table's commands only.
    buildUi();
    retranslateUi();
}

void CommandPalette::buildUi()
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(6);
    m_caption = new QLabel(this);
    m_caption->setObjectName(QStringLiteral("mutedLabel"));
    m_filter = new QLineEdit(this);
    m_filter->setObjectName(QStringLiteral("commandPaletteFilter"));
    m_list = new QListWidget(this);
    m_list->setObjectName(QStringLiteral("commandPaletteList"));
    m_list->setUniformItemSizes(true);
    // Stands in the list's place when the filter matches nothing.
    m_empty = new QLabel(this);
    m_empty->setObjectName(QStringLiteral("commandPaletteEmpty"));
    m_empty->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    m_empty->setContentsMargins(0, 16, 0, 0);
    m_empty->hide();
    layout->addWidget(m_caption);
    layout->addWidget(m_filter);
    // The list and the empty label both get stretch 1, and rebuildList() shows one of them at a
    // time, so the filter line keeps its place when the matches run out.
    layout->addWidget(m_list, 1);
    layout->addWidget(m_empty, 1);
    connect(m_filter, &QLineEdit::textChanged, this, &CommandPalette::rebuildList);
    connect(m_list, &QListWidget::itemActivated, this, [this] { activateCurrent(); });
    connect(m_filter, &QLineEdit::returnPressed, this, &CommandPalette::activateCurrent);
}

QList<CommandPalette::CommandItem> CommandPalette::allCommands() const
{
    QList<CommandItem> items;
    items.reserve(std::size(kCommands));
    QSet<QString> titles;
    for (const CommandRow &row : kCommands) {
        items.append({QString::fromLatin1(row.id),
                      QCoreApplication::translate("CommandPalette", row.title),
                      QCoreApplication::translate("CommandPalette", row.hint)});
        // Stored in the same plain form as the menu texts, otherwise a mnemonic or three dots
        // would hide a duplicate.
        titles.insert(plainMenuText(items.last().title));
    }
    // Ids of the previous listing lose their meaning here: "menu:0" now stands for the first entry
    // found below.
    m_menuActions.clear();
    // Every menu entry is a command too (View > Theme, Help > About, ...).
    const std::function<void(QMenu *, const QString &)> walk = [&](QMenu *menu, const QString &path) {
        for (QAction *action : menu->actions()) {
            if (action->isSeparator() || !action->isVisible())
                continue;
            const QString text = plainMenuText(action->text());
            if (text.isEmpty())
                continue;
            // A submenu is not a command itself; its entries are walked with its title added to
            // the hint, such as "View · Theme".
            if (QMenu *sub = action->menu()) {
                // Recent folders change with every open; the menu itself keeps them.
                if (!sub->actions().isEmpty())
                    walk(sub, path + QStringLiteral(" · ") + text);
                continue;
            }
            // The first entry with a given text wins, also between two menus; a later one of the
            // same name is not listed.
            if (titles.contains(text))
                continue;
            titles.insert(text);
            QString hint = path;
            if (!action->shortcut().isEmpty())
                hint += QStringLiteral(" · ") + action->shortcut().toString(QKeySequence::NativeText);
            // The id takes the list's size before the append, which is the index the action is
            // about to get: with three actions stored it is "menu:3".
            items.append({QStringLiteral("menu:%1").arg(m_menuActions.size()), text, hint});
            m_menuActions.append(action);
        }
    };
    // Menus destroyed since setMenus() have become null and are passed over.
    for (const QPointer<QMenu> &menu : m_menus) {
        if (menu)
            walk(menu, plainMenuText(menu->title()));
    }
    return items;
}

// Replaces the earlier menus and keeps guarded pointers without taking ownership. The rows on show
// do not change until the next rebuildList().
void CommandPalette::setMenus(const QList<QMenu *> &menus)
{
    m_menus.clear();
    for (QMenu *menu : menus)
        m_menus.append(menu);
}

void CommandPalette::rebuildList(const QString &filter)
{
    // Title, hint and id are searched for the text as one piece, ignoring case. The id lets
    // "bottom" find Toggle Output Panel, whose title lacks the word; blank input lets everything
    // through.
    const QString query = filter.trimmed().toLower();
    m_list->clear();
    for (const CommandItem &item : allCommands()) {
        if (!query.isEmpty() && !item.title.toLower().contains(query)
            && !item.hint.toLower().contains(query) && !item.id.toLower().contains(query))
            continue;
        // Both texts go in with one arg() call, so a "%1" inside a title is not taken for a
        // placeholder. The list owns the entry, and the id travels in the user role for
        // activateCurrent().
        auto *entry = new QListWidgetItem(QStringLiteral("%1    %2").arg(item.title, item.hint), m_list);
        entry->setData(Qt::UserRole, item.id);
    }
    if (m_list->count() > 0)
        m_list->setCurrentRow(0);
    const bool none = m_list->count() == 0;
    m_empty->setVisible(none);
    m_list->setVisible(!none);
}

void CommandPalette::activateCurrent()
{
    // Null when the filter matches nothing; the popup then stays open.
    QListWidgetItem *item = m_list->currentItem();
    if (!item)
        return;
    // The id is copied before anything runs, since a slot may rebuild the list and delete the
    // item. The popup is hidden first so that a dialog opened by the command does not have to
    // compete with it.
    const QString id = item->data(Qt::UserRole).toString();
    hide();
    if (id.startsWith(QLatin1String("menu:"))) {
        // "menu:" has five characters, so "menu:12" gives index 12. value() yields null for an
        // index out of range, and the guarded pointer is null for a deleted action; in both cases
        // nothing happens.
        const int index = id.mid(5).toInt();
        if (QAction *action = m_menuActions.value(index))
            action->trigger();
        return;
    }
    for (const CommandRow &row : kCommands) {
        if (id == QLatin1String(row.id)) {
            emit(this->*row.signal)();
            return;
        }
    }
}

// The rows hold translated text, so a language change has to list them anew; the typed filter is
// kept, and the first match is selected again.
void CommandPalette::retranslateUi()
{
    m_caption->setText(tr("Type to filter commands"));
    m_filter->setPlaceholderText(tr("Search commands…"));
    m_empty->setText(tr("No matching commands"));
    rebuildList(m_filter->text());
}

void CommandPalette::openCentered()
{
    rebuildList(QString());
    {
        // Clearing would rebuild a second time for nothing.
        const QSignalBlocker blocker(m_filter);
        m_filter->clear();
    }
    // Size first, position second: the offsets below use the width and height left after fitting.
    // At the full 520 by 360 around a centre of (960, 540) the popup lands at (700, 320).
    resize(kWidth, kHeight);
    WorkbenchLayout::fitToScreen(this, kScreenMargin);
    QPoint anchor;
    bool haveAnchor = false;
    // The owner's centre is preferred, so the popup appears over its window; the primary screen
    // serves without an owner, and with neither the position is left alone.
    if (QWidget *owner = parentWidget()) {
        anchor = owner->mapToGlobal(owner->rect().center());
        haveAnchor = true;
    } else if (QScreen *screen = QGuiApplication::primaryScreen()) {
        anchor = screen->availableGeometry().center();
        haveAnchor = true;
    }
    if (haveAnchor)
        move(anchor.x() - width() / 2, anchor.y() - height() / 2 - kAboveCentre);
    show();
    raise();
    activateWindow();
    m_filter->setFocus(Qt::PopupFocusReason);
}

QSize CommandPalette::sizeHint() const
{
    return QSize(kWidth, kHeight);
}

// Up and Down arrive here because a single-line edit leaves them unhandled, so the selection moves
// while the focus stays in the filter. It stops at either end instead of wrapping.
void CommandPalette::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Escape:
        hide();
        event->accept();
        return;
    case Qt::Key_Up:
        if (m_list->currentRow() > 0)
            m_list->setCurrentRow(m_list->currentRow() - 1);
        event->accept();
        return;
    case Qt::Key_Down:
        if (m_list->currentRow() >= 0 && m_list->currentRow() < m_list->count() - 1)
            m_list->setCurrentRow(m_list->currentRow() + 1);
        event->accept();
        return;
    default:
        QDialog::keyPressEvent(event);
    }
}
