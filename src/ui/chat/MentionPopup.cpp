/*
 * Lists mention candidates in a frameless window beside a rectangle and reports the chosen one
 * through entryActivated, while typing goes on in the editor. showEntries fills the rows, sizes
 * and places the window, marks the first selectable row and switches on an application-wide event
 * filter; hidePopup undoes this and empties the list. Each row holds its kind and its index into
 * m_entries, so rows and m_entries have to be replaced together, as populate does. Keys that
 * neither move, apply nor close go to the editor given to setEditor.
 */
#include "ui/chat/MentionPopup.h"

#include "ui/chat/PopupPlacement.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPlainTextEdit>

#include <algorithm>

MentionPopup::MentionPopup(QWidget *parent)
    : QListWidget(parent)
{
    setObjectName(QStringLiteral("mentionPopup"));
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus
                   | Qt::NoDropShadowWindowHint);
    setAttribute(Qt::WA_StyledBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_X11DoNotAcceptFocus);
    setAttribute(Qt::WA_InputMethodEnabled);
    setAttribute(Qt::WA_MouseTracking);
    setAutoFillBackground(true);
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::NoFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setSelectionMode(QAbstractItemView::SingleSelection);
    hide();
    // activateCurrent works on the current row, not on the clicked one. A press on a header leaves
    // the current row where it was, so without the kind test a click on a group title could apply
    // an unrelated entry.
    connect(this, &QListWidget::itemClicked, this, [this](QListWidgetItem *item) {
        if (item && item->data(Qt::UserRole).toInt() != MentionEntry::Header)
            activateCurrent();
    });
}

MentionPopup::~MentionPopup()
{
    setAppFilterEnabled(false);
}

void MentionPopup::setEditor(QPlainTextEdit *editor)
{
    m_editor = editor;
}

void MentionPopup::populate(const QList<MentionEntry> &entries)
{
    m_entries = entries;
    clear();
    for (int i = 0; i < entries.size(); ++i) {
        const MentionEntry &entry = entries.at(i);
        const bool header = entry.kind == MentionEntry::Header;
        QString text = entry.label;
        if (!header && !entry.detail.isEmpty())
            text += QStringLiteral("  ") + entry.detail;
        auto *item = new QListWidgetItem(text);
        item->setData(Qt::UserRole, entry.kind);
        item->setData(Qt::UserRole + 1, i);
        if (header) {
            // step and firstSelectableRow look at the item flags, not at the kind, so clearing the
            // flags is what keeps the selection off headers.
            item->setFlags(Qt::NoItemFlags);
            item->setForeground(QBrush(QColor(0x8a, 0x89, 0x83)));
            QFont font = item->font();
            font.setWeight(QFont::Bold);
            // pointSizeF is -1 for a font sized in pixels, hence the fallback to the list's own
            // font. Titles are one point smaller but not below 8: 10 gives 9, and 8.5 gives 8.
            const qreal points = font.pointSizeF() > 0 ? font.pointSizeF() : this->font().pointSizeF();
            font.setPointSizeF(std::max<qreal>(8, points - 1));
            item->setFont(font);
        } else {
            item->setToolTip(entry.detail.isEmpty() ? entry.path : entry.detail);
        }
        addItem(item);
    }
}

void MentionPopup::showEntries(const QList<MentionEntry> &entries, const QRect &anchor, int width)
{
    populate(entries);
    // A list of nothing but group titles has no row to choose, so it closes the popup just as an
    // empty list does.
    const bool onlyHeaders = std::all_of(entries.cbegin(), entries.cend(), [](const MentionEntry &e) {
        return e.kind == MentionEntry::Header;
    });
    if (entries.isEmpty() || onlyHeaders) {
        hidePopup();
        return;
    }
    const int w = std::clamp(width, 280, 520);
    const int rowHeight = std::max(22, sizeHintForRow(0));
    // At most 12 rows count towards the height and the total stops at 280. With 22 pixel rows, 5
    // entries give 120 and 12 or more give 274; with 24 pixel rows, 12 entries would need 298 and
    // get 280.
    const int h = std::min(280, rowHeight * std::min<int>(12, count()) + 10);
    resize(w, h);

    QSize size = this->size();
    if (size.width() <= 7 || size.height() <= 7)
        size = sizeHint();
    const QRect placed = PopupPlacement::place(size, anchor, 6, PopupPlacement::boundsFor(this, anchor));
    if (placed.size() != this->size())
        resize(placed.size());
    move(placed.topLeft());

    const int first = firstSelectableRow();
    if (first >= 0)
        setCurrentRow(first);
    setAppFilterEnabled(true);
    show();
    raise();
    if (m_editor && !m_editor->hasFocus())
        m_editor->setFocus(Qt::OtherFocusReason);
}

void MentionPopup::hidePopup()
{
    setAppFilterEnabled(false);
    hide();
    clear();
    m_entries.clear();
}

bool MentionPopup::isOpen() const
{
    return isVisible();
}

// Moves to the next selectable row in the direction of delta, wrapping at both ends. It tries each
// row once and ends on the starting row, so a single selectable row stays current and still
// returns true.
bool MentionPopup::step(int delta)
{
    const int rows = count();
    if (!isVisible() || rows == 0)
        return false;
    int start = currentRow();
    // With no current row the search starts just outside the list, so going down tries row 0 first
    // and going up tries the last row.
    if (start < 0)
        start = delta > 0 ? -1 : rows;
    for (int i = 1; i <= rows; ++i) {
        // C++ keeps the sign in a remainder, so rows is added before the second one: from row 0 of
        // 5 with delta -1, -1 becomes 4.
        const int row = ((start + delta * i) % rows + rows) % rows;
        if (item(row)->flags() & Qt::ItemIsSelectable) {
            setCurrentRow(row);
            return true;
        }
    }
    return false;
}

