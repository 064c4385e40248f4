/*
 * Converts conversation records and a small header to one JSON text and back. Writing builds the
 * text directly: a small set goes to the sink whole, a large one is cut into runs of records that
 * worker threads serialize and the calling thread hands over in order. Reading tries DirectReader
 * first, which fills the records straight from the bytes and gives up on anything unusual;
 * QJsonDocument then parses the same bytes from the start. Both routes end in contentsOf and must
 * give the same result for the same text, or the outcome would depend on the route taken.
 */
#include "sessions/ConversationFileCodec.h"

#include "core/HugePages.h"
#include "core/JsonText.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <QThread>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// ---- writing ----------------------------------------------------------------------------
// Keys are written in the order QJsonObject keeps them (sorted), so the text is the one the
// document route makes of the same record.

void appendMessage(QByteArray &out, const ChatHistoryMessage &m)
{
    // The same fields as ChatHistoryMessage::toJson(). A field added there must also be added
    // here, at its sorted place, and in DirectReader::readMessage, or it is lost on saving or
    // loading.
    JsonText::appendLiteral(out, "{\"content\":");
    JsonText::appendString(out, m.content);
    if (!m.extra.isEmpty()) {
        JsonText::appendLiteral(out, ",\"extra\":");
        JsonText::appendObject(out, m.extra);
    }
    JsonText::appendLiteral(out, ",\"model\":");
    JsonText::appendString(out, m.model);
    JsonText::appendLiteral(out, ",\"role\":");
    JsonText::appendString(out, m.role);
    JsonText::appendLiteral(out, ",\"task_id\":");
    JsonText::appendString(out, m.taskId);
    JsonText::appendLiteral(out, ",\"ts\":");
    JsonText::appendString(out, m.ts);
    JsonText::appendLiteral(out, "}");
}

// Optional fields bring their own comma in front of the key, so leaving one out cannot break the
// text; this works because "archived" is always written first. A new key goes in at its sorted
// place and, to be read back, into the list in readInto.
void appendRecord(QByteArray &out, const ConversationRecord &r)
{
    JsonText::appendLiteral(out, "{\"archived\":");
    JsonText::appendBool(out, r.archived);
    if (!r.composerDraft.isEmpty()) {
        JsonText::appendLiteral(out, ",\"composer_draft\":");
        JsonText::appendString(out, r.composerDraft);
    }
    if (!r.filesTouched.isEmpty()) {
        JsonText::appendLiteral(out, ",\"files_touched\":");
        JsonText::appendArray(out, r.filesTouched);
    }
    JsonText::appendLiteral(out, ",\"id\":");
    JsonText::appendString(out, r.id);
    JsonText::appendLiteral(out, ",\"is_subagent\":");
    JsonText::appendBool(out, r.isSubagent);
    JsonText::appendLiteral(out, ",\"messages\":[");
    bool first = true;
    for (const ChatHistoryMessage &m : r.messages) {
        if (!first)
            JsonText::appendLiteral(out, ",");
        first = false;
        appendMessage(out, m);
    }
    JsonText::appendLiteral(out, "],\"mode\":");
    JsonText::appendString(out, r.mode);
    JsonText::appendLiteral(out, ",\"model\":");
    JsonText::appendString(out, r.model);
    if (!r.parentConversationId.isEmpty()) {
        JsonText::appendLiteral(out, ",\"parent_conversation_id\":");
        JsonText::appendString(out, r.parentConversationId);
    }
    JsonText::appendLiteral(out, ",\"pinned\":");
    JsonText::appendBool(out, r.pinned);
    // Trimming only decides whether there is anything to store; a path with spaces around it is
    // written as it stands.
    if (!r.planPath.trimmed().isEmpty()) {
        JsonText::appendLiteral(out, ",\"plan_path\":");
        JsonText::appendString(out, r.planPath);
    }
    if (r.summarizedMessageCount > 0) {
        JsonText::appendLiteral(out, ",\"summarized_message_count\":");
        JsonText::appendInteger(out, r.summarizedMessageCount);
    }
    if (!r.summary.trimmed().isEmpty()) {
        JsonText::appendLiteral(out, ",\"summary\":");
        JsonText::appendString(out, r.summary);
    }
    if (!r.summaryArchives.isEmpty()) {
        JsonText::appendLiteral(out, ",\"summary_archives\":");
        JsonText::appendArray(out, r.summaryArchives);
    }
    JsonText::appendLiteral(out, ",\"title\":");
    JsonText::appendString(out, r.title);
    if (!r.todos.isEmpty()) {
        JsonText::appendLiteral(out, ",\"todos\":");
        JsonText::appendArray(out, r.todos);
    }
    JsonText::appendLiteral(out, ",\"updated_at\":");
    JsonText::appendString(out, r.updatedAt);
    JsonText::appendLiteral(out, "}");
}

