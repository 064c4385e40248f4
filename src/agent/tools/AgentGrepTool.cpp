/*
 * Runs a regex search through m_search, or a file listing through m_glob when no pattern is given,
 * and shapes the answer as text for the model beside structured data. execute unwraps and
 * normalises the arguments, asks for enough matches to reach the end of the requested page, cuts
 * the page out, formats it by output_mode, then appends notes about truncation and skipped files.
 * withContext serves the content mode and enumerateFiles the listing. Offsets count matches from
 * the start of the search, so a later page repeats the search with a higher cap.
 */
#include "agent/tools/AgentGrepTool.h"

#include "agent/tools/AgentToolSupport.h"
#include "tools/ToolUtils.h"
#include "workspace/IFileBackend.h"
#include "workspace/WorkspaceService.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>

#include <algorithm>
#include <optional>

namespace {

const QString kResultForModel = QStringLiteral("result_for_model");
// Page sizes used when head_limit is missing, zero or negative: the first for matches, the second
// for file listings.
constexpr int kDefaultSearchPage = 200;
constexpr int kDefaultListingPage = 2000;
// Context lines come from the first 512 KiB of a file, which bounds the cost of a read.
constexpr qint64 kContextReadBytes = 524288;

// Lifts arguments nested under "arguments", as an object or as JSON text, to the top level. Text
// that does not parse as a JSON object leaves the arguments as they came.
QJsonObject unwrapArguments(const QJsonObject &arguments)
{
    QJsonValue nested = arguments.value(QLatin1String("arguments"));
    if (nested.isString()) {
        const QString text = nested.toString().trimmed();
        if (!text.startsWith(QLatin1Char('{')))
            return arguments;
        const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8());
        if (!document.isObject())
            return arguments;
        nested = document.object();
    }
    if (!nested.isObject())
        return arguments;
    QJsonObject merged = nested.toObject();
    for (auto it = arguments.constBegin(); it != arguments.constEnd(); ++it) {
        if (it.key() == QLatin1String("arguments"))
            continue;
        const QJsonValue inner = merged.value(it.key());
        // A nested string that is not blank wins over the outer value; otherwise the outer one is
        // taken. So a nested pattern "foo" beats an outer "", but an outer head_limit of 10
        // replaces a nested 5.
        if (!inner.isString() || inner.toString().trimmed().isEmpty())
            merged.insert(it.key(), it.value());
    }
    return merged;
}

int intArg(const QJsonObject &arguments, const char *key, int fallback)
{
    return AgentToolSupport::clampedIntOr(arguments.value(QLatin1String(key)), fallback);
}

// The first of the keys that holds a number, else `fallback`.
int firstIntOf(const QJsonObject &arguments, const char *key, const char *alias, int fallback)
{
    // A number under the first key wins even when it is 0, so "-C": 0 with "context": 5 gives 0.
    const QJsonValue value = arguments.value(QLatin1String(key));
    if (value.isDouble())
        return AgentToolSupport::clampedIntOr(value, fallback);
    return intArg(arguments, alias, fallback);
}

// The pattern as given: its blanks are part of what is searched for ("emit " is not "emit",
// a tab alone is a pattern). A pattern of blanks only gives way to an alias key holding more;
// only an empty string counts as none.
QString patternArgument(const QJsonObject &arguments, const QStringList &keys)
{
    QString blanks;
    for (const QString &key : keys) {
        QJsonValue value = arguments.value(key);
        // A list gives its first element; the rest are not searched for.
        if (value.isArray())
            value = value.toArray().isEmpty() ? QJsonValue() : value.toArray().first();
        if (value.isString()) {
            const QString text = value.toString();
            const QString word = text.trimmed();
            // The first blank pattern is kept in reserve: a pattern of two spaces with a query of
            // "foo" gives "foo", while the two spaces alone are returned as the pattern.
            if (word.isEmpty()) {
                if (blanks.isEmpty())
                    blanks = text;
                continue;
            }
            // "null", "none" and "undefined" stand for no value, as for every other argument.
            if (!AgentToolSupport::firstNonEmpty({{key, word}}, {key}).isEmpty())
                return text;
        } else if (value.isDouble() || value.isBool()) {
            const QString text = AgentToolSupport::firstNonEmpty({{key, value}}, {key});
            if (!text.isEmpty())
                return text;
        }
    }
    return blanks;
}

