// Language-server features of the file editor page, and its event filter turning keys and
// pointer events into them and into save and find. Every request first syncs the page's
// whole text; a callback that arrives after the page closed does nothing.

#include "ui/editor/FileEditorWidget.h"

#include <QAction>
#include <QCoreApplication>
#include <QFileInfo>
#include <QInputDialog>
#include <QKeyEvent>
#include <QMenu>
#include <QTextBlock>
#include <QListWidget>
#include <QMouseEvent>
#include <QPointer>
#include <QTextCursor>
#include <QTimer>
#include <QApplication>
#include <QToolTip>

#include "lsp/LspManager.h"
#include "settings/AppSettings.h"
#include "settings/PrefRuntime.h"
#include "settings/UserPreferences.h"
#include "ui/workbench/PlainMessageBox.h"
#include "workspace/IFileBackend.h"

#include "ui/editor/CodeEditorView.h"

namespace {

// How a list popup sizes itself: rows up to a count, a height cap, and a width that is half
// the view's between the narrow and the wide size.
struct PopupSize
{
    int maxRows;
    int maxHeight;
    int narrowWidth;
    int wideWidth;
};

// Sizes, places and shows a filled popup; the callers return early on an empty list, because the
// height is taken from row 0. With {10, 220, 220, 480} and rows of 18 pixels, 3 items give 18 * 3
// + 8 = 62 pixels, and 30 items give 18 * 10 + 8 = 188.
void showListPopup(QListWidget *popup, int count, PopupSize size, int viewWidth, const QPoint &at)
{
    // A row is current from the start, so Enter works without an arrow key first.
    popup->setCurrentRow(0);
    const int height
        = qMin(size.maxHeight, popup->sizeHintForRow(0) * qMin(count, size.maxRows) + 8);
    // For the completion sizes, a view 1000 wide gives 480, one of 700 gives 350, and one of 300
    // gives the minimum of 220.
    const int width = viewWidth > 2 * size.wideWidth + 1 ? size.wideWidth
                                                        : qMax(size.narrowWidth, viewWidth / 2);
    popup->resize(width, height);
    popup->move(at);
    popup->show();
}

} // namespace

// Needs a view; callers check for it first. The cursor rectangle is in viewport coordinates, so
// the viewport does the mapping, not the view around it.
QPoint FileEditorWidget::belowCursor() const
{
    const QRect rect = view->cursorRect();
    return view->viewport()->mapToGlobal(rect.bottomLeft());
}

// Sends the text on each call, so the line and column of the request that follows refer to the
// same text the server holds.
LspManager *FileEditorWidget::syncedLsp()
{
    LspManager *lsp = m_services.lspManager;
    if (lsp)
        lsp->documentChanged(m_path, documentText());
    return lsp;
}

// On null the two outputs stay untouched, which is why callers start them at 1.
LspManager *FileEditorWidget::syncedLspAtCursor(int *line, int *column)
{
    if (!view || !m_services.lspManager)
        return nullptr;
    cursorLineColumn(line, column);
    return syncedLsp();
}