void appendStrings(QByteArray &out, const QStringList &list)
{
    JsonText::appendLiteral(out, "[");
    bool first = true;
    for (const QString &s : list) {
        if (!first)
            JsonText::appendLiteral(out, ",");
        first = false;
        JsonText::appendString(out, s);
    }
    JsonText::appendLiteral(out, "]");
}

// Room for the whole file up front, so the text is not moved while it grows.
qsizetype estimatedRecordSize(const ConversationRecord &r)
{
    qsizetype size = 512 + r.title.size() + r.composerDraft.size() + r.summary.size();
    for (const ChatHistoryMessage &m : r.messages)
        size += 96 + m.content.size() + m.model.size() + m.role.size() + m.taskId.size()
                + m.ts.size();
    return size;
}

// Adds a sixteenth for text that encodes longer than it counts. Without records this is 4096 + 256
// = 4352 bytes.
qsizetype estimatedSize(const QList<ConversationRecord> &records)
{
    qsizetype size = 4096;
    for (const ConversationRecord &r : records)
        size += estimatedRecordSize(r);
    return size + size / 16;
}

// ---- reading ----------------------------------------------------------------------------

// "version" counts only as an integral number within 32 bits; anything else is 1.
int fileVersion(const QJsonValue &v)
{
    if (!v.isDouble())
        return 1;
    const double d = v.toDouble();
    // The range is checked before the cast, because converting an out-of-range double to int is
    // undefined in C++. 2.0 gives 2, while 2.5 and 1e10 give 1.
    if (!std::isfinite(d) || std::trunc(d) != d || d < -2147483648.0 || d > 2147483647.0)
        return 1;
    return int(d);
}

// `direct` holds records that DirectReader has already built, and they are moved out of it. Null
// means that `root` is the whole document with the records still in it.
ConversationFileCodec::Contents contentsOf(const QJsonObject &root,
                                           QList<ConversationRecord> *direct)
{
    using Contents = ConversationFileCodec::Contents;
    Contents c;
    // DirectReader does not put "conversations" into `root`, so a non-null `direct` stands for the
    // key being present. A file without a usable version is taken as flat even if it has the key.
    if (fileVersion(root.value(QLatin1String("version"))) > 1
        && (direct || root.contains(QLatin1String("conversations")))) {
        c.form = Contents::Form::Conversations;
        if (direct) {
            c.conversations = std::move(*direct);
        } else {
            for (const QJsonValue &v : root.value(QLatin1String("conversations")).toArray()) {
                if (v.isObject())
                    c.conversations.append(ConversationRecord::fromJson(v.toObject()));
            }
        }
        c.activeId = root.value(QLatin1String("active_id")).toString();
        // Unlike the records above, an element of the wrong type is not skipped: toString() makes
        // it an empty entry in the list.
        for (const QJsonValue &v : root.value(QLatin1String("open_ids")).toArray())
            c.openIds.append(v.toString());
        for (const QJsonValue &v : root.value(QLatin1String("interrupted_ids")).toArray())
            c.interruptedIds.append(v.toString());
        return c;
    }
    // The flat form of older versions: one conversation held directly.
    c.form = Contents::Form::Flat;
    c.updatedAt = root.value(QLatin1String("updated_at")).toString();
    for (const QJsonValue &v : root.value(QLatin1String("messages")).toArray()) {
        if (v.isObject())
            c.messages.append(ChatHistoryMessage::fromJson(v.toObject()));
    }
    return c;
}

// A strict scanner of the file's text. It takes only text that QJsonDocument takes too, and
// gives up (false) on anything it is not sure of: raw control characters, escapes other
// than JSON's, lone surrogates, numbers with exponents, deep nesting. Values other than
// strings and literals are handed to QJsonDocument one by one; they are small and rare.
class DirectReader
{
public:
    // Works on [begin, end) without copying it, so the bytes have to outlive the reader. No
    // terminating zero is needed.
    DirectReader(const char *begin, const char *end)
        : m_p(begin)
        , m_end(end)
    {
    }