bool MentionPopup::selectNext()
{
    return step(1);
}

bool MentionPopup::selectPrevious()
{
    return step(-1);
}

// Without a valid row this returns a default entry, whose kind is File. Callers have to test for
// the empty label, as activateCurrent does.
MentionEntry MentionPopup::currentEntry() const
{
    const QListWidgetItem *item = currentItem();
    if (!item)
        return {};
    const int index = item->data(Qt::UserRole + 1).toInt();
    if (index < 0 || index >= m_entries.size())
        return {};
    return m_entries.at(index);
}

bool MentionPopup::activateCurrent()
{
    // Held by value because hidePopup empties m_entries, and a receiver of the signal may close
    // the popup itself.
    const MentionEntry entry = currentEntry();
    if (entry.kind == MentionEntry::Header || entry.label.isEmpty())
        return false;
    emit entryActivated(entry);
    hidePopup();
    focusEditor();
    return true;
}

int MentionPopup::firstSelectableRow() const
{
    for (int row = 0; row < count(); ++row) {
        const Qt::ItemFlags flags = item(row)->flags();
        if ((flags & Qt::ItemIsSelectable) && (flags & Qt::ItemIsEnabled))
            return row;
    }
    return -1;
}

bool MentionPopup::isPopupNavigationKey(int key) const
{
    switch (key) {
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        return true;
    default:
        return false;
    }
}

bool MentionPopup::forwardToEditor(QEvent *event)
{
    if (!m_editor || !event)
        return false;
    return QCoreApplication::sendEvent(m_editor, event);
}

void MentionPopup::setAppFilterEnabled(bool on)
{
    // Several closing paths call this one after the other, and showEntries may run while the popup
    // is open; the flag turns the repeats into no-ops.
    if (on == m_appFilterEnabled || !qApp)
        return;
    if (on)
        qApp->installEventFilter(this);
    else
        qApp->removeEventFilter(this);
    m_appFilterEnabled = on;
}

void MentionPopup::focusEditor()
{
    if (m_editor)
        m_editor->setFocus(Qt::OtherFocusReason);
}

bool MentionPopup::event(QEvent *event)
{
    if (m_editor && isVisible()) {
        // Accepting the override makes Qt deliver the key as a normal key press instead of firing
        // a shortcut, so it reaches keyPressEvent and from there the editor.
        if (event->type() == QEvent::ShortcutOverride) {
            auto *key = static_cast<QKeyEvent *>(event);
            if (!isPopupNavigationKey(key->key())) {
                event->accept();
                return true;
            }
        } else if (event->type() == QEvent::InputMethod) {
            return forwardToEditor(event);
        }
    }
    return QListWidget::event(event);
}

bool MentionPopup::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::MouseButtonPress && isVisible()) {
        // The filter sees presses for any widget of the application, so the test is made in global
        // coordinates. The press is not consumed: the widget under it still gets it after the
        // popup closes.
        const QPoint global = static_cast<QMouseEvent *>(event)->globalPosition().toPoint();
        const bool inPopup = QRect(mapToGlobal(QPoint(0, 0)), size()).contains(global);
        const bool inEditor = m_editor
            && QRect(m_editor->mapToGlobal(QPoint(0, 0)), m_editor->size()).contains(global);
        if (!inPopup && !inEditor)
            hidePopup();
    }
    return QListWidget::eventFilter(watched, event);
}

void MentionPopup::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Escape:
        hidePopup();
        focusEditor();
        break;
    case Qt::Key_Tab:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        activateCurrent();
        break;
    case Qt::Key_Up:
        selectPrevious();
        break;
    case Qt::Key_Down:
        selectNext();
        break;
    default:
        if (m_editor) {
            if (forwardToEditor(event))
                event->accept();
            return;
        }
        QListWidget::keyPressEvent(event);
        return;
    }
    event->accept();
}

void MentionPopup::keyReleaseEvent(QKeyEvent *event)
{
    if (m_editor && !isPopupNavigationKey(event->key())) {
        if (forwardToEditor(event))
            event->accept();
        return;
    }
    QListWidget::keyReleaseEvent(event);
}

void MentionPopup::focusOutEvent(QFocusEvent *event)
{
    QListWidget::focusOutEvent(event);
}

void MentionPopup::hideEvent(QHideEvent *event)
{
    // Covers a hide that does not come through hidePopup, which would otherwise leave the filter
    // on the application.
    setAppFilterEnabled(false);
    QListWidget::hideEvent(event);
}

void MentionPopup::inputMethodEvent(QInputMethodEvent *event)
{
    if (m_editor) {
        forwardToEditor(event);
        return;
    }
    QListWidget::inputMethodEvent(event);
}

QVariant MentionPopup::inputMethodQuery(Qt::InputMethodQuery query) const
{
    // Composed text ends up in the editor, so the input method has to be told about the editor's
    // text and cursor, not the list's.
    if (m_editor)
        return m_editor->inputMethodQuery(query);
    return QListWidget::inputMethodQuery(query);
}