// The preference checks come before the sync, so a request they turn down sends no text to the
// server. Without settings they are skipped and completion is asked for.
void FileEditorWidget::requestCompletion()
{
    if (!view || !m_services.lspManager)
        return;
    AppSettings *settings = m_services.settings;
    if (settings) {
        if (!settings->boolPref(QStringLiteral("tab_enabled")))
            return;
        // The shared matcher takes an empty list as "everything"; no ignored files means none.
        const QStringList ignored = settings->listPref(QStringLiteral("tab_ignored_files"));
        if (!ignored.isEmpty() && UserPreferences::matchesGlobList(m_path, ignored))
            return;
        // The suffix is lowered before the lookup, so "Main.PY" is looked up as "py"; entries in
        // the list have to be lower case to match.
        const QString suffix = QFileInfo(m_path).suffix().toLower();
        if (settings->listPref(QStringLiteral("tab_disabled_languages")).contains(suffix))
            return;
        if (!settings->boolPref(QStringLiteral("tab_suggestions_while_commenting"))) {
            // Only the start of the trimmed line is tested, so a comment that trails code does not
            // stop the request.
            const QString line = view->textCursor().block().text().trimmed();
            if (line.startsWith(QLatin1String("//")) || line.startsWith(QLatin1Char('#'))
                || line.startsWith(QLatin1Char('*')))
                return;
        }
    }
    int line = 1;
    int column = 1;
    cursorLineColumn(&line, &column);
    LspManager *lsp = syncedLsp();
    QPointer<FileEditorWidget> self(this);
    lsp->requestCompletion(m_path, line, column, [self](const QList<LspCompletionItem> &items) {
        if (!self)
            return;
        AppSettings *settings = self->m_services.settings;
        const bool keepBlank = settings && settings->boolPref(QStringLiteral("tab_whitespace_only"));
        QList<LspCompletionItem> kept;
        for (const LspCompletionItem &item : items) {
            // Judges the text an item stands for, falling back to its label. Items of nothing but
            // white space are dropped unless the preference keeps them; without settings they are
            // dropped too.
            const QString text = item.insertText.isEmpty() ? item.label : item.insertText;
            if (!keepBlank && !text.isEmpty() && text.trimmed().isEmpty())
                continue;
            kept.append(item);
        }
        // Called even when nothing was kept, since an empty list closes a popup left from an
        // earlier request.
        self->showCompletionItems(kept);
    });
}

// Row n of the popup stands for completionItems[n]. Both are filled here and cleared together in
// hideCompletionPopup(), and accepting an item relies on that match.
void FileEditorWidget::showCompletionItems(const QList<LspCompletionItem> &items)
{
    completionItems = items;
    completionPopup->clear();
    if (items.isEmpty() || !view) {
        hideCompletionPopup();
        return;
    }
    for (const LspCompletionItem &item : items) {
        QString row = item.label;
        // The row shows at most 60 characters of the detail; the tool tip carries the
        // documentation, or the whole detail when there is none.
        if (!item.detail.isEmpty())
            row += QStringLiteral("  \u2014  ") + item.detail.left(60);
        auto *entry = new QListWidgetItem(row, completionPopup);
        entry->setData(Qt::ToolTipRole, item.documentation.isEmpty() ? item.detail : item.documentation);
    }
    showListPopup(completionPopup, int(items.size()), {10, 220, 220, 480}, view->width(), belowCursor());
}

// Replaces the part of the word before the cursor with the chosen item, and for Python files may
// add its import at the top, all in one undo step.
void FileEditorWidget::applySelectedCompletion()
{
    if (!view || !completionPopup->isVisible())
        return;
    const int row = completionPopup->currentRow();
    if (row < 0 || row >= completionItems.size()) {
        hideCompletionPopup();
        return;
    }
    // Taken by value, because hiding the popup clears completionItems and would leave a reference
    // dangling.
    const LspCompletionItem item = completionItems.at(row);
    hideCompletionPopup();
    if (item.insertText.isEmpty())
        return;
    QTextCursor cursor = view->textCursor();
    cursor.beginEditBlock();
    // Selects back to the start of the word: with "pri" typed, accepting "print" replaces those
    // three letters instead of giving "priprint". If this selects nothing, the text goes in at the
    // cursor.
    QTextCursor word = cursor;
    word.movePosition(QTextCursor::StartOfWord, QTextCursor::KeepAnchor);
    QTextCursor target = word.hasSelection() ? word : cursor;
    target.insertText(item.insertText);
    const QString import = item.additionalText.trimmed();
    if (PrefRuntime::tabAutoImportPython() && QFileInfo(m_path).suffix().toLower() == QLatin1String("py")
        && !import.isEmpty()) {
        QString text = item.additionalText;
        // The line end keeps the import from running into the file's first line.
        if (!text.endsWith(QLatin1Char('\n')))
            text += QLatin1Char('\n');
        QTextCursor top(view->document());
        top.movePosition(QTextCursor::Start);
        top.insertText(text);
    }
    cursor.endEditBlock();
    // The target cursor moved along with the text inserted above it, so the caret still lands
    // right after the completion.
    view->setTextCursor(target);
    emit documentTextChanged(m_path, documentText());
}