    // Reads the root object: the conversations go straight into records, the other known keys into
    // a QJsonObject for contentsOf. `contents` is assigned only on success.
    bool readFile(ConversationFileCodec::Contents *contents)
    {
        skipSpace();
        if (!consume('{'))
            return false;
        QJsonObject rest;
        QList<ConversationRecord> records;
        bool haveConversations = false;
        if (!readMembers([&](const char *key, qsizetype length) {
                if (keyIs(key, length, "conversations")) {
                    haveConversations = true;
                    // The last of several equal keys counts, as in a QJsonObject, so records from
                    // an earlier array are thrown away. A value that is not an array leaves the
                    // list empty, as toArray() would.
                    records.clear();
                    return peek() == '[' ? readRecords(&records) : skipValue(0);
                }
                return readInto(&rest, key, length);
            })) {
            return false;
        }
        skipSpace();
        // Only white space may follow the closing brace. A file without "conversations" is in the
        // flat form, whose messages this reader does not collect.
        if (m_p != m_end || !haveConversations)
            return false;
        ConversationFileCodec::Contents c = contentsOf(rest, &records);
        // A version of 1 or less makes contentsOf choose the flat form, but readInto has only
        // skipped the root's "messages", so the result would lack them.
        if (c.form != ConversationFileCodec::Contents::Form::Conversations)
            return false;
        *contents = std::move(c);
        return true;
    }

private:
    // Bounds the recursion of skipValue and so its use of the stack: a value at depth 64 is still
    // read, one at depth 65 makes the reader give up.
    static constexpr int kMaxDepth = 64;

    const char *m_p;
    const char *const m_end;

    // N counts the literal's terminating zero: "ts" is a char[3] and matches a key of length 2.
    // The length is compared first, so memcmp stays inside the key.
    template <qsizetype N>
    static bool keyIs(const char *key, qsizetype length, const char (&name)[N])
    {
        return length == N - 1 && std::memcmp(key, name, size_t(N - 1)) == 0;
    }

    // The zero given at the end starts no JSON value, so callers fail on their normal path:
    // skipValue falls to skipNumber, which refuses it.
    char peek() const { return m_p < m_end ? *m_p : '\0'; }

    void skipSpace()
    {
        while (m_p < m_end && (*m_p == ' ' || *m_p == '\n' || *m_p == '\r' || *m_p == '\t'))
            ++m_p;
    }

    bool consume(char c)
    {
        if (m_p < m_end && *m_p == c) {
            ++m_p;
            return true;
        }
        return false;
    }

    // After '{': `member(key, length)` reads each value. Keys are plain ASCII here.
    template <typename Member>
    bool readMembers(Member &&member)
    {
        skipSpace();
        // An empty object is accepted only here. After a comma a quote is required, so {"a":1,} is
        // refused.
        if (consume('}'))
            return true;
        for (;;) {
            skipSpace();
            if (!consume('"'))
                return false;
            const char *const key = m_p;
            while (m_p < m_end && *m_p != '"') {
                const unsigned char c = static_cast<unsigned char>(*m_p);
                // Keys are compared as raw bytes, so a key must already be its own decoded form.
                // An escape could hide a known key, and such a file is left to the document route.
                if (c < 0x20 || c >= 0x80 || c == '\\')
                    return false;
                ++m_p;
            }
            if (m_p == m_end)
                return false;
            const qsizetype length = m_p - key;
            ++m_p;
            skipSpace();
            if (!consume(':'))
                return false;
            skipSpace();
            if (!member(key, length))
                return false;
            skipSpace();
            if (consume('}'))
                return true;
            if (!consume(','))
                return false;
        }
    }

    // After '[': `element()` reads each value.
    template <typename Element>
    bool readElements(Element &&element)
    {
        skipSpace();
        if (consume(']'))
            return true;
        for (;;) {
            skipSpace();
            // `element` has to consume exactly one value, or the check for a bracket or comma
            // after it fails.
            if (!element())
                return false;
            skipSpace();
            if (consume(']'))
                return true;
            if (!consume(','))
                return false;
        }
    }

    // Called at the opening bracket. Elements that are not objects are dropped, as in contentsOf,
    // but they still have to be valid.
    bool readRecords(QList<ConversationRecord> *records)
    {
        ++m_p;
        return readElements([&] {
            if (peek() != '{')
                return skipValue(1);
            ConversationRecord record;
            if (!readRecord(&record))
                return false;
            records->append(std::move(record));
            return true;
        });
    }

    // Messages are built directly, without a QJsonObject for each; the other known keys are
    // gathered in `rest`, and ConversationRecord::fromJson joins the two.
    bool readRecord(ConversationRecord *record)
    {
        ++m_p;
        QJsonObject rest;
        QList<ChatHistoryMessage> messages;
        if (!readMembers([&](const char *key, qsizetype length) {
                if (keyIs(key, length, "messages")) {
                    messages.clear();
                    return peek() == '[' ? readMessages(&messages) : skipValue(2);
                }
                return readInto(&rest, key, length);
            })) {
            return false;
        }
        *record = ConversationRecord::fromJson(rest, std::move(messages));
        return true;
    }

    // The depths passed to skipValue count the enclosing levels: 1 for an element of
    // "conversations", 2 for a member of a record, 3 for an element of "messages", 4 for a member
    // of a message.
    bool readMessages(QList<ChatHistoryMessage> *messages)
    {
        ++m_p;
        return readElements([&] {
            if (peek() != '{')
                return skipValue(3);
            ChatHistoryMessage m;
            if (!readMessage(&m))
                return false;
            messages->append(std::move(m));
            return true;
        });
    }

