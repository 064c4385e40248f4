// File-change cards of edit and delete calls, and their Accept and Reject through the
// workspace's review of staged agent writes.

#include "ui/chat/ChatTranscriptView.h"

#include "app/VorlixApp.h"
#include "ui/chat/ChatFileChangeCard.h"
#include "ui/chat/ChatTranscriptInternal.h"
#include "workspace/AgentChangeReview.h"
#include "workspace/FileChangeRecord.h"
#include "workspace/PendingWritesStore.h"
#include "workspace/TextDiff.h"
#include "workspace/WorkspaceService.h"

#include <QDir>
#include <QJsonArray>
#include <QPointer>
#include <QVBoxLayout>

using namespace ChatTranscriptInternal;

namespace {

// Combined length of the old and new text above which a card shows a notice instead of a diff. The
// test is strict: 90000 characters on each side still get a diff, one more does not.
constexpr qsizetype kLargeChange = 180000;

// One file change read out of a tool payload, before a card exists for it. A patch payload yields
// one per array element, any other payload at most one.
struct FileEdit
{
    QString path;
    QString before;
    QString after;
    // collectEdits picks another kind only from the tool's name, so elements of a patch array keep
    // Modified.
    ChatFileChangeCard::Kind changeKind = ChatFileChangeCard::Modified;
    // True while the payload says the change waits for review; addChangeCards checks this again
    // against the pending store.
    bool staged = false;
};

// Compares whole names without regard to case: "write" matches "Write", "Writes" does not.
bool nameIs(const QString &name, std::initializer_list<const char *> names)
{
    for (const char *candidate : names) {
        if (name.compare(QLatin1String(candidate), Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// Reads a payload in one of two ways. A non-empty patch array, looked for in the arguments first
// and in the result data second, decides alone; otherwise a single edit is put together from the
// arguments, with data filling in the texts they lack.
QList<FileEdit> collectEdits(const QString &toolName, const QJsonObject &payload)
{
    QList<FileEdit> edits;
    const QJsonObject data = payload.value(QStringLiteral("data")).toObject();
    const QJsonObject args = argsOf(payload);
    QJsonArray patches = patchArrayOf(args);
    if (patches.isEmpty())
        patches = patchArrayOf(data);
    if (!patches.isEmpty()) {
        // A staged flag on the whole result covers each element; without it an element can still
        // carry its own.
        const bool stagedAll = data.value(QStringLiteral("staged")).toBool(false);
        for (const QJsonValue &value : std::as_const(patches)) {
            const QJsonObject element = value.toObject();
            FileEdit edit;
            edit.path = element.value(QStringLiteral("path")).toString();
            edit.before = firstString(element, {QStringLiteral("old_text"), QStringLiteral("old_string"),
                                                QStringLiteral("before")});
            edit.after = firstString(element, {QStringLiteral("new_text"), QStringLiteral("new_string"),
                                               QStringLiteral("after")});
            edit.staged = stagedAll || element.value(QStringLiteral("staged")).toBool(false);
            edits.append(edit);
        }
        return edits;
    }
    FileEdit edit;
    edit.path = payloadPath(payload);
    edit.before = firstString(args, {QStringLiteral("old_string"), QStringLiteral("old_text")});
    if (edit.before.isEmpty())
        edit.before = firstString(data, {QStringLiteral("before"), QStringLiteral("old_text")});
    // Whole-file contents count as the new text, so a write without an old text reaches the diff
    // with an empty old side.
    edit.after = firstString(args, {QStringLiteral("new_string"), QStringLiteral("new_text"),
                                    QStringLiteral("contents"), QStringLiteral("content")});
    if (edit.after.isEmpty())
        edit.after = firstString(data, {QStringLiteral("after"), QStringLiteral("content"),
                                        QStringLiteral("contents")});
    if (nameIs(toolName, {"Write", "WriteFile", "PiWrite", "fs.write"}))
        edit.changeKind = ChatFileChangeCard::Added;
    else if (nameIs(toolName, {"Delete", "DeleteFile"}))
        edit.changeKind = ChatFileChangeCard::Deleted;
    // A payload with neither path nor texts gives no edit, whereas a path alone is enough, as for
    // a delete.
    if (edit.path.isEmpty() && edit.before.isEmpty() && edit.after.isEmpty())
        return edits;
    // An explicit staged flag wins. Failing that, a missing applied flag reads as true, so a
    // payload with neither key counts as already written.
    if (data.value(QStringLiteral("staged")).toBool(false))
        edit.staged = true;
    else if (data.value(QStringLiteral("applied")).toBool(true))
        edit.staged = false;
    else
        edit.staged = data.contains(QStringLiteral("staged"));
    edits.append(edit);
    return edits;
}

// The path the review store keys a card's path by: relative ones join the open root.
QString resolvedPath(VorlixApp *app, const QString &path)
{
    WorkspaceService *workspace = app->workspaceService();
    // Without an open workspace a relative path is returned as it stands. Under the root "/work",
    // "src/a.cpp" becomes "/work/src/a.cpp".
    if (QDir::isRelativePath(path) && workspace && workspace->isOpen())
        return QDir(workspace->root()).filePath(path);
    return path;
}

} // namespace

// Turns a row's body into change cards: the other body parts are hidden first, then each call's
// payload adds or refreshes cards, and the card area is shown only when an edit was found.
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
    // Only a cluster of two or more is read member by member; otherwise the item's own payload is
    // used.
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

// Adds a card for a new path or refreshes the card already there, so filling the same row again
// does not pile up duplicates. Returns the number of edits found, not of cards created, and 0 when
// the row has no card layout.
int ChatTranscriptView::addChangeCards(QWidget *row, const QString &toolName, const QJsonObject &payload)
{
    QWidget *cards = row ? row->findChild<QWidget *>(QStringLiteral("chatToolCards")) : nullptr;
    auto *layout = cards ? qobject_cast<QVBoxLayout *>(cards->layout()) : nullptr;
    if (!layout)
        return 0;
    const QList<FileEdit> edits = collectEdits(toolName, payload);
    VorlixApp *app = VorlixApp::instance();
    for (const FileEdit &edit : edits) {
        QString diffText;
        // A delete gets no diff text. For the rest the size is tested before diffing, so very
        // large texts never reach TextDiff::unified on the GUI thread.
        if (edit.changeKind != ChatFileChangeCard::Deleted) {
            if (edit.before.size() + edit.after.size() > kLargeChange)
                diffText = tr("Large change — open the file to review.");
            else
                diffText = TextDiff::unified(edit.path.isEmpty() ? QStringLiteral("file") : edit.path,
                                             edit.before, edit.after);
        }
        // A change settled since (accepted, rejected, or staged again elsewhere) no longer
        // offers review, whatever the payload recorded.
        bool staged = edit.staged;
        if (staged && app && app->pendingWrites())
            staged = app->pendingWrites()->has(resolvedPath(app, edit.path));

        ChatFileChangeCard *card = nullptr;
        for (int i = 0; i < layout->count() && !card; ++i) {
            auto *existing = qobject_cast<ChatFileChangeCard *>(layout->itemAt(i)->widget());
            if (existing && existing->path == edit.path)
                card = existing;
        }
        if (card) {
            card->updatePreview(edit.path, diffText, edit.changeKind);
            card->setPendingApply(staged);
            continue;
        }
        card = new ChatFileChangeCard(edit.path, diffText, edit.changeKind, cards, staged);
        card->motionEnabled = motionEnabled;
        connect(card, &ChatFileChangeCard::openRequested, this, &ChatTranscriptView::emitFileOpen);
        // The handlers hold the card through a QPointer, which turns null once the card is
        // destroyed.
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
    return int(edits.size());
}

// Carries out Accept or Reject for one card. The card gives up its pending state on success or
// when the store no longer has the path; a failure leaves it pending and adds a system row with
// the reason.
void ChatTranscriptView::reviewChangeCard(ChatFileChangeCard *card, const QString &cardPath, bool accept)
{
    VorlixApp *app = VorlixApp::instance();
    if (!app || !card)
        return;
    PendingWritesStore *store = app->pendingWrites();
    const QString path = resolvedPath(app, cardPath);
    if (!store || !store->has(path)) {
        // Settled elsewhere already.
        card->setPendingApply(false);
        return;
    }
    // Taken from the store rather than from the card, so the decision applies to the write that is
    // staged now, not to the preview drawn earlier.
    const FileChangeRecord record = FileChangeRecord::fromPendingWrite(store->get(path));
    QString error;
    const bool done = accept ? AgentChangeReview::accept(record, &error)
                             : AgentChangeReview::reject(record, &error);
    if (done) {
        card->setPendingApply(false);
        return;
    }
    // The card keeps its buttons; the user learns why it was refused.
    if (error.isEmpty())
        error = accept ? tr("The staged edit could not be written.") : tr("The staged edit could not be discarded.");
    appendSystem(error);
}
