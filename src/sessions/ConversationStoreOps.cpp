// The conversation store's reads and changes of single conversations: lookups, create, fork,
// delete, archive, pin, rename, model, draft, messages, rewinds, summaries and the open and
// active ids.

#include "sessions/ConversationStore.h"

#include "agent/AgentModeStore.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QRegularExpression>

#include <utility>

namespace {

const QString kUserRole = QStringLiteral("user");
// setUserModelContent writes this key into a user message's extra data. rewindToUserMessage
// removes it, because the value belongs to the text that the rewind replaces.
const QString kModelContentKey = QStringLiteral("model_content");
const QString kDisplayKey = QStringLiteral("display");

// At most `count` UTF-16 units, never ending inside a surrogate pair.
QString leftWhole(const QString &text, qsizetype count)
{
    if (text.size() <= count)
        return text;
    // With a count of 48, a high surrogate at index 47 would lose its low half, so 47 units are
    // kept. A count of 0 skips the test, since there is no unit before the cut.
    if (count > 0 && text.at(count - 1).isHighSurrogate())
        --count;
    return text.left(count);
}

// These fields go together: the count says how many messages the summary stood for, so none of
// them fits once the message list has been cut. Saving or marking the store dirty is left to the
// caller.
void clearSummaryState(ConversationRecord &r)
{
    r.summary.clear();
    r.summaryArchives = QJsonArray();
    r.summarizedMessageCount = 0;
}

} // namespace

const ConversationRecord *ConversationStore::conversation(const QString &conversationId) const
{
    for (const ConversationRecord &r : m_conversations) {
        if (r.id == conversationId)
            return &r;
    }
    return nullptr;
}

ConversationRecord *ConversationStore::conversation(const QString &conversationId)
{
    return const_cast<ConversationRecord *>(std::as_const(*this).conversation(conversationId));
}

QList<ChatHistoryMessage> ConversationStore::messages(const QString &conversationId) const
{
    const ConversationRecord *r = conversation(conversationId);
    // An unknown id gives the same empty list as a conversation without messages; conversation()
    // tells the two apart.
    return r ? r->messages : QList<ChatHistoryMessage>();
}

QString ConversationStore::composerDraft(const QString &conversationId) const
{
    const ConversationRecord *r = conversation(conversationId);
    return r ? r->composerDraft : QString();
}

int ConversationStore::findUserMessageIndexByTaskId(const QString &conversationId,
                                                    const QString &taskId) const
{
    const ConversationRecord *r = conversation(conversationId);
    if (!r || taskId.isEmpty())
        return -1;
    // The role is tested along with the task id, so a message of another role that carries the
    // same task id is passed over.
    for (qsizetype i = 0; i < r->messages.size(); ++i) {
        const ChatHistoryMessage &m = r->messages.at(i);
        if (m.role == kUserRole && m.taskId == taskId)
            return int(i);
    }
    return -1;
}

// Prepending comes before pruning so that the limit counts the newcomer: with 250 conversations
// kept, pruneSparing sees 251. This neither saves nor sets the dirty flag; createConversation sets
// the flag and forkConversation saves.
void ConversationStore::insertActive(const ConversationRecord &record)
{
    m_conversations.prepend(record);
    // The newcomer is spared: it is about to become the active tab.
    pruneSparing(record.id);
    m_activeId = record.id;
    if (!m_openIds.contains(record.id))
        m_openIds.prepend(record.id);
}

QString ConversationStore::createConversation(const QString &title)
{
    ConversationRecord r;
    r.id = freshId();
    r.title = title.isEmpty() ? QString::fromLatin1(kDefaultTitle) : title;
    r.updatedAt = nowIso();
    r.mode = QStringLiteral("agent");
    // The mode store gets the same mode under the new id, so record and side store agree before
    // the conversation becomes active.
    AgentModeStore::instance()->setMode(r.id, r.mode);
    insertActive(r);
    m_dirty = true;
    return r.id;
}

// "(2) Fix build" matches the pattern, loses its number and becomes "(1) Fix build". "(3)Plan" has
// no space after the bracket, does not match, and becomes "(1) (3)Plan". A blank title gives "(1)
// New agent".
QString ConversationStore::nextForkTitle(const QString &title)
{
    static const QRegularExpression numbered(QString::fromLatin1(kForkPattern));
    QString text = title.trimmed();
    if (text.isEmpty())
        text = QString::fromLatin1(kDefaultTitle);
    const QRegularExpressionMatch match = numbered.match(text);
    if (match.hasMatch())
        text = match.captured(2);
    return QString::fromLatin1(kForkTitle).arg(text);
}

