// The review strip: the agent's changes waiting for the user's verdict, with their line
// counts, one row per file when expanded, and Keep All / Undo All.

#include "ui/chat/ChatPage.h"

#include "sessions/AgentSessionService.h"
#include "sessions/ConversationRecord.h"
#include "ui/scm/AgentReviewFlow.h"
#include "ui/workbench/PlainMessageBox.h"
#include "workspace/AgentChangeLedger.h"
#include "workspace/TextDiff.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Above this many UTF-16 units of old and new text together, a record is not diffed.
constexpr qsizetype kMaxCountedUnits = 180000;

// Builds the review strip from the change ledger and carries out the two bulk verdicts.
// reviewChanges() gathers the records of the page's conversation and of the subagent conversations
// below it; the strip and the bulk run both work from that list. refreshReviewStrip() turns it
// into a title, totals and rows, and keeps line counts cached by absolute path so that unchanged
// texts are not diffed again. Keep All and Undo All meet in runBulkReview(), which admits one run
// at a time and refreshes the strip when the run reports its outcome.
QString displayPath(const FileChangeRecord &record)
{
    return record.path.isEmpty() ? record.absolutePath : record.path;
}

// Counts are read off the unified diff. A record over the limit gives {0, 0}, so it is still
// listed but shows no numbers and adds nothing to the totals.
QPair<int, int> reviewLineCounts(const FileChangeRecord &record)
{
    // The limit itself still passes: 100000 units before and 80000 after are diffed, one unit more
    // is not.
    if (record.before.size() + record.after.size() > kMaxCountedUnits)
        return {0, 0};
    const QString diff = TextDiff::unified(displayPath(record), record.before, record.after);
    return {TextDiff::addedLines(diff), TextDiff::removedLines(diff)};
}

// Shared text data is the same text; only texts that may differ are compared.
bool sameText(const QString &a, const QString &b)
{
    // The cheap checks come first: different sizes settle it, then the same data pointer does, and
    // only then are the characters compared.
    return a.size() == b.size() && (a.constData() == b.constData() || a == b);
}

QLabel *statsLabel(QWidget *parent, const char *name)
{
    auto *label = new QLabel(parent);
    label->setObjectName(QLatin1String(name));
    return label;
}

// "+%1" / "−%1" (U+2212) when above 0; otherwise emptied and hidden.
void setStat(QLabel *label, QChar sign, int n)
{
    if (!label)
        return;
    if (n > 0) {
        label->setText(QString(sign) + QString::number(n));
        label->setVisible(true);
    } else {
        label->clear();
        label->setVisible(false);
    }
}

} // namespace

AgentChangeLedger *ChatPage::changeLedger() const
{
    return services.changeLedger;
}

QList<FileChangeRecord> ChatPage::reviewChanges() const
{
    AgentChangeLedger *ledger = changeLedger();
    if (!ledger)
        return {};
    // The page's conversation first, then its subagents' (theirs run in conversations of
    // their own, and the user reviews them here).
    QStringList ids{conversationId};
    if (services.agentSessions) {
        const QList<ConversationRecord> all = services.agentSessions->sessions();
        // ids grows while it is walked, which is how deeper levels are reached: the page's
        // conversation A adds its child B, and the pass for B adds B's child C. The contains()
        // check keeps an id from entering twice, so parent links that form a circle still end the
        // loop.
        for (qsizetype i = 0; i < ids.size(); ++i) {
            for (const ConversationRecord &record : all) {
                if (record.parentConversationId == ids.at(i) && !ids.contains(record.id))
                    ids.append(record.id);
            }
        }
    }
    QList<FileChangeRecord> out;
    for (const QString &id : std::as_const(ids))
        out += ledger->changes(id);
    return out;
}