void FileEditorWidget::hideCompletionPopup()
{
    completionPopup->hide();
    completionPopup->clear();
    completionItems.clear();
}

// Keeps the latest pointer place and starts the timer again. Starting a running QTimer restarts
// its interval, so a moving pointer keeps putting the timeout off.
void FileEditorWidget::scheduleHover(const QPoint &globalPos, int line, int column)
{
    hoverGlobalPos = globalPos;
    hoverLine = line;
    hoverColumn = column;
    hoverTimer->start();
}

// The tip opens at the screen point passed in, wherever the pointer is by the time the answer
// comes. An invalid or blank answer shows an empty text, which makes QToolTip take down a tip
// still on screen.
void FileEditorWidget::requestHoverAt(int line, int column, const QPoint &globalPos)
{
    LspManager *lsp = syncedLsp();
    if (!lsp)
        return;
    QPointer<FileEditorWidget> self(this);
    lsp->requestHover(m_path, line, column, [self, globalPos](const LspHoverInfo &info) {
        // A menu opened since the question was asked keeps the screen: the answer would
        // cover it.
        if (!self || QApplication::activePopupWidget())
            return;
        if (info.valid && !info.contents.trimmed().isEmpty())
            // The server's text shows as sent, never read as markup.
            QToolTip::showText(globalPos, Qt::convertFromPlainText(info.contents), self->view, QRect(), 12000);
        else
            QToolTip::showText(globalPos, QString());
    });
}

// Builds one plain-text tip: the signature, then the active parameter after an arrow, then the
// documentation, leaving out the parts that are empty.
void FileEditorWidget::requestSignatureHelp()
{
    int line = 1;
    int column = 1;
    LspManager *lsp = syncedLspAtCursor(&line, &column);
    if (!lsp)
        return;
    // Fixed when the request is made, so the tip stays at the call being typed even if the cursor
    // has moved on before the answer.
    const QPoint at = belowCursor();
    QPointer<FileEditorWidget> self(this);
    lsp->requestSignatureHelp(m_path, line, column, [self, at](const LspSignatureHelp &help) {
        if (!self || !self->view || !help.valid)
            return;
        QString text = help.label;
        if (!help.activeParameter.isEmpty())
            text += QStringLiteral("\n\u2192 ") + help.activeParameter;
        if (!help.documentation.isEmpty())
            text += QLatin1Char('\n') + help.documentation;
        QToolTip::showText(at, Qt::convertFromPlainText(text), self->view);
    });
}

void FileEditorWidget::goToDefinition()
{
    int line = 1;
    int column = 1;
    LspManager *lsp = syncedLspAtCursor(&line, &column);
    if (!lsp)
        return;
    QPointer<FileEditorWidget> self(this);
    lsp->requestDefinition(m_path, line, column, [self](const QList<LspLocation> &list) {
        if (!self || list.isEmpty())
            return;
        // A single result is opened directly through navigateRequested; several go into the popup
        // for the user to choose from.
        if (list.size() == 1) {
            const LspLocation &only = list.first();
            emit self->navigateRequested(only.absolutePath, only.line, only.column);
            return;
        }
        self->showLocationItems(list, tr("Definitions"));
    });
}

void FileEditorWidget::findReferences()
{
    int line = 1;
    int column = 1;
    LspManager *lsp = syncedLspAtCursor(&line, &column);
    if (!lsp)
        return;
    QPointer<FileEditorWidget> self(this);
    lsp->requestReferences(m_path, line, column, [self](const QList<LspLocation> &list) {
        if (self && !list.isEmpty())
            self->showLocationItems(list, tr("References"));
    });
}

