/*
 * Splits a text into tool calls, thinking and the prose that remains. extract() runs its stages in
 * a fixed order, from complete thinking blocks over fenced JSON and tagged blocks to bare invoke
 * tags. They share one list of spans: a block that yields something is recorded there, the fence
 * and tag stages skip blocks that overlap it, and the prose is what lies outside the spans. JSON
 * payloads and tags have separate parsers that produce the same call type. Calls come out in stage
 * order, which can differ from their order in the text.
 */
#include "agent/TextToolCalls.h"

#include "tools/ToolArguments.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

#include <algorithm>
#include <optional>
#include <vector>

namespace {

// Optional namespace in front of a tag name. The expressions in pattern() spell it out themselves,
// so a change here has to be made there too.
const QLatin1String kPrefix("antml:");

// Short names for the shared expressions. pattern() owns them as statics, so the references stay
// valid until program exit.
const QRegularExpression &thinkRe() { return TextToolCalls::pattern(TextToolCalls::Pattern::Think); }
const QRegularExpression &fenceRe() { return TextToolCalls::pattern(TextToolCalls::Pattern::Fence); }
const QRegularExpression &invokeRe() { return TextToolCalls::pattern(TextToolCalls::Pattern::Invoke); }
const QRegularExpression &paramRe() { return TextToolCalls::pattern(TextToolCalls::Pattern::Param); }
const QRegularExpression &fnRe() { return TextToolCalls::pattern(TextToolCalls::Pattern::Fn); }
const QRegularExpression &p2Re() { return TextToolCalls::pattern(TextToolCalls::Pattern::P2); }

// A tag without its closing bracket works too, because just the start of the string is looked at;
// the searches for openings that may carry attributes depend on this.
QString prefixed(const QString &tag)
{
    // The namespace prefix goes right after "<" or "</".
    const int at = tag.startsWith(QLatin1String("</")) ? 2 : 1;
    return tag.left(at) + kPrefix + tag.mid(at);
}

// Earliest occurrence of any needle at or after a position, ignoring case. Remembers its
// last answer, so that rising queries over hostile text stay linear: an answer found from
// p is still the earliest for any later start up to it, and a failed search from p fails
// for every later start.
class ForwardFinder
{
public:
    // Keeps a reference to the text, not a copy, so the string has to outlive the finder; the
    // needles are owned.
    ForwardFinder(const QString &text, QStringList needles)
        : m_text(text), m_needles(std::move(needles))
    {
    }
    // Start of the match, with the length of the needle that matched.
    int find(int from, int *length = nullptr)
    {
        // An answer at 50 that was found from 10 serves all starts from 10 to 50; a query from 51,
        // or from below 10, searches again. The length is cached with the position because the
        // needles differ in length.
        if (m_cachedFrom >= 0 && m_cachedFrom <= from && (m_cachedAt < 0 || m_cachedAt >= from)) {
            if (length)
                *length = m_cachedLength;
            return m_cachedAt;
        }
        int best = -1;
        int bestLength = 0;
        for (const QString &needle : std::as_const(m_needles)) {
            const int at = int(m_text.indexOf(needle, from, Qt::CaseInsensitive));
            // The comparison is strict, so of two needles that match at the same place the one
            // listed first wins.
            if (at >= 0 && (best < 0 || at < best)) {
                best = at;
                bestLength = int(needle.size());
            }
        }
        // A miss is stored as well, with position -1, so a query further on returns at once
        // instead of reading to the end for each needle.
        m_cachedFrom = from;
        m_cachedAt = best;
        m_cachedLength = bestLength;
        if (length)
            *length = bestLength;
        return best;
    }

private:
    const QString &m_text;
    QStringList m_needles;
    int m_cachedFrom = -1;
    int m_cachedAt = -1;
    int m_cachedLength = 0;
};

// Spans include their start and exclude their end, so two that merely touch do not overlap: for 0
// to 5 against 5 to 9 the test 5 < 5 fails.
bool overlapsAny(const QList<TextToolCalls::Span> &spans, int start, int end)
{
    for (const TextToolCalls::Span &s : spans) {
        if (start < s.end && s.start < end)
            return true;
    }
    return false;
}

QString decodeEntities(QString value)
{
    value.replace(QLatin1String("&amp;"), QLatin1String("&"));
    value.replace(QLatin1String("&lt;"), QLatin1String("<"));
    value.replace(QLatin1String("&gt;"), QLatin1String(">"));
    value.replace(QLatin1String("&quot;"), QLatin1String("\""));
    value.replace(QLatin1String("&apos;"), QLatin1String("'"));
    return value;
}

// Brings the forms that a JSON call may use for its arguments to one object. An object passes
// unchanged, a string is taken as JSON text, and a bare array, boolean or number is wrapped: 5
// becomes an object with 5 under the key "value". Null and a missing value give an empty object.
QJsonObject argumentsFromValue(const QJsonValue &value)
{
    if (value.isObject())
        return value.toObject();
    if (value.isString())
        return ToolArguments::decodeJsonText(value.toString());
    if (value.isArray() || value.isBool() || value.isDouble())
        return QJsonObject{{QStringLiteral("value"), value}};
    return {};
}

// A missing member and one of another type both read as empty, so a numeric id counts as no id and
// the caller falls through to its next key.
QString stringMember(const QJsonObject &object, const char *key)
{
    return object.value(QLatin1String(key)).toString();
}

// Returns the text size when nothing but space follows, so a caller has to compare the result with
// the length before it reads a character there.
int skipSpace(const QString &text, int at)
{
    while (at < text.size() && text.at(at).isSpace())
        ++at;
    return at;
}

// End (exclusive) of the JSON value that opens at `at`, counting brackets of both kinds
// outside strings; -1 when it never closes.
int jsonValueEnd(const QString &text, int at)
{
    // In {"a":"}"} the bracket at index 6 lies in a string and is passed over; the one at index 8
    // brings the depth back to 0 and the result is 9. Brackets are not matched by kind, so a mix
    // such as "[}" ends here too and is left for the JSON parser to reject.
    int depth = 0;
    bool inString = false;
    for (int i = at; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (inString) {
            // Steps over the escaped character, so that an escaped quote does not end the string.
            if (c == QLatin1Char('\\'))
                ++i;
            else if (c == QLatin1Char('"'))
                inString = false;
            continue;
        }
        if (c == QLatin1Char('"')) {
            inString = true;
        } else if (c == QLatin1Char('[') || c == QLatin1Char('{')) {
            ++depth;
        } else if (c == QLatin1Char(']') || c == QLatin1Char('}')) {
            if (--depth == 0)
                return i + 1;
        }
    }
    return -1;
}

// The JSON value ends of every opening bracket after `start`, found in one pass: a scan
// from an opening bracket that the pass met outside a string goes exactly as the pass
// does from there, so its end is where the pass closed that bracket. Many fences followed
// by brackets that never close thus cost one pass, not one scan to the end each.
class JsonValueEnds
{
public:
    JsonValueEnds(const QString &text, int start) : m_text(text), m_start(start)
    {
        // One slot per character from start on. kUnknown means that the pass met no opening
        // bracket there outside a string, whereas -1 means a bracket that never closes.
        m_ends.assign(size_t(std::max(0, int(text.size()) - start)), kUnknown);
        QList<int> open;
        bool inString = false;
        for (int i = start; i < text.size(); ++i) {
            const QChar c = text.at(i);
            if (inString) {
                if (c == QLatin1Char('\\'))
                    ++i;
                else if (c == QLatin1Char('"'))
                    inString = false;
                continue;
            }
            if (c == QLatin1Char('"')) {
                inString = true;
            } else if (c == QLatin1Char('[') || c == QLatin1Char('{')) {
                // Counts as unclosed until its partner turns up; brackets still on the stack at
                // the end of the text keep the -1.
                m_ends[size_t(i - start)] = -1;
                open.append(i);
            } else if ((c == QLatin1Char(']') || c == QLatin1Char('}')) && !open.isEmpty()) {
                // For "[{}]" from index 0 the stack holds 0 and 1; index 2 closes 1 with end 3,
                // then index 3 closes 0 with end 4. A closing bracket with nothing open is passed
                // over.
                m_ends[size_t(open.takeLast() - start)] = i + 1;
            }
        }
    }
    int endOf(int at) const
    {
        // A position that the pass took for the inside of a string is scanned afresh, since a
        // string left open by an earlier payload can seem to cover a later one.
        if (at >= m_start && at - m_start < int(m_ends.size()) && m_ends[size_t(at - m_start)] != kUnknown)
            return m_ends[size_t(at - m_start)];
        return jsonValueEnd(m_text, at);
    }

private:
    static constexpr int kUnknown = -2;
    const QString &m_text;
    int m_start = 0;
    std::vector<int> m_ends;
};

// Just past the line break at or after `from`, or the end of the text.
int pastLineBreak(const QString &text, int from)
{
    const int nl = int(text.indexOf(QLatin1Char('\n'), from));
    return nl < 0 ? int(text.size()) : nl + 1;
}

const QLatin1String kFence("```");

} // namespace

