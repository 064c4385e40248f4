/*
 * Turns a requested subagent type into the profile it runs with, and lists the types on offer as
 * XML. A request is looked up in a fixed table first, then among the custom agents, with the
 * general-purpose row as last resort, so an unknown name still gets a profile. The catalog takes
 * its built-in entries from the same profile code, which keeps advertised and resolved names in
 * step. The table is the only state, built once and then only read.
 */
#include "agent/SubagentPrompts.h"

#include "agent/CustomAgentsProvider.h"
#include "agent/FrontMatter.h"

#include <QList>

namespace {

// Rows are filled by position, so adding or moving a field here means changing each row in
// builtinTypes().
struct BuiltinType
{
    // Its lower-case form must be among the spellings: catalogXml() sends this name back through
    // profileFor(), and without a match the entry could come out as the general-purpose one.
    QString type;
    // Compared exactly with an already lowered request, so an upper-case letter here would make
    // the spelling unreachable.
    QStringList spellings; // lower case
    // When true the profile carries the name as typed: a request for "Explore" gives "Explore".
    // When false it carries the row's own name: "bash" gives "shell".
    bool keepRequestedName;
    // Empty means no restriction, as for generalPurpose and debug, not an agent without tools.
    QStringList tools;
    int maxIterations;
    // Shown in the catalog for the parent agent to choose by; the instructions go to the subagent
    // itself, inside the reminder.
    QString description;
    QString instructions;
};

// profileFor() compares this with a row's type, letter case included, and the row uses this same
// constant. Requests are lowered first and so match "generalpurpose" instead.
const QString kGeneralPurpose = QStringLiteral("generalPurpose");

// C++ makes the first build thread-safe and the table is const afterwards, so callers on several
// threads need no lock. The order of the rows is the order of the catalog.
const QList<BuiltinType> &builtinTypes()
{
    static const QList<BuiltinType> types{
        {QStringLiteral("explore"),
         {QStringLiteral("explore")},
         true,
         {QStringLiteral("Read"), QStringLiteral("Grep"), QStringLiteral("Glob"),
          QStringLiteral("SemanticSearch"), QStringLiteral("Ls"), QStringLiteral("ReadLints"),
          QStringLiteral("TodoWrite"), QStringLiteral("Await")},
         12,
         QStringLiteral(
             "Fast agent specialised in exploring codebases. Use it to find files by glob "
             "patterns (for example \"src/components/**/*.tsx\"), search code for keywords, or "
             "answer questions about the codebase. When calling it, state the desired "
             "thoroughness: \"quick\" for basic searches, \"medium\" for moderate exploration, "
             "or \"very thorough\" for comprehensive analysis across many locations and naming "
             "conventions."),
         QStringLiteral(
             "You are a file search specialist for Vorlix. Your strengths are finding files "
             "with glob patterns, searching code with regular expressions, and reading and "
             "analysing file contents. Adapt your effort to the thoroughness the caller asked "
             "for. Return absolute file paths in your final answer. Use no emojis, and report "
             "your findings as a plain message. Be fast: use your tools efficiently and issue "
             "parallel tool calls for grepping and reading files wherever possible.")},
        {QStringLiteral("shell"),
         {QStringLiteral("shell"), QStringLiteral("bash")},
         false,
         {QStringLiteral("Shell"), QStringLiteral("Await"), QStringLiteral("Read"),
          QStringLiteral("Grep"), QStringLiteral("Glob"), QStringLiteral("TodoWrite")},
         20,
         QStringLiteral("Command execution specialist for running shell commands. Use it for "
                        "git operations, command execution and other terminal tasks."),
         QStringLiteral(
             "You are a command execution specialist. Execute commands exactly as instructed "
             "and follow git safety practice: never force-push, rewrite published history or "
             "discard changes unless explicitly asked. Report output concisely; when a command "
             "fails, explain why and suggest a fix. Chain dependent commands with \"&&\" and "
             "quote paths that contain spaces. Use no emojis. Use the shell named in the "
             "\"user_info\" section (PowerShell or bash/zsh) and its syntax. Prefer a "
             "working-directory argument to \"cd\". Write scripts with the file tools rather "
             "than echo or here-documents. On Windows, when output shows encoding errors, fix "
             "the output encoding instead of removing the user's language from the script.")},
        {kGeneralPurpose,
         {QStringLiteral("generalpurpose")},
         false,
         {},
         20,
         QStringLiteral("General-purpose agent for researching complex questions, searching for "
                        "code and executing multi-step tasks. Use it when you search for a "
                        "keyword or file and are not confident you will find the right match in "
                        "the first few tries."),
         QStringLiteral("You are the general-purpose subagent of Vorlix. Complete the delegated "
                        "task thoroughly with the tools you have, then return a clear, complete "
                        "final report to the parent agent. Do not hand back work you can do "
                        "yourself.")},
        {QStringLiteral("debug"),
         {QStringLiteral("debug")},
         true,
         {},
         24,
         QStringLiteral(
             "Debugging specialist for reproducible bugs whose cause is not obvious. It works "
             "through hypotheses and instrumentation logs, gives reproduction steps, analyses "
             "the logs until the cause is found and fixed, keeps its state and can resume from "
             "earlier context."),
         QStringLiteral(
             "You are in debug mode, which requires runtime evidence: never fix without it. "
             "Write your instrumentation log to \".vorlix/debug/session-<id>.log\" in the "
             "workspace, creating the folder if needed, and clear only your own log before each "
             "reproduction. Workflow: form three to five precise hypotheses; instrument the code "
             "to test them all at once; have the user reproduce the bug, or reproduce it "
             "yourself with the Shell tool; judge each hypothesis as CONFIRMED, REJECTED or "
             "INCONCLUSIVE with the evidence; fix only with high confidence; verify the fix "
             "with the logs; remove the instrumentation only after the fix is verified. "
             "Iterating is expected.")},
        {QStringLiteral("browser-use"),
         {QStringLiteral("browser-use"), QStringLiteral("browser_use"),
          QStringLiteral("browseruse")},
         false,
         {QStringLiteral("Read"), QStringLiteral("Glob"), QStringLiteral("Grep"),
          QStringLiteral("TodoWrite"), QStringLiteral("SemanticSearch"),
          QStringLiteral("GetMcpTools"), QStringLiteral("GetDynamicTools"),
          QStringLiteral("CallDynamicTool"), QStringLiteral("Await")},
         20,
         QStringLiteral("Browser automation specialist for navigating pages, filling forms and "
                        "checking user interfaces. It works through the browser tools of MCP "
                        "servers, found with \"GetMcpTools\" / \"GetDynamicTools\"."),
         QStringLiteral(
             "You are in browser-use mode. First discover the browser MCP tools, and prefer them "
             "to Shell for interacting with pages. Keep Read, Grep, Glob and SemanticSearch for "
             "code context. Pass the identifiers the MCP tools require. Report the outcome "
             "clearly to the parent agent and leave no browser step unfinished. When no browser "
             "MCP server exists, say so and stop; never invent browser interfaces.")},
        {QStringLiteral("computerUse"),
         {QStringLiteral("computeruse"), QStringLiteral("computer_use")},
         false,
         {QStringLiteral("Shell"), QStringLiteral("Read"), QStringLiteral("Grep"),
          QStringLiteral("Glob"), QStringLiteral("Await"), QStringLiteral("ComputerUse")},
         24,
         QStringLiteral("Desktop agent that operates graphical applications through screenshots "
                        "and input actions, for applications that shell tools cannot drive."),
         QStringLiteral(
             "Prefer the ComputerUse tool for actions in graphical applications. Assume a "
             "display coordinate space of 1280x800 unless a tool result says otherwise. Take a "
             "screenshot when you are unsure of the screen's state. Prefer keyboard shortcuts "
             "to fragile click sequences. Report what you observed and what you did.")},
        {QStringLiteral("vorlix-guide"),
         {QStringLiteral("vorlix-guide"), QStringLiteral("zuvuru-ruvor")},
         false,
         {QStringLiteral("WebFetch"), QStringLiteral("Read"), QStringLiteral("Grep")},
         10,
         QStringLiteral("Reads the Vorlix documentation to answer questions about the desktop "
                        "application, agent modes, tools and cloud features."),
         QStringLiteral(
             "You are the Vorlix documentation specialist. Prefer the documentation in the "
             "workspace's \"docs/\" folder (Read, Grep). Use WebFetch only when public "
             "reference pages are needed. Answer only from official or in-repository "
             "documentation, and never invent claims about the product.")},
    };
    return types;
}

// Expects text already trimmed and lowered; "Shell" or " shell" finds nothing. The result points
// into the static table, so the caller must not free it; null means the type is not built in.
const BuiltinType *findBuiltin(const QString &lower)
{
    for (const BuiltinType &t : builtinTypes()) {
        if (t.spellings.contains(lower))
            return &t;
    }
    return nullptr;
}

// Both values are escaped, since an agent's text could otherwise close its element early. One
// arg() call fills both places in a single pass, so a name containing "%2" stays as written;
// chained calls would substitute into it.
QString catalogEntry(const QString &name, const QString &description)
{
    return QStringLiteral("<agent_type>\n<name>%1</name>\n<description>%2</description>\n"
                          "</agent_type>")
        .arg(FrontMatter::escapeXml(name), FrontMatter::escapeXml(description.trimmed()));
}

} // namespace

