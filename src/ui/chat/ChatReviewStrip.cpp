// The review strip: the agent's changes waiting for the user's verdict, with their line
// counts, one row per file when expanded, and Keep All / Undo All.

#include "ui/chat/ChatReviewStrip.h"

#include "sessions/AgentSessionService.h"
#include "sessions/ConversationRecord.h"
#include "ui/chat/ChatWidgetBuild.h"
#include "ui/scm/AgentReviewFlow.h"
#include "ui/workbench/PlainMessageBox.h"
#include "workspace/AgentChangeLedger.h"
#include "workspace/TextDiff.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Above this many UTF-16 units of old and new text together, a record is not diffed.
constexpr qsizetype kMaxCountedUnits = 180000;

// The repository path names a record in the title, rows and tooltips; a record with an empty path
// falls back to its absolute path, so no row is left without a name.
QString displayPath(const FileChangeRecord &record)
{
    return record.path.isEmpty() ? record.absolutePath : record.path;
}

// Returns the added and removed lines of one record by counting them in a fresh unified diff. The
// limit spares the UI thread a costly diff on each large write: 100000 units before and 90000
// after make 190000, over the limit, so the result is {0, 0} and setStat() hides both figures.
// Exactly 180000 is still diffed.
QPair<int, int> reviewLineCounts(const FileChangeRecord &record)
{
    if (record.before.size() + record.after.size() > kMaxCountedUnits)
        return {0, 0};
    const QString diff = TextDiff::unified(displayPath(record), record.before, record.after);
    return {TextDiff::addedLines(diff), TextDiff::removedLines(diff)};
}

// Shared text data is the same text; only texts that may differ are compared.
bool sameText(const QString &a, const QString &b)
{
    // The cheap tests come first: different sizes settle it at once, and equal buffer pointers
    // mean a shared QString. Only two separate buffers of the same size are compared character by
    // character.
    return a.size() == b.size() && (a.constData() == b.constData() || a == b);
}

// Also makes the file name label of a row, not just the figures. The object name is what style
// sheets select by.
QLabel *statsLabel(QWidget *parent, const char *name)
{
    auto *label = new QLabel(parent);
    label->setObjectName(QLatin1String(name));
    return label;
}