// Group 1 holds the thinking body or the name; the fence expression has no group. The thinking
// body is matched lazily, so a block ends at the first closing tag. The word boundary after the
// fence word keeps out longer words such as tool_callable, and the rest of that line is consumed,
// so a payload begins on the next line.
const QRegularExpression &TextToolCalls::pattern(Pattern which)
{
    // Built on first use (thread-safe), then shared read-only; in the order of Pattern.
    static const QRegularExpression all[] = {
        QRegularExpression(QStringLiteral(R"(<(?:antml:)?thinking>([\s\S]*?)</(?:antml:)?thinking>)"),
                           QRegularExpression::CaseInsensitiveOption),
        QRegularExpression(QStringLiteral(R"(```(?:tool_calls|tool_call)\b[^\n]*\n?)"),
                           QRegularExpression::CaseInsensitiveOption),
        QRegularExpression(
            QStringLiteral(R"(<(?:antml:)?invoke\s+name\s*=\s*["']([^"']+)["'][^>]*>)"),
            QRegularExpression::CaseInsensitiveOption),
        QRegularExpression(
            QStringLiteral(R"(<(?:antml:)?parameter\s+name\s*=\s*["']([^"']+)["'][^>]*>)"),
            QRegularExpression::CaseInsensitiveOption),
        QRegularExpression(
            QStringLiteral(R"(<(?:antml:)?function\s*=\s*["']?([^\s>"']+)["']?\s*>)"),
            QRegularExpression::CaseInsensitiveOption),
        QRegularExpression(QStringLiteral(R"(<parameter\s*=\s*["']?([^\s>"']+)["']?\s*>)"),
                           QRegularExpression::CaseInsensitiveOption),
    };
    return all[int(which)];
}