// Asks for the direction in a menu first, then reads the cursor and syncs, so position and text
// are both those of the moment the request goes out.
void FileEditorWidget::showCallHierarchy()
{
    if (!view || !m_services.lspManager)
        return;
    QMenu menu(this);
    QAction *incoming = menu.addAction(tr("Incoming Calls"));
    menu.addAction(tr("Outgoing Calls"));
    QPointer<FileEditorWidget> guard(this);
    QAction *chosen = menu.exec(belowCursor());
    // The menu runs its own event loop, in which the page can be destroyed, so the guard is tested
    // before members are used again.
    if (!guard || !chosen || !view)
        return;
    const QString title = chosen->text();
    const bool wantIncoming = chosen == incoming;
    int line = 1;
    int column = 1;
    cursorLineColumn(&line, &column);
    LspManager *lsp = syncedLsp();
    if (!lsp)
        return;
    QPointer<FileEditorWidget> self(this);
    lsp->requestCallHierarchy(m_path, line, column, wantIncoming, [self, title](const QList<LspLocation> &list) {
        if (self && !list.isEmpty())
            self->showLocationItems(list, title);
    });
}

// Row n of the popup stands for locations[n], as with completions. A row reads like
// "main.cpp:12:5", and its tool tip holds the whole path to tell files of the same name apart.
void FileEditorWidget::showLocationItems(const QList<LspLocation> &items, const QString &)
{
    // handleViewKey() serves the completion popup first, so one left open would take the arrows
    // and Enter meant for this list.
    hideCompletionPopup();
    locations = items;
    locationPopup->clear();
    if (items.isEmpty() || !view) {
        hideLocationPopup();
        return;
    }
    for (const LspLocation &location : items) {
        auto *entry = new QListWidgetItem(QStringLiteral("%1:%2:%3")
                                              .arg(fileBackendName(location.absolutePath))
                                              .arg(location.line)
                                              .arg(location.column),
                                          locationPopup);
        entry->setData(Qt::ToolTipRole, location.absolutePath);
    }
    showListPopup(locationPopup, int(items.size()), {12, 260, 260, 520}, view->width(), belowCursor());
}

void FileEditorWidget::activateSelectedLocation()
{
    if (!locationPopup->isVisible())
        return;
    const int row = locationPopup->currentRow();
    if (row < 0 || row >= locations.size()) {
        hideLocationPopup();
        return;
    }
    // Copied before the popup is hidden, since hiding it clears the list this entry comes from.
    const LspLocation chosen = locations.at(row);
    hideLocationPopup();
    emit navigateRequested(chosen.absolutePath, chosen.line, chosen.column);
}

void FileEditorWidget::hideLocationPopup()
{
    locationPopup->hide();
    locationPopup->clear();
    locations.clear();
}

// Starts from the word at the cursor; cancelling, a blank name or the unchanged word ends it
// without a request.
void FileEditorWidget::renameSymbol()
{
    if (!view || !m_services.lspManager)
        return;
    const QString word = currentWord();
    bool accepted = false;
    QPointer<FileEditorWidget> guard(this);
    const QString entered = QInputDialog::getText(this, tr("Rename symbol"), tr("New name:"), QLineEdit::Normal,
                                                  word, &accepted);
    // The dialog runs an event loop too, so the page may be gone and is tested before anything
    // else.
    if (!guard || !accepted || entered.trimmed().isEmpty() || entered == word || !view)
        return;
    int line = 1;
    int column = 1;
    cursorLineColumn(&line, &column);
    LspManager *lsp = syncedLsp();
    if (!lsp)
        return;
    // Follows the sync directly, so the count recorded belongs to the text the server was just
    // given.
    const quint64 syncedAt = beginLspEdit();
    QPointer<FileEditorWidget> self(this);
    lsp->requestRename(m_path, line, column, entered.trimmed(),
                       [self, syncedAt](bool ok, const QString &error, int filesChanged) {
                           if (!self)
                               return;
                           // Given back whether the rename worked or not, and before the message
                           // is shown; an entry left behind would keep the page counted as waiting
                           // for an edit.
                           self->endLspEdit(syncedAt);
                           if (ok)
                               PlainMessageBox::information(self, tr("Rename"),
                                                            tr("Updated %1 file(s).").arg(filesChanged));
                           else
                               PlainMessageBox::warning(self, tr("Rename"),
                                                        error.isEmpty() ? tr("Rename failed.") : error);
                       });
}

