// Find and replace of the file editor page: a plain-text search that wraps around, and
// replacements that mark the page dirty; Replace all is one undo step.

#include "ui/editor/FileEditorWidget.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTextCursor>
#include <QTextDocument>

#include "ui/editor/CodeEditorView.h"

// Seeds the search field from the view's selection. Without a selection the previous search text
// stays, and in both cases it ends up selected, so typing replaces it at once.
void FileEditorWidget::showFind(bool withReplace)
{
    findBar->setVisible(true);
    replaceEdit->setVisible(withReplace);
    replaceButton->setVisible(withReplace);
    replaceAllButton->setVisible(withReplace);
    if (view) {
        const QTextCursor cursor = view->textCursor();
        if (cursor.hasSelection()) {
            QString selected = cursor.selectedText();
            // QTextCursor::selectedText() separates lines with U+2029 instead of a newline, so the
            // separators are turned back before the text goes into the field.
            selected.replace(QChar(0x2029), QLatin1Char('\n'));
            findEdit->setText(selected);
        }
    }
    findEdit->setFocus(Qt::OtherFocusReason);
    findEdit->selectAll();
}

void FileEditorWidget::hideFindBar()
{
    findBar->hide();
    findStatusLabel->clear();
    if (view)
        view->setFocus(Qt::OtherFocusReason);
}

// Searches from the view's cursor and, when nothing lies that way, once more from the far end. The
// match becomes the view's selection, so the next call carries on past it and replaceOne() can
// recognise it.
void FileEditorWidget::findNext(bool backward)
{
    if (!view)
        return;
    const QString text = findEdit->text();
    if (text.isEmpty()) {
        findStatusLabel->setText(tr("Enter text to find"));
        return;
    }
    QTextDocument::FindFlags flags;
    if (backward)
        flags |= QTextDocument::FindBackward;
    if (matchCaseCheck->isChecked())
        flags |= QTextDocument::FindCaseSensitively;
    QTextDocument *document = view->document();
    QTextCursor found = document->find(text, view->textCursor(), flags);
    if (found.isNull()) {
        // A copy is moved here, so the view's cursor stays where it was when the second search
        // fails too.
        QTextCursor from = view->textCursor();
        from.movePosition(backward ? QTextCursor::End : QTextCursor::Start);
        found = document->find(text, from, flags);
    }
    if (found.isNull()) {
        findStatusLabel->setText(tr("No matches"));
        return;
    }
    view->setTextCursor(found);
    findStatusLabel->setText(tr("Found"));
}

void FileEditorWidget::replaceOne()
{
    if (!view)
        return;
    const QString text = findEdit->text();
    if (text.isEmpty())
        return;
    QTextCursor cursor = view->textCursor();
    const Qt::CaseSensitivity cs = matchCaseCheck->isChecked() ? Qt::CaseSensitive : Qt::CaseInsensitive;
    // Replaces only when the selection is itself a match under the same case setting. Otherwise
    // this press just moves to the next match and a second press replaces it.
    if (cursor.hasSelection() && QString::compare(cursor.selectedText(), text, cs) == 0) {
        cursor.insertText(replaceEdit->text());
        view->setTextCursor(cursor);
    }
    findNext(false);
}

void FileEditorWidget::replaceAll()
{
    if (!view)
        return;
    const QString text = findEdit->text();
    if (text.isEmpty())
        return;
    QTextDocument::FindFlags flags;
    if (matchCaseCheck->isChecked())
        flags |= QTextDocument::FindCaseSensitively;
    QTextDocument *document = view->document();
    const QString replacement = replaceEdit->text();
    // This cursor only holds the edit block open. Edits made through the other cursors on the same
    // document join it.
    QTextCursor block(document);
    block.movePosition(QTextCursor::Start);
    block.beginEditBlock();
    int count = 0;
    QTextCursor from(document);
    from.movePosition(QTextCursor::Start);
    // Runs from the top without wrapping, so it ends at the last match. Replacing "a" with "aa" in
    // "aba" gives "aabaa" and a count of 2.
    for (;;) {
        QTextCursor found = document->find(text, from, flags);
        if (found.isNull())
            break;
        found.insertText(replacement);
        ++count;
        // The search goes on after the inserted text, so a replacement holding the searched
        // text is not searched again.
        from = found;
    }
    block.endEditBlock();
    findStatusLabel->setText(tr("Replaced %1").arg(count));
}