TextToolCalls::Extracted TextToolCalls::extract(const QString &text)
{
    Extracted out;
    if (text.isEmpty())
        return out;
    // Blocks taken out so far, as positions in the original text. Thinking is collected first so
    // that a fenced or tagged block quoted inside a thought is not taken for a call by the next
    // two stages.
    QList<Span> spans;
    const int length = int(text.size());
    // Every form begins with "<" or with three backticks: text without them is prose, and
    // the passes that cannot match are skipped.
    const bool tags = text.contains(QLatin1Char('<'));
    const bool fences = text.contains(kFence);

    // 1. Thinking blocks.
    if (tags)
        collectThinking(text, &out.thinking, &spans);

    // 2. Fenced blocks.
    if (fences) {
        // Built at the first fence whose payload opens with a bracket. Fences arrive in rising
        // order, so a table that starts there also covers the later ones.
        std::optional<JsonValueEnds> valueEnds;
        QRegularExpressionMatchIterator it = fenceRe().globalMatch(text);
        while (it.hasNext()) {
            const QRegularExpressionMatch m = it.next();
            const int matchStart = int(m.capturedStart());
            const int matchEnd = int(m.capturedEnd());
            // Also drops a fence that lies within a block already taken, for instance one quoted
            // in a string argument of the call before it.
            if (overlapsAny(spans, matchStart, matchEnd))
                continue;
            QString payload;
            int blockEnd = -1;
            const int valueStart = skipSpace(text, matchEnd);
            if (valueStart < length
                && (text.at(valueStart) == QLatin1Char('[') || text.at(valueStart) == QLatin1Char('{'))) {
                if (!valueEnds)
                    valueEnds.emplace(text, valueStart);
                // The end of the JSON value is preferred to the next closing fence, because a
                // string argument may itself contain three backticks and a cut there would leave
                // broken JSON.
                const int valueEnd = valueEnds->endOf(valueStart);
                // For a value that never closes the end is -1; blockEnd then stays negative and
                // the fence search below takes over.
                if (valueEnd > 0) {
                    payload = text.mid(matchEnd, valueEnd - matchEnd);
                    blockEnd = valueEnd;
                    const int after = skipSpace(text, valueEnd);
                    // The closing fence goes with the block, together with the rest of its line.
                    // Without one, the block stops at the value and what follows stays prose.
                    if (QStringView(text).mid(after, 3) == kFence)
                        blockEnd = pastLineBreak(text, after + 3);
                }
            }
            if (blockEnd < 0) {
                const int close = int(text.indexOf(kFence, matchEnd));
                if (close >= 0) {
                    payload = text.mid(matchEnd, close - matchEnd);
                    blockEnd = pastLineBreak(text, close + 3);
                } else {
                    // With no closing fence, as in a text that breaks off, everything up to the
                    // end is the payload.
                    payload = text.mid(matchEnd);
                    blockEnd = length;
                }
            }
            const QList<Call> calls = parseJsonToolPayload(payload);
            // A fence that yields no call is not recorded, so it stays in the visible text as
            // written.
            if (!calls.isEmpty()) {
                out.calls += calls;
                spans.append({matchStart, blockEnd});
            }
        }
    }

    // 3. Tag blocks.
    if (tags) {
        // Past the last tag opening of the tag forms, no invoke or function tag can match.
        int lastTagOpen = -1;
        // These are mere beginnings of tags, so function_calls matches as well. The result is an
        // upper bound that rules out bodies without any such tag, not a sign that a call is there.
        for (const QString &tag : {QStringLiteral("<invoke"), prefixed(QStringLiteral("<invoke")),
                                   QStringLiteral("<function"),
                                   prefixed(QStringLiteral("<function"))}) {
            lastTagOpen =
                std::max(lastTagOpen, int(text.lastIndexOf(tag, -1, Qt::CaseInsensitive)));
        }
        // The openings lack their closing bracket so that attributes may follow. The tool_call
        // opening therefore also matches tool_calls, which is why that pass accepts two closing
        // tags.
        const struct
        {
            QStringList openings;
            QStringList closings;
        } passes[] = {
            {{QStringLiteral("<function_calls"), prefixed(QStringLiteral("<function_calls"))},
             {QStringLiteral("</function_calls>"), prefixed(QStringLiteral("</function_calls>"))}},
            {{QStringLiteral("<tool_call")},
             {QStringLiteral("</tool_call>"), QStringLiteral("</tool_calls>")}},
        };
        // Each pass starts again at 0 with finders of its own, since a cached answer holds for its
        // own needles and pays off when positions rise.
        for (const auto &pass : passes) {
            ForwardFinder openings(text, pass.openings);
            ForwardFinder closings(text, pass.closings);
            ForwardFinder tagEnds(text, {QStringLiteral(">")});
            int scan = 0;
            while (scan < length) {
                const int open = openings.find(scan);
                if (open < 0)
                    break;
                // If no ">" follows this opening, none follows a later one either, so the pass can
                // end.
                const int gt = tagEnds.find(open + 1);
                if (gt < 0)
                    break;
                int closeLength = 0;
                const int close = closings.find(gt + 1, &closeLength);
                // The block includes its tags and the body excludes them. Without a closing tag
                // both run to the end of the text.
                const int blockEnd = close >= 0 ? close + closeLength : length;
                const int bodyStart = gt + 1;
                const int bodyEnd = close >= 0 ? close : length;
                if (!overlapsAny(spans, open, blockEnd)) {
                    // The body is copied only when it can hold calls: hostile text with many
                    // openings would otherwise copy its tail once per opening.
                    QList<Call> calls;
                    const int first = skipSpace(text, bodyStart);
                    if (first < bodyEnd
                        && (text.at(first) == QLatin1Char('[') || text.at(first) == QLatin1Char('{'))) {
                        const QJsonDocument doc = QJsonDocument::fromJson(
                            QStringView(text).mid(first, bodyEnd - first).trimmed().toUtf8());
                        if (doc.isArray())
                            calls = callsFromJsonValue(doc.array());
                        else if (doc.isObject())
                            calls = callsFromJsonValue(doc.object());
                    }
                    // Tags are tried when the JSON reading gave nothing. If no tag was found at
                    // all, lastTagOpen is -1 and this test fails for any body.
                    if (calls.isEmpty() && bodyStart <= lastTagOpen)
                        calls = parseXmlInvokes(text.mid(bodyStart, bodyEnd - bodyStart));
                    if (!calls.isEmpty()) {
                        out.calls += calls;
                        spans.append({open, blockEnd});
                    }
                }
                // Moves one character on, not past the block, because a wrapper that gave no call
                // may hold one that does. For a tool_calls wrapper around a JSON tool_call, the
                // outer body starts with a tag and yields nothing; the inner opening is found next
                // and its body parsed. Openings inside a block already taken fail the overlap test
                // instead.
                scan = open + 1;
            }
        }
    }

    // 4. Bare invokes, only when nothing else gave calls.
    if (tags && out.calls.isEmpty()) {
        const QList<Call> calls = parseXmlInvokes(text);
        if (!calls.isEmpty()) {
            const QStringList closing{QStringLiteral("</invoke>"), prefixed(QStringLiteral("</invoke>"))};
            QRegularExpressionMatchIterator it = invokeRe().globalMatch(text);
            while (it.hasNext()) {
                const QRegularExpressionMatch m = it.next();
                const int start = int(m.capturedStart());
                // An invoke without a closing tag reaches to the end of the text; invokes within
                // that reach then overlap it and add no span of their own.
                int end = closeTagEnd(text, int(m.capturedEnd()), closing);
                if (end < 0)
                    end = length;
                if (!overlapsAny(spans, start, end))
                    spans.append({start, end});
            }
            out.calls += calls;
        }
    }

    // 5, 6. The remaining text.
    QString remaining;
    remaining.reserve(length);
    int at = 0;
    // at is the first position not yet copied. With a length of 20 and spans 3 to 7 and 10 to 12,
    // the pieces copied are 0 to 3, 7 to 10 and 12 to 20. Merged spans arrive sorted and apart, so
    // no piece is copied twice.
    for (const Span &s : mergeSpans(spans)) {
        const int start = std::clamp(s.start, 0, length);
        const int end = std::clamp(s.end, 0, length);
        if (start > at)
            remaining += QStringView(text).mid(at, start - at);
        at = std::max(at, end);
    }
    if (at < length)
        remaining += QStringView(text).mid(at);

    // 7. Thinking left open.
    if (tags) {
        const QString plainTag = QStringLiteral("<thinking>");
        const QString prefixedTag = prefixed(plainTag);
        const int plain = int(remaining.indexOf(plainTag, 0, Qt::CaseInsensitive));
        const int pre = int(remaining.indexOf(prefixedTag, 0, Qt::CaseInsensitive));
        int open = -1;
        int openLength = 0;
        // Complete blocks have been cut by now, so this looks for an opening whose closing tag did
        // not come; the earlier of the two spellings counts.
        if (plain >= 0 && (pre < 0 || plain <= pre)) {
            open = plain;
            openLength = int(plainTag.size());
        } else if (pre >= 0) {
            open = pre;
            openLength = int(prefixedTag.size());
        }
        if (open >= 0) {
            const QString after = remaining.mid(open + openLength);
            // If one of these openings follows, the rest is more than plain thought, so it stays
            // in the text instead of moving to the thinking as a whole.
            const QStringList markers{QStringLiteral("<function_calls"),
                                      QStringLiteral("<tool_call"),
                                      QStringLiteral("<invoke"),
                                      plainTag,
                                      prefixed(QStringLiteral("<function_calls")),
                                      prefixedTag,
                                      QStringLiteral("```tool_call")};
            bool marker = false;
            for (const QString &m : markers) {
                if (after.contains(m, Qt::CaseInsensitive)) {
                    marker = true;
                    break;
                }
            }
            if (!marker) {
                // For "Hi", an open tag and then "hmm", the text keeps "Hi" and the thinking gains
                // "hmm", joined to earlier thinking without a separator.
                out.thinking += after;
                remaining.truncate(open);
            }
        }
    }

    // 8. At most one blank line in a row.
    static const QRegularExpression manyBreaks(QStringLiteral("\n{3,}"));
    // Cutting a block leaves the breaks before and after it side by side; four in a row shrink to
    // two here.
    remaining.replace(manyBreaks, QStringLiteral("\n\n"));
    out.text = remaining.trimmed();
    return out;
}

