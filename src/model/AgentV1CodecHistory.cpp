// The history blob and user text of a run request, and the tool results that end
// a request continuing an open turn.
#include "model/AgentV1Codec.h"
#include "model/ModelMessageMarkers.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace {

// Counts messages, not characters: at most the 48 newest are sent, after a closing user message
// has been set aside.
constexpr qsizetype kHistoryWindow = 48;
constexpr qsizetype kUserContentCap = 200000;
constexpr qsizetype kOtherContentCap = 60000;
constexpr qsizetype kReasoningCap = 20000;

QString roleOf(const ModelMessage &m)
{
    return m.role.trimmed().toLower();
}

// Sizes are in UTF-16 units. Text of exactly the cap passes untouched; longer text is cut at the
// cap and then gets the marker, so the result exceeds the cap by the marker's length.
QString capped(const QString &text, qsizetype cap)
{
    if (text.size() <= cap)
        return text;
    QString out = text.left(cap);
    out.append(AgentV1Codec::kCutMarker);
    return out;
}

QString compactJson(const QJsonObject &obj)
{
    return QString::fromUtf8(QJsonDocument(obj).toJson(QJsonDocument::Compact));
}

// Builds one chat-style element and inserts only the parts that hold something. A message with
// nothing but a role, or a role and reasoning, still yields an element here;
// encodeConversationHistory drops it afterwards.
QJsonObject historyElement(const ModelMessage &m, const QString &role)
{
    QJsonObject e;
    e.insert(QLatin1String("role"), role);
    if (!m.content.isEmpty()) {
        const qsizetype cap = role == QLatin1String("user") ? kUserContentCap : kOtherContentCap;
        e.insert(QLatin1String("content"), capped(m.content, cap));
    }
    if (!m.toolCallId.isEmpty())
        e.insert(QLatin1String("tool_call_id"), m.toolCallId);
    if (!m.reasoning.isEmpty())
        e.insert(QLatin1String("reasoning_content"), capped(m.reasoning, kReasoningCap));
    if (!m.toolCalls.isEmpty()) {
        QJsonArray calls;
        for (const ModelToolCall &call : m.toolCalls) {
            QJsonObject function;
            function.insert(QLatin1String("name"), call.name);
            // The arguments travel as JSON text, as chat-completions messages carry them.
            function.insert(QLatin1String("arguments"), compactJson(call.arguments));
            QJsonObject c;
            c.insert(QLatin1String("id"), call.id);
            c.insert(QLatin1String("type"), QStringLiteral("function"));
            c.insert(QLatin1String("function"), function);
            calls.append(c);
        }
        e.insert(QLatin1String("tool_calls"), calls);
    }
    return e;
}

// Engine-made user messages that may follow tool results.
bool isEngineFollowUp(const ModelMessage &m)
{
    return m.content.contains(ModelMessageMarkers::toolLoopNudge())
        || m.content.contains(ModelMessageMarkers::incrementalThinking())
        || m.content.contains(AgentV1Codec::kSystemReminder)
        || m.content.contains(AgentV1Codec::kSystemNotification);
}

} // namespace

// Returns the marker followed by a compact JSON array, or empty bytes when there is no earlier
// talk to send. For [system, user, assistant, user] the last message is set aside (n = 3), the
// system one is skipped (i = 1), and the middle two are encoded.
QByteArray AgentV1Codec::encodeConversationHistory(const ModelRequest &request)
{
    const QList<ModelMessage> &messages = request.messages;
    qsizetype n = messages.size();
    if (n == 0)
        return {};
    if (roleOf(messages.last()) == QLatin1String("user")) {
        if (n == 1)
            return {};
        --n; // the newest user message travels as the user text
    }
    // Only the leading run of system messages is skipped; one that appears later stays in the
    // history under its own role.
    qsizetype i = 0;
    while (i < n && roleOf(messages.at(i)) == QLatin1String("system"))
        ++i;
    if (i == n)
        return {};
    // With n = 60 and one leading system message this starts at max(1, 12) = 12. For n below 48
    // the difference is negative and i stands.
    i = std::max(i, n - kHistoryWindow);

    QJsonArray elements;
    for (; i < n; ++i) {
        const ModelMessage &m = messages.at(i);
        const QString role = roleOf(m);
        if (role.isEmpty())
            continue;
        const QJsonObject e = historyElement(m, role);
        if (e.contains(QLatin1String("content")) || e.contains(QLatin1String("tool_calls"))
            || e.contains(QLatin1String("tool_call_id")))
            elements.append(e);
    }
    if (elements.isEmpty())
        return {};
    return kHistoryMarker.toLatin1() + QJsonDocument(elements).toJson(QJsonDocument::Compact);
}