// "+%1" / "−%1" (U+2212) when above 0; otherwise emptied and hidden.
void setStat(QLabel *label, QChar sign, int n)
{
    // A null label is accepted, so callers need no check of their own.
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

using namespace ChatWidgetBuild;

// Builds the widget tree once and leaves the strip hidden. It doesn't call refresh() itself, so
// the strip first appears when the ledger reports a change or the owner refreshes it.
ChatReviewStrip::ChatReviewStrip(const ChatServices &services, const QString &conversationId,
                                 QWidget *parent)
    : QWidget(parent)
    , ledger(services.changeLedger)
    , agentSessions(services.agentSessions)
    , conversationId(conversationId)
{
    setObjectName(QStringLiteral("chatReviewStrip"));
    // A QWidget subclass paints a style sheet background only with this attribute set.
    setAttribute(Qt::WA_StyledBackground);
    setVisible(false);
    auto *reviewLayout = vbox(this, 0, 0, 0, 0, 0);
    reviewHeader = named<QWidget>(this, "chatReviewHeader");
    reviewHeader->setAttribute(Qt::WA_StyledBackground);
    reviewHeader->setCursor(Qt::PointingHandCursor);
    auto *reviewHeaderLayout = hbox(reviewHeader, 8, 4, 6, 4, 8);
    reviewChevron = named<QToolButton>(reviewHeader, "chatReviewChevron");
    reviewChevron->setAutoRaise(true);
    reviewChevron->setCursor(Qt::PointingHandCursor);
    // Clicking the chevron must not pull the keyboard focus away from where the user is typing.
    reviewChevron->setFocusPolicy(Qt::NoFocus);
    reviewChevron->setText(QStringLiteral("›"));
    reviewTitleLabel = named<QLabel>(reviewHeader, "chatReviewTitle");
    reviewStatsAddLabel = named<QLabel>(reviewHeader, "chatReviewStatsAdd");
    reviewStatsDelLabel = named<QLabel>(reviewHeader, "chatReviewStatsDel");
    reviewUndoAllButton = pointingButton(reviewHeader, "chatReviewUndoAll");
    reviewUndoAllButton->setFlat(true);
    reviewKeepAllButton = pointingButton(reviewHeader, "chatReviewKeepAll");
    reviewKeepAllButton->setFlat(true);
    reviewHeaderLayout->addWidget(reviewChevron);
    reviewHeaderLayout->addWidget(reviewTitleLabel, 1);
    reviewHeaderLayout->addWidget(reviewStatsAddLabel);
    reviewHeaderLayout->addWidget(reviewStatsDelLabel);
    reviewHeaderLayout->addWidget(reviewUndoAllButton);
    reviewHeaderLayout->addWidget(reviewKeepAllButton);

    reviewListScroll = named<QScrollArea>(this, "chatReviewListScroll");
    reviewListScroll->setFrameShape(QFrame::NoFrame);
    reviewListScroll->setWidgetResizable(true);
    reviewListScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The viewport paints no background of its own, so what lies behind the rows shows through.
    reviewListScroll->viewport()->setAutoFillBackground(false);
    reviewListScroll->setVisible(false);
    reviewList = named<QWidget>(reviewListScroll, "chatReviewList");
    reviewListLayout = vbox(reviewList, 28, 0, 8, 6, 2);
    reviewListScroll->setWidget(reviewList);
    reviewList->setVisible(false);
    reviewLayout->addWidget(reviewHeader);
    reviewLayout->addWidget(reviewListScroll);
    // The header is a plain QWidget without a clicked signal, so its mouse releases are caught in
    // eventFilter(). The file rows use the same filter.
    reviewHeader->installEventFilter(this);

    connect(reviewKeepAllButton, &QPushButton::clicked, this, &ChatReviewStrip::keepAll);
    connect(reviewUndoAllButton, &QPushButton::clicked, this, &ChatReviewStrip::undoAll);
    connect(reviewChevron, &QToolButton::clicked, this, &ChatReviewStrip::toggleExpanded);
    // The ledger drives the view: each change it reports rebuilds the strip. With a null ledger,
    // changes() is empty and refresh() keeps the strip hidden.
    if (ledger)
        connect(ledger, &AgentChangeLedger::changed, this, &ChatReviewStrip::refresh);
    retranslateUi();
}

// Sets only the fixed button texts, so it can run again after a language change. The title depends
// on the list and is written by refresh().
void ChatReviewStrip::retranslateUi()
{
    reviewKeepAllButton->setText(tr("Keep All"));
    reviewKeepAllButton->setToolTip(tr("Keep every pending agent edit"));
    reviewUndoAllButton->setText(tr("Undo All"));
    reviewUndoAllButton->setToolTip(tr("Discard every pending agent edit"));
}

AgentChangeLedger *ChatReviewStrip::changeLedger() const
{
    return ledger;
}

// Only the flag changes here; refresh() then builds or drops the rows. The cached line counts keep
// this from diffing unchanged records again.
void ChatReviewStrip::toggleExpanded()
{
    reviewExpanded = !reviewExpanded;
    refresh();
}

// Serves two kinds of watched widgets: the header, where a left click expands or collapses the
// list, and the file rows, where a click opens the file. Returning true ends the event here;
// everything else goes on to the base class.
bool ChatReviewStrip::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::MouseButtonRelease)
        return QWidget::eventFilter(watched, event);
    // A single change is named in the title and has neither rows nor a chevron, so a header click
    // has nothing to toggle then.
    if (watched == reviewHeader && changes().size() > 1) {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() == Qt::LeftButton) {
            // childAt() gives the deepest child under the pointer, or null over bare header. That
            // child may lie inside a button, which is why ancestors are tested as well as the
            // buttons themselves.
            QWidget *under = reviewHeader->childAt(mouse->position().toPoint());
            const bool onButton = under
                                  && (under == reviewKeepAllButton || under == reviewUndoAllButton
                                      || under == reviewChevron
                                      || reviewKeepAllButton->isAncestorOf(under)
                                      || reviewUndoAllButton->isAncestorOf(under)
                                      || reviewChevron->isAncestorOf(under));
            // A release over a button must not toggle here too: the chevron's clicked signal
            // already calls toggleExpanded(), and a second flip would undo the first.
            if (onButton)
                return QWidget::eventFilter(watched, event);
            toggleExpanded();
            return true;
        }
    }
    if (auto *widget = qobject_cast<QWidget *>(watched)) {
        // refresh() stores the absolute path on each row under this property. The header has none,
        // so it falls through to the base class.
        const QString path = widget->property("openPath").toString();
        if (!path.isEmpty()) {
            emit openRequested(path);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Reads the ledger afresh on each call, so the result is a snapshot. A null ledger gives an empty
// list; without a session service only the page's own conversation is looked up.
QList<FileChangeRecord> ChatReviewStrip::changes() const
{
    if (!ledger)
        return {};
    // The page's conversation first, then its subagents' (theirs run in conversations of
    // their own, and the user reviews them here).
    QStringList ids{conversationId};
    if (agentSessions) {
        const QList<ConversationRecord> all = agentSessions->sessions();
        // The list grows while it is walked, so subagents of subagents are found too. With B a
        // child of A and C a child of B, ids starts as A, step 0 appends B and step 1 appends C.
        // The contains() test keeps an id from being listed twice and ends the walk even if parent
        // links form a circle. The index stays valid when append() reallocates, which an iterator
        // would not.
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

// Rebuilds the whole view from the ledger: line counts, title, totals, chevron and rows. It runs
// after a ledger change, a toggle and a finished bulk verdict, and emits contentChanged() each
// time, even if the size stayed the same.
void ChatReviewStrip::refresh()
{
    const QList<FileChangeRecord> listed = changes();
    if (listed.isEmpty()) {
        hide();
        // The next batch of changes starts collapsed, and the cache lets go of the texts it held.
        reviewExpanded = false;
        reviewLineCountCache.clear();
        emit contentChanged();
        return;
    }

    // The new cache is filled beside the old one, which is still being read. Figures for the rows
    // go into perRecord by position, because the hash keeps only the last entry if two records
    // share a path.
    QHash<QString, ReviewLineCounts> counts;
    counts.reserve(listed.size());
    QList<QPair<int, int>> perRecord;
    perRecord.reserve(listed.size());
    int totalAdded = 0;
    int totalRemoved = 0;
    for (const FileChangeRecord &record : std::as_const(listed)) {
        ReviewLineCounts entry;
        const auto cached = reviewLineCountCache.constFind(record.absolutePath);
        // The path alone doesn't prove a hit: both texts must match, since a further write to the
        // same file changes its counts.
        if (cached != reviewLineCountCache.constEnd() && sameText(cached->before, record.before)
            && sameText(cached->after, record.after)) {
            entry = *cached;
        } else {
            const QPair<int, int> n = reviewLineCounts(record);
            // Storing the texts shares their buffers instead of copying them, so the next
            // sameText() can often succeed on the pointer alone.
            entry = {record.before, record.after, n.first, n.second};
        }
        counts.insert(record.absolutePath, entry);
        perRecord.append({entry.added, entry.removed});
        // A record above the size limit adds 0, so the totals cover only the records that were
        // counted.
        totalAdded += entry.added;
        totalRemoved += entry.removed;
    }
    // Only the listed paths stay cached.
    reviewLineCountCache = std::move(counts);

    const int n = int(listed.size());
    if (reviewTitleLabel) {
        // For a single "src/app/main.cpp" the title reads "main.cpp" and the tooltip gives the
        // whole path. With more files the old tooltip has to be cleared, or it would still name
        // that one file.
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

    // reviewExpanded survives a drop to one file, so rows come back if a second change arrives.
    // Only an empty list resets it.
    const bool showRows = reviewExpanded && n > 1;
    if (reviewListLayout) {
        // Rows are made anew on every refresh instead of being updated, so the old ones have to go
        // first or the list would show them twice.
        discardRows(reviewListLayout);
        if (showRows) {
            for (int i = 0; i < n; ++i) {
                const FileChangeRecord &record = listed.at(i);
                auto *row = new QWidget(reviewList);
                row->setObjectName(QStringLiteral("chatReviewFileRow"));
                row->setCursor(Qt::PointingHandCursor);
                // The row carries the absolute path for eventFilter(), while its label may show a
                // shorter one.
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
                // perRecord was filled in the order of listed, so the same index gives this
                // record's figures.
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
    show();
    emit contentChanged();
}

// Keep All and Undo All: through the change ledger, which stops at the first failure; what
// was handled leaves the list, the rest stays to be retried. Nothing rolls back.
void ChatReviewStrip::runBulkReview(bool keep)
{
    // The records are fixed here for the whole run. An empty list or a verdict already in progress
    // ends the call without a message.
    const QList<FileChangeRecord> records = changes();
    if (records.isEmpty() || bulkReviewActive)
        return;
    // The flag goes up before run(): should the finish callback come before run() returns, setting
    // it afterwards would leave it on and block later verdicts.
    bulkReviewActive = true;
    const bool started = AgentReviewFlow::run(
        this, changeLedger(), keep ? AgentReviewFlow::Verdict::Keep : AgentReviewFlow::Verdict::Undo,
        records, keep ? tr("Keep All") : tr("Undo All"),
        [this](const DiffDocument &document) { emit diffRequested(document); },
        [this](const AgentChangeLedger::Outcome &) {
            // Cleared before refresh(), so whoever handles contentChanged() already sees
            // bulkActive() as false.
            bulkReviewActive = false;
            refresh();
        });
    // When nothing was started the flag is taken back here, otherwise Keep All and Undo All would
    // stay blocked.
    if (!started)
        bulkReviewActive = false;
}

// Runs without a question, unlike undoAll(), since keeping discards nothing.
void ChatReviewStrip::keepAll()
{
    runBulkReview(true);
}

void ChatReviewStrip::undoAll()
{
    // With nothing pending the user isn't asked at all.
    if (changes().isEmpty())
        return;
    // No is the default button, so pressing Enter by reflex discards nothing.
    const QMessageBox::StandardButton answer = PlainMessageBox::question(
        this, tr("Undo All"), tr("Discard every pending agent change?"),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer != QMessageBox::Yes)
        return;
    // runBulkReview() reads the changes again, so the undo covers what is pending once the user
    // has answered.
    runBulkReview(false);
}
