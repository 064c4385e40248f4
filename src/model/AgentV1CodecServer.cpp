// Decoding of the server's stream messages into AgentV1ServerEvent.
#include "model/AgentV1Codec.h"
#include "model/ProtoWire.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>

namespace {

using Fields = QList<ProtoField>;

// AgentServerMessage fields.
constexpr int kInteractionUpdate = 1;
constexpr int kExecServerMessage = 2;
constexpr int kCheckpoint = 3;
constexpr int kKvServerMessage = 4;
constexpr int kExecControl = 5;
constexpr int kInteractionQuery = 7;

// Exec request variant fields whose arguments need more than the generic reader.
constexpr int kExecShell = 2;
constexpr int kExecShellPrecheck = 41;
constexpr int kExecWrite = 3;
constexpr int kExecDelete = 4;
constexpr int kExecGrep = 5;
constexpr int kExecRead = 7;
constexpr int kExecLs = 8;
constexpr int kExecReadLints = 9;
constexpr int kExecMcp = 11;
constexpr int kExecShellStream = 14;
constexpr int kExecWebFetch = 20;
constexpr int kExecTask = 28;
constexpr int kExecStrReplace = 47;
constexpr int kExecGlob = 50;

// The variants an interaction query may carry, the ones its answer can name; any
// other field of the query is unknown and skipped.
constexpr int kFirstQueryVariant = 3;
constexpr int kLastQueryVariant = 12;

const QString kLocalProvider = QStringLiteral("vorlix-local");

// Parses the messages one server message is read from and remembers whether any of
// them held a key protobuf would not accept, so such a message is refused whole
// instead of read in part.
struct Reader
{
    // Sticky: once one parse is refused it stays set, so it must be read only after the nested
    // messages have been parsed.
    bool refused = false;

    Fields parse(const QByteArray &bytes)
    {
        ProtoWire::ParseStatus status = ProtoWire::Complete;
        Fields fields = ProtoWire::parseFields(bytes, &status);
        refused = refused || status == ProtoWire::Refused;
        return fields;
    }
    Fields fieldsOf(const Fields &parent, int field)
    {
        return parse(ProtoWire::fieldBytes(parent, field));
    }
};

// Keeps the low 32 bits and reads them as signed, as protobuf does for an int32:
// 0xFFFFFFFFFFFFFFFF becomes -1 and 0x100000005 becomes 5.
qint32 low32(quint64 value)
{
    return qint32(quint32(value & 0xffffffffu));
}

qint32 int32Of(const Fields &f, int field)
{
    return low32(quint64(ProtoWire::fieldInt(f, field, 0)));
}

// Small writers for the arguments tables.
struct ArgsWriter
{
    // Held by reference, so the field list must outlive the writer. execArgs meets this by
    // returning a copy of args and not the writer.
    const Fields &f;
    QJsonObject args;