// Remembers the edit count and the document versions of the sync, because the text can change
// while the server answers or the menu is open. Both go to runCodeAction() with the choice.
void FileEditorWidget::showCodeActions()
{
    int line = 1;
    int column = 1;
    LspManager *lsp = syncedLspAtCursor(&line, &column);
    if (!lsp)
        return;
    const QPoint at = belowCursor();
    // An action's edit or command was computed on the text synced here.
    const quint64 syncedAt = m_document->editCount();
    // Read after the sync, so the versions include the text just handed over for this page.
    const LspManager::DocumentVersions versions = lsp->syncedDocumentVersions();
    QPointer<FileEditorWidget> self(this);
    lsp->requestCodeActions(m_path, line, column,
                            [self, at, syncedAt, versions](const QList<LspCodeAction> &actions) {
        if (!self || !self->view || actions.isEmpty())
            return;
        QMenu menu(self);
        // Each menu entry carries its index in the list, which leads back to the action whatever
        // its title; two actions may share one.
        for (int i = 0; i < actions.size(); ++i)
            menu.addAction(actions.at(i).title)->setData(i);
        QAction *chosen = menu.exec(at);
        if (!self || !chosen)
            return;
        const int index = chosen->data().toInt();
        if (index < 0 || index >= actions.size())
            return;
        self->runCodeAction(actions.at(index), syncedAt, versions);
    });
}

// Applies the action's edit at once, or sends its command to the server and reports when the
// answer comes.
void FileEditorWidget::runCodeAction(const LspCodeAction &action, quint64 syncedAt,
                                     const QHash<QString, int> &versions)
{
    LspManager *lsp = m_services.lspManager;
    if (!lsp)
        return;
    if (action.hasEdit) {
        int files = 0;
        QString error;
        // The count from showCodeActions() is recorded here, not a fresh one from beginLspEdit():
        // the action was worked out on that earlier text, and edits may have come since.
        m_lspEditSyncs.append(syncedAt);
        // Passes the versions the edit was computed against. The call returns its result directly,
        // so the entry added above is taken off right after it, on success and failure alike.
        const bool applied = lsp->applyWorkspaceEdit(action.edit, versions, &files, &error);
        endLspEdit(syncedAt);
        if (applied)
            PlainMessageBox::information(this, tr("Code Action"), tr("Updated %1 file(s).").arg(files));
        else
            PlainMessageBox::warning(this, tr("Code Action"), error.isEmpty() ? tr("Failed to apply edit.") : error);
        return;
    }
    if (!action.hasCommand)
        return;
    m_lspEditSyncs.append(syncedAt);
    QPointer<FileEditorWidget> self(this);
    lsp->requestExecuteCommand(m_path, action.command, action.arguments, [self, syncedAt](bool ok, const QString &error) {
        if (!self)
            return;
        // The entry stays for as long as the command runs, since the server may send its edits
        // before this answer.
        self->endLspEdit(syncedAt);
        if (ok)
            PlainMessageBox::information(self, tr("Code Action"), tr("Command applied."));
        else
            PlainMessageBox::warning(self, tr("Code Action"), error.isEmpty() ? tr("Command failed.") : error);
    });
}

// The manager writes the formatted text itself; this callback only ends the waiting entry and
// reports an error. A failure without an error text passes silently.
void FileEditorWidget::formatDocument()
{
    if (!view || !m_services.lspManager)
        return;
    LspManager *lsp = syncedLsp();
    const quint64 syncedAt = beginLspEdit();
    QPointer<FileEditorWidget> self(this);
    lsp->requestFormatDocument(m_path, [self, syncedAt](bool ok, const QString &error) {
        if (!self)
            return;
        self->endLspEdit(syncedAt);
        if (!ok && !error.isEmpty())
            PlainMessageBox::warning(self, tr("Format Document"), error);
    });
}

// Selects on a copy of the cursor, so the selection in the view does not change.
QString FileEditorWidget::currentWord() const
{
    if (!view)
        return QString();
    QTextCursor cursor = view->textCursor();
    cursor.select(QTextCursor::WordUnderCursor);
    return cursor.selectedText();
}

