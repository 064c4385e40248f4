#pragma once

#include "ui/chat/MentionEntry.h"

#include <QList>
#include <QListWidget>
#include <QPointer>

class QPlainTextEdit;

// The completion list the composer shows after an at sign. It floats next to the text
// cursor and never takes the focus: the composer keeps typing and drives the selection.
class MentionPopup : public QListWidget
{
    Q_OBJECT
public:
    explicit MentionPopup(QWidget *parent = nullptr);
    ~MentionPopup() override;

    void setEditor(QPlainTextEdit *editor);
    // `anchor` is the text cursor's rectangle in global coordinates.
    void showEntries(const QList<MentionEntry> &entries, const QRect &anchor, int width);
    void populate(const QList<MentionEntry> &entries);
    void hidePopup();
    bool isOpen() const;
    bool selectNext();
    bool selectPrevious();
    MentionEntry currentEntry() const;
    bool activateCurrent();
    int firstSelectableRow() const;
    bool isPopupNavigationKey(int key) const;
    bool forwardToEditor(QEvent *event);
    void setAppFilterEnabled(bool on);

signals:
    void entryActivated(const MentionEntry &entry);

protected:
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void inputMethodEvent(QInputMethodEvent *event) override;
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;

private:
    bool step(int delta);
    void focusEditor();

    QList<MentionEntry> m_entries;
    QPointer<QPlainTextEdit> m_editor;
    bool m_appFilterEnabled = false;
};
