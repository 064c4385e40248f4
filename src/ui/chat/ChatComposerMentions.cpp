// The @ list of the prompt: the workspace's files and folders (indexed off the GUI thread),
// terminals, other chats, git and the browser as candidates, and what choosing one does.

#include "ui/chat/ChatComposer.h"

#include "core/AsyncWork.h"
#include "sessions/AgentSessionService.h"
#include "sessions/ConversationRecord.h"
#include "settings/PrefRuntime.h"
#include "terminal/TerminalSession.h"
#include "terminal/TerminalSessionService.h"
#include "ui/chat/MentionPopup.h"
#include "workspace/FileTreeWalk.h"
#include "workspace/IFileBackend.h"
#include "workspace/IgnoreMatcher.h"
#include "workspace/LocalFileBackend.h"
#include "workspace/WorkspaceService.h"

#include <QDir>
#include <QPlainTextEdit>
#include <QRect>
#include <QTextCursor>
#include <QTimer>

#include <algorithm>

namespace {

// Offers completions for the "@" word at the cursor and records what the user picks. A background
// walk fills the path index; each text change then finds the word, filters the index together with
// live terminals and chats, and shows the result in the popup. A picked entry comes back through
// applyMentionEntry, which rewrites the word and either attaches the file or stores the mention
// for composing. Index, popup and mentions belong to the GUI thread; the walk only returns a list.
constexpr int kMaxIndexEntries = 5000;
constexpr int kMaxIndexFolders = 4000;

// One allowance shared by folders and files, not one for each.
constexpr int kMaxPathEntries = 36;
constexpr int kMaxChats = 8;

// What `path` holds depends on the kind: a path relative to the root for files and folders, a
// session id for terminals, a conversation id for chats. Composing looks the terminal or chat up
// by it.
MentionEntry makeEntry(int kind, const QString &label, const QString &detail,
                       const QString &path, const QString &insertText)
{
    MentionEntry entry;
    entry.kind = kind;
    entry.label = label;
    entry.detail = detail;
    entry.path = path;
    entry.insertText = insertText;
    return entry;
}

// A title row, not a choice: applyMentionEntry ignores it, and updateMentionPopup does not count
// it as a result.
MentionEntry header(const QString &title)
{
    return makeEntry(MentionEntry::Header, title, QString(), QString(), QString());
}

// Names that differ only in case compare equal, and std::sort promises no order between them.
void sortCaseInsensitive(QStringList &list)
{
    std::sort(list.begin(), list.end(), [](const QString &a, const QString &b) {
        return QString::compare(a, b, Qt::CaseInsensitive) < 0;
    });
}

} // namespace

// Builds the list in display order, each group headed by its title and left out when it has no
// entries. The query is lowered once here because mentionCategoryMatches expects it so.
QList<MentionEntry> ChatComposer::mentionCandidates(const QString &query) const
{
    const QString q = query.toLower();
    QList<MentionEntry> out;

    QList<MentionEntry> folders;
    QList<MentionEntry> files;
    for (const QString &path : mentionIndex) {
        // The index has folders ahead of files, so folders use up the allowance first: 30 matching
        // folders leave room for 6 files.
        if (folders.size() + files.size() >= kMaxPathEntries)
            break;
        if (!mentionCategoryMatches(q, path))
            continue;
        // walkMentionIndex marks folders with a trailing slash; the index holds no other sign of
        // the kind.
        const bool folder = path.endsWith(QLatin1Char('/'));
        (folder ? folders : files)
            .append(makeEntry(folder ? MentionEntry::Folder : MentionEntry::File, path, QString(),
                              path, path));
    }
    if (!folders.isEmpty())
        out << header(tr("Folders")) << folders;
    if (!files.isEmpty())
        out << header(tr("Files")) << files;

    if (!services.terminalSessions || !services.agentSessions)
        return out;

    QList<MentionEntry> terminals;
    // A query that is part of the group's own word brings in the whole group: "term" lists each
    // session whatever its title.
    const bool terminalWord = mentionCategoryMatches(q, QStringLiteral("terminal"));
    for (TerminalSession *session : services.terminalSessions->sessions()) {
        const QString name = session->title().isEmpty() ? session->id() : session->title();
        if (mentionCategoryMatches(q, name) || terminalWord)
            terminals << makeEntry(MentionEntry::Terminal, name, tr("Terminal"), session->id(), name);
    }
    if (terminalWord || mentionCategoryMatches(q, QStringLiteral("terminals"))) {
        if (terminals.isEmpty())
            terminals << makeEntry(MentionEntry::Terminal, tr("Terminals"),
                                   tr("No terminal sessions yet"), QString(),
                                   QStringLiteral("Terminals"));
    }
    if (!terminals.isEmpty())
        out << header(tr("Terminals")) << terminals;

    QList<MentionEntry> chats;
    const bool chatWord = mentionCategoryMatches(q, QStringLiteral("chat"));
    for (const ConversationRecord &record : services.agentSessions->sessions()) {
        if (chats.size() >= kMaxChats)
            break;
        // The conversation being written in, subagent runs and archived chats are not offered, and
        // do not use up the limit.
        if (record.id == conversationId || record.isSubagent || record.archived)
            continue;
        const QString label = record.title.isEmpty() ? record.previewLine() : record.title;
        if (mentionCategoryMatches(q, label) || chatWord)
            chats << makeEntry(MentionEntry::Chat, label, tr("Chat"), record.id, label);
    }
    if (chatWord || mentionCategoryMatches(q, QStringLiteral("chats"))) {
        if (chats.isEmpty())
            chats << makeEntry(MentionEntry::Chat, tr("Chats"), tr("No other conversations"),
                               QString(), QStringLiteral("Chats"));
    }
    if (!chats.isEmpty())
        out << header(tr("Chats")) << chats;

    // One string of words stands for the group, so a fragment of any of them, such as "diff" or
    // "comm", brings up both git entries.
    if (mentionCategoryMatches(q, QStringLiteral("git commit branch diff working main"))) {
        out << header(tr("Git"))
            << makeEntry(MentionEntry::GitWorkingState, tr("Commit (Diff of Working State)"),
                         tr("Git"), QString(), QStringLiteral("Commit (Diff of Working State)"))
            << makeEntry(MentionEntry::GitBranchDiff, tr("Branch (Diff with Main)"), tr("Git"),
                         QString(), QStringLiteral("Branch (Diff with Main)"));
    }
    if (mentionCategoryMatches(q, QStringLiteral("browser"))) {
        out << header(tr("Browser"))
            << makeEntry(MentionEntry::Browser, tr("Browser"), tr("Built-in browser"), QString(),
                         QStringLiteral("Browser"));
    }
    return out;
}