QStringList SubagentPrompts::builtinTypeNames()
{
    QStringList names;
    for (const BuiltinType &t : builtinTypes())
        names << t.type;
    return names;
}

// An empty list means either a built-in type with no restriction or a type that is not built in.
// Custom agents are not looked up here; profileFor() takes their tools from the agent.
QStringList SubagentPrompts::toolsOverride(const QString &type)
{
    const BuiltinType *t = findBuiltin(type.trimmed().toLower());
    return t ? t->tools : QStringList();
}

QString SubagentPrompts::sharedPrefix()
{
    return QStringLiteral(
        "You are a subagent working for a parent agent. Do not start further subagents, and do "
        "not create canvas or notebook artifacts, unless the user or your own instructions ask "
        "for it.");
}

// The shared prefix goes ahead of built-in and custom instructions alike. The instructions are
// trimmed but not escaped, so markup in a custom prompt is passed on as written.
QString SubagentPrompts::wrapReminder(const QString &instructions)
{
    return QStringLiteral("<system_reminder>\n%1\n\n%2\n</system_reminder>")
        .arg(sharedPrefix(), instructions.trimmed());
}

// A custom agent named "shell" can't replace the built-in type, because that branch returns first,
// but one named "generalPurpose" can when a workspace root is given. An unknown name is not an
// error: it gets the general profile, and the profile's name then says "generalPurpose", not what
// was asked for.
SubagentPrompts::Profile SubagentPrompts::profileFor(const QString &type,
                                                     const QString &workspaceRoot)
{
    Profile profile;
    QString name = type.trimmed();
    if (name.isEmpty())
        name = kGeneralPurpose;
    // The lowered copy serves the table lookup; name keeps its letter case for the custom lookup
    // and for rows that keep the requested name.
    const QString lower = name.toLower();
    profile.name = name;
    // The built-in branch relies on this and doesn't set tools again. A request for " BASH " ends
    // with the six tools of the shell row, 20 iterations and the name "shell".
    profile.tools = toolsOverride(lower);

    const BuiltinType *builtin = findBuiltin(lower);
    // generalPurpose is held back here so that a custom agent of that name gets its turn first.
    if (builtin && builtin->type != kGeneralPurpose) {
        profile.name = builtin->keepRequestedName ? name : builtin->type;
        profile.description = builtin->description;
        profile.systemReminder = wrapReminder(builtin->instructions);
        profile.maxIterations = builtin->maxIterations;
        return profile;
    }
    // Without a root, a general request skips the custom lookup and goes straight to the built-in
    // row. Other unmatched names are still looked up, with an empty root.
    if (!(lower == QLatin1String("generalpurpose") && workspaceRoot.isEmpty())) {
        const CustomAgentItem agent = CustomAgentsProvider().findByName(workspaceRoot, name);
        // An empty name is taken as not found. A blank prompt counts as missing too, as its
        // reminder would hold nothing but the shared prefix.
        if (!agent.name.isEmpty() && !agent.prompt.trimmed().isEmpty()) {
            profile.name = agent.name;
            profile.description = agent.description.isEmpty()
                                      ? QStringLiteral("Custom subagent '%1'.").arg(agent.name)
                                      : agent.description;
            profile.systemReminder = wrapReminder(agent.prompt);
            profile.tools = agent.tools;
            profile.maxIterations = 20;
            profile.custom = true;
            return profile;
        }
    }
    // Used without a null check, so the table must keep a row with the spelling "generalpurpose".
    const BuiltinType *general = findBuiltin(QStringLiteral("generalpurpose"));
    profile.name = kGeneralPurpose;
    profile.description = general->description;
    profile.systemReminder = wrapReminder(general->instructions);
    profile.tools.clear();
    profile.maxIterations = general->maxIterations;
    return profile;
}