// Either output may be null, and that half is then not recorded. The bodies of several blocks are
// appended one after the other with nothing between them.
void TextToolCalls::collectThinking(const QString &text, QString *thinking, QList<Span> *spans)
{
    // No match can end after the last closing tag: searching beyond it only costs time.
    int lastClose = -1;
    for (const QString &tag :
         {QStringLiteral("</thinking>"), prefixed(QStringLiteral("</thinking>"))}) {
        const int at = int(text.lastIndexOf(tag, -1, Qt::CaseInsensitive));
        if (at >= 0)
            lastClose = std::max(lastClose, at + int(tag.size()));
    }
    if (lastClose < 0)
        return;
    // This is a prefix of the text, so match positions in it are valid in the full text too.
    const QString head = text.left(lastClose);
    QRegularExpressionMatchIterator it = thinkRe().globalMatch(head);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        if (thinking)
            *thinking += m.captured(1);
        if (spans)
            spans->append({int(m.capturedStart()), int(m.capturedEnd())});
    }
}

QList<TextToolCalls::Call> TextToolCalls::parseJsonToolPayload(const QString &payload)
{
    const QString trimmed = payload.trimmed();
    if (trimmed.isEmpty())
        return {};
    QJsonParseError error;
    // The whole payload has to be one JSON value: words after its closing bracket make the parser
    // report an error, and the result is empty.
    const QJsonDocument doc = QJsonDocument::fromJson(trimmed.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError)
        return {};
    if (doc.isArray())
        return callsFromJsonValue(doc.array());
    if (doc.isObject())
        return callsFromJsonValue(doc.object());
    return {};
}