// Picks the newest user message that carries a real request, searching backwards, and puts the
// harness block from the system messages in front of it. The request's prompt, then a fixed
// fallback, serve when no message qualifies; neither of those gets the harness block.
QString AgentV1Codec::latestUserText(const ModelRequest &request)
{
    QString harness;
    for (const ModelMessage &m : request.messages) {
        if (roleOf(m) != QLatin1String("system"))
            continue;
        const qsizetype a = m.content.indexOf(kHarnessOpen);
        const qsizetype b = m.content.indexOf(kHarnessClose);
        // Both markers must be present and in order. The cut keeps the markers themselves: open at
        // 10, close at 50 and a close marker of 10 units give mid(10, 50).
        if (a >= 0 && a < b) {
            harness = m.content.mid(a, b + kHarnessClose.size() - a).trimmed();
            break;
        }
    }

    const QString nudge = ModelMessageMarkers::toolLoopNudge();
    const QString thinking = ModelMessageMarkers::incrementalThinking();
    for (qsizetype i = request.messages.size() - 1; i >= 0; --i) {
        const ModelMessage &m = request.messages.at(i);
        if (roleOf(m) != QLatin1String("user"))
            continue;
        const QString t = m.content.trimmed();
        if (t.isEmpty() || t.contains(nudge) || t.contains(thinking))
            continue;
        // A message that opens with a system reminder is skipped unless it also holds a user query
        // or asks to continue, because those two are requests in their own right.
        const bool continueAsk = t.contains(kPleaseContinue) || t.contains(kContinueFromLeftOff);
        if (!continueAsk && t.startsWith(kSystemReminder) && !t.contains(kUserQuery))
            continue;
        // The block is not added again when the message already brings one.
        if (!harness.isEmpty() && !t.contains(kHarnessOpen))
            return harness + QLatin1String("\n\n") + t;
        return t;
    }

    const QString prompt = request.prompt.trimmed();
    return prompt.isEmpty() ? kContinueFallback.toString() : prompt;
}

// Finds the tool results that end the request, even when engine messages or blank assistant
// messages follow them. For [user, assistant with calls, tool, tool, nudge] the first loop stops
// at i = 3, the second moves first from 4 to 2, and mid(2, 2) returns both results in their order.
QList<ModelMessage> AgentV1Codec::trailingToolMessages(const ModelRequest &request)
{
    const QList<ModelMessage> &messages = request.messages;
    qsizetype i = messages.size() - 1;
    for (; i >= 0; --i) {
        const ModelMessage &m = messages.at(i);
        const QString role = roleOf(m);
        const bool passOver = (role == QLatin1String("user") && isEngineFollowUp(m))
            || (role == QLatin1String("assistant") && m.content.trimmed().isEmpty()
                && m.toolCalls.isEmpty());
        if (!passOver)
            break;
    }
    // Starting one past i makes the count zero when the message at i is no tool result, and also
    // when the list is empty (i = -1, first = 0).
    qsizetype first = i + 1;
    while (first > 0 && roleOf(messages.at(first - 1)) == QLatin1String("tool"))
        --first;
    return messages.mid(first, i + 1 - first);
}

bool AgentV1Codec::lastMessageIsTool(const ModelRequest &request)
{
    return !trailingToolMessages(request).isEmpty();
}
