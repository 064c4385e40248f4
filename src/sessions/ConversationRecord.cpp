/*
 * Turns a conversation record into a JSON object and back, and picks the line that stands for it
 * in a preview. Reading never fails: the small helpers turn a missing or wrongly typed value into
 * an empty one, so a damaged field costs only itself. The one-argument fromJson collects the
 * messages and passes them to the two-argument one, which reads the other fields. That one then
 * settles the subagent flag, which needs the messages already in place.
 */
#include "sessions/ConversationRecord.h"

#include <cmath>
#include <limits>
#include <utility>

namespace {

QString str(const QJsonObject &o, const char *key)
{
    return o.value(QLatin1String(key)).toString();
}

// Only JSON true counts; a string "true" does not.
bool flag(const QJsonObject &o, const char *key)
{
    const QJsonValue v = o.value(QLatin1String(key));
    return v.isBool() && v.toBool();
}

// An integral JSON number within 32 bits, else 0 (2.5 and 1e12 are refused).
qint32 int32Value(const QJsonValue &v)
{
    if (!v.isDouble())
        return 0;
    const double d = v.toDouble();
    // The range is tested while the value is still a double, because converting one outside 32
    // bits is undefined. 2147483647 passes, 2147483648 gives 0, and negative whole numbers pass as
    // they are.
    if (!std::isfinite(d) || std::trunc(d) != d || d < std::numeric_limits<qint32>::min()
        || d > std::numeric_limits<qint32>::max())
        return 0;
    return qint32(d);
}

// Compares with JSON true itself, so a missing key, the number 1 or the string "true" does not
// mark a message.
bool marksSubagent(const ChatHistoryMessage &m)
{
    return m.extra.value(QLatin1String("subagent_seed")) == QJsonValue(true)
           || m.extra.value(QLatin1String("subagent_terminal")) == QJsonValue(true);
}

} // namespace

QJsonObject ConversationRecord::toJson() const
{
    QJsonArray messageArray;
    for (const ChatHistoryMessage &m : messages)
        messageArray.append(m.toJson());
    QJsonObject o{
        {QStringLiteral("id"), id},
        {QStringLiteral("title"), title},
        {QStringLiteral("updated_at"), updatedAt},
        {QStringLiteral("archived"), archived},
        {QStringLiteral("pinned"), pinned},
        {QStringLiteral("is_subagent"), isSubagent},
        {QStringLiteral("model"), model},
        {QStringLiteral("mode"), mode},
        {QStringLiteral("messages"), messageArray},
    };
    // From here on a key is written only when it has something to say. Reading gives the same
    // empty value for a missing key, so leaving it out loses nothing.
    if (!parentConversationId.isEmpty())
        o.insert(QStringLiteral("parent_conversation_id"), parentConversationId);
    if (!composerDraft.isEmpty())
        o.insert(QStringLiteral("composer_draft"), composerDraft);
    if (!todos.isEmpty())
        o.insert(QStringLiteral("todos"), todos);
    if (!planPath.trimmed().isEmpty())
        o.insert(QStringLiteral("plan_path"), planPath);
    if (!filesTouched.isEmpty())
        o.insert(QStringLiteral("files_touched"), filesTouched);
    if (!summary.trimmed().isEmpty())
        o.insert(QStringLiteral("summary"), summary);
    if (!summaryArchives.isEmpty())
        o.insert(QStringLiteral("summary_archives"), summaryArchives);
    // Zero and negative counts are left out and come back as 0.
    if (summarizedMessageCount > 0)
        o.insert(QStringLiteral("summarized_message_count"), summarizedMessageCount);
    return o;
}

ConversationRecord ConversationRecord::fromJson(const QJsonObject &object)
{
    QList<ChatHistoryMessage> messages;
    for (const QJsonValue &v : object.value(QLatin1String("messages")).toArray()) {
        // Entries that are not objects are dropped, so the list can come out shorter than the
        // array in the file.
        if (v.isObject())
            messages.append(ChatHistoryMessage::fromJson(v.toObject()));
    }
    return fromJson(object, std::move(messages));
}

ConversationRecord ConversationRecord::fromJson(const QJsonObject &object,
                                                QList<ChatHistoryMessage> messages)
{
    ConversationRecord r;
    r.id = str(object, "id");
    r.title = str(object, "title");
    r.updatedAt = str(object, "updated_at");
    r.parentConversationId = str(object, "parent_conversation_id");
    r.model = str(object, "model");
    r.mode = str(object, "mode");
    r.composerDraft = str(object, "composer_draft");
    r.planPath = str(object, "plan_path");
    r.summary = str(object, "summary");
    r.archived = flag(object, "archived");
    r.pinned = flag(object, "pinned");
    r.isSubagent = flag(object, "is_subagent");
    r.todos = object.value(QLatin1String("todos")).toArray();
    r.filesTouched = object.value(QLatin1String("files_touched")).toArray();

    const QJsonValue archives = object.value(QLatin1String("summary_archives"));
    if (archives.isArray()) {
        r.summaryArchives = archives.toArray();
    } else {
        // Older files kept the earlier summaries under a singular key, or just one string.
        const QJsonValue older = object.value(QLatin1String("summary_archive"));
        if (older.isArray())
            r.summaryArchives = older.toArray();
        else if (older.isString() && !older.toString().isEmpty())
            r.summaryArchives = QJsonArray{older.toString()};
    }
    r.summarizedMessageCount = int32Value(object.value(QLatin1String("summarized_message_count")));

    r.messages = std::move(messages);

    // Subagent runs written before the flag existed are known by their marked messages.
    if (!r.isSubagent && (r.archived || !r.parentConversationId.isEmpty())) {
        // One marked message is enough. The search is made only for archived records or those with
        // a parent, the same two signs without which ConversationStore takes the flag away again.
        for (const ChatHistoryMessage &m : r.messages) {
            if (marksSubagent(m)) {
                r.isSubagent = true;
                break;
            }
        }
    }
    return r;
}

// Walks from the newest message back, passing over tool and system messages and those whose text
// is only white space. A non-empty "display" text in the extras is preferred to the content, and
// simplified() folds line breaks and runs of spaces into single spaces.
QString ConversationRecord::previewLine() const
{
    for (auto it = messages.crbegin(); it != messages.crend(); ++it) {
        if (it->role == QLatin1String("tool") || it->role == QLatin1String("system"))
            continue;
        const QString display = it->extra.value(QLatin1String("display")).toString();
        const QString line = (display.isEmpty() ? it->content : display).simplified();
        if (!line.isEmpty())
            return line;
    }
    return QString();
}
