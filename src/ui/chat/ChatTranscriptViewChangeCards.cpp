// File-change cards of the calls that changed files, and their Accept and Reject through the
// change ledger: a card offers its verdict while its file's change waits for one.

#include "ui/chat/ChatTranscriptView.h"

#include "ui/chat/ChatFileChangeCard.h"
#include "ui/chat/ChatToolPayload.h"
#include "ui/scm/AgentReviewFlow.h"
#include "workspace/AgentChangeLedger.h"
#include "workspace/FileChangeRecord.h"
#include "workspace/PendingWritesStore.h"
#include "workspace/TextDiff.h"
#include "workspace/WorkspaceService.h"

#include <QDir>
#include <QJsonArray>
#include <QPointer>
#include <QVBoxLayout>

using namespace ChatToolPayload;

namespace {

// Counted in QString units over the old and new text together, and only for edits whose diff is
// computed here. Exactly 180000 still gets a diff; a change the call reported brings its own flag
// instead.
constexpr qsizetype kLargeChange = 180000;
// The card's property naming the file its review is keyed by.
constexpr char kAbsolutePath[] = "changeAbsolutePath";

// Comes in two shapes: a reported edit fills diff and sets diffKnown, while one read from
// arguments fills before and after and leaves the diff to addChangeCards.
struct FileEdit
{
    QString path;
    QString absolutePath; // empty: resolved from the path against the open workspace
    QString before;
    QString after;
    QString diff; // the whole file's diff as the tool reported it
    // Tells an empty reported diff from no report at all: without it, an empty diff would be
    // recomputed from before and after, which a reported edit leaves blank.
    bool diffKnown = false;
    bool large = false;
    ChatFileChangeCard::Kind changeKind = ChatFileChangeCard::Modified;
};

bool nameIs(const QString &name, std::initializer_list<const char *> names)
{
    for (const char *candidate : names) {
        if (name.compare(QLatin1String(candidate), Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// What the call reported itself: each changed file with the diff of the whole file.
QList<FileEdit> reportedEdits(const QJsonObject &data)
{
    // A missing or non-array "file_changes" yields an empty list, which is what sends
    // addChangeCards to payloadEdits.
    QList<FileEdit> edits;
    const QJsonArray changes = data.value(QStringLiteral("file_changes")).toArray();
    for (const QJsonValue &value : changes) {
        const QJsonObject change = value.toObject();
        FileEdit edit;
        edit.path = change.value(QStringLiteral("path")).toString();
        edit.absolutePath = change.value(QStringLiteral("absolute_path")).toString();
        const QString kind = change.value(QStringLiteral("kind")).toString();
        // A missing or different kind leaves the edit at Modified.
        if (kind == QLatin1String("created"))
            edit.changeKind = ChatFileChangeCard::Added;
        else if (kind == QLatin1String("deleted"))
            edit.changeKind = ChatFileChangeCard::Deleted;
        edit.large = change.value(QStringLiteral("large")).toBool();
        edit.diff = change.value(QStringLiteral("diff")).toString();
        edit.diffKnown = true;
        edits.append(edit);
    }
    return edits;
}

// A call that did not report its changes (an older history): what its arguments and data say.
QList<FileEdit> payloadEdits(const QString &toolName, const QJsonObject &payload)
{
    QList<FileEdit> edits;
    const QJsonObject data = payload.value(QStringLiteral("data")).toObject();
    const QJsonObject args = argsOf(payload);
    // Patches in the arguments win over those in the result. Each element becomes its own edit, so
    // two patches to one path later meet on the same card.
    QJsonArray patches = patchArrayOf(args);
    if (patches.isEmpty())
        patches = patchArrayOf(data);
    // The tool name is not consulted for patches, so these edits all stay Modified.
    if (!patches.isEmpty()) {
        for (const QJsonValue &value : std::as_const(patches)) {
            const QJsonObject element = value.toObject();
            FileEdit edit;
            edit.path = element.value(QStringLiteral("path")).toString();
            edit.before = firstString(element, {QStringLiteral("old_text"), QStringLiteral("old_string"),
                                                QStringLiteral("before")});
            edit.after = firstString(element, {QStringLiteral("new_text"), QStringLiteral("new_string"),
                                               QStringLiteral("after")});
            edits.append(edit);
        }
        return edits;
    }
    FileEdit edit;
    edit.path = payloadPath(payload);
    edit.before = firstString(args, {QStringLiteral("old_string"), QStringLiteral("old_text")});
    // An empty string counts as absent, so the result's text fills in whatever side the arguments
    // left blank.
    if (edit.before.isEmpty())
        edit.before = firstString(data, {QStringLiteral("before"), QStringLiteral("old_text")});
    edit.after = firstString(args, {QStringLiteral("new_string"), QStringLiteral("new_text"),
                                    QStringLiteral("contents"), QStringLiteral("content")});
    if (edit.after.isEmpty())
        edit.after = firstString(data, {QStringLiteral("after"), QStringLiteral("content"),
                                        QStringLiteral("contents")});
    // A write makes a new file only when it says so; over an existing one it is an edit.
    const QJsonValue created = data.value(QStringLiteral("created"));
    // A "Write" without a "created" key counts as Added, while "created": false leaves it
    // Modified.
    if (nameIs(toolName, {"Write", "WriteFile", "PiWrite", "fs.write"})
        && (created.isUndefined() || created.toBool()))
        edit.changeKind = ChatFileChangeCard::Added;
    else if (nameIs(toolName, {"Delete", "DeleteFile"}))
        edit.changeKind = ChatFileChangeCard::Deleted;
    // With no path and no text there is nothing to show. A path alone is enough, as for a delete.
    if (edit.path.isEmpty() && edit.before.isEmpty() && edit.after.isEmpty())
        return edits;
    edits.append(edit);
    return edits;
}

// The path the change ledger keys a card's path by: relative ones join the open root.
QString resolvedPath(WorkspaceService *workspace, const QString &path)
{
    // With the root at /work, "src/a.cpp" becomes "/work/src/a.cpp". Without an open workspace a
    // relative path goes through norm like an absolute one.
    if (QDir::isRelativePath(path) && workspace && workspace->isOpen())
        return QDir(workspace->root()).filePath(path);
    return path.isEmpty() ? path : PendingWritesStore::norm(path);
}

} // namespace

// Turns a tool row into a list of change cards: it hides the row's other bodies, lets
// addChangeCards fill the container from each clustered payload, and shows and expands the result
// only if at least one edit was found.
void ChatTranscriptView::fillChangeCardsBody(QWidget *row, const Item &item)
{
    QWidget *cards = row->findChild<QWidget *>(QStringLiteral("chatToolCards"));
    for (const char *name : {"chatToolTerminal", "chatToolPreview", "chatToolFiles", "chatSubagentQuote"}) {
        if (QWidget *w = row->findChild<QWidget *>(QLatin1String(name)))
            w->hide();
    }
    if (cards)
        cards->hide();
    const QString name = item.title.isEmpty() ? QStringLiteral("tool") : item.title;
    int n = 0;
    // A cluster of one is read from the item's own payload, like a row without a cluster.
    if (item.clustered.size() > 1) {
        for (const QJsonObject &member : item.clustered)
            n += addChangeCards(row, name, member);
    } else {
        n = addChangeCards(row, name, item.payload);
    }
    if (cards)
        cards->setVisible(n > 0);
    setToolExpanded(row, n > 0, false);
}

// Returns the number of edits in the payload, or 0 when the row has no card container with a
// vertical layout. It can run again on the same row: cards are matched by path and updated in
// place, so a repeat does not pile up duplicates.
int ChatTranscriptView::addChangeCards(QWidget *row, const QString &toolName, const QJsonObject &payload)
{
    QWidget *cards = row ? row->findChild<QWidget *>(QStringLiteral("chatToolCards")) : nullptr;
    auto *layout = cards ? qobject_cast<QVBoxLayout *>(cards->layout()) : nullptr;
    if (!layout)
        return 0;
    const QJsonObject data = payload.value(QStringLiteral("data")).toObject();
    QList<FileEdit> edits = reportedEdits(data);
    if (edits.isEmpty())
        edits = payloadEdits(toolName, payload);
    for (const FileEdit &edit : std::as_const(edits)) {
        QString diffText;
        // A deleted file keeps an empty diff text.
        if (edit.changeKind != ChatFileChangeCard::Deleted) {
            // Tested before any diff is computed, so an oversized pair skips TextDiff: 100000
            // characters before and 90000 after make 190000, over the limit, and the card shows
            // the notice.
            if (edit.large || (!edit.diffKnown && edit.before.size() + edit.after.size() > kLargeChange))
                diffText = tr("Large change — open the file to review.");
            else if (edit.diffKnown)
                diffText = edit.diff;
            else
                diffText = TextDiff::unified(edit.path.isEmpty() ? QStringLiteral("file") : edit.path,
                                             edit.before, edit.after);
        }
        const QString absolutePath = edit.absolutePath.isEmpty() ? resolvedPath(workspaceService, edit.path) : edit.absolutePath;

        ChatFileChangeCard *card = nullptr;
        // Paths are compared as written, so "a.cpp" and "./a.cpp" get separate cards. The cast
        // passes over layout entries that are not change cards.
        for (int i = 0; i < layout->count() && !card; ++i) {
            auto *existing = qobject_cast<ChatFileChangeCard *>(layout->itemAt(i)->widget());
            if (existing && existing->path == edit.path)
                card = existing;
        }
        if (card) {
            card->updatePreview(edit.path, diffText, edit.changeKind);
            // Must be set before syncChangeCard, which looks the file up in the ledger by this
            // property.
            card->setProperty(kAbsolutePath, absolutePath);
            syncChangeCard(card);
            // Skips the connections below: an existing card already has them, and a second set
            // would start each review twice.
            continue;
        }
        card = new ChatFileChangeCard(themeManager, edit.path, diffText, edit.changeKind, cards, false);
        card->setProperty(kAbsolutePath, absolutePath);
        card->motionEnabled = motionEnabled;
        syncChangeCard(card);
        connect(card, &ChatFileChangeCard::openRequested, this, &ChatTranscriptView::emitFileOpen);
        QPointer<ChatFileChangeCard> guard(card);
        connect(card, &ChatFileChangeCard::acceptRequested, this, [this, guard](const QString &path) {
            if (guard)
                reviewChangeCard(guard, path, true);
        });
        connect(card, &ChatFileChangeCard::rejectRequested, this, [this, guard](const QString &path) {
            if (guard)
                reviewChangeCard(guard, path, false);
        });
        layout->addWidget(card);
    }
    // Counts edits, not cards: two edits to one file return 2 but share a card.
    return int(edits.size());
}

void ChatTranscriptView::setChangeLedger(AgentChangeLedger *ledger, const QString &conversationId)
{
    // Drops the old ledger's signals first; otherwise it would keep refreshing the cards, and
    // passing the same ledger again would connect it twice.
    if (changeLedger)
        disconnect(changeLedger, nullptr, this, nullptr);
    changeLedger = ledger;
    changeConversationId = conversationId;
    if (ledger)
        connect(ledger, &AgentChangeLedger::changed, this, &ChatTranscriptView::syncChangeCards);
    // Needed even with a null ledger, since cards already on screen must withdraw or gain their
    // verdict for the new conversation.
    syncChangeCards();
}

void ChatTranscriptView::syncChangeCards()
{
    for (const Item &item : std::as_const(items)) {
        // Items without a realized widget hold no cards; those they get later are synced in
        // addChangeCards.
        if (!item.realized || !item.widget)
            continue;
        const auto cards = item.widget->findChildren<ChatFileChangeCard *>();
        for (ChatFileChangeCard *card : cards)
            syncChangeCard(card);
    }
}

// Asks the ledger for the card's file in the current conversation and offers the review only if a
// record is found. The record is read only in that case, and a card without an absolute path is
// not looked up.
void ChatTranscriptView::syncChangeCard(ChatFileChangeCard *card) const
{
    FileChangeRecord record;
    const QString absolutePath = card->property(kAbsolutePath).toString();
    const bool listed = changeLedger && !absolutePath.isEmpty()
        && changeLedger->find(changeConversationId, absolutePath, &record);
    card->setReview(listed, listed && record.staged);
}

// The path sent by the signal is ignored, because the ledger is keyed by the absolute path stored
// on the card. The record is looked up afresh, as it may have gone since the card was last synced.
void ChatTranscriptView::reviewChangeCard(ChatFileChangeCard *card, const QString &, bool accept)
{
    if (!card || !changeLedger)
        return;
    FileChangeRecord record;
    if (!changeLedger->find(changeConversationId, card->property(kAbsolutePath).toString(), &record)) {
        // Settled elsewhere already.
        syncChangeCard(card);
        return;
    }
    // The flow's completion callback may come after the card is destroyed, so it holds a guarded
    // pointer and not the bare one.
    QPointer<ChatFileChangeCard> guard(card);
    // Accept maps to Keep and Reject to Undo, and only this file's record is passed, so the
    // verdict leaves the conversation's other changes out.
    AgentReviewFlow::run(
        this, changeLedger, accept ? AgentReviewFlow::Verdict::Keep : AgentReviewFlow::Verdict::Undo,
        {record}, accept ? tr("Accept") : tr("Reject"),
        [this](const DiffDocument &document) { emit diffRequested(document); },
        [this, guard](const AgentChangeLedger::Outcome &) {
            if (guard)
                syncChangeCard(guard);
        });
}