ToolResult failedWithText(ToolResult result)
{
    result.data.insert(kResultForModel, result.errorMessage);
    return result;
}

} // namespace

AgentGrepTool::AgentGrepTool(WorkspaceService *workspace)
    : m_workspace(workspace)
    , m_search(workspace, kReachableMatches)
    , m_glob(workspace, nullptr)
{
}

ToolDefinition AgentGrepTool::definition() const
{
    return AgentToolSupport::baseDef(QStringLiteral("GREP"), {QStringLiteral("fs.read")},
                                     {QStringLiteral("search")}, QStringLiteral("search"), 30000,
                                     true);
}

ToolResult AgentGrepTool::execute(const QJsonObject &rawArguments,
                                  const ToolExecutionContext &context)
{
    using AgentToolSupport::firstNonEmpty;
    const QJsonObject arguments = unwrapArguments(rawArguments);
    const QString glob = firstNonEmpty(arguments, {QStringLiteral("glob"),
                                                   QStringLiteral("file_pattern"),
                                                   QStringLiteral("include")});
    const QString pattern =
        patternArgument(arguments, {QStringLiteral("pattern"), QStringLiteral("search"),
                                    QStringLiteral("query"), QStringLiteral("search_term"),
                                    QStringLiteral("regex")});
    const QString type = arguments.value(QLatin1String("type")).toString().trimmed();
    // No pattern is an error unless a glob or type is given, which turns the call into a file
    // listing.
    if (pattern.isEmpty()) {
        if (!glob.isEmpty() || !type.isEmpty())
            return enumerateFiles(arguments, glob, context);
        return AgentToolSupport::failForModel(400, QStringLiteral("invalid_input"),
                                              QStringLiteral("received an empty pattern"));
    }
    const QString path = firstNonEmpty(arguments, {QStringLiteral("path"),
                                                   QStringLiteral("search_path"),
                                                   QStringLiteral("target_directory"),
                                                   QStringLiteral("file")});
    const bool insensitive = jsonFlagTrue(arguments, QStringList {QStringLiteral("-i"),
                                                                  QStringLiteral("case_insensitive"),
                                                                  QStringLiteral("insensitive")});
    const int headLimit = intArg(arguments, "head_limit", 0);
    const int offset = std::max(0, intArg(arguments, "offset", 0));
    const int page = headLimit > 0 ? headLimit : kDefaultSearchPage;

    QJsonObject query {{QStringLiteral("query"), pattern},
                       {QStringLiteral("regex"), true},
                       {QStringLiteral("case_sensitive"), !insensitive}};
    if (!path.isEmpty())
        query.insert(QStringLiteral("path"), path);
    if (!glob.isEmpty() && glob != QLatin1String("**/*") && glob != QLatin1String("**/**"))
        query.insert(QStringLiteral("include"), glob);
    // The search caps before the page is cut, so it must find every match up to its end.
    const qint64 pageEnd = qint64(offset) + page;
    // With offset 400 and head_limit 100 the search is asked for 500 matches, if kReachableMatches
    // allows as many, and the loop below keeps those at 400 to 499. With neither argument set, the
    // search keeps its own default cap. The sum is 64-bit because two large ints would overflow.
    if (offset > 0 || headLimit > 0)
        query.insert(QStringLiteral("max_results"),
                     static_cast<double>(std::min<qint64>(pageEnd, kReachableMatches)));

    ToolResult found = m_search.execute(query, context);
    if (!found.ok) {
        const QString lower = found.errorMessage.toLower();
        // A pattern the search rejects is a mistake in the input, so it is reported as
        // invalid_input. The code is held in two places, and both are set so that they agree.
        if (lower.contains(QLatin1String("empty pattern")) || lower.contains(QLatin1String("regex"))) {
            found.errorCode = QStringLiteral("invalid_input");
            found.error.code = found.errorCode;
        }
        return failedWithText(found);
    }

    const QJsonArray all = found.data.value(QLatin1String("matches")).toArray();
    QJsonArray matches;
    // An offset past the last match yields an empty page, not an error.
    for (qsizetype i = offset; i < all.size() && matches.size() < page; ++i)
        matches.append(all.at(i));
    // Taken before withContext adds lines, because the next offset must count matches and not
    // printed lines.
    const qsizetype matchCount = matches.size();

    // An unrecognised mode falls through to the content format.
    const QString mode = arguments.contains(QLatin1String("output_mode"))
                             ? arguments.value(QLatin1String("output_mode")).toString()
                             : QStringLiteral("content");
    QJsonObject data;
    QString text;
    // This mode and count work on the page cut above, so head_limit and offset count matches, not
    // files: five matches in one file use five places and give one name.
    if (mode == QLatin1String("files_with_matches")) {
        QStringList files;
        QSet<QString> seen;
        for (const QJsonValue &match : matches) {
            const QString file = match.toObject().value(QLatin1String("path")).toString();
            if (file.isEmpty() || seen.contains(file))
                continue;
            seen.insert(file);
            files << file;
        }
        text = files.isEmpty() ? QStringLiteral("No files with matches found")
                               : files.join(QLatin1Char('\n'));
        data.insert(QStringLiteral("files"), QJsonArray::fromStringList(files));
        data.insert(QStringLiteral("count"), files.size());
    } else if (mode == QLatin1String("count")) {
        QHash<QString, int> counts;
        for (const QJsonValue &match : matches)
            ++counts[match.toObject().value(QLatin1String("path")).toString()];
        QStringList lines;
        QJsonObject countsObject;
        for (auto it = counts.constBegin(); it != counts.constEnd(); ++it) {
            lines << QStringLiteral("%1:%2").arg(it.key()).arg(it.value());
            countsObject.insert(it.key(), it.value());
        }
        text = lines.isEmpty() ? QStringLiteral("No matches found") : lines.join(QLatin1Char('\n'));
        data.insert(QStringLiteral("counts"), countsObject);
        data.insert(QStringLiteral("total"), matches.size());
    } else {
        // -C sets both sides, and -B and -A override it: -C 3 with -A 1 shows three lines before
        // and one after.
        const int contextLines = firstIntOf(arguments, "-C", "context", 0);
        const int before = firstIntOf(arguments, "-B", "context_before", contextLines);
        const int after = firstIntOf(arguments, "-A", "context_after", contextLines);
        if ((before > 0 || after > 0) && m_workspace)
            matches = withContext(matches, std::max(0, before), std::max(0, after));
        QStringList lines;
        QString group;
        bool open = false;
        for (const QJsonValue &value : std::as_const(matches)) {
            const QJsonObject entry = value.toObject();
            const QString file = entry.value(QLatin1String("path")).toString();
            // A heading starts when the file changes, with a blank line between groups. The open
            // flag marks the first group, since comparing with the empty initial name would miss
            // an entry whose path is empty.
            if (!open || file != group) {
                if (open)
                    lines << QString();
                lines << file;
                group = file;
                open = true;
            }
            // A colon marks a match and a dash a context line, as grep prints them: 12:text and
            // 11-text.
            const bool isContext = entry.value(QLatin1String("is_context")).toBool(false);
            lines << QStringLiteral("  %1%2%3")
                         .arg(entry.value(QLatin1String("line")).toInteger())
                         .arg(isContext ? QLatin1Char('-') : QLatin1Char(':'))
                         .arg(entry.value(QLatin1String("snippet")).toString());
        }
        text = lines.isEmpty() ? QStringLiteral("No matches found") : lines.join(QLatin1Char('\n'));
        // Starts from the search's own data, so its other fields survive, and swaps the full match
        // list for the page.
        data = found.data;
        data.insert(QStringLiteral("matches"), matches);
    }
    // The model reads only the text, so a cut result says so there, and where it was cut.
    const bool more = found.data.value(QLatin1String("truncated")).toBool(false)
                      || all.size() > pageEnd;
    if (more) {
        const qint64 next = qint64(offset) + matchCount;
        // When the page reaches past kReachableMatches and the matches found are used up, a higher
        // offset would return nothing, so the note advises a narrower search. Otherwise it gives
        // the next offset: 400 plus 100 matches shown makes 500.
        if (pageEnd > kReachableMatches && next >= all.size())
            text += QStringLiteral("\n\n[truncated: the search stops after %1 matches; later "
                                   "matches cannot be listed, narrow the pattern, path or glob]")
                        .arg(kReachableMatches);
        else
            text += QStringLiteral("\n\n[truncated after match %1: more matches follow; use "
                                   "offset %1 for the next page]")
                        .arg(next);
        data.insert(QStringLiteral("cut_at"), next);
    }
    // Files left out for their size may hold matches: the model is told which, and why.
    const int skipped = found.data.value(QLatin1String("files_skipped_large")).toInt();
    if (skipped > 0) {
        const qint64 limit = found.data.value(QLatin1String("skipped_over_bytes")).toInteger();
        const QJsonArray named = found.data.value(QLatin1String("skipped_large_paths")).toArray();
        QStringList paths;
        for (const QJsonValue &path : named)
            paths << path.toString();
        QString list = paths.join(QStringLiteral(", "));
        // The search may name fewer files than it skipped: 5 skipped with a and b named gives "a,
        // b, and 3 more", and with none named it gives "5 more".
        if (skipped > paths.size())
            list += QStringLiteral("%1%2 more").arg(paths.isEmpty() ? QString() : QStringLiteral(", and "))
                        .arg(skipped - paths.size());
        // The limit is rounded down to whole KiB but shown as at least 1, so a limit of 500 bytes
        // does not read as 0.
        text += QStringLiteral("\n\n[not searched: %1 file%2 over %3 KiB: %4]")
                    .arg(skipped)
                    .arg(skipped == 1 ? QString() : QStringLiteral("s"))
                    .arg(std::max<qint64>(1, limit / 1024))
                    .arg(list);
        // Inserted here because the files and count modes build data without the search's fields.
        data.insert(QStringLiteral("files_skipped_large"), skipped);
        data.insert(QStringLiteral("skipped_over_bytes"), static_cast<double>(limit));
        data.insert(QStringLiteral("skipped_large_paths"), named);
    }
    // Replaces the search's own flag in content mode, so that a page cut here counts as truncated
    // too.
    data.insert(QStringLiteral("truncated"), more);
    data.insert(QStringLiteral("pattern"), pattern);
    data.insert(QStringLiteral("path"), path);
    data.insert(QStringLiteral("output_mode"), mode);
    data.insert(kResultForModel, text);
    return ToolResult::success(data, 200);
}