QString ConversationStore::forkConversation(const QString &conversationId, int uptoIndex)
{
    const ConversationRecord *source = conversation(conversationId);
    if (!source)
        return QString();
    // Work goes on in a copy, because insertActive prepends to the list that `source` points into.
    // `source` is last used for the title, before that happens.
    ConversationRecord copy = *source;
    copy.id = freshId();
    copy.archived = false;
    copy.pinned = false;
    copy.isSubagent = false;
    copy.parentConversationId.clear();
    copy.composerDraft.clear();
    copy.updatedAt = nowIso();
    copy.title = nextForkTitle(source->title);
    // A negative index keeps the whole history and its summary. Otherwise the message at the index
    // is the last one kept: index 4 of 10 messages keeps 5, and index 20 keeps all 10. Widening
    // before the + 1 keeps the largest int from overflowing.
    if (uptoIndex >= 0) {
        const qsizetype keep = qMin(qsizetype(uptoIndex) + 1, copy.messages.size());
        copy.messages.resize(keep);
        clearSummaryState(copy);
    }

    // This must follow the new id, or the values would be seeded under the source's id, and it
    // precedes the save so that the side stores already know the fork.
    seedSidecars(copy);
    insertActive(copy);
    save();
    return copy.id;
}

bool ConversationStore::deleteConversation(const QString &conversationId)
{
    for (qsizetype i = 0; i < m_conversations.size(); ++i) {
        if (m_conversations.at(i).id != conversationId)
            continue;
        removeAt(i);
        // If the deleted conversation was active, the front of the list takes over, or an empty id
        // when nothing is left. Another active conversation stays active.
        if (m_activeId == conversationId)
            m_activeId = m_conversations.isEmpty() ? QString() : m_conversations.first().id;
        save();
        return true;
    }
    return false;
}

bool ConversationStore::setArchived(const QString &conversationId, bool archived)
{
    ConversationRecord *r = conversation(conversationId);
    if (!r)
        return false;
    r->archived = archived;
    r->updatedAt = nowIso();
    if (archived) {
        m_openIds.removeAll(conversationId);
        if (m_activeId == conversationId) {
            m_activeId.clear();
            // The archived flag is already set above, so this search cannot pick the conversation
            // being archived. When no unarchived one is left, the active id stays empty.
            for (const ConversationRecord &other : std::as_const(m_conversations)) {
                if (!other.archived) {
                    m_activeId = other.id;
                    break;
                }
            }
        }
    }
    save();
    return true;
}

// True means that the id was known, not that the write succeeded, as the result of save() is not
// passed on. `change` gets a reference into the list, so it must not add, remove or reorder
// conversations.
bool ConversationStore::changeAndSave(const QString &conversationId,
                                      const std::function<void(ConversationRecord &)> &change)
{
    ConversationRecord *r = conversation(conversationId);
    if (!r)
        return false;
    change(*r);
    save();
    return true;
}

bool ConversationStore::setPinned(const QString &conversationId, bool pinned)
{
    // The update time is left alone here, as it is for the model and the draft; rename moves it.
    return changeAndSave(conversationId, [&](ConversationRecord &r) { r.pinned = pinned; });
}

bool ConversationStore::rename(const QString &conversationId, const QString &title)
{
    return changeAndSave(conversationId, [&](ConversationRecord &r) {
        const QString trimmed = title.trimmed();
        // A blank name goes back to the default title, which lets append() title the conversation
        // again from the next user message.
        r.title = trimmed.isEmpty() ? QString::fromLatin1(kDefaultTitle) : trimmed;
        r.updatedAt = nowIso();
    });
}

bool ConversationStore::setModel(const QString &conversationId, const QString &model)
{
    return changeAndSave(conversationId, [&](ConversationRecord &r) { r.model = model; });
}

bool ConversationStore::setComposerDraft(const QString &conversationId, const QString &text)
{
    return changeAndSave(conversationId, [&](ConversationRecord &r) { r.composerDraft = text; });
}

void ConversationStore::append(const QString &conversationId, const ChatHistoryMessage &message)
{
    ConversationRecord *r = conversation(conversationId);
    if (!r)
        return;
    r->messages.append(message);
    // The oldest messages go first: an 801st message pushes out the one at index 0.
    if (r->messages.size() > kMaxMessages)
        r->messages.remove(0, r->messages.size() - kMaxMessages);
    r->updatedAt = nowIso();
    if (!message.model.isEmpty())
        r->model = message.model;
    const bool untitled = r->title == QLatin1String(kDefaultTitle)
                          || r->title == QLatin1String(kLegacyTitle) || r->title.trimmed().isEmpty();
    // The title is cut to 48 units before whitespace is collapsed, so it can end up shorter. If
    // those units are all blank, the default title stays and the next user message gets a try.
    if (untitled && message.role == kUserRole) {
        const QString automatic = leftWhole(message.content, kAutoTitleChars).simplified();
        r->title = automatic.isEmpty() ? QString::fromLatin1(kDefaultTitle) : automatic;
    }
    m_dirty = true;
}