    // The fields of a message; a later key of the same name wins, as in a QJsonObject.
    bool readMessage(ChatHistoryMessage *m)
    {
        ++m_p;
        return readMembers([&](const char *key, qsizetype length) {
            QString *field = nullptr;
            if (keyIs(key, length, "content"))
                field = &m->content;
            else if (keyIs(key, length, "role"))
                field = &m->role;
            else if (keyIs(key, length, "ts"))
                field = &m->ts;
            else if (keyIs(key, length, "model"))
                field = &m->model;
            else if (keyIs(key, length, "task_id"))
                field = &m->taskId;
            if (field) {
                // A value that is not a string empties the field, even if an earlier key of the
                // same name had filled it. ChatHistoryMessage::fromJson gives the same empty
                // string.
                if (peek() == '"')
                    return readString(field);
                *field = QString();
                return skipValue(4);
            }
            if (keyIs(key, length, "extra")) {
                QJsonValue value;
                if (!readValue(&value, 4))
                    return false;
                m->extra = value.toObject();
                return true;
            }
            // Unknown keys of a message are checked but not kept, so they are gone once the
            // message is written again.
            return skipValue(4);
        });
    }

    // Known keys of the root and of a record go into `object` with their values; others are
    // only checked.
    bool readInto(QJsonObject *object, const char *key, qsizetype length)
    {
        // A root or record key that is missing from this list is dropped silently on this route,
        // while the document route still sees it.
        static const char *const known[] = {
            "version", "active_id", "open_ids", "interrupted_ids", "updated_at",
            "workspace_uri", "id", "title", "parent_conversation_id", "model", "mode",
            "composer_draft", "plan_path", "summary", "archived", "pinned", "is_subagent",
            "todos", "files_touched", "summary_archives", "summary_archive",
            "summarized_message_count"};
        for (const char *name : known) {
            if (qsizetype(std::strlen(name)) == length && std::memcmp(name, key, size_t(length)) == 0) {
                QJsonValue value;
                if (!readValue(&value, 2))
                    return false;
                // insert() replaces an earlier value, so the last of several equal keys wins.
                // readMembers lets only ASCII keys through, so the Latin-1 view is exact.
                object->insert(QLatin1StringView(key, length), value);
                return true;
            }
        }
        return skipValue(2);
    }

    // Strings and literals are read here; numbers, arrays and objects by QJsonDocument.
    bool readValue(QJsonValue *value, int depth)
    {
        const char c = peek();
        if (c == '"') {
            QString text;
            if (!readString(&text))
                return false;
            *value = QJsonValue(text);
            return true;
        }
        if (c == 't' || c == 'f' || c == 'n') {
            const char *const start = m_p;
            // skipValue checks the whole word, so the first letter is enough to tell the literals
            // apart afterwards.
            if (!skipValue(depth))
                return false;
            *value = c == 'n' ? QJsonValue(QJsonValue::Null) : QJsonValue(c == 't');
            return m_p > start;
        }
        const char *const start = m_p;
        if (!skipValue(depth))
            return false;
        QByteArray text;
        text.reserve(m_p - start + 2);
        // QJsonDocument expects an array or object at the top, so the slice is wrapped: 12.5
        // becomes [12.5], and element 0 is the value.
        text.append('[').append(start, m_p - start).append(']');
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(text, &error);
        if (error.error != QJsonParseError::NoError || !doc.isArray() || doc.array().size() != 1)
            return false;
        *value = doc.array().at(0);
        return true;
    }

    bool skipLiteral(const char *word, qsizetype length)
    {
        // What follows the word is not looked at: for `truex` the caller finds neither a comma nor
        // a closing bracket and fails.
        if (m_end - m_p < length || std::memcmp(m_p, word, size_t(length)) != 0)
            return false;
        m_p += length;
        return true;
    }

    // Integers and plain fractions only: exponents may leave the range of a double, which
    // QJsonDocument refuses, so they are left to it.
    bool skipNumber()
    {
        const char *const start = m_p;
        consume('-');
        // No digit may follow a leading 0: of 012 only the 0 is consumed, and the caller then
        // fails on the 1.
        if (consume('0')) {
        } else if (m_p < m_end && *m_p >= '1' && *m_p <= '9') {
            while (m_p < m_end && *m_p >= '0' && *m_p <= '9')
                ++m_p;
        } else {
            return false;
        }
        if (consume('.')) {
            const char *const digits = m_p;
            while (m_p < m_end && *m_p >= '0' && *m_p <= '9')
                ++m_p;
            if (m_p == digits)
                return false;
        }
        if (m_p < m_end && (*m_p == 'e' || *m_p == 'E'))
            return false;
        // Without an exponent, 300 characters keep the value below 10^300, inside the range of a
        // double, which ends near 1.8 * 10^308.
        return m_p - start <= 300;
    }