// Accepts a list of calls, an object that wraps such a list under tool_calls, or a single call
// object. The list in a wrapper decides alone: even when it is empty, the other members are not
// looked at.
QList<TextToolCalls::Call> TextToolCalls::callsFromJsonValue(const QJsonValue &value)
{
    QList<Call> calls;
    if (value.isArray()) {
        for (const QJsonValue &element : value.toArray()) {
            // An element that is not an object turns into an empty one, gets no name and is
            // dropped, while its neighbours are kept.
            Call call = callFromJsonObject(element.toObject());
            if (!call.name.trimmed().isEmpty())
                calls.append(std::move(call));
        }
        return calls;
    }
    if (!value.isObject())
        return calls;
    const QJsonObject object = value.toObject();
    const QJsonValue nested = object.value(QStringLiteral("tool_calls"));
    // The recursion goes one level deep at most, since the array branch reads its elements as
    // calls and does not unwrap them again.
    if (nested.isArray())
        return callsFromJsonValue(nested);
    Call call = callFromJsonObject(object);
    if (!call.name.trimmed().isEmpty())
        calls.append(std::move(call));
    return calls;
}

// Reads the nested form, with name and arguments under "function", before the flat one, and takes
// the first name that is not empty. {"tool":"Read","input":{"path":"a"}} gives the name Read and
// the input object as arguments. A call that ends up without a name is left for the caller to
// drop.
TextToolCalls::Call TextToolCalls::callFromJsonObject(const QJsonObject &object)
{
    Call call;
    call.id = stringMember(object, "id");
    if (call.id.isEmpty())
        call.id = stringMember(object, "tool_call_id");
    const QJsonObject function = object.value(QStringLiteral("function")).toObject();
    call.name = stringMember(function, "name");
    if (call.name.isEmpty())
        call.name = stringMember(object, "name");
    if (call.name.isEmpty())
        call.name = stringMember(object, "tool");
    QJsonValue arguments = function.value(QStringLiteral("arguments"));
    // Missing, null or blank nested arguments count as none, and the flat keys are tried in this
    // order; the first one present ends the search.
    if (arguments.isUndefined() || arguments.isNull()
        || (arguments.isString() && arguments.toString().trimmed().isEmpty())) {
        for (const char *key : {"arguments", "parameters", "input"}) {
            if (object.contains(QLatin1String(key))) {
                arguments = object.value(QLatin1String(key));
                break;
            }
        }
    }
    call.arguments = argumentsFromValue(arguments);
    return call;
}