// Widens matches to windows of lines around them, read through the backend. Windows of
// neighbouring matches are not merged. A match whose path does not resolve or whose file cannot be
// read is passed on unchanged, so such a failure costs the context and not the match. Needs a
// non-null m_workspace, which execute checks before the call.
QJsonArray AgentGrepTool::withContext(const QJsonArray &matches, int before, int after) const
{
    const std::shared_ptr<IFileBackend> backendRef = m_workspace->fileBackendRef();
    IFileBackend *backend = backendRef.get();
    QJsonArray expanded;
    // One read per file and call: a file's matches all see the same lines.
    QHash<QString, std::optional<QStringList>> linesByFile;
    for (const QJsonValue &value : matches) {
        const QJsonObject match = value.toObject();
        const PathResolveResult resolved =
            m_workspace->resolvePath(match.value(QLatin1String("path")).toString());
        if (!resolved.ok || !backend) {
            expanded.append(match);
            continue;
        }
        auto cached = linesByFile.find(resolved.absolutePath);
        if (cached == linesByFile.end()) {
            const FileIoResult read = backend->read(resolved.absolutePath, 0, kContextReadBytes);
            std::optional<QStringList> fileLines;
            // A failed read is cached as an empty optional, so the file is not tried again for its
            // next match.
            if (read.ok)
                fileLines = QString::fromUtf8(read.data).split(QLatin1Char('\n'));
            cached = linesByFile.insert(resolved.absolutePath, fileLines);
        }
        if (!cached.value()) {
            expanded.append(match);
            continue;
        }
        const QStringList &lines = *cached.value();
        const qint64 line = match.value(QLatin1String("line")).toInteger();
        const qint64 first = std::max<qint64>(1, line - before);
        const qint64 last = std::min<qint64>(lines.size(), line + after);
        // The file changed or the line lies past what was read: keep the match as found.
        if (first > last) {
            expanded.append(match);
            continue;
        }
        for (qint64 i = first; i <= last; ++i) {
            // Copying the match lets context lines carry its path and other fields; the snippet is
            // replaced by the whole line as read now, at index i - 1 because the list counts from
            // 0.
            QJsonObject entry = match;
            entry.insert(QStringLiteral("line"), i);
            entry.insert(QStringLiteral("snippet"), lines.at(i - 1));
            entry.insert(QStringLiteral("is_context"), i != line);
            expanded.append(entry);
        }
    }
    return expanded;
}