    bool skipValue(int depth)
    {
        if (depth > kMaxDepth)
            return false;
        switch (peek()) {
        case '"': {
            // Decoded in full and thrown away, because only decoding finds bad escapes and bad
            // UTF-8.
            QString ignored;
            return readString(&ignored);
        }
        case 't': return skipLiteral("true", 4);
        case 'f': return skipLiteral("false", 5);
        case 'n': return skipLiteral("null", 4);
        case '[':
            ++m_p;
            return readElements([&] { return skipValue(depth + 1); });
        case '{':
            ++m_p;
            return readMembers([&](const char *, qsizetype) { return skipValue(depth + 1); });
        default:
            return skipNumber();
        }
    }

    static int hexValue(char c)
    {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    }

    bool readUnitEscape(const char *&s, char16_t *unit) const
    {
        if (m_end - s < 4)
            return false;
        unsigned value = 0;
        for (int i = 0; i < 4; ++i) {
            const int digit = hexValue(s[i]);
            if (digit < 0)
                return false;
            value = (value << 4) | unsigned(digit);
        }
        s += 4;
        *unit = char16_t(value);
        return true;
    }

    // One UTF-8 sequence starting with a byte >= 0x80, as QJsonDocument takes them: no
    // overlong forms, no surrogates, nothing above U+10FFFF.
    bool decodeSequence(const char *&s, char16_t *&out) const
    {
        const auto byte = [&](qsizetype i) { return static_cast<unsigned char>(s[i]); };
        // A closing quote is not of the form 10xxxxxx, so a sequence cut short by the end of the
        // string is refused although the lengths are checked against m_end.
        const auto cont = [](unsigned char c) { return (c & 0xc0) == 0x80; };
        const unsigned char lead = byte(0);
        // Bytes 0x80 to 0xbf cannot start a sequence, and 0xc0 and 0xc1 could start only overlong
        // forms; they fall through to the final false. The bytes c3 a9 give (3 << 6) | 0x29 =
        // 0xe9.
        if (lead >= 0xc2 && lead <= 0xdf) {
            if (m_end - s < 2 || !cont(byte(1)))
                return false;
            *out++ = char16_t(((lead & 0x1f) << 6) | (byte(1) & 0x3f));
            s += 2;
            return true;
        }
        if (lead >= 0xe0 && lead <= 0xef) {
            if (m_end - s < 3 || !cont(byte(1)) || !cont(byte(2)))
                return false;
            // After 0xe0, a second byte below 0xa0 would encode a value under 0x800, which fits in
            // two bytes. After 0xed, one above 0x9f would encode a surrogate.
            if ((lead == 0xe0 && byte(1) < 0xa0) || (lead == 0xed && byte(1) > 0x9f))
                return false;
            *out++ = char16_t(((lead & 0x0f) << 12) | ((byte(1) & 0x3f) << 6) | (byte(2) & 0x3f));
            s += 3;
            return true;
        }
        if (lead >= 0xf0 && lead <= 0xf4) {
            if (m_end - s < 4 || !cont(byte(1)) || !cont(byte(2)) || !cont(byte(3)))
                return false;
            // 0xf0 with a second byte below 0x90 would stay under 0x10000, and 0xf4 with one above
            // 0x8f would pass 0x10ffff.
            if ((lead == 0xf0 && byte(1) < 0x90) || (lead == 0xf4 && byte(1) > 0x8f))
                return false;
            // Split into a surrogate pair: f0 9f 98 80 gives 0x1f600, less 0x10000 is 0xf600; its
            // upper bits 0x3d make 0xd83d and its lower ten bits 0x200 make 0xde00.
            const char32_t ucs = (char32_t(lead & 0x07) << 18) | (char32_t(byte(1) & 0x3f) << 12)
                                 | (char32_t(byte(2) & 0x3f) << 6) | char32_t(byte(3) & 0x3f);
            *out++ = char16_t(0xd800 + ((ucs - 0x10000) >> 10));
            *out++ = char16_t(0xdc00 + ((ucs - 0x10000) & 0x3ff));
            s += 4;
            return true;
        }
        return false;
    }

#if defined(__SSE2__)
    // Bits of the 16 bytes at `s` that end a plain run: quote, backslash, control bytes;
    // with `high`, bytes >= 0x80 too.
    static unsigned stopMask(__m128i bytes, bool high)
    {
        const __m128i quote = _mm_cmpeq_epi8(bytes, _mm_set1_epi8('"'));
        const __m128i backslash = _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\\'));
        // SSE2 has no unsigned byte comparison. A byte is a control byte exactly when its maximum
        // with 0x1f is still 0x1f.
        const __m128i control
            = _mm_cmpeq_epi8(_mm_max_epu8(bytes, _mm_set1_epi8(0x1f)), _mm_set1_epi8(0x1f));
        unsigned mask = unsigned(_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(quote, backslash), control)));
        if (high)
            mask |= unsigned(_mm_movemask_epi8(bytes));
        return mask;
    }