// Reads two dialects: one gives the names in a name attribute, the other after an equals sign.
// Calls of the first come before those of the second, whatever their place in the text. A tag with
// a blank name is skipped, while a call without parameters is kept with empty arguments.
QList<TextToolCalls::Call> TextToolCalls::parseXmlInvokes(const QString &text)
{
    QList<Call> calls;
    // Invoke form.
    {
        const QStringList closeTag{QStringLiteral("</invoke>"), prefixed(QStringLiteral("</invoke>"))};
        ForwardFinder closings(text, closeTag);
        ForwardFinder bodyEnds(text, {QStringLiteral("</invoke"), prefixed(QStringLiteral("</invoke"))});
        QRegularExpressionMatchIterator it = invokeRe().globalMatch(text);
        while (it.hasNext()) {
            const QRegularExpressionMatch m = it.next();
            const QString name = m.captured(1).trimmed();
            if (name.isEmpty())
                continue;
            const int bodyStart = int(m.capturedEnd());
            int bodyEnd = int(text.size());
            // The body is cut when a complete closing tag exists, and otherwise takes the rest of
            // the text. The second search cannot miss here, because its needles are the beginnings
            // of the closing tags just found.
            if (closings.find(bodyStart) >= 0)
                bodyEnd = bodyEnds.find(bodyStart);
            const QString body = text.mid(bodyStart, bodyEnd - bodyStart);
            Call call;
            call.name = name;
            ForwardFinder paramEnds(body, {QStringLiteral("</parameter"),
                                           prefixed(QStringLiteral("</parameter"))});
            QRegularExpressionMatchIterator params = paramRe().globalMatch(body);
            while (params.hasNext()) {
                const QRegularExpressionMatch p = params.next();
                const int valueStart = int(p.capturedEnd());
                const int valueEnd = paramEnds.find(valueStart);
                // A parameter without a closing tag is left out; the call itself stays.
                if (valueEnd < 0)
                    continue;
                QString value = decodeEntities(body.mid(valueStart, valueEnd - valueStart));
                // Removes one line break on each side, so a value written on lines of its own
                // loses the frame but keeps its indentation and inner blank lines: "\n  x\n"
                // becomes "  x".
                if (value.startsWith(QLatin1Char('\n')))
                    value.remove(0, 1);
                if (value.endsWith(QLatin1Char('\n')))
                    value.chop(1);
                const QString key = p.captured(1).trimmed();
                if (value.trimmed().startsWith(QLatin1Char('{'))) {
                    // A value that decodes to an object with members is stored as that object. If
                    // the result is empty, the text is kept, so content that merely begins with a
                    // brace is not lost; numbers and arrays stay strings as well.
                    const QJsonObject object = ToolArguments::decodeJsonText(value);
                    if (!object.isEmpty()) {
                        call.arguments.insert(key, object);
                        continue;
                    }
                }
                // insert() replaces an existing key, so the last of two parameters with the same
                // name wins.
                call.arguments.insert(key, value);
            }
            calls.append(std::move(call));
        }
    }
    // Function form.
    {
        ForwardFinder functionEnds(text, {QStringLiteral("</function")});
        QRegularExpressionMatchIterator it = fnRe().globalMatch(text);
        while (it.hasNext()) {
            const QRegularExpressionMatch m = it.next();
            const QString name = m.captured(1).trimmed();
            if (name.isEmpty())
                continue;
            const int bodyStart = int(m.capturedEnd());
            int bodyEnd = functionEnds.find(bodyStart);
            if (bodyEnd < 0)
                bodyEnd = int(text.size());
            const QString body = text.mid(bodyStart, bodyEnd - bodyStart);
            Call call;
            call.name = name;
            ForwardFinder paramEnds(body, {QStringLiteral("</parameter")});
            QRegularExpressionMatchIterator params = p2Re().globalMatch(body);
            while (params.hasNext()) {
                const QRegularExpressionMatch p = params.next();
                const int valueStart = int(p.capturedEnd());
                const int valueEnd = paramEnds.find(valueStart);
                if (valueEnd < 0)
                    continue;
                // Unlike the invoke form, this one trims all outer space and keeps the value a
                // string even when it holds JSON.
                const QString value =
                    decodeEntities(body.mid(valueStart, valueEnd - valueStart).trimmed());
                call.arguments.insert(p.captured(1).trimmed(), value);
            }
            calls.append(std::move(call));
        }
    }
    return calls;
}

