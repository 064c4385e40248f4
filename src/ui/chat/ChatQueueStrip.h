#pragma once

#include <QPair>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>

class AgentSessionService;
class QVBoxLayout;

// Follow-up prompts queued while a turn runs: the strip of rows above the composer, the
// prompts it lists and the operations behind its buttons. The queue lives with the page and
// is never stored. The page starts the turns; the strip asks it to when a follow-up is due.
class ChatQueueStrip : public QWidget
{
    Q_OBJECT
public:
    // `turnRunning` tells whether the page's turn is still running.
    ChatQueueStrip(AgentSessionService *agentSessions, const QString &conversationId,
                   std::function<bool()> turnRunning, QWidget *parent = nullptr);

    bool isEmpty() const { return queuedPrompts.isEmpty(); }
    int size() const { return int(queuedPrompts.size()); }
    // What the row of a follow-up shows.
    QString displayAt(int index) const;

    void enqueue(const QString &prompt, const QString &display, bool front);
    void removeAt(int index);
    // The first follow-up (its prompt and what it shows), taken off the queue.
    QPair<QString, QString> takeFirst();
    // A follow-up that could not start goes back in front instead of being lost.
    void putBackFirst(const QString &prompt, const QString &display);
    // Moves the follow-up to the front and sends it, stopping the running turn first.
    void sendNow(int index);
    void scheduleDrainAfterCancel();
    bool drainPendingAfterCancel() const { return drainAfterCancel; }
    void setDrainPendingAfterCancel(bool pending) { drainAfterCancel = pending; }

    // The follow-up loaded into the composer for editing, or -1.
    int editingIndex() const { return editingQueuedIndex; }
    void setEditingIndex(int index) { editingQueuedIndex = index; }
    void replaceAt(int index, const QString &text);

    void refresh();

signals:
    // The page starts the first follow-up when it can.
    void drainRequested();
    void editRequested(int index);
    // Shown, hidden or grown: the page lays its composer out again.
    void contentChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    friend class ChatPageTestAccess;

    AgentSessionService *agentSessions = nullptr;
    QString conversationId;
    std::function<bool()> turnRunning;
    QVBoxLayout *queueLayout = nullptr;
    QStringList queuedPrompts;
    QStringList queuedDisplays;
    int editingQueuedIndex = -1;
    bool drainAfterCancel = false;
};