    // Writes the value under each key given, whether or not the field was sent. Use the
    // WhenPresent writers where a missing field must differ from an empty or zero one.
    void text(int field, std::initializer_list<const char *> keys)
    {
        const QString value = ProtoWire::fieldString(f, field);
        for (const char *key : keys)
            args.insert(QLatin1String(key), value);
    }
    // An explicit 0 is written, while a field that was not sent leaves its keys out, so a reader
    // of the table can tell the two apart.
    void numberWhenPresent(int field, std::initializer_list<const char *> keys)
    {
        if (!ProtoWire::hasField(f, field))
            return;
        const qint32 value = int32Of(f, field);
        for (const char *key : keys)
            args.insert(QLatin1String(key), value);
    }
    void flagWhenPresent(int field, std::initializer_list<const char *> keys)
    {
        if (!ProtoWire::hasField(f, field))
            return;
        const bool value = ProtoWire::fieldInt(f, field, 0) != 0;
        for (const char *key : keys)
            args.insert(QLatin1String(key), value);
    }
};

// Either test is enough: a listed tool name counts as local even when another provider is named.
bool isLocalMcpTool(const QString &providerIdentifier, const QString &toolName)
{
    return providerIdentifier == kLocalProvider
        || AgentV1Codec::localMcpToolNames().contains(toolName);
}

// Turns the text form of an argument back into a JSON value where the text plainly is one: an
// object, an array, true, false, null or a plain int. Text that starts with a bracket but does not
// parse falls through the later tests and comes back as the raw string, outer spaces included.
QJsonValue mcpArgumentValue(const QString &raw)
{
    const QString trimmed = raw.trimmed();
    if (trimmed.startsWith(QLatin1Char('{')) || trimmed.startsWith(QLatin1Char('['))) {
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(trimmed.toUtf8(), &error);
        if (error.error == QJsonParseError::NoError && doc.isObject())
            return doc.object();
        if (error.error == QJsonParseError::NoError && doc.isArray())
            return doc.array();
    }
    if (trimmed == QLatin1String("true"))
        return true;
    if (trimmed == QLatin1String("false"))
        return false;
    if (trimmed == QLatin1String("null"))
        return QJsonValue(QJsonValue::Null);
    bool ok = false;
    const int number = trimmed.toInt(&ok, 10);
    // Printing the number back must give the same text, so "42" becomes 42 while "007" and "+5"
    // stay strings and lose no characters. "3.5" and "5000000000" also stay strings, since toInt
    // refuses a fraction and a value beyond int.
    if (ok && QString::number(number) == trimmed)
        return number;
    return raw;
}

// Reads an MCP call and names, through localToolName, the tool that is to handle it. Local tools
// get their arguments as they are; calls for other providers are wrapped for CallDynamicTool. The
// reader is passed in so that a refused nested entry marks the whole server message.
QJsonObject parseMcpArgs(Reader &r, const QByteArray &mcpArguments, QString &localToolName)
{
    const Fields f = r.parse(mcpArguments);
    const QString name = ProtoWire::fieldString(f, 1);
    const QString toolName = ProtoWire::fieldString(f, 5);
    const QString provider = ProtoWire::fieldString(f, 4);
    const QString toolNamespace = ProtoWire::fieldString(f, 9);

    QJsonObject arguments;
    // Field 2 is repeated, one key and value message per argument, so the loop visits all fields
    // instead of asking for one. Entries without a key are skipped, and a repeated key keeps its
    // last value, because insert replaces.
    for (const ProtoField &entry : f) {
        if (entry.fieldNumber != 2 || entry.wireType != ProtoWire::LengthDelimited)
            continue;
        const Fields kv = r.parse(entry.bytes);
        const QString key = ProtoWire::fieldString(kv, 1);
        if (key.isEmpty())
            continue;
        arguments.insert(key, mcpArgumentValue(ProtoWire::fieldString(kv, 2)));
    }

    // The specific tool name in field 5 wins; field 1 only stands in when that is empty.
    const QString effective = toolName.isEmpty() ? name : toolName;
    // The wrapper keeps what is needed to route the call onward: the namespace, or the provider
    // when no namespace was sent, then the tool's name and its arguments.
    if (!isLocalMcpTool(provider, effective)) {
        localToolName = QStringLiteral("CallDynamicTool");
        QJsonObject wrapper;
        wrapper.insert(QLatin1String("namespace"),
                       toolNamespace.isEmpty() ? provider : toolNamespace);
        wrapper.insert(QLatin1String("toolName"), effective);
        wrapper.insert(QLatin1String("arguments"), arguments);
        return wrapper;
    }
    // One tool goes by two names; it is mapped to GetMcpTools here, and other local tools keep the
    // name they came with.
    localToolName = effective == QLatin1String("GetDynamicTools") ? QStringLiteral("GetMcpTools")
                                                                  : effective;
    return arguments;
}

// Maps the numbered fields of one exec variant to named arguments. Some fields are written under
// two keys with the same value, so a handler may read either name. Kinds without a case yield an
// empty object.
QJsonObject execArgs(Reader &r, int field, const Fields &f)
{
    ArgsWriter w{f, {}};
    switch (field) {
    case kExecShell:
    case kExecShellStream: {
        w.text(1, {"command"});
        w.text(2, {"working_directory"});
        // Zero and negative time-outs count as none, and both keys are left out. A time-out of
        // 3000000 gives 3000000000 milliseconds, which is past the 32-bit limit of 2147483647.
        const qint32 timeout = int32Of(f, 3);
        if (timeout > 0) {
            w.args.insert(QLatin1String("timeout"), timeout);
            // 64-bit, so long time-outs do not wrap.
            w.args.insert(QLatin1String("block_until_ms"), qint64(timeout) * 1000);
        }
        w.text(15, {"description"});
        break;
    }
    case kExecWrite:
        w.text(1, {"path"});
        w.text(2, {"contents", "file_text"});
        break;
    case kExecShellPrecheck:
        // The command to judge, in the field Shell's own arguments keep it; a pre-check
        // without it is answered not allowed.
        if (ProtoWire::hasField(f, 1))
            w.text(1, {"command"});
        break;
    case kExecDelete:
    case kExecReadLints:
        w.text(1, {"path"});
        break;
    case kExecGrep:
        w.text(1, {"pattern"});
        w.text(2, {"path"});
        w.text(3, {"glob"});
        w.text(4, {"output_mode"});
        w.numberWhenPresent(5, {"-B", "context_before"});
        w.numberWhenPresent(6, {"-A", "context_after"});
        w.numberWhenPresent(7, {"-C", "context"});
        w.flagWhenPresent(8, {"-i", "case_insensitive"});
        w.text(9, {"type"});
        w.numberWhenPresent(10, {"head_limit"});
        w.flagWhenPresent(11, {"multiline"});
        w.text(14, {"tool_call_id"});
        w.numberWhenPresent(16, {"offset"});
        break;
    case kExecRead:
        w.text(1, {"path"});
        w.text(2, {"tool_call_id"});
        w.numberWhenPresent(4, {"offset"});
        w.numberWhenPresent(5, {"limit"});
        break;
    case kExecLs:
        w.text(1, {"path", "target_directory"});
        break;
    case kExecWebFetch:
        w.text(1, {"url"});
        break;
    case kExecTask: {
        w.text(1, {"tool_call_id"});
        w.text(2, {"subagent_type"});
        w.text(3, {"model"});
        w.text(4, {"prompt"});
        w.flagWhenPresent(5, {"readonly"});
        // Unlike the other texts of this variant, resume is left out when empty, so its presence
        // alone means there is something to resume.
        const QString resume = ProtoWire::fieldString(f, 6);
        if (!resume.isEmpty())
            w.args.insert(QLatin1String("resume"), resume);
        w.flagWhenPresent(7, {"run_in_background"});
        break;
    }
    case kExecStrReplace: {
        w.text(1, {"path"});
        // The old and new strings sit in a nested message. When it is missing or empty neither key
        // is written, which differs from an edit whose strings are empty.
        const QByteArray edit = ProtoWire::fieldBytes(f, 2);
        if (!edit.isEmpty()) {
            const Fields e = r.parse(edit);
            w.args.insert(QLatin1String("old_string"), ProtoWire::fieldString(e, 1));
            w.args.insert(QLatin1String("new_string"), ProtoWire::fieldString(e, 2));
        }
        break;
    }
    case kExecGlob:
        w.text(1, {"glob_pattern", "pattern"});
        w.text(2, {"target_directory", "path"});
        break;
    default: // RequestContext and the allowlist pre-checks carry nothing we read
        break;
    }
    return w.args;
}

// Sets the event kind from the first field found in the order 1, 4, 14, 13; an update with several
// of them is read as the earliest in that order. Updates with none of these become
// interaction_other, which carries no text.
void decodeInteractionUpdate(Reader &r, const Fields &update, AgentV1ServerEvent &event)
{
    if (ProtoWire::hasField(update, 1)) {
        event.kind = QStringLiteral("text_delta");
        event.text = ProtoWire::fieldString(r.fieldsOf(update, 1), 1);
    } else if (ProtoWire::hasField(update, 4)) {
        event.kind = QStringLiteral("thinking_delta");
        event.text = ProtoWire::fieldString(r.fieldsOf(update, 4), 1);
    } else if (ProtoWire::hasField(update, 14)) {
        event.kind = QStringLiteral("turn_ended");
        const Fields ended = r.fieldsOf(update, 14);
        // The counts arrive as fixed 64-bit values and are cut to their low 32 bits to fit the
        // event.
        event.promptTokens = low32(ProtoWire::fieldFixed64(ended, 1, 0));
        event.completionTokens = low32(ProtoWire::fieldFixed64(ended, 2, 0));
    } else if (ProtoWire::hasField(update, 13)) {
        event.kind = QStringLiteral("heartbeat");
    } else {
        event.kind = QStringLiteral("interaction_other");
    }
}

// Fills in the sequence number and id, then finds the variant by trying the table from execKinds
// in order. An exec message with no listed variant is still reported, as Unknown with empty
// arguments, so its sequence number and id are not lost.
void decodeExec(Reader &r, const Fields &exec, AgentV1ServerEvent &event)
{
    event.kind = QStringLiteral("exec");
    event.execSeq = ProtoWire::fieldInt(exec, 1, 0);
    event.execId = ProtoWire::fieldString(exec, 15);
    // The table's order decides, not the order on the wire, when a message carries more than one
    // variant.
    for (const AgentV1Codec::ExecKind &entry : AgentV1Codec::execKinds()) {
        if (!ProtoWire::hasField(exec, entry.field))
            continue;
        event.execKind = entry.kind.toString();
        if (entry.field == kExecMcp)
            event.args = parseMcpArgs(r, ProtoWire::fieldBytes(exec, kExecMcp), event.localToolName);
        else
            event.args = execArgs(r, entry.field, r.fieldsOf(exec, entry.field));
        // The message's own id has priority. Grep, Read and Task put a tool_call_id in their
        // arguments, and that stands in when field 15 gave nothing, so the arguments must be
        // decoded before this test.
        if (event.execId.isEmpty())
            event.execId = event.args.value(QLatin1String("tool_call_id")).toString();
        return;
    }
    event.execKind = QStringLiteral("Unknown");
}

// Field 2 marks a get. Anything else is treated as a set and read from field 3, so a set's key can
// be empty and has to be checked before it is stored.
void decodeKv(Reader &r, const Fields &kv, AgentV1ServerEvent &event)
{
    event.kvId = ProtoWire::fieldInt(kv, 1, 0);
    if (ProtoWire::hasField(kv, 2)) {
        event.kind = QStringLiteral("kv_get");
        event.kvKey = ProtoWire::fieldBytes(r.fieldsOf(kv, 2), 1);
        return;
    }
    event.kind = QStringLiteral("kv_set");
    const Fields set = r.fieldsOf(kv, 3);
    event.kvKey = ProtoWire::fieldBytes(set, 1);
    event.kvValue = ProtoWire::fieldBytes(set, 2);
}

// Records only the number of the variant, since the answer needs no more than that and the query's
// id. The first field from 3 to 12 that is a message wins; without one queryType keeps its
// default. Nothing nested is parsed, so no Reader is passed.
void decodeInteractionQuery(const Fields &query, AgentV1ServerEvent &event)
{
    event.kind = QStringLiteral("interaction_query");
    event.queryId = ProtoWire::fieldInt(query, 1, 0);
    for (const ProtoField &f : query) {
        // Variants are messages; one sent with another wire type is unknown, as in protobuf.
        if (f.fieldNumber >= kFirstQueryVariant && f.fieldNumber <= kLastQueryVariant
            && f.wireType == ProtoWire::LengthDelimited) {
            event.queryType = f.fieldNumber;
            break;
        }
    }
}

} // namespace