// Takes the earliest closing tag and then the next ">": for a tag of nine characters at 10, the
// bracket is at 18 and the result is 19. The result is exclusive, and -1 when no closing tag or no
// bracket is found. A negative start counts as 0.
int TextToolCalls::closeTagEnd(const QString &text, int from, const QStringList &closings)
{
    if (closings.isEmpty())
        return -1;
    int best = -1;
    for (const QString &closing : closings) {
        const int at = int(text.indexOf(closing, std::max(0, from), Qt::CaseInsensitive));
        if (at >= 0 && (best < 0 || at < best))
            best = at;
    }
    if (best < 0)
        return -1;
    const int gt = int(text.indexOf(QLatin1Char('>'), best));
    return gt < 0 ? -1 : gt + 1;
}

// The input may be unsorted and overlapping, since stages append as they run. The result rises
// with a gap between neighbours. The list is passed by value, so sorting leaves the caller's list
// as it was.
QList<TextToolCalls::Span> TextToolCalls::mergeSpans(QList<Span> spans)
{
    if (spans.size() < 2)
        return spans;
    std::stable_sort(spans.begin(), spans.end(),
                     [](const Span &a, const Span &b) { return a.start < b.start; });
    QList<Span> merged;
    Span current = spans.first();
    for (qsizetype i = 1; i < spans.size(); ++i) {
        const Span &s = spans.at(i);
        // Touching spans are joined too: 0 to 5, 5 to 8 and 10 to 12 become 0 to 8 and 10 to 12.
        // Taking the larger end keeps a long span from shrinking when a shorter one lies inside
        // it.
        if (s.start <= current.end) {
            current.end = std::max(current.end, s.end);
        } else {
            merged.append(current);
            current = s;
        }
    }
    // The loop stores a span when the next one starts beyond it, so the last one has to be added
    // here.
    merged.append(current);
    return merged;
}
