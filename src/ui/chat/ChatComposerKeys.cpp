// The composer's keys and events: Enter sends, the model and effort shortcuts, the mention
// list's keys, the shell's focus, hover and drag flags, and what a change of the text does.

#include "ui/chat/ChatComposer.h"

#include "sessions/AgentSessionService.h"
#include "settings/AppSettings.h"
#include "settings/PrefRuntime.h"
#include "ui/chat/MentionPopup.h"

#include <QCursor>
#include <QEvent>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextOption>
#include <QTimer>

// Turns events of the composer and its prompt into shell flags, shortcuts and requests to the
// page, and reacts to each edit of the text. Returning true consumes a key; anything else goes on
// to the prompt, so the flag handling only observes. Key checks run in a fixed order: the open
// mention list first, then the model, effort and file shortcuts, then Escape and Enter. That order
// lets Enter pick a mention instead of sending. An edit refreshes the mention list, direction,
// height and send button before drafts and submit keywords are considered.
bool ChatComposer::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();

    // A new viewport width changes where lines wrap, and with that the height the prompt needs.
    if (promptEdit && watched == promptEdit->viewport() && type == QEvent::Resize
        && composerHeightTimer)
        composerHeightTimer->start();

    if (watched == this || watched == promptEdit) {
        switch (type) {
        case QEvent::FocusIn:
            setShellFlag("focused", true);
            break;
        case QEvent::FocusOut:
            if (watched == promptEdit)
                setShellFlag("focused", false);
            break;
        case QEvent::Enter:
        case QEvent::HoverEnter:
            setShellFlag("hovered", true);
            break;
        case QEvent::Leave:
        case QEvent::HoverLeave:
            // The pointer can leave the prompt and still be over the toolbar, so the flag drops
            // only once the cursor is outside the whole composer.
            if (!rect().contains(mapFromGlobal(QCursor::pos())))
                setShellFlag("hovered", false);
            break;
        case QEvent::DragEnter:
            if (watched == this)
                setShellFlag("dragging", true);
            break;
        case QEvent::DragLeave:
        case QEvent::Drop:
            setShellFlag("dragging", false);
            break;
        default:
            break;
        }
    }

    if (watched != promptEdit || type != QEvent::KeyPress)
        return QWidget::eventFilter(watched, event);

    auto *key = static_cast<QKeyEvent *>(event);
    // Enter on the numeric keypad carries KeypadModifier; without masking it, the comparisons with
    // NoModifier would fail for that key.
    const Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;
    const int k = key->key();
    const bool isReturn = k == Qt::Key_Return || k == Qt::Key_Enter;

    if (mentionPopup && mentionPopup->isOpen() && mods == Qt::NoModifier) {
        switch (k) {
        case Qt::Key_Escape:
            mentionPopup->hidePopup();
            return true;
        case Qt::Key_Tab:
        case Qt::Key_Return:
        case Qt::Key_Enter:
            mentionPopup->activateCurrent();
            return true;
        case Qt::Key_Up:
            mentionPopup->selectPrevious();
            return true;
        case Qt::Key_Down:
            mentionPopup->selectNext();
            return true;
        default:
            break;
        }
    }

    if (k == Qt::Key_Slash && mods == Qt::ControlModifier) {
        cycleSelectedModel(1);
        return true;
    }
    // With Shift held, many layouts report the slash key as a question mark, so both are accepted.
    if ((k == Qt::Key_Slash || k == Qt::Key_Question)
        && mods == (Qt::ControlModifier | Qt::ShiftModifier)) {
        cycleSelectedEffort(1);
        return true;
    }
    if (k == Qt::Key_P && mods == Qt::ControlModifier && PrefRuntime::cmdPFilePicker()) {
        pickAttachment();
        return true;
    }
    // With the list open, the remaining keys are the editor's: typing narrows the query, and
    // Shift+Enter gets the editor's own handling instead of the branch below.
    if (mentionPopup && mentionPopup->isOpen())
        return QWidget::eventFilter(watched, event);

    if (k == Qt::Key_Escape && mods == Qt::NoModifier) {
        if (page.escape())
            return true;
        return QWidget::eventFilter(watched, event);
    }
    if (isReturn && (mods & (Qt::ShiftModifier | Qt::ControlModifier))) {
        // insertText replaces a selection, as ordinary typing would.
        promptEdit->textCursor().insertText(QStringLiteral("\n"));
        return true;
    }
    if (isReturn && mods == Qt::NoModifier) {
        // Sent without looking at the text or the running turn; that decision is left to the
        // receiver.
        emit sendRequested();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void ChatComposer::onTextChanged()
{
    updateMentionPopup();

    const QString text = promptEdit->toPlainText();
    Qt::LayoutDirection direction = Qt::LeftToRight;
    // The first strongly directional character decides; digits, spaces and punctuation are passed
    // over. "12" followed by Hebrew letters goes right to left, a Latin letter ahead of them keeps
    // it left to right, and empty text is left to right.
    for (const QChar c : text) {
        const QChar::Direction d = c.direction();
        if (d == QChar::DirR || d == QChar::DirAL) {
            direction = Qt::RightToLeft;
            break;
        }
        if (d == QChar::DirL)
            break;
    }
    const Qt::Alignment alignment = direction == Qt::RightToLeft ? Qt::AlignRight : Qt::AlignLeft;
    QTextOption option = promptEdit->document()->defaultTextOption();
    // Setting the option lays out the whole document again, so it is done only when the direction
    // really changes.
    if (option.textDirection() != direction || option.alignment() != alignment) {
        option.setTextDirection(direction);
        option.setAlignment(alignment);
        promptEdit->document()->setDefaultTextOption(option);
    }

    scheduleHeightSync();

    // While a turn runs the button is left alone. Otherwise capacity outranks content, and an
    // attached file is enough without any text.
    if (sendButton && !page.turnRunning()) {
        if (services.agentSessions && services.agentSessions->atCapacity())
            sendButton->setEnabled(false);
        else
            sendButton->setEnabled(!text.trimmed().isEmpty() || !attachments.isEmpty());
    }

    // Code that fills the prompt sets this flag: direction, height and button are still updated,
    // but no draft timer starts and no keyword submits.
    if (suppressDraftSave)
        return;
    if (PrefRuntime::autoSaveNonAgent() && currentModeId() != QLatin1String("agent"))
        draftSaveTimer->start();

    if (!services.settings)
        return;
    const QStringList keywords = services.settings->listPref(QStringLiteral("voice_submit_keywords"));
    const QString trimmed = text.trimmed();
    for (const QString &raw : keywords) {
        const QString keyword = raw.trimmed();
        if (keyword.isEmpty())
            continue;
        // The keyword must be the whole text or follow a space or newline at its end. With "send",
        // "fix bug send" matches and "fix resend" does not.
        const bool matches = trimmed.compare(keyword, Qt::CaseInsensitive) == 0
                             || trimmed.endsWith(QLatin1Char(' ') + keyword, Qt::CaseInsensitive)
                             || trimmed.endsWith(QLatin1Char('\n') + keyword, Qt::CaseInsensitive);
        if (!matches)
            continue;
        QString remainder = text;
        // Only the last occurrence goes: "send the form send" becomes "send the form".
        const qsizetype at = remainder.lastIndexOf(keyword, -1, Qt::CaseInsensitive);
        if (at >= 0)
            remainder.remove(at, keyword.size());
        // Filled by code: no second keyword pass and no draft of the remainder.
        const bool suppressed = suppressDraftSave;
        suppressDraftSave = true;
        promptEdit->setPlainText(remainder.trimmed());
        suppressDraftSave = suppressed;
        emit sendRequested();
        return;
    }
}