// Returning true consumes the event; false lets the watched widget handle it. The find fields come
// first, then the popups, then the view and its viewport.
bool FileEditorWidget::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == findEdit || watched == replaceEdit) {
        if (event->type() != QEvent::KeyPress)
            return QWidget::eventFilter(watched, event);
        auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Escape) {
            hideFindBar();
            return true;
        }
        // Only the search field takes F3 here, with Shift searching backward; in the replace field
        // the key goes on to the field.
        if (watched == findEdit && key->key() == Qt::Key_F3) {
            findNext(key->modifiers().testFlag(Qt::ShiftModifier));
            return true;
        }
        return QWidget::eventFilter(watched, event);
    }
    if (view && (watched == completionPopup || watched == locationPopup)) {
        if (event->type() != QEvent::KeyPress)
            return QWidget::eventFilter(watched, event);
        auto *key = static_cast<QKeyEvent *>(event);
        // Handed to the view, where this filter sees it first; typing goes on in the text.
        QKeyEvent copy(key->type(), key->key(), key->modifiers(), key->text(), key->isAutoRepeat(), key->count());
        // sendEvent() delivers before it returns, so a copy on the stack is enough. The original
        // is then consumed, or the list would act on the same key a second time.
        QCoreApplication::sendEvent(view, &copy);
        return true;
    }
    // Both are watched because a scroll area gets its mouse events on the viewport, while keys go
    // to the view itself.
    if (!view || (watched != view && watched != view->viewport()))
        return QWidget::eventFilter(watched, event);

    switch (event->type()) {
    case QEvent::MouseButtonRelease: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() == Qt::LeftButton && mouse->modifiers().testFlag(Qt::ControlModifier)) {
            // goToDefinition() asks about the text cursor's place, so the cursor is moved to the
            // click first.
            view->setTextCursor(view->cursorForPosition(mouse->position().toPoint()));
            goToDefinition();
            return true;
        }
        break;
    }
    case QEvent::MouseMove: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        const QTextCursor at = view->cursorForPosition(mouse->position().toPoint());
        scheduleHover(mouse->globalPosition().toPoint(), at.blockNumber() + 1, at.positionInBlock() + 1);
        break;
    }
    case QEvent::FocusOut:
        // Opening one of the popups takes the focus from the view with the popup reason;
        // that must not close the popup just shown.
        if (static_cast<QFocusEvent *>(event)->reason() != Qt::PopupFocusReason) {
            hideCompletionPopup();
            hideLocationPopup();
        }
        break;
    case QEvent::Leave:
        // Stops a hover that is still waiting, so no tip appears for a place the pointer has left.
        if (hoverTimer)
            hoverTimer->stop();
        QToolTip::hideText();
        break;
    case QEvent::ContextMenu:
        if (hoverTimer)
            hoverTimer->stop();
        // At once: the box lingers a moment after hideText, above the menu opening now.
        QToolTip::hideText();
        for (QWidget *box : QApplication::topLevelWidgets()) {
            // QTipLabel is Qt's internal tool tip window and has no public header, so it is found
            // by its class name.
            if (box->inherits("QTipLabel"))
                box->hide();
        }
        break;
    case QEvent::KeyPress:
        return handleViewKey(static_cast<QKeyEvent *>(event));
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