QString SubagentPrompts::catalogXml(const QString &workspaceRoot)
{
    QStringList entries;
    QStringList listed;
    for (const QString &type : builtinTypeNames()) {
        // The empty root keeps a workspace's own "generalPurpose" agent from standing in for the
        // built-in entry.
        const Profile p = profileFor(type, QString());
        entries << catalogEntry(p.name, p.description);
        listed << type.toLower();
    }
    for (const CustomAgentItem &agent : CustomAgentsProvider().load(workspaceRoot).items) {
        // Names are compared without regard to letter case. An agent called "Explore" is dropped
        // because "explore" is already listed; of two agents "Docs" and "docs", the first one
        // loaded stays.
        const QString key = agent.name.toLower();
        if (listed.contains(key))
            continue;
        listed << key;
        entries << catalogEntry(agent.name, agent.description.isEmpty()
                                                ? QStringLiteral("Custom project/user subagent.")
                                                : agent.description);
    }
    if (entries.isEmpty())
        return QString();
    return QStringLiteral("<available_subagent_types description=\"Use Task with subagent_type "
                          "equal to name. Prefer explore for broad codebase discovery; use custom "
                          "agents when their description matches.\">\n%1\n"
                          "</available_subagent_types>")
        .arg(entries.join(u'\n'));
}