void ChatComposer::updateMentionPopup()
{
    if (!PrefRuntime::agentAutocomplete()) {
        if (mentionPopup)
            mentionPopup->hidePopup();
        return;
    }
    ensureMentionPopup();
    if (!mentionPopup || !promptEdit)
        return;

    const QString text = promptEdit->toPlainText();
    const int cursor = promptEdit->textCursor().position();
    int at = -1;
    // Walks back from the cursor and gives up at the first whitespace, so only the word being
    // typed can open the list. In "see @src/ma" with the cursor at 11, the "@" is at 4 and the
    // query is the 6 characters "src/ma".
    for (int i = qMin(cursor, int(text.size())) - 1; i >= 0; --i) {
        const QChar c = text.at(i);
        if (c.isSpace())
            break;
        if (c == QLatin1Char('@')) {
            at = i;
            break;
        }
    }
    if (at < 0) {
        mentionPopup->hidePopup();
        return;
    }
    const QString query = text.mid(at + 1, cursor - at - 1);
    if (query.contains(QLatin1Char(' '))) {
        mentionPopup->hidePopup();
        return;
    }
    const QList<MentionEntry> entries = mentionCandidates(query);
    const bool any = std::any_of(entries.cbegin(), entries.cend(), [](const MentionEntry &e) {
        return e.kind != MentionEntry::Header;
    });
    if (!any) {
        mentionPopup->hidePopup();
        return;
    }

    const QRect local = promptEdit->cursorRect();
    QRect anchor(promptEdit->viewport()->mapToGlobal(local.topLeft()), local.size());
    // QRect counts its bottom row as inside, so top + 15 makes a height of 16.
    if (anchor.height() < 16)
        anchor.setBottom(anchor.top() + 15);
    const QRect shell(mapToGlobal(QPoint(0, 0)), size());
    // A caret rectangle reaching past the composer is cut back to its edges, which keeps the popup
    // anchored to the shell.
    anchor.setBottom(qMin(anchor.bottom(), shell.bottom()));
    anchor.setTop(qMax(anchor.top(), shell.top()));
    // As wide as the prompt within limits: 200 becomes 280, and 700 becomes 520.
    const int width = qBound(280, promptEdit->width(), 520);
    mentionPopup->showEntries(entries, anchor, width);
}

