/*
 * Turns a permission ask into the text and buttons of its card. fromAsk() first reads the values
 * from the ask's context and arguments, then picks one kind from them, then lets that kind fill
 * the lines and button labels. The order matters: the kind depends on values already read, and the
 * lines are escaped only once they are complete. The value fields keep the raw text, while `lines`
 * and `changeLines` hold the form meant for display. The helpers for prefix, diff and preview keep
 * no state, so they also work on their own.
 */
#include "ui/chat/PermissionCardContent.h"

#include "core/ShellCommandLine.h"

#include <QFileInfo>

#include <QJsonObject>

#include <algorithm>

namespace {

// A missing key, or a value that is not a string, reads as empty.
QString str(const QJsonObject &object, const QString &key)
{
    return object.value(key).toString();
}

// The context's value, else the same key of the arguments when the context's is empty.
QString orArgs(const QJsonObject &context, const QJsonObject &args, const QString &key)
{
    const QString value = str(context, key);
    return value.isEmpty() ? str(args, key) : value;
}

// The context's value when the key holds a string there, else the same key of the arguments.
QString stringOrArgs(const QJsonObject &context, const QJsonObject &args, const QString &key)
{
    const QJsonValue value = context.value(key);
    return value.isString() ? value.toString() : str(args, key);
}

const QString kDot = QStringLiteral(" \u00b7 ");

} // namespace

// These characters reorder the text around them on screen, so a command could look different from
// what would run. U+202E, for example, comes out as the eight visible characters "<U+202E>". All
// of them fit in one UTF-16 unit, so checking unit by unit misses no surrogate pair.
QString PermissionCardContent::showDirectionControls(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const ushort u = c.unicode();
        if ((u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069))
            out += QStringLiteral("<U+%1>").arg(u, 4, 16, QLatin1Char('0')).toUpper();
        else
            out += c;
    }
    return out;
}

// "git push origin" gives "git", while "FOO=1 make" gives nothing because its first word contains
// "=". Only a space ends the word, so "git<tab>status" stays whole and is refused for its tab. An
// empty result makes the card offer a grant for the exact command only.
QString PermissionCardContent::commandPrefixOf(const QString &command)
{
    const QString trimmed = command.trimmed();
    const qsizetype space = trimmed.indexOf(QLatin1Char(' '));
    QString prefix = space > 0 ? trimmed.left(space) : trimmed;
    prefix.truncate(80);
    if (prefix.isEmpty())
        return {};
    // Only a plain word: the prefix grant matches whole words, so anything the shell would
    // read as more than one word, or expand, must not become a grant.
    static const QString kSpecial = QStringLiteral("$`*?[]{}~\\'\"<>|&;()#=!\t\n");
    for (const QChar c : prefix) {
        if (kSpecial.contains(c))
            return {};
    }
    // A second check by the real parser, for whatever the character list does not cover: the
    // prefix must parse to exactly one command made of one word, and that word must equal the
    // prefix.
    const ShellCommandLine parsed = ShellCommandLine::parse(prefix);
    if (parsed.isDisqualified() || parsed.commands().size() != 1
        || parsed.commands().first() != QStringList{prefix})
        return {};
    return prefix;
}

// Not a general diff: it cuts the common start and end and reports everything between them as
// removed, then added. From "a\nb\nc" to "a\nx\nc" it gives "- b" and "+ x" with a total of 2. Two
// distant edits therefore also show the unchanged lines between them, once on each side.
QStringList PermissionCardContent::compactDiff(const QString &before, const QString &after, int keep,
                                               int *total)
{
    const auto linesOf = [](const QString &text) {
        QStringList lines = text.split(QLatin1Char('\n'));
        // A final newline ends the last line and does not begin an empty one, so "a\n" is one line
        // and an empty text has none.
        if (!lines.isEmpty() && lines.last().isEmpty())
            lines.removeLast();
        return lines;
    };
    const QStringList removed = before.isNull() ? QStringList() : linesOf(before);
    const QStringList added = linesOf(after);
    // Lines both sides share at the start and the end are context, not change.
    qsizetype head = 0;
    while (head < removed.size() && head < added.size() && removed.at(head) == added.at(head))
        ++head;
    qsizetype tail = 0;
    // Subtracting `head` keeps a line from counting as both start and end. From "a\na" to "a",
    // head is 1 and no added line is left, so tail stays 0 and the result is a single "- a".
    while (tail < removed.size() - head && tail < added.size() - head
           && removed.at(removed.size() - 1 - tail) == added.at(added.size() - 1 - tail))
        ++tail;
    QStringList out;
    // `keep` is one budget for both loops, with removed lines served first.
    for (qsizetype i = head; i < removed.size() - tail && out.size() < keep; ++i)
        out << QStringLiteral("- ") + showDirectionControls(removed.at(i));
    for (qsizetype i = head; i < added.size() - tail && out.size() < keep; ++i)
        out << QStringLiteral("+ ") + showDirectionControls(added.at(i));
    // Counted from the sizes and not from `out`, so the total stays complete when `keep` cuts the
    // list.
    if (total)
        *total = int((removed.size() - tail - head) + (added.size() - tail - head));
    return out;
}