// The table that ties exec field numbers to kind names. decodeExec walks it from the top, so a
// row's position matters as well as its content, and a variant that is not listed here is reported
// as Unknown even if execArgs has a case for it.
const QList<AgentV1Codec::ExecKind> &AgentV1Codec::execKinds()
{
    // Built once on first use and kept for the life of the program, so the returned reference
    // stays valid. Fields 2 and 14 are both named Shell, and execArgs reads them with the same
    // case. Rows 10, 42 and 43 have no case there, so their arguments stay empty.
    static const QList<ExecKind> kinds = {
        {kExecShell, u"Shell", u"Shell"},
        {kExecWrite, u"Write", u"Write"},
        {kExecDelete, u"Delete", u"Delete"},
        {kExecGrep, u"Grep", u"Grep"},
        {kExecRead, u"Read", u"Read"},
        {kExecLs, u"LS", u"Ls"},
        {kExecReadLints, u"ReadLints", u"ReadLints"},
        {10, u"RequestContext", {}},
        {kExecMcp, u"MCP", {}},
        {kExecShellStream, u"Shell", u"Shell"},
        {kExecWebFetch, u"WebFetch", u"WebFetch"},
        {kExecTask, u"Task", u"Task"},
        {kExecShellPrecheck, u"ShellAllowlistPrecheck", {}},
        {42, u"McpAllowlistPrecheck", {}},
        {43, u"WebFetchAllowlistPrecheck", {}},
        {kExecStrReplace, u"StrReplace", u"StrReplace"},
        {kExecGlob, u"Glob", u"Glob"},
    };
    return kinds;
}