// Replaces everything from the "@" before the cursor up to the cursor with the full token and a
// space. "see @ma" with src/main.cpp becomes "see @src/main.cpp ", and the text after the cursor
// is kept.
void ChatComposer::applyMentionEntry(const MentionEntry &entry)
{
    if (entry.kind == MentionEntry::Header || !promptEdit)
        return;
    const QString text = promptEdit->toPlainText();
    const int cursor = qMin(promptEdit->textCursor().position(), int(text.size()));
    const int at = cursor > 0 ? int(text.lastIndexOf(QLatin1Char('@'), cursor - 1)) : -1;
    if (at < 0)
        return;
    const QString token = entry.insertText.isEmpty() ? entry.label : entry.insertText;
    const QString inserted = QLatin1Char('@') + token + QLatin1Char(' ');
    const QString next = text.left(at) + inserted + text.mid(cursor);
    promptEdit->setPlainText(next);
    // setPlainText puts the cursor back at the start, so it is placed behind the inserted token: 4
    // + 14 = 18 in that example.
    QTextCursor moved = promptEdit->textCursor();
    moved.setPosition(at + int(inserted.size()));
    promptEdit->setTextCursor(moved);
    if (mentionPopup)
        mentionPopup->hidePopup();

    // The entry's path is relative, so it is joined to the root before attaching. Other kinds wait
    // in `mentions` until composing, except folders, whose token in the text is all that is kept.
    if (entry.kind == MentionEntry::File) {
        if (services.workspaceService && services.workspaceService->isOpen())
            attachFile(QDir(services.workspaceService->root()).filePath(entry.path));
    } else if (entry.kind != MentionEntry::Folder) {
        mentions.append(entry);
    }
}

// `lowerQuery` must already be lower case; only `name` is lowered here. An empty query matches
// everything, which is what a bare "@" shows.
bool ChatComposer::mentionCategoryMatches(const QString &lowerQuery, const QString &name)
{
    return lowerQuery.isEmpty() || name.toLower().contains(lowerQuery);
}

void ChatComposer::scheduleMentionIndexRebuild()
{
    QTimer::singleShot(0, this, &ChatComposer::rebuildMentionIndex);
}

void ChatComposer::rebuildMentionIndex()
{
    // Raised before the workspace is checked, so that closing it or switching to a remote one also
    // outdates a walk still under way.
    const qint64 generation = ++mentionIndexGeneration;
    WorkspaceService *workspace = services.workspaceService;
    IFileBackend *backend = workspace ? workspace->fileBackend() : nullptr;
    // A remote root names a folder on the host: a local walk would list this machine's files.
    if (!workspace || !workspace->isOpen() || (backend && backend->isRemote())) {
        mentionIndex.clear();
        return;
    }
    const QString root = workspace->root();
    WorkspaceWatch *watch = workspace->workspaceWatch();
    AsyncWork::run(
        this, [root, watch] { return walkMentionIndex(root, *watch); },
        [this, generation](QStringList index) {
            // A slow walk may end after a newer request: a result of generation 3 is dropped once
            // the counter stands at 4, and the current index stays.
            if (generation == mentionIndexGeneration)
                mentionIndex = std::move(index);
        });
}

// Created at first need and kept as a child of the composer, so entryActivated is connected just
// once.
void ChatComposer::ensureMentionPopup()
{
    if (mentionPopup)
        return;
    mentionPopup = new MentionPopup(this);
    mentionPopup->setEditor(promptEdit);
    connect(mentionPopup, &MentionPopup::entryActivated, this, &ChatComposer::applyMentionEntry);
}

// Static, and given all it needs, because it runs on a worker thread where the composer's members
// must not be touched.
QStringList ChatComposer::walkMentionIndex(const QString &root, WorkspaceWatch &watch)
{
    if (root.trimmed().isEmpty())
        return {};
    // Walked here, off the watch's thread: the backend never asks the watch.
    LocalFileBackend backend(watch);
    backend.setRoot(root);
    IgnoreMatcher matcher = PrefRuntime::loadWorkspaceIgnore(root);
    FileTreeWalk::Options options;
    options.maxFiles = kMaxIndexEntries;
    options.maxDirs = kMaxIndexFolders;
    options.includeHidden = false;
    const QList<FileTreeWalk::Entry> entries = FileTreeWalk::walk(&backend, root, &matcher, options);

    QStringList folders;
    QStringList files;
    for (const FileTreeWalk::Entry &e : entries) {
        // An entry without a relative path would otherwise become a bare "/" in the list.
        if (e.relativePath.isEmpty())
            continue;
        if (e.isDir)
            folders.append(e.relativePath + QLatin1Char('/'));
        else if (e.isFile)
            files.append(e.relativePath);
    }
    sortCaseInsensitive(folders);
    sortCaseInsensitive(files);
    QStringList index = folders + files;
    // Files fall off the end first: 1000 folders and 4500 files make 5500, so the last 500 files
    // are dropped.
    if (index.size() > kMaxIndexEntries)
        index.resize(kMaxIndexEntries);
    return index;
}