// With 30 changed lines and maxLines 12 it shows 11 lines and then counts the other 19. `lines`
// may already be shorter than `total`, since compactDiff() keeps only the first part, so the
// remainder is taken from `total`.
QString PermissionCardContent::previewText(const QStringList &lines, int total, int maxLines)
{
    if (total <= maxLines && lines.size() >= total)
        return lines.join(QLatin1Char('\n'));
    // The count line takes one of the lines.
    const int shown = std::clamp(maxLines - 1, 1, int(lines.size()));
    QStringList out = lines.mid(0, shown);
    out << tr("… %n more line(s)", nullptr, total - shown);
    return out.join(QLatin1Char('\n'));
}

// Where a value can come from both places, the context usually wins over the call's arguments;
// `explanation` is read the other way round.
PermissionCardContent PermissionCardContent::fromAsk(const PermissionAsk &ask,
                                                     const QString &currentMode)
{
    PermissionCardContent c;
    const QJsonObject &ctx = ask.context;
    const QJsonObject args = ctx.value(QStringLiteral("arguments")).toObject();

    c.interaction = str(ctx, QStringLiteral("interaction"));
    c.title = str(ctx, QStringLiteral("title"));
    c.command = orArgs(ctx, args, QStringLiteral("command"));
    c.description = orArgs(ctx, args, QStringLiteral("description"));
    c.smartReason = str(ctx, QStringLiteral("smart_mode_block_reason"));
    // For the keys read with stringOrArgs() an empty string in the context is a value and blocks
    // the fallback. For `command` and `description` it falls through to the arguments.
    c.url = stringOrArgs(ctx, args, QStringLiteral("url"));
    c.searchTerm = stringOrArgs(ctx, args, QStringLiteral("search_term"));
    c.mcpNamespace = stringOrArgs(ctx, args, QStringLiteral("namespace"));
    c.mcpTool = str(ctx, QStringLiteral("mcp_tool"));
    // The first key that holds a string decides, even an empty one: the context's "namespace",
    // then its "server", then the arguments' "namespace".
    if (ctx.value(QStringLiteral("namespace")).isString())
        c.mcpServer = str(ctx, QStringLiteral("namespace"));
    else if (ctx.value(QStringLiteral("server")).isString())
        c.mcpServer = str(ctx, QStringLiteral("server"));
    else
        c.mcpServer = str(args, QStringLiteral("namespace"));
    c.message = str(ctx, QStringLiteral("message"));
    if (c.message.isEmpty())
        c.message = str(ctx, QStringLiteral("error"));
    c.filePath = stringOrArgs(ctx, args, QStringLiteral("path"));
    c.remote = stringOrArgs(ctx, args, QStringLiteral("remote"));
    c.branch = stringOrArgs(ctx, args, QStringLiteral("branch"));
    c.targetMode = orArgs(ctx, args, QStringLiteral("target_mode_id"));
    c.explanation = str(args, QStringLiteral("explanation"));
    if (c.explanation.isEmpty())
        c.explanation = str(ctx, QStringLiteral("explanation"));
    // Reads the same context key as `filePath`; which of the two gets shown depends on the kind.
    // Without a path the plan's name argument stands in.
    c.planPath = str(ctx, QStringLiteral("path"));
    if (c.planPath.isEmpty())
        c.planPath = str(args, QStringLiteral("name"));
    c.planName = str(ctx, QStringLiteral("name"));
    // Only the last suffix goes: "plans/new.ui.md" becomes "new.ui".
    if (c.planName.isEmpty() && !c.planPath.isEmpty())
        c.planName = QFileInfo(c.planPath).completeBaseName();
    c.commandPrefix = commandPrefixOf(c.command);

    const QString &perm = ask.permission;
    const QString &tool = ask.tool;
    const auto is = [](const QString &a, const char *b) { return a == QLatin1String(b); };

    // The first match wins, so the order of the tests is part of the behaviour. Questions, mode
    // switches, plans and MCP logins come before the command test, and any other ask that carries
    // a command becomes Shell, even under the permission "git.push". That way the command itself
    // is shown. Within the file test a single sign of deletion is enough for FileDelete.
    if (is(perm, "agent.ask_question"))
        c.kind = Question;
    else if (is(perm, "agent.switch_mode") || is(tool, "SwitchMode"))
        c.kind = ModeSwitch;
    else if (is(perm, "agent.plan_confirm") || (is(tool, "CreatePlan") && is(c.interaction, "plan_confirm")))
        c.kind = PlanConfirm;
    else if (is(c.interaction, "mcp_auth") || is(tool, "McpAuth"))
        c.kind = McpAuth;
    else if (!c.command.isEmpty()
             || ((is(c.interaction, "smart_mode") || is(perm, "terminal.execute") || is(tool, "Shell"))
                 && !c.smartReason.isEmpty()))
        c.kind = Shell;
    else if (is(c.interaction, "network") || is(perm, "network.access"))
        c.kind = Network;
    else if (is(c.interaction, "fs_write") || is(c.interaction, "fs_delete") || is(perm, "fs.write")
             || is(perm, "fs.delete"))
        c.kind = (is(c.interaction, "fs_delete") || is(perm, "fs.delete")) ? FileDelete : FileWrite;
    else if (is(c.interaction, "git_push") || is(perm, "git.push"))
        c.kind = GitPush;
    else
        c.kind = Generic;

    // The first entry must stay the heading: the modal dialog removes it and shows only the rest.
    QStringList &l = c.lines;
    const auto addIf = [&l](const QString &value, const QString &line) {
        if (!value.isEmpty())
            l << line;
    };
    c.denyText = tr("Deny");
    switch (c.kind) {
    case Question:
        l << (c.title.isEmpty() ? tr("Agent needs your input") : c.title);
        c.allowText = tr("Submit answers");
        c.denyText = tr("Skip");
        break;
    case ModeSwitch: {
        const QString from = currentMode.isEmpty() ? QStringLiteral("agent") : currentMode;
        l << tr("Accept mode switch?");
        l << tr("From: %1 \u2192 To: %2").arg(from, c.targetMode.isEmpty() ? tr("(unknown)") : c.targetMode);
        addIf(c.explanation, c.explanation);
        c.allowText = c.targetMode.isEmpty() ? tr("Accept") : tr("Accept \u00b7 %1").arg(c.targetMode);
        c.denyText = tr("Reject");
        // The third button is not a plain grant for every kind: here its tooltip names a lasting
        // setting, and for McpAuth it leads to the settings. Code that handles its click has to
        // look at `kind`.
        c.alwaysText = tr("Always allow mode switches");
        c.alwaysVisible = true;
        c.alwaysTooltip = tr("Sets auto_approve_mode_transitions for future switches");
        break;
    }
    case PlanConfirm:
        l << tr("Build this plan?");
        addIf(c.planName, tr("Plan: %1").arg(c.planName));
        addIf(c.planPath, c.planPath);
        l << tr("Accept switches to Agent mode and implements the plan. Reject keeps Plan mode.");
        c.allowText = tr("Build");
        c.denyText = tr("Reject");
        break;
    case McpAuth:
        l << (c.title.isEmpty() ? tr("MCP authentication required") : c.title);
        addIf(c.mcpServer, tr("Server: %1%2").arg(c.mcpServer, c.mcpTool.isEmpty() ? QString() : kDot + c.mcpTool));
        l << (c.message.isEmpty() ? tr("Open Settings \u2192 MCP to set credentials, then Retry.") : c.message);
        c.allowText = tr("Retry");
        c.denyText = tr("Skip");
        c.alwaysText = tr("Open MCP settings");
        c.alwaysVisible = true;
        c.alwaysTooltip = tr("Configure MCP server credentials, then click Retry");
        break;
    case Shell:
        l << (c.title.isEmpty() ? tr("Shell needs approval") : c.title);
        addIf(c.smartReason, c.smartReason);
        addIf(c.description, tr("Description: %1").arg(c.description));
        if (!c.command.isEmpty())
            l << tr("Command:") << c.command;
        c.allowText = tr("Allow");
        c.alwaysText = tr("Always Allow");
        // A smart mode reason alone also leads to this kind, and without a command there is
        // nothing to grant.
        c.alwaysVisible = !c.command.isEmpty();
        c.alwaysTooltip = tr("Allow this command pattern for the rest of this session");
        // Say what the click grants: the prefix, or only this exact command.
        c.alwaysTooltip += QLatin1Char('\n')
            + (c.commandPrefix.isEmpty() ? tr("Grants only this exact command")
                                         : tr("Grants commands starting with: %1").arg(c.commandPrefix));
        break;
    case Network:
        l << (c.title.isEmpty() ? tr("Network access") : c.title);
        addIf(c.url, tr("URL: %1").arg(c.url));
        addIf(c.searchTerm, tr("Search: %1").arg(c.searchTerm));
        addIf(c.mcpNamespace, tr("MCP: %1%2").arg(c.mcpNamespace, c.mcpTool.isEmpty() ? QString() : kDot + c.mcpTool));
        addIf(c.description, c.description);
        // Only the heading is there, so nothing says what wants the network; name the tool at
        // least.
        if (l.size() == 1)
            l << tr("Tool: %1").arg(tool.isEmpty() ? QStringLiteral("network") : tool);
        c.allowText = tr("Allow");
        c.alwaysText = tr("Always allow network");
        c.alwaysVisible = true;
        c.alwaysTooltip = tr("Remember network approval for this session when supported");
        break;
    case FileWrite:
    case FileDelete:
        l << (c.kind == FileWrite ? tr("Write file?") : tr("Delete file?"));
        addIf(c.filePath, c.filePath);
        l << tr("Tool: %1").arg(tool.isEmpty() ? tr("file") : tool);
        c.allowText = c.kind == FileWrite ? tr("Allow write") : tr("Delete");
        // The preview is built from the arguments alone and never reads the file. A replacement
        // shows the old and new strings, while a whole-file write shows every line as added, even
        // when the file already exists. If just one of the two strings is present, the other
        // counts as empty text.
        if (c.kind == FileWrite) {
            const QJsonValue oldText = args.value(QStringLiteral("old_string"));
            const QJsonValue newText = args.value(QStringLiteral("new_string"));
            QJsonValue whole = args.value(QStringLiteral("contents"));
            if (!whole.isString())
                whole = args.value(QStringLiteral("content"));
            // Enough lines for a tall card; the page shows as many as fit.
            constexpr int kKeptLines = 60;
            if (oldText.isString() || newText.isString())
                c.changeLines = compactDiff(oldText.toString(), newText.toString(), kKeptLines,
                                            &c.changeLineCount);
            else if (whole.isString())
                c.changeLines = compactDiff(QString(), whole.toString(), kKeptLines, &c.changeLineCount);
        }
        break;
    case GitPush:
        l << tr("Git push?");
        // With one of the two known, the other gets a placeholder: branch "dev" alone reads
        // "Remote: origin · Branch: dev".
        if (!c.remote.isEmpty() || !c.branch.isEmpty())
            l << tr("Remote: %1 \u00b7 Branch: %2")
                     .arg(c.remote.isEmpty() ? QStringLiteral("origin") : c.remote,
                          c.branch.isEmpty() ? QStringLiteral("(current)") : c.branch);
        c.allowText = tr("Push");
        break;
    case Generic:
        // Split so that each entry of `lines` is one displayed line, as for the other kinds.
        l << tr("Permission required: %1\nTool: %2\nAllow this action?")
                 .arg(perm, tool.isEmpty() ? tr("tool") : tool)
                 .split(QLatin1Char('\n'));
        c.allowText = tr("Allow");
        break;
    }
    // Done once at the end, so it covers every value placed in a line above. `changeLines` is not
    // touched here because compactDiff() has already escaped it.
    for (QString &line : l)
        line = showDirectionControls(line);
    return c;
}
