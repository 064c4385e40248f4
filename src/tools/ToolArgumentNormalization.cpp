/*
 * Turns the arguments a model sent into the key names the tool's schema expects. Text under "raw"
 * is merged in first, then wrappers are opened, and only then are aliases renamed, so that keys
 * found in either place are renamed too. Fixes for single tools come last because they look at the
 * final names. The rule table is built once and never changed.
 */
#include "tools/ToolArgumentNormalization.h"

#include "tools/ToolArguments.h"
#include "tools/ToolUtils.h"

#include <QJsonValue>
#include <QStringList>

namespace {

struct AliasRule
{
    // Compared exactly with the result of foldToolName, so a name must be listed in its folded
    // form.
    QStringList foldedNames; // empty: every tool
    QString key;
    QList<QString> aliases;
    bool replaceEmpty;
};

// Rules run from top to bottom and can feed each other: for "glob", "file_path" first becomes
// "path", which the last rule then moves to "target_directory".
const QList<AliasRule> &aliasRules()
{
    static const QList<AliasRule> rules{
        {{}, "path", {"file_path", "filePath", "target_file", "targetFile"}, true},
        {{"write", "piwrite"}, "contents", {"content", "file_text", "fileText", "text"}, true},
        {{"fswrite", "fswriteatomic"}, "content", {"contents", "file_text", "fileText", "text"}, true},
        {{"strreplace", "piedit"}, "old_string", {"old_text", "oldString"}, false},
        {{"strreplace", "piedit"}, "new_string", {"new_text", "newString"}, false},
        {{"fsreplacetext"}, "old_text", {"old_string", "oldString"}, false},
        {{"fsreplacetext"}, "new_text", {"new_string", "newString"}, false},
        {{"applypatch"}, "patch", {"input", "diff"}, false},
        {{"grep", "search", "workspacesearch"}, "pattern", {"query", "search", "regex", "search_term"}, true},
        {{"grep", "search", "workspacesearch"}, "path", {"search_path", "target_directory", "directory", "file"}, true},
        {{"grep", "search", "workspacesearch"}, "glob", {"file_pattern", "include"}, true},
        {{"glob", "pifind"}, "glob_pattern", {"pattern"}, false},
        {{"glob", "pifind"}, "target_directory", {"path", "directory"}, false},
    };
    return rules;
}

bool isBlankString(const QJsonValue &value)
{
    return value.toString().trimmed().isEmpty();
}

} // namespace

// The order of the alias list decides, not the order in the arguments; aliases after the first one
// found stay where they are. Without replaceEmpty, an explicit "" in `new_string` is kept even
// when "new_text" holds text.
void takeFirstAlias(QJsonObject *args, const QString &key, const QList<QString> &aliases,
                    bool replaceEmpty)
{
    if (!args)
        return;
    // A non-string value reads as empty, so it counts as missing when replaceEmpty is set.
    if (args->contains(key) && (!replaceEmpty || !args->value(key).toString().isEmpty()))
        return;
    for (const QString &alias : aliases) {
        if (!args->contains(alias))
            continue;
        args->insert(key, args->take(alias));
        return;
    }
}

QJsonObject normalizeToolArguments(const QString &toolName, QJsonObject args,
                                   const QJsonObject &inputSchema)
{
    const QString raw = args.value(QLatin1String("raw")).toString();
    // A "raw" that is not a string reads as empty and is skipped here, but is still removed below.
    if (!raw.trimmed().isEmpty())
        ToolArguments::mergeMissingKeys(&args, ToolArguments::decodeJsonText(raw));

    args = ToolArguments::unwrapNestedArguments(
        args, inputSchema.value(QLatin1String("properties")).toObject().keys());
    args.remove(QLatin1String("raw"));
    // These two are markers that PartialJson::extractToolArgs adds, not arguments of a tool.
    args.remove(QLatin1String("_partial"));
    args.remove(QLatin1String("_partial_field"));

    const QString folded = foldToolName(toolName);
    for (const AliasRule &rule : aliasRules()) {
        if (!rule.foldedNames.isEmpty() && !rule.foldedNames.contains(folded))
            continue;
        takeFirstAlias(&args, rule.key, rule.aliases, rule.replaceEmpty);
    }

    // Only the model-facing write tools take no "apply"; the workspace ones do.
    if (folded == QLatin1String("write") || folded == QLatin1String("piwrite"))
        args.remove(QLatin1String("apply"));

    // A patch call that carries edits in other keys still needs a "patch" to pass the
    // schema; the tool reads the edits from those keys.
    if (folded == QLatin1String("applypatch") && isBlankString(args.value(QLatin1String("patch")))) {
        // Checked after the aliases, so "file_path" counts here as "path". With {"path": "a",
        // "old_string": "x"} the patch becomes one space; with none of these keys it is left as it
        // was.
        static const QStringList triggers{"path", "patches", "old_string", "old_text"};
        for (const QString &trigger : triggers) {
            if (args.contains(trigger)) {
                args.insert(QLatin1String("patch"), QStringLiteral(" "));
                break;
            }
        }
    }
    return args;
}
