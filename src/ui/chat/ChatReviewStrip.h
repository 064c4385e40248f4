#pragma once

#include "ui/chat/ChatServices.h"
#include "ui/scm/DiffDocument.h"
#include "workspace/FileChangeRecord.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QWidget>

class QLabel;
class QPushButton;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

// The strip above the composer that lists the conversation's changes waiting for the
// user's verdict, with their line counts, one row per file when expanded, and Keep All /
// Undo All. It is a view of the change ledger and keeps no list of its own.
class ChatReviewStrip : public QWidget
{
    Q_OBJECT
public:
    ChatReviewStrip(const ChatServices &services, const QString &conversationId,
                    QWidget *parent = nullptr);

    // The page's conversation's changes first, then its subagents' (theirs run in
    // conversations of their own, and the user reviews them here).
    QList<FileChangeRecord> changes() const;
    AgentChangeLedger *changeLedger() const;
    void refresh();
    void keepAll();
    void undoAll();
    // Set while a verdict on the listed changes runs through the ledger (Keep All, Undo All
    // or the page's revert of the whole conversation): no second one starts meanwhile.
    bool bulkActive() const { return bulkReviewActive; }
    void setBulkActive(bool active) { bulkReviewActive = active; }
    void retranslateUi();

    // The list of rows, which the page's composer fits to its height.
    QScrollArea *listScroll() const { return reviewListScroll; }
    QWidget *list() const { return reviewList; }
    QVBoxLayout *listLayout() const { return reviewListLayout; }

signals:
    void diffRequested(const DiffDocument &document);
    void openRequested(const QString &path);
    // Shown, hidden or grown: the page lays its composer out again.
    void contentChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    friend class ChatPageTestAccess;

    void runBulkReview(bool keep);
    void toggleExpanded();

    AgentChangeLedger *ledger = nullptr;
    AgentSessionService *agentSessions = nullptr;
    QString conversationId;
    QWidget *reviewHeader = nullptr;
    QToolButton *reviewChevron = nullptr;
    QLabel *reviewTitleLabel = nullptr;
    QLabel *reviewStatsAddLabel = nullptr;
    QLabel *reviewStatsDelLabel = nullptr;
    QPushButton *reviewUndoAllButton = nullptr;
    QPushButton *reviewKeepAllButton = nullptr;
    QScrollArea *reviewListScroll = nullptr;
    QWidget *reviewList = nullptr;
    QVBoxLayout *reviewListLayout = nullptr;
    bool bulkReviewActive = false;
    bool reviewExpanded = false;
    // Line counts of a listed record and the texts they were counted from, by absolute path:
    // every agent write refreshes the strip, and only the changed record is diffed again.
    struct ReviewLineCounts
    {
        QString before;
        QString after;
        int added = 0;
        int removed = 0;
    };
    QHash<QString, ReviewLineCounts> reviewLineCountCache;
};