#endif

    static bool isStop(unsigned char c) { return c == '"' || c == '\\' || c < 0x20; }

    // At a quote: the string's text into `out`, and past its closing quote.
    bool readString(QString *out)
    {
        // The first pass finds the closing quote, and the second runs only if the text needs
        // decoding. m_p moves only on success.
        const char *const begin = m_p + 1;
        // First the extent, and whether the text is plain ASCII without escapes.
        const char *s = begin;
        bool plain = true;
        for (;;) {
#if defined(__SSE2__)
            if (m_end - s >= 16) {
                const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s));
                // Bytes from 0x80 up are left out of the stop mask, so non-ASCII text does not
                // halt the scan; it only clears `plain`.
                const unsigned stop = stopMask(bytes, false);
                const unsigned high = unsigned(_mm_movemask_epi8(bytes));
                if (!stop) {
                    plain = plain && !high;
                    s += 16;
                    continue;
                }
                const int at = __builtin_ctz(stop);
                // Bytes after the stop may belong to the next token and must not count. With the
                // stop at byte 5 the mask is 0x1f, bits 0 to 4.
                plain = plain && !(high & ((1u << at) - 1));
                s += at;
            } else
#endif
            {
                // Byte by byte near the end of the file, where loading 16 bytes would read past
                // it, and in builds without SSE2.
                while (s < m_end && !isStop(static_cast<unsigned char>(*s))) {
                    plain = plain && static_cast<unsigned char>(*s) < 0x80;
                    ++s;
                }
                if (s == m_end)
                    return false;
            }
            const unsigned char c = static_cast<unsigned char>(*s);
            if (c == '"')
                break;
            if (c < 0x20)
                return false;
            // The backslash and the byte after it are passed together, so the quote in \" does not
            // end the string, while the one in \\" does.
            plain = false;
            s += 2; // the escaped byte is checked when decoding
            if (s >= m_end)
                return false;
        }
        const qsizetype length = s - begin;
        // ASCII bytes mean the same in Latin-1, so they can be widened without any checks.
        if (plain) {
            *out = QString::fromLatin1(begin, length);
            m_p = s + 1;
            return true;
        }
        // No more UTF-16 units than bytes: decoded straight into the string.
        QString text(length, Qt::Uninitialized);
        char16_t *const units = reinterpret_cast<char16_t *>(text.data());
        char16_t *o = units;
        const char *const stop = s;
        const char *in = begin;
        while (in < stop) {
#if defined(__SSE2__)
            // Sixteen units fit: `o` never runs ahead of `in`.
            if (stop - in >= 16) {
                const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in));
                const __m128i zero = _mm_setzero_si128();
                // Sixteen bytes are widened before it is known how many are usable. Only `run`
                // units are kept; those after them are overwritten later or cut off by the final
                // resize.
                _mm_storeu_si128(reinterpret_cast<__m128i *>(o), _mm_unpacklo_epi8(bytes, zero));
                _mm_storeu_si128(reinterpret_cast<__m128i *>(o + 8), _mm_unpackhi_epi8(bytes, zero));
                const unsigned mask = stopMask(bytes, true);
                const int run = mask ? __builtin_ctz(mask) : 16;
                in += run;
                o += run;
                // A shorter run leaves `in` on the byte that stopped it, still before `stop`, for
                // the code below.
                if (run == 16)
                    continue;
            }
#endif
            const unsigned char c = static_cast<unsigned char>(*in);
            if (c >= 0x80) {
                if (!decodeSequence(in, o))
                    return false;
                continue;
            }
            if (c != '\\') {
                if (c < 0x20)
                    return false;
                *o++ = char16_t(c);
                ++in;
                continue;
            }
            // The first pass stepped over escapes as pairs, so the byte after the backslash lies
            // before `stop`.
            ++in;
            switch (*in++) {
            case '"': *o++ = u'"'; break;
            case '\\': *o++ = u'\\'; break;
            case '/': *o++ = u'/'; break;
            case 'b': *o++ = u'\b'; break;
            case 'f': *o++ = u'\f'; break;
            case 'n': *o++ = u'\n'; break;
            case 'r': *o++ = u'\r'; break;
            case 't': *o++ = u'\t'; break;
            case 'u': {
                char16_t unit;
                if (in > stop || !readUnitEscape(in, &unit) || in > stop)
                    return false;
                if ((unit & 0xfc00) == 0xdc00)
                    return false; // a lone low surrogate
                if ((unit & 0xfc00) == 0xd800) {
                    char16_t low;
                    if (stop - in < 6 || in[0] != '\\' || in[1] != 'u')
                        return false;
                    in += 2;
                    if (!readUnitEscape(in, &low) || (low & 0xfc00) != 0xdc00)
                        return false;
                    *o++ = unit;
                    unit = low;
                }
                *o++ = unit;
                break;
            }
            default:
                return false;
            }
        }
        if (in != stop)
            return false;
        text.resize(o - units);
        // Text far from ASCII takes fewer units than bytes; its spare room is given back.
        if (text.size() < length - length / 4)
            text.squeeze();
        *out = std::move(text);
        m_p = stop + 1;
        return true;
    }
};

} // namespace