// Names that are handled locally whatever provider the call mentions. Adding a name here changes
// parseMcpArgs from wrapping such a call for CallDynamicTool to passing its arguments straight
// through.
const QStringList &AgentV1Codec::localMcpToolNames()
{
    static const QStringList names = {
        QStringLiteral("TodoWrite"),      QStringLiteral("ReadTodos"),
        QStringLiteral("Await"),          QStringLiteral("AskQuestion"),
        QStringLiteral("SwitchMode"),     QStringLiteral("CreatePlan"),
        QStringLiteral("WebSearch"),      QStringLiteral("ApplyPatch"),
        QStringLiteral("EditNotebook"),   QStringLiteral("SemanticSearch"),
        QStringLiteral("GetMcpTools"),    QStringLiteral("GetDynamicTools"),
        QStringLiteral("GenerateImage"),  QStringLiteral("ReadLints"),
    };
    return names;
}

// Turns one payload into exactly one event. The branches are tried in a fixed order, so a message
// that carries several of the fields yields the first match only, and one that carries none
// becomes ignored. Nested messages are parsed with the same Reader inside the decoders. A
// checkpoint's body is not parsed, so a refused key inside it goes unnoticed.
AgentV1ServerEvent AgentV1Codec::parseServerMessage(const QByteArray &payload)
{
    AgentV1ServerEvent event;
    Reader r;
    const Fields message = r.parse(payload);
    if (ProtoWire::hasField(message, kInteractionUpdate))
        decodeInteractionUpdate(r, r.fieldsOf(message, kInteractionUpdate), event);
    else if (ProtoWire::hasField(message, kExecServerMessage))
        decodeExec(r, r.fieldsOf(message, kExecServerMessage), event);
    else if (ProtoWire::hasField(message, kCheckpoint))
        event.kind = QStringLiteral("checkpoint");
    else if (ProtoWire::hasField(message, kExecControl))
        event.kind = QStringLiteral("exec_control");
    else if (ProtoWire::hasField(message, kKvServerMessage))
        decodeKv(r, r.fieldsOf(message, kKvServerMessage), event);
    else if (ProtoWire::hasField(message, kInteractionQuery))
        decodeInteractionQuery(r.fieldsOf(message, kInteractionQuery), event);
    else
        event.kind = QStringLiteral("ignored");
    // Tested last because the decoders set the flag while they run. The event is replaced as a
    // whole, so no half-read text, key or argument reaches the caller along with the malformed
    // kind.
    if (r.refused) {
        event = AgentV1ServerEvent();
        event.kind = QStringLiteral("malformed");
    }
    return event;
}