bool ConversationStore::rewindToUserMessage(const QString &conversationId, const QString &taskId,
                                            const QString &content, const QString &display)
{
    const int index = findUserMessageIndexByTaskId(conversationId, taskId);
    if (index < 0)
        return false;
    ConversationRecord *r = conversation(conversationId);
    ChatHistoryMessage &m = r->messages[index];
    m.content = content;
    m.ts = nowIso();
    // The stored model content was made for the old text, so it must not outlive it.
    m.extra.remove(kModelContentKey);
    if (display.isEmpty())
        m.extra.remove(kDisplayKey);
    else
        m.extra.insert(kDisplayKey, display);
    // The rewound message stays as the last one: a match at index 3 leaves 4 messages. Summaries
    // go too, since they may cover messages that were just dropped.
    r->messages.resize(index + 1);
    clearSummaryState(*r);
    r->updatedAt = nowIso();
    m_dirty = true;
    return true;
}

bool ConversationStore::setUserMessageTaskId(const QString &conversationId,
                                             const QString &oldTaskId, const QString &newTaskId)
{
    // An empty id is refused because the lookup by task id does not match empty ids, so the
    // message could no longer be found that way.
    if (newTaskId.isEmpty())
        return false;
    const int index = findUserMessageIndexByTaskId(conversationId, oldTaskId);
    if (index < 0)
        return false;
    ConversationRecord *r = conversation(conversationId);
    r->messages[index].taskId = newTaskId;
    r->updatedAt = nowIso();
    m_dirty = true;
    return true;
}

bool ConversationStore::setUserModelContent(const QString &conversationId, const QString &taskId,
                                            const QString &modelContent)
{
    ConversationRecord *r = conversation(conversationId);
    if (!r || modelContent.trimmed().isEmpty())
        return false;
    // A message found by its task id has its model content replaced, even if it already had some.
    // The search below runs when there is no such message.
    qsizetype target = findUserMessageIndexByTaskId(conversationId, taskId);
    if (target < 0) {
        // No message carries the task yet: the latest user turn without model content takes it.
        for (qsizetype i = r->messages.size() - 1; i >= 0 && target < 0; --i) {
            ChatHistoryMessage &m = r->messages[i];
            if (m.role != kUserRole)
                continue;
            // The search stops at a user turn that already has model content, so an older turn
            // behind it is not given content by mistake.
            if (!m.extra.value(kModelContentKey).toString().trimmed().isEmpty())
                return false;
            if (taskId.isEmpty()) {
                target = i;
            } else if (m.taskId.isEmpty() || m.taskId == taskId) {
                // An unclaimed turn is stamped with the task id, so later lookups find it
                // directly. A turn that belongs to another task is passed over and the search goes
                // on to older ones.
                m.taskId = taskId;
                target = i;
            }
        }
        if (target < 0)
            return false;
    }
    r->messages[target].extra.insert(kModelContentKey, modelContent);
    r->updatedAt = nowIso();
    m_dirty = true;
    return true;
}

bool ConversationStore::setSummary(const QString &conversationId, const QString &summary)
{
    ConversationRecord *r = conversation(conversationId);
    if (!r)
        return false;
    const QString next = summary.trimmed();
    // Clearing resets the count with the summary but leaves the archived summaries in place.
    if (next.isEmpty()) {
        r->summary.clear();
        r->summarizedMessageCount = 0;
    } else {
        const QString current = r->summary.trimmed();
        // Setting the same summary again archives nothing and just moves the count. A different
        // one pushes the current text to the end of the archives, and a 13th entry drops the
        // oldest.
        if (!current.isEmpty() && current != next) {
            r->summaryArchives.append(current);
            while (r->summaryArchives.size() > kMaxSummaryArchives)
                r->summaryArchives.removeFirst();
        }
        r->summary = next;
        r->summarizedMessageCount = qint32(r->messages.size());
    }
    r->updatedAt = nowIso();
    m_dirty = true;
    return true;
}

// A subagent's conversation is archived and its tab closed. The parent id is stored trimmed,
// without checking that such a conversation exists.
bool ConversationStore::markAsSubagent(const QString &conversationId, const QString &parentId)
{
    ConversationRecord *r = conversation(conversationId);
    if (!r)
        return false;
    r->isSubagent = true;
    r->parentConversationId = parentId.trimmed();
    r->archived = true;
    m_openIds.removeAll(conversationId);
    m_dirty = true;
    return true;
}

void ConversationStore::setActiveId(const QString &conversationId)
{
    // An empty id is accepted and means that no conversation is active.
    if (!conversationId.isEmpty() && !conversation(conversationId))
        return;
    m_activeId = conversationId;
    m_dirty = true;
}

void ConversationStore::setOpenIds(const QStringList &ids)
{
    QStringList kept;
    for (const QString &id : ids) {
        if (!id.isEmpty() && !kept.contains(id) && conversation(id))
            kept.append(id);
    }
    // The comparison uses the filtered list, so a call that differs only by empty, repeated or
    // unknown ids does not mark the store dirty.
    if (kept == m_openIds)
        return;
    m_openIds = kept;
    m_dirty = true;
}

void ConversationStore::setInterruptedIds(const QStringList &ids)
{
    // The list replaces the old one as given, without the filtering that setOpenIds does.
    m_interruptedIds = ids;
    save();
}