void ChatPage::refreshReviewStrip()
{
    if (!reviewStrip)
        return;
    const QList<FileChangeRecord> listed = reviewChanges();
    if (listed.isEmpty()) {
        reviewStrip->hide();
        // The next batch of changes starts collapsed, and the cache lets go of the texts it held.
        reviewExpanded = false;
        reviewLineCountCache.clear();
        relayoutComposer();
        return;
    }

    QHash<QString, ReviewLineCounts> counts;
    counts.reserve(listed.size());
    // Runs parallel to listed, index for index. The rows read their numbers here and not from the
    // hash, where two records with the same path would share one entry.
    QList<QPair<int, int>> perRecord;
    perRecord.reserve(listed.size());
    int totalAdded = 0;
    int totalRemoved = 0;
    for (const FileChangeRecord &record : std::as_const(listed)) {
        ReviewLineCounts entry;
        const auto cached = reviewLineCountCache.constFind(record.absolutePath);
        // The path alone is no proof of a hit, since the agent may have edited the file again;
        // both texts must match as well.
        if (cached != reviewLineCountCache.constEnd() && sameText(cached->before, record.before)
            && sameText(cached->after, record.after)) {
            entry = *cached;
        } else {
            const QPair<int, int> n = reviewLineCounts(record);
            // The texts are kept next to the counts because the next refresh compares against
            // them.
            entry = {record.before, record.after, n.first, n.second};
        }
        counts.insert(record.absolutePath, entry);
        perRecord.append({entry.added, entry.removed});
        totalAdded += entry.added;
        totalRemoved += entry.removed;
    }
    // Only the listed paths stay cached.
    reviewLineCountCache = std::move(counts);

    const int n = int(listed.size());
    if (reviewTitleLabel) {
        // A single file is named in the title itself, with its path as tooltip, so it needs
        // neither a chevron nor a row.
        if (n == 1) {
            const QString shown = displayPath(listed.first());
            reviewTitleLabel->setText(QFileInfo(shown).fileName());
            reviewTitleLabel->setToolTip(shown);
        } else {
            reviewTitleLabel->setText(tr("%n file(s)", nullptr, n));
            reviewTitleLabel->setToolTip(QString());
        }
    }
    setStat(reviewStatsAddLabel, QLatin1Char('+'), totalAdded);
    setStat(reviewStatsDelLabel, QChar(0x2212), totalRemoved);
    if (reviewChevron) {
        reviewChevron->setVisible(n > 1);
        reviewChevron->setText(reviewExpanded ? QStringLiteral("\u2304") : QStringLiteral("\u203A"));
    }

    // reviewExpanded can stay true while only one file is left; the rows are held back then and
    // return when a second file is listed.
    const bool showRows = reviewExpanded && n > 1;
    if (reviewListLayout) {
        // Old rows go in either state, so collapsing empties the list and expanding builds it from
        // the current records.
        discardRows(reviewListLayout);
        if (showRows) {
            for (int i = 0; i < n; ++i) {
                const FileChangeRecord &record = listed.at(i);
                auto *row = new QWidget(reviewList);
                row->setObjectName(QStringLiteral("chatReviewFileRow"));
                row->setCursor(Qt::PointingHandCursor);
                // The labels show only the file name, so the row carries the absolute path for the
                // page's event filter, installed on the next line.
                row->setProperty("openPath", record.absolutePath);
                row->installEventFilter(this);
                auto *layout = new QHBoxLayout(row);
                layout->setContentsMargins(0, 1, 0, 1);
                layout->setSpacing(8);
                const QString shown = displayPath(record);
                QLabel *name = statsLabel(row, "chatReviewFileName");
                name->setText(QFileInfo(shown).fileName());
                name->setToolTip(shown);
                QLabel *add = statsLabel(row, "chatReviewStatsAdd");
                QLabel *del = statsLabel(row, "chatReviewStatsDel");
                setStat(add, QLatin1Char('+'), perRecord.at(i).first);
                setStat(del, QChar(0x2212), perRecord.at(i).second);
                layout->addWidget(name, 1);
                layout->addWidget(add);
                layout->addWidget(del);
                reviewListLayout->addWidget(row);
            }
        }
    }
    if (reviewList)
        reviewList->setVisible(showRows);
    if (reviewListScroll)
        reviewListScroll->setVisible(showRows);
    reviewStrip->show();
    relayoutComposer();
}

// Keep All and Undo All: through the change ledger, which stops at the first failure; what
// was handled leaves the list, the rest stays to be retried. Nothing rolls back.
void ChatPage::runBulkReview(bool keep)
{
    const QList<FileChangeRecord> records = reviewChanges();
    // A second click while a run is still under way does nothing.
    if (records.isEmpty() || bulkReviewActive)
        return;
    // Set before the call, so that an outcome reported while run() is still executing leaves the
    // flag cleared.
    bulkReviewActive = true;
    const bool started = AgentReviewFlow::run(
        this, changeLedger(), keep ? AgentReviewFlow::Verdict::Keep : AgentReviewFlow::Verdict::Undo,
        records, keep ? tr("Keep All") : tr("Undo All"),
        [this](const DiffDocument &document) { emit diffRequested(document); },
        [this](const AgentChangeLedger::Outcome &) {
            bulkReviewActive = false;
            refreshReviewStrip();
        });
    // Without this, a run that did not start would leave the flag set and block later bulk
    // actions.
    if (!started)
        bulkReviewActive = false;
}

void ChatPage::keepAllReviewChanges()
{
    runBulkReview(true);
}

// Asks first, with No as the default button. runBulkReview() reads the list again after the
// answer, so changes that arrived while the question was open are included.
void ChatPage::undoAllReviewChanges()
{
    if (reviewChanges().isEmpty())
        return;
    const QMessageBox::StandardButton answer = PlainMessageBox::question(
        this, tr("Undo All"), tr("Discard every pending agent change?"),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer != QMessageBox::Yes)
        return;
    runBulkReview(false);
}