namespace {

// Head, records and tail join into one object with sorted keys. "version" therefore comes after
// the conversations, and a reader going through the text in order learns the form only after them.
void appendHead(QByteArray &out, const ConversationFileCodec::Header &header)
{
    JsonText::appendLiteral(out, "{\"active_id\":");
    JsonText::appendString(out, header.activeId);
    JsonText::appendLiteral(out, ",\"conversations\":[");
}

// Records [from, to) as they stand in the array; `leading` puts the comma before the first.
void appendRecords(QByteArray &out, const QList<ConversationRecord> &records, qsizetype from,
                   qsizetype to, bool leading)
{
    for (qsizetype i = from; i < to; ++i) {
        if (i > from || leading)
            JsonText::appendLiteral(out, ",");
        appendRecord(out, records.at(i));
    }
}

void appendTail(QByteArray &out, const ConversationFileCodec::Header &header)
{
    JsonText::appendLiteral(out, "],\"interrupted_ids\":");
    appendStrings(out, header.interruptedIds);
    JsonText::appendLiteral(out, ",\"open_ids\":");
    appendStrings(out, header.openIds);
    JsonText::appendLiteral(out, ",\"updated_at\":");
    JsonText::appendString(out, header.updatedAt);
    JsonText::appendLiteral(out, ",\"version\":");
    // contentsOf takes a version of 1 or less as the flat form, so the header has to carry at
    // least 2 for its conversations to be read back.
    JsonText::appendInteger(out, header.version);
    JsonText::appendLiteral(out, ",\"workspace_uri\":");
    JsonText::appendString(out, header.workspaceUri);
    JsonText::appendLiteral(out, "}");
}

// Below this the whole text is made at once: threads would cost more than they save.
constexpr qsizetype kPiecewiseFrom = qsizetype(8) << 20;
// What one piece aims at: large enough that its hand-over is nothing beside making it.
constexpr qsizetype kPieceBytes = qsizetype(2) << 20;

// Contiguous runs of records of about kPieceBytes each; the ends, as indexes into records.
std::vector<qsizetype> pieceEnds(const QList<ConversationRecord> &records)
{
    // A piece ends after the record that brings it to kPieceBytes, so a record is never split.
    // Estimated sizes of 1.5, 1 and 0.5 MiB give the ends 2 and 3: two records, then one.
    std::vector<qsizetype> ends;
    qsizetype size = 0;
    for (qsizetype i = 0; i < records.size(); ++i) {
        size += estimatedRecordSize(records.at(i));
        if (size >= kPieceBytes) {
            ends.push_back(i + 1);
            size = 0;
        }
    }
    // Takes in the records left after the last full piece.
    if (ends.empty() || ends.back() != records.size())
        ends.push_back(records.size());
    return ends;
}

} // namespace

QByteArray ConversationFileCodec::write(const Header &header,
                                        const QList<ConversationRecord> &records)
{
    QByteArray out;
    out.reserve(estimatedSize(records));
    HugePages::advise(out);
    // This sink never refuses a piece, so the result is not looked at.
    writePieces(header, records, [&out](const QByteArray &piece) {
        out.append(piece);
        return true;
    });
    return out;
}

