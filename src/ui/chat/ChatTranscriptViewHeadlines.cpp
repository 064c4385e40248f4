// Tool families, verbs and one-line headlines of the transcript's tool rows.

#include "ui/chat/ChatTranscriptView.h"

#include "tools/edit/ApplyPatchEngine.h"
#include "ui/chat/ChatMarkdownHtml.h"
#include "ui/chat/ChatToolPayload.h"
#include "ui/workbench/BrandPalette.h"

#include <QCoreApplication>
#include <QDir>
#include <QJsonDocument>
#include <QSet>

#include <algorithm>
#include <initializer_list>

namespace {

// Whole names, letter case ignored, nothing else folded.
bool nameIn(const QString &name, std::initializer_list<const char *> names)
{
    for (const char *candidate : names) {
        if (name.compare(QLatin1String(candidate), Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

QString trunc(const QString &text, int max)
{
    return ChatTranscriptView::truncateOneLine(text, max);
}

// A missing key or a value that is not a string gives an empty string, so callers need only test
// for emptiness.
QString str(const QJsonObject &object, const char *key)
{
    return object.value(QLatin1String(key)).toString();
}

// The path of a string element, or of an object element's "path".
QString pathOfElement(const QJsonValue &value)
{
    return value.isString() ? value.toString() : value.toObject().value(QLatin1String("path")).toString();
}

} // namespace

using namespace ChatMarkdownHtml;

namespace ChatToolPayload {

QString ReadSpan::label() const
{
    if (startLine <= 0)
        return {};
    if (startLine < endLine)
        return QStringLiteral("L%1-%2").arg(startLine).arg(endLine);
    return QStringLiteral("L%1").arg(startLine);
}

// Drops the top-level keys that start with an underscore; such keys inside nested objects stay.
QJsonObject publicArgs(const QJsonObject &args)
{
    // Shared, not rebuilt: a value copied out and back in is converted twice, and streamed
    // arguments hold whole files.
    QJsonObject out = args;
    // keys() returns a separate list, so removing entries from the copy does not disturb the loop.
    for (const QString &key : args.keys()) {
        if (key.startsWith(QLatin1Char('_')))
            out.remove(key);
    }
    return out;
}

// Accepts arguments as an object or as a string of JSON. Text that does not parse, or parses to
// something other than an object, gives an empty object, so callers can look keys up without
// checking. The string form is parsed anew on each call.
QJsonObject argsOf(const QJsonObject &payload)
{
    const QJsonValue args = payload.value(QLatin1String("arguments"));
    if (args.isObject())
        return publicArgs(args.toObject());
    if (args.isString()) {
        const QJsonDocument doc = QJsonDocument::fromJson(args.toString().toUtf8());
        if (doc.isObject())
            return publicArgs(doc.object());
    }
    return {};
}

// The order of the keys is their priority. An empty string or a value of another type is passed
// over like a missing key.
QString firstString(const QJsonObject &object, const QStringList &keys)
{
    for (const QString &key : keys) {
        const QString value = object.value(key).toString();
        if (!value.isEmpty())
            return value;
    }
    return {};
}

// Reads three shapes: a "patches" array, a "diff" array, or a "diff" object holding "patches". A
// "patches" array ends the search even when it is empty.
QJsonArray patchArrayOf(const QJsonObject &object)
{
    const QJsonValue patches = object.value(QLatin1String("patches"));
    if (patches.isArray())
        return patches.toArray();
    const QJsonValue diff = object.value(QLatin1String("diff"));
    if (diff.isArray())
        return diff.toArray();
    if (diff.isObject())
        return diff.toObject().value(QLatin1String("patches")).toArray();
    return {};
}

// Tries the sources from most to least direct: path arguments, the first patch entry, the
// arguments' "files_changed", the patch text, and last the result's data. What the call asked for
// therefore wins over what it returned, and for several files only the first is named.
QString payloadPath(const QJsonObject &payload)
{
    const QJsonObject args = argsOf(payload);
    QString path = firstString(args, {QStringLiteral("path"), QStringLiteral("file_path"),
                                      QStringLiteral("target_notebook")});
    if (!path.isEmpty())
        return path;

    QJsonArray entries = args.value(QLatin1String("patches")).toArray();
    // Unlike patchArrayOf, an empty "patches" array here still lets "diff" be tried.
    if (entries.isEmpty()) {
        const QJsonValue diff = args.value(QLatin1String("diff"));
        entries = diff.isArray() ? diff.toArray()
                                 : diff.toObject().value(QLatin1String("patches")).toArray();
    }
    // When there are patch entries, "files_changed" is not consulted, even if the first entry has
    // no path; the search then goes on to the patch text.
    if (!entries.isEmpty()) {
        path = entries.first().toObject().value(QLatin1String("path")).toString();
    } else {
        const QJsonArray changed = args.value(QLatin1String("files_changed")).toArray();
        if (!changed.isEmpty())
            path = pathOfElement(changed.first());
    }
    if (!path.isEmpty())
        return path;

    path = ApplyPatchEngine::extractPath(str(args, "patch"));
    if (!path.isEmpty())
        return path;

    const QJsonObject data = payload.value(QLatin1String("data")).toObject();
    path = str(data, "path");
    if (!path.isEmpty())
        return path;
    const QJsonArray changed = data.value(QLatin1String("files_changed")).toArray();
    return changed.isEmpty() ? QString() : pathOfElement(changed.first());
}

// Works out the lines a read covered, first from the request and then corrected by what the result
// says it returned. The result is inclusive at both ends, and an empty span means no range to
// show.
ReadSpan readSpanOf(const QJsonObject &payload)
{
    const QJsonObject args = argsOf(payload);
    const auto num = [](const QJsonObject &o, const char *key) {
        return o.value(QLatin1String(key)).toInt(0);
    };
    const int offset = num(args, "offset");
    const int limit = num(args, "limit");
    // A call that asked for no range returns here, before the result's own "start" and "end" are
    // read, so a plain whole-file read carries no line label.
    if (offset <= 0 && limit <= 0 && !args.contains(QLatin1String("start"))
        && !args.contains(QLatin1String("start_line")) && !args.contains(QLatin1String("end"))
        && !args.contains(QLatin1String("end_line")))
        return {};
    int reqStart = num(args, "start_line");
    if (reqStart <= 0)
        reqStart = num(args, "start");
    int reqEnd = num(args, "end_line");
    if (reqEnd <= 0)
        reqEnd = num(args, "end");
    const int start = reqStart > 0 ? reqStart : offset > 0 ? offset : limit > 0 ? 1 : reqStart;
    // The end is inclusive, hence the minus one: offset 20 with limit 10 covers 20 to 29.
    if (reqEnd <= 0 && limit > 0 && start > 0)
        reqEnd = start + limit - 1;

    const QJsonObject data = payload.value(QLatin1String("data")).toObject();
    const int dataStart = num(data, "start");
    const int dataEnd = num(data, "end");
    const int end = dataEnd > 0 ? dataEnd : reqEnd;
    // The result's start may be paired with the requested end, so the maximum keeps the span from
    // running backwards: a result start of 40 with a requested end of 29 becomes 40 to 40.
    if (dataStart > 0)
        return {dataStart, std::max(dataStart, end)};
    // A start without any end leaves end at 0, and the maximum turns that into a single line.
    if (start > 0)
        return {start, std::max(start, end)};
    return {};
}

// Without a slash, lastIndexOf gives -1 and the whole text is returned; a path ending in a slash
// gives an empty name.
QString displayFileName(const QString &path)
{
    if (path.isEmpty())
        return {};
    const QString p = QDir::fromNativeSeparators(path);
    return p.mid(p.lastIndexOf(QLatin1Char('/')) + 1);
}

QString fileLinkHtml(const QString &path, const ReadSpan &span, const QColor &labelColour)
{
    // The link and the name come from the payload and go into markup, so both are escaped. Passing
    // them in one arg call also keeps a "%2" inside a path from being replaced.
    QString html = QStringLiteral("<a href=\"%1\">%2</a>")
                       .arg(htmlEsc(makeFileHref(path, span.startLine > 0 ? span.startLine : 0)),
                            htmlEsc(displayFileName(path)));
    const QString label = span.label();
    if (!label.isEmpty())
        html += QStringLiteral(" <span style=\"color:%1;\">%2</span>")
                    .arg(htmlEsc(labelColour.name()), htmlEsc(label));
    return html;
}

} // namespace ChatToolPayload

using namespace ChatToolPayload;

bool ChatTranscriptView::isShellTool(const QString &name)
{
    return nameIn(name, {"Shell", "Bash", "PiBash", "MiniSweAgentBash"});
}

bool ChatTranscriptView::isAwaitTool(const QString &name)
{
    return nameIn(name, {"Await"});
}

bool ChatTranscriptView::isGrepTool(const QString &name)
{
    return nameIn(name, {"Grep", "PiGrep", "search.grep"});
}

// Includes the grep tools, so code that treats grep differently has to test isGrepTool first.
bool ChatTranscriptView::isSearchTool(const QString &name)
{
    return nameIn(name, {"SemanticSearch", "WebSearch", "search.semantic"}) || isGrepTool(name);
}

bool ChatTranscriptView::isReadTool(const QString &name)
{
    return nameIn(name, {"Read", "ReadFile", "PiRead", "fs.read", "fs.read_range"});
}

// Includes the read tools, which is why a read and a glob count as one family.
bool ChatTranscriptView::isExploreTool(const QString &name)
{
    return nameIn(name, {"Glob", "PiFind", "fs.glob", "Ls", "PiLs"}) || isReadTool(name);
}

bool ChatTranscriptView::isWriteTool(const QString &name)
{
    return nameIn(name, {"Write", "WriteFile", "PiWrite", "fs.write"});
}

// Includes the write tools but not the delete tools.
bool ChatTranscriptView::isEditTool(const QString &name)
{
    return nameIn(name, {"StrReplace", "ApplyPatch", "ApplyAgentDiff", "fs.apply_patch",
                         "fs.replace_text", "PiEdit", "EditNotebook"})
           || isWriteTool(name);
}

bool ChatTranscriptView::isDeleteTool(const QString &name)
{
    return nameIn(name, {"Delete", "DeleteFile"});
}

// Read and Glob match as exploring, Write and StrReplace as editing. Outside those three families
// the names themselves must match, so Shell and Bash do not. An empty name matches nothing, not
// even another empty one.
bool ChatTranscriptView::sameToolFamily(const QString &a, const QString &b)
{
    if (a.isEmpty() || b.isEmpty())
        return false;
    if ((isExploreTool(a) && isExploreTool(b)) || (isSearchTool(a) && isSearchTool(b))
        || (isEditTool(a) && isEditTool(b)))
        return true;
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

QString ChatTranscriptView::toolVerb(const QString &name, bool running)
{
    const auto pick = [running](const QString &done, const QString &busy) {
        return running ? busy : done;
    };
    if (isReadTool(name))
        return pick(tr("Read"), tr("Reading"));
    if (isGrepTool(name))
        return pick(tr("Grepped"), tr("Grepping"));
    if (nameIn(name, {"Glob", "PiFind", "fs.glob"}))
        return pick(tr("Searched files"), tr("Searching files"));
    if (isShellTool(name))
        return pick(tr("Ran"), tr("Running"));
    if (isAwaitTool(name))
        return pick(tr("Waited"), tr("Waiting"));
    // Must come before the isEditTool test, which is also true for writes and would label them
    // "Edited".
    if (isWriteTool(name))
        return pick(tr("Wrote"), tr("Writing"));
    if (isDeleteTool(name))
        return pick(tr("Deleted"), tr("Deleting"));
    if (isEditTool(name))
        return pick(tr("Edited"), tr("Editing"));
    if (nameIn(name, {"WebSearch"}))
        return pick(tr("Searched web"), tr("Searching web"));
    if (nameIn(name, {"WebFetch", "Fetch"}))
        return pick(tr("Fetched"), tr("Fetching"));
    if (nameIn(name, {"SemanticSearch", "search.semantic"}))
        return pick(tr("Searched"), tr("Searching"));
    if (nameIn(name, {"CreatePlan"}))
        return pick(tr("Created plan"), tr("Creating plan"));
    if (nameIn(name, {"TodoWrite"}))
        return pick(tr("Updated todos"), tr("Updating todos"));
    if (nameIn(name, {"ReadTodos"}))
        return pick(tr("Read todos"), tr("Reading todos"));
    if (nameIn(name, {"Task"}))
        return pick(tr("Completed task"), tr("Working on task"));
    if (nameIn(name, {"SwitchMode"}))
        return pick(tr("Switched mode"), tr("Switching mode"));
    if (nameIn(name, {"Ls", "PiLs"}))
        return pick(tr("Listed"), tr("Listing"));
    if (nameIn(name, {"ReadLints"}))
        return pick(tr("Read lints"), tr("Reading lints"));
    // An unknown tool shows its own name, the same whether it is running or done.
    if (!name.isEmpty())
        return name;
    return tr("Tool");
}

QString ChatTranscriptView::clusteredVerb(const Item &item)
{
    const QString &name = item.title;
    // An item that is not done counts as in progress even when it is not marked running.
    const bool inProgress = item.running || !item.done;
    // A result without an "ok" value counts as a success.
    const bool ok = item.done ? item.payload.value(QLatin1String("ok")).toBool(true) : true;
    // Members of such a cluster may be different tools, such as a read and a glob, so the verb
    // names the family and not the first tool.
    if (item.clustered.size() > 1) {
        if (isExploreTool(name))
            return inProgress ? tr("Exploring") : tr("Explored");
        if (isSearchTool(name))
            return inProgress ? tr("Searching") : tr("Searched");
    }
    if (isEditTool(name) && item.done && !ok)
        return tr("Edit attempted");
    if (!nameIn(name, {"Task"}))
        return toolVerb(name, inProgress);

    const QJsonObject args = argsOf(item.payload);
    const QString description = str(args, "description").trimmed();
    const QString type = str(args, "subagent_type").trimmed();
    if (inProgress) {
        // The bare verb is enough here, because toolHeadline leads with the description while the
        // task runs.
        if (!description.isEmpty())
            return tr("Working");
        if (!type.isEmpty())
            return tr("Working with %1").arg(type);
        return tr("Working on task");
    }
    // Failure is checked before the description and type, so neither can make a failed task read
    // as finished.
    if (!ok)
        return tr("Failed");
    if (!description.isEmpty())
        return tr("Finished");
    if (!type.isEmpty())
        return tr("Finished %1").arg(type);
    return tr("Completed task");
}

// Builds the text that follows the verb. The shell, await and grep branches come before the
// general path lookup, since a grep with a "path" argument would otherwise show just the file name
// and lose its pattern and count.
QString ChatTranscriptView::toolHeadline(const QString &name, const QJsonObject &payload,
                                         bool done)
{
    const QJsonObject args = argsOf(payload);
    const QJsonObject data = payload.value(QLatin1String("data")).toObject();

    if (isShellTool(name)) {
        const QString description = str(args, "description");
        return trunc(description.isEmpty() ? str(args, "command") : description, 72);
    }
    if (isAwaitTool(name)) {
        const QString id = firstString(args, {QStringLiteral("task_id"), QStringLiteral("shell_id")});
        return id.isEmpty() ? tr("sleep") : trunc(id, 72);
    }
    if (isGrepTool(name)) {
        const QString pattern = firstString(args, {QStringLiteral("pattern"), QStringLiteral("query")});
        QString headline;
        if (!pattern.isEmpty())
            headline = QStringLiteral("\"%1\"").arg(trunc(pattern, 42));
        const QString glob = str(args, "glob");
        // A glob wins over the path. A finished grep for foo in *.cpp with 3 results reads: "foo"
        // *.cpp  ·  3.
        const QString where = !glob.isEmpty() ? glob : displayFileName(str(args, "path"));
        if (!where.isEmpty()) {
            if (!headline.isEmpty())
                headline += QLatin1Char(' ');
            headline += where;
        }
        if (done) {
            // The default of -1 marks a missing number, so a real count of 0 is kept and does not
            // fall through to "total" or the length of "matches".
            int count = data.value(QLatin1String("count")).toInt(-1);
            if (count < 0)
                count = data.value(QLatin1String("total")).toInt(-1);
            if (count < 0)
                count = int(data.value(QLatin1String("matches")).toArray().size());
            if (!headline.isEmpty())
                headline += QStringLiteral("  ·  ");
            headline += QString::number(count);
        }
        return headline;
    }
    const QString path = payloadPath(payload);
    // The branches below run only for payloads without a path. A read of src/a.cpp with offset 20
    // and limit 10, and no lines in the result, gives "a.cpp L20-29".
    if (!path.isEmpty()) {
        QString headline = displayFileName(path);
        if (isReadTool(name) || isExploreTool(name)) {
            const QString label = readSpanOf(payload).label();
            if (!label.isEmpty())
                headline += QLatin1Char(' ') + label;
        }
        return headline;
    }
    const QString globPattern = str(args, "glob_pattern");
    if (!globPattern.isEmpty())
        return globPattern;
    // The first key with text wins, in this order.
    for (const char *key : {"query", "url", "search_term"}) {
        const QString value = str(args, key);
        if (!value.isEmpty())
            return trunc(value, 72);
    }
    if (nameIn(name, {"Task"})) {
        const QString description = str(args, "description").trimmed();
        QString t = !description.isEmpty() ? trunc(description, 64) : trunc(str(args, "prompt"), 56);
        const QString type = str(args, "subagent_type").trimmed();
        if (!type.isEmpty()) {
            if (t.isEmpty())
                t = type;
            else if (!t.contains(type, Qt::CaseInsensitive))
                t += QStringLiteral("  ·  ") + type;
        }
        // Once done, the task's final text replaces the description. The id, cut to eight
        // characters, is a last resort for a task with no description, prompt or type.
        if (done) {
            const QString finalText = str(data, "final_text").trimmed();
            if (!finalText.isEmpty())
                return trunc(finalText, 72);
            if (t.isEmpty()) {
                const QJsonValue id = data.value(QLatin1String("task_id"));
                const QString taskId = id.isString() ? id.toString() : str(payload, "child_task_id");
                if (!taskId.isEmpty())
                    t = taskId.left(8);
            }
        }
        return t;
    }
    // A result's own value wins over the argument of the same name.
    const auto dataOrArg = [&](const char *key) {
        // An empty string in the result still counts as its value, so the argument is not
        // consulted then.
        const QJsonValue v = data.value(QLatin1String(key));
        return v.isString() ? v.toString() : str(args, key);
    };
    if (nameIn(name, {"CreatePlan"})) {
        const QString planName = dataOrArg("name");
        if (!planName.isEmpty())
            return trunc(planName, 72);
        const QString planPath = str(data, "path");
        if (!planPath.isEmpty())
            return trunc(displayFileName(planPath), 72);
    }
    if (nameIn(name, {"SwitchMode"})) {
        const QString mode = dataOrArg("target_mode_id");
        if (!mode.isEmpty())
            return trunc(mode, 72);
    }
    return trunc(str(args, "description"), 72);
}

// Counts distinct files by gathering the paths of all four result shapes in one set: three matches
// in a.cpp and one in b.cpp give 2, and a file listed in both "files" and "matches" counts once.
int ChatTranscriptView::searchFileCount(const QJsonObject &payload)
{
    const QJsonObject data = payload.value(QLatin1String("data")).toObject();
    QSet<QString> paths;
    const auto add = [&paths](const QString &p) {
        if (!p.isEmpty())
            paths.insert(p);
    };
    for (const QJsonValue &v : data.value(QLatin1String("files")).toArray())
        add(pathOfElement(v));
    for (const QJsonValue &v : data.value(QLatin1String("matches")).toArray())
        add(v.toObject().value(QLatin1String("path")).toString());
    for (const QJsonValue &v : data.value(QLatin1String("chunks")).toArray()) {
        const QJsonObject chunk = v.toObject();
        const QString p = str(chunk, "path");
        add(p.isEmpty() ? str(chunk, "file") : p);
    }
    const QJsonObject counts = data.value(QLatin1String("counts")).toObject();
    // The keys of "counts" are taken as paths; their values are not used.
    for (auto it = counts.begin(); it != counts.end(); ++it)
        add(it.key());
    if (!paths.isEmpty())
        return int(paths.size());
    // Reached only when the result names no path. A count of 0 is accepted, and "total" is tried
    // only when "count" is missing or negative.
    const int count = data.value(QLatin1String("count")).toInt(-1);
    if (count >= 0)
        return count;
    const int total = data.value(QLatin1String("total")).toInt(-1);
    return total >= 0 ? total : 0;
}

// Folds all runs of whitespace into single spaces before measuring, so the limit applies to the
// text as shown.
QString ChatTranscriptView::truncateOneLine(const QString &text, int max)
{
    QString t = text;
    t.replace(QLatin1Char('\n'), QLatin1Char(' '));
    t = t.simplified();
    if (t.size() > max) {
        // One place is kept for the ellipsis: a limit of 72 leaves at most 71 characters of text.
        qsizetype keep = qMax(0, max - 1);
        // Never leave half of a surrogate pair before the ellipsis.
        if (keep > 0 && t.at(keep - 1).isHighSurrogate())
            --keep;
        return t.left(keep) + QChar(0x2026);
    }
    return t;
}

QString ChatTranscriptView::shortPath(const QString &path)
{
    // Keeps the end of the path, where the file name is: 57 characters or more become an ellipsis
    // and the last 54, while 56 pass unchanged.
    if (path.size() > 56)
        return QChar(0x2026) + path.right(54);
    return path;
}

QString ChatTranscriptView::formatWaitingUp(qint64 ms)
{
    if (ms <= 0)
        return tr("Waiting…");
    // Rounds up to whole seconds, so 1 ms reads as 1 sec and not 0.
    const qint64 s = (ms + 999) / 1000;
    // Compares the milliseconds, so the rounded value cannot read "60 sec": 59000 gives 59 sec,
    // while 59001 rounds to 60 and reads 1 min 0 sec.
    if (ms <= 59000)
        return tr("Waiting up %1 sec").arg(s);
    return tr("Waiting up %1 min %2 sec").arg(s / 60).arg(s % 60);
}