ToolResult AgentGrepTool::enumerateFiles(const QJsonObject &arguments, const QString &glob,
                                         const ToolExecutionContext &context)
{
    QString normalised = glob.isEmpty() ? QStringLiteral("**/*") : glob;
    if (!normalised.startsWith(QLatin1String("**/")) && !normalised.startsWith(QLatin1Char('/')))
        normalised.prepend(QLatin1String("**/"));
    const QString path = AgentToolSupport::firstNonEmpty(
        arguments, {QStringLiteral("path"), QStringLiteral("search_path"),
                    QStringLiteral("target_directory"), QStringLiteral("file")});
    const int headLimit = intArg(arguments, "head_limit", 0);
    const int offset = std::max(0, intArg(arguments, "offset", 0));
    const int page = headLimit > 0 ? headLimit : kDefaultListingPage;

    QJsonObject query {{QStringLiteral("pattern"), normalised}};
    if (!path.isEmpty())
        query.insert(QStringLiteral("path"), path);
    // The listing is capped before the page is cut, so the cap must reach the page's end: offset
    // 50 with head_limit 20 asks for 70. The 64-bit sum is held to INT_MAX.
    if (offset > 0 || headLimit > 0)
        query.insert(QStringLiteral("max_results"),
                     static_cast<double>(std::min<qint64>(qint64(offset) + page, INT_MAX)));
    ToolResult listed = m_glob.execute(query, context);
    if (!listed.ok)
        return failedWithText(listed);

    const QJsonArray all = listed.data.value(QLatin1String("matches")).toArray();
    QStringList files;
    QSet<QString> seen;
    for (qsizetype i = offset; i < all.size() && files.size() < page; ++i) {
        const QJsonValue entry = all.at(i);
        const QString file = entry.isString()
                                 ? entry.toString()
                                 : entry.toObject().value(QLatin1String("path")).toString();
        // Empty and repeated paths do not use up a place on the page.
        if (file.isEmpty() || seen.contains(file))
            continue;
        seen.insert(file);
        files << file;
    }
    // The glob is echoed as the caller gave it, without the added prefix, and pattern is empty
    // because the call had none.
    QJsonObject data {
        {QStringLiteral("files"), QJsonArray::fromStringList(files)},
        {QStringLiteral("count"), files.size()},
        {QStringLiteral("truncated"), listed.data.value(QLatin1String("truncated")).toBool(false)},
        {QStringLiteral("pattern"), QString()},
        {QStringLiteral("glob"), glob},
        {QStringLiteral("path"), path},
        {QStringLiteral("output_mode"), QStringLiteral("files_with_matches")},
        {kResultForModel,
         files.isEmpty() ? QStringLiteral("No files found") : files.join(QLatin1Char('\n'))},
    };
    return ToolResult::success(data, 200);
}