// The sink runs only on the calling thread and gets consecutive parts of the text. If it returns
// false the work ends with false, and what it took before may be an incomplete JSON text.
bool ConversationFileCodec::writePieces(const Header &header,
                                        const QList<ConversationRecord> &records,
                                        const PieceSink &sink)
{
    const qsizetype estimate = estimatedSize(records);
    const int threads = std::min(QThread::idealThreadCount(), 8);
    if (estimate < kPiecewiseFrom || threads < 2) {
        QByteArray out;
        out.reserve(estimate);
        HugePages::advise(out);
        appendHead(out, header);
        appendRecords(out, records, 0, records.size(), false);
        appendTail(out, header);
        return sink(out);
    }

    QByteArray head;
    appendHead(head, header);
    if (!sink(head))
        return false;

    // Workers take the pieces in order and make them at most a window ahead of the sink;
    // the sink takes each in order once it is done, and its buffer goes back for a later one.
    const std::vector<qsizetype> ends = pieceEnds(records);
    const qsizetype count = qsizetype(ends.size());
    // With 8 threads the window is 16: pieces 0 to 15 can be started at once, piece 16 only after
    // piece 0 is taken for the sink. This bounds the finished text waiting in memory when the sink
    // is slow.
    const qsizetype window = 2 * qsizetype(threads);
    std::vector<QByteArray> pieces(static_cast<size_t>(count));
    std::vector<char> done(static_cast<size_t>(count), 0);
    // Buffers the sink is done with, kept with their room for the next pieces: a save then
    // touches fresh memory for a window of pieces only, not for the whole history.
    std::vector<QByteArray> spare;
    std::mutex mutex;
    std::condition_variable changed;
    qsizetype nextToTake = 0;   // guarded by mutex
    qsizetype nextToHand = 0;   // guarded by mutex
    bool stopped = false;       // guarded by mutex

    const auto work = [&] {
        QByteArray piece;
        for (;;) {
            qsizetype index;
            {
                std::unique_lock lock(mutex);
                changed.wait(lock, [&] {
                    return stopped || nextToTake >= count || nextToTake < nextToHand + window;
                });
                if (stopped || nextToTake >= count)
                    return;
                // Claimed under the lock, so no two workers make the same piece.
                index = nextToTake++;
                if (!spare.empty()) {
                    piece = std::move(spare.back());
                    spare.pop_back();
                }
            }
            // `ends` and `records` are only read while the workers run, so they need no lock.
            const qsizetype from = index == 0 ? 0 : ends[size_t(index - 1)];
            qsizetype room = 0;
            for (qsizetype i = from; i < ends[size_t(index)]; ++i)
                room += estimatedRecordSize(records.at(i));
            room += room / 16;
            // resize(0) keeps the buffer for reuse, where clear() would free it. A buffer that is
            // too small is dropped before the new one is reserved, so the two are not held
            // together.
            piece.resize(0);
            if (piece.capacity() < room) {
                piece = QByteArray();
                piece.reserve(room);
                HugePages::advise(piece);
            }
            // Pieces after the first start with the comma, so they can simply be joined.
            appendRecords(piece, records, from, ends[size_t(index)], index > 0);
            {
                std::lock_guard lock(mutex);
                // The piece and its flag are set under one lock, so whoever sees the flag also
                // sees the finished piece.
                pieces[size_t(index)] = std::move(piece);
                done[size_t(index)] = 1;
            }
            // Workers and the calling thread wait on the same variable for different conditions;
            // waking just one could reach a thread that cannot go on.
            changed.notify_all();
        }
    };
    std::vector<std::thread> workers;
    workers.reserve(size_t(threads));
    for (int i = 0; i < threads; ++i)
        workers.emplace_back(work);

    bool ok = true;
    for (qsizetype index = 0; index < count && ok; ++index) {
        QByteArray piece;
        {
            std::unique_lock lock(mutex);
            // Pieces may be finished out of order, and waiting for this index restores it. The
            // wait ends because the awaited piece is inside the window, so a worker may always
            // take it.
            changed.wait(lock, [&] { return done[size_t(index)] != 0; });
            piece = std::move(pieces[size_t(index)]);
            nextToHand = index + 1;
        }
        changed.notify_all();
        // Called without the lock, so the workers go on while the sink is busy.
        ok = sink(piece);
        std::lock_guard lock(mutex);
        spare.push_back(std::move(piece));
    }
    {
        std::lock_guard lock(mutex);
        // Needed when the sink has refused a piece: workers may then be waiting for a window that
        // will not move again.
        stopped = true;
    }
    changed.notify_all();
    // The workers use this function's locals by reference, so they have to end before it returns,
    // on failure too.
    for (std::thread &worker : workers)
        worker.join();
    if (!ok)
        return false;

    QByteArray tail;
    appendTail(tail, header);
    return sink(tail);
}

ConversationFileCodec::Contents ConversationFileCodec::read(const QByteArray &bytes)
{
    // A refusal by the direct reader does not mean a damaged file: the flat form and numbers with
    // exponents are refused as well.
    Contents contents;
    if (readDirect(bytes, &contents))
        return contents;
    return readWithDocument(bytes);
}

ConversationFileCodec::Contents ConversationFileCodec::readWithDocument(const QByteArray &bytes)
{
    const QJsonDocument doc = QJsonDocument::fromJson(bytes);
    // Text that does not parse gives a null document, which is no object either, so both cases
    // return a default Contents.
    if (!doc.isObject())
        return Contents();
    return contentsOf(doc.object(), nullptr);
}

// On false `contents` is left as it was, so the caller can go on to the document route.
bool ConversationFileCodec::readDirect(const QByteArray &bytes, Contents *contents)
{
    DirectReader reader(bytes.constData(), bytes.constData() + bytes.size());
    return reader.readFile(contents);
}