// The order decides who gets a key: the open completion popup, then the page's shortcuts, then the
// location popup, then the typing triggers. False passes the key on to the view.
bool FileEditorWidget::handleViewKey(QKeyEvent *key)
{
    const int code = key->key();
    // Keeps only the four modifiers compared below. Others, such as the keypad flag, would make
    // the exact comparisons fail.
    const Qt::KeyboardModifiers mods =
        key->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);

    if (completionPopup && completionPopup->isVisible()) {
        const int rows = completionPopup->count();
        switch (code) {
        case Qt::Key_Escape:
            hideCompletionPopup();
            return true;
        case Qt::Key_Tab:
        case Qt::Key_Return:
        case Qt::Key_Enter:
            applySelectedCompletion();
            return true;
        case Qt::Key_Up:
            completionPopup->setCurrentRow(qMax(0, completionPopup->currentRow() - 1));
            return true;
        case Qt::Key_Down:
            // Stops at the ends instead of wrapping: with 5 rows and row 4 current, Down gives
            // min(4, 5) = 4.
            completionPopup->setCurrentRow(qMax(0, qMin(rows - 1, completionPopup->currentRow() + 1)));
            return true;
        case Qt::Key_Right:
            // A plain Right, or a partial accept that does not apply, goes on to the view and
            // moves the cursor there.
            if (mods == Qt::ControlModifier && acceptCompletionPartially())
                return true;
            break;
        default:
            break;
        }
    }

    if (key->matches(QKeySequence::Save)) {
        save();
        return true;
    }
    if (key->matches(QKeySequence::Find)) {
        showFind(false);
        return true;
    }
    if (code == Qt::Key_H && mods == Qt::ControlModifier) {
        showFind(true);
        return true;
    }
    if (code == Qt::Key_F3) {
        findNext(mods.testFlag(Qt::ShiftModifier));
        return true;
    }
    if (code == Qt::Key_Space && mods == Qt::ControlModifier) {
        requestCompletion();
        return true;
    }
    if (code == Qt::Key_F12) {
        if (mods.testFlag(Qt::ShiftModifier))
            findReferences();
        else
            goToDefinition();
        return true;
    }
    if (code == Qt::Key_F2) {
        renameSymbol();
        return true;
    }
    if (code == Qt::Key_Period && mods == Qt::ControlModifier) {
        showCodeActions();
        return true;
    }
    if (code == Qt::Key_F && mods == (Qt::ShiftModifier | Qt::AltModifier)) {
        formatDocument();
        return true;
    }
    if (code == Qt::Key_H && mods == (Qt::ShiftModifier | Qt::AltModifier)) {
        showCallHierarchy();
        return true;
    }

    if (locationPopup && locationPopup->isVisible()) {
        const int rows = locationPopup->count();
        switch (code) {
        case Qt::Key_Escape:
            hideLocationPopup();
            return true;
        case Qt::Key_Down:
            locationPopup->setCurrentRow(qMin(rows - 1, locationPopup->currentRow() + 1));
            return true;
        case Qt::Key_Up:
            locationPopup->setCurrentRow(qMax(0, locationPopup->currentRow() - 1));
            return true;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            activateSelectedLocation();
            return true;
        case Qt::Key_Period:
        case Qt::Key_ParenLeft:
        case Qt::Key_Comma:
            // These characters leave the switch to reach the triggers below. Other keys return
            // false, so they act on the text while the list stays open.
            break;
        default:
            return false;
        }
    }

    // Typing triggers run once the character has reached the view.
    QPointer<FileEditorWidget> self(this);
    if (code == Qt::Key_Period && !mods.testFlag(Qt::ControlModifier)) {
        // The filter runs before the view inserts the character, so a request made now would sync
        // text without the period. A zero timer puts it off to the next turn of the event loop.
        QTimer::singleShot(0, this, [self] {
            if (self)
                self->requestCompletion();
        });
    } else if ((code == Qt::Key_ParenLeft || code == Qt::Key_Comma) && !mods.testFlag(Qt::ControlModifier)
               && !mods.testFlag(Qt::AltModifier)) {
        QTimer::singleShot(0, this, [self] {
            if (self)
                self->requestSignatureHelp();
        });
    } else if (code == Qt::Key_Escape) {
        hideCompletionPopup();
        hideLocationPopup();
    }
    return false;
}

// Inserts up to and including the first space: "const auto" gives "const " and leaves the popup
// open. Text without a space, or with one only at its start, goes in whole and closes the popup.
// False means nothing was inserted.
bool FileEditorWidget::acceptCompletionPartially()
{
    AppSettings *settings = m_services.settings;
    if (!settings || !settings->boolPref(QStringLiteral("tab_partial_accepts")))
        return false;
    const int row = completionPopup->currentRow();
    if (row < 0 || row >= completionItems.size())
        return false;
    const LspCompletionItem &item = completionItems.at(row);
    const QString text = item.insertText.isEmpty() ? item.label : item.insertText;
    const int space = text.indexOf(QLatin1Char(' '));
    QTextCursor cursor = view->textCursor();
    if (space > 0) {
        cursor.insertText(text.left(space + 1));
        view->setTextCursor(cursor);
    } else {
        cursor.insertText(text);
        view->setTextCursor(cursor);
        hideCompletionPopup();
    }
    return true;
}
