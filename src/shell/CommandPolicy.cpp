#include "shell/CommandPolicy.h"

#include "core/ShellCommandLine.h"
#include "settings/PrefRuntime.h"
#include "shell/CommandOptions.h"
#include "shell/GitReadOptions.h"
#include "shell/ShellSandbox.h"

#include <algorithm>
#include <initializer_list>
#include <utility>

#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QStringView>

namespace {

CommandPolicyDecision refuse(const char *code, const char *message)
{
    CommandPolicyDecision decision;
    decision.allowed = false;
    decision.code = QLatin1String(code);
    decision.message = QLatin1String(message);
    return decision;
}

bool startsWith(const QStringList &words, const QStringList &prefix)
{
    if (prefix.isEmpty() || prefix.size() > words.size())
        return false;
    return std::equal(prefix.cbegin(), prefix.cend(), words.cbegin());
}

// Entries match whole words from the start of each simple command, never raw text.
bool admittedByPrefixes(const QString &command, const QStringList &allowPrefixes)
{
    QList<QStringList> entries;
    for (const QString &prefix : allowPrefixes) {
        const QString trimmed = prefix.trimmed();
        if (trimmed.isEmpty())
            continue;
        const ShellCommandLine entry = ShellCommandLine::parse(trimmed);
        if (!entry.isDisqualified() && entry.commands().size() == 1)
            entries << entry.commands().constFirst();
    }
    const ShellCommandLine line = ShellCommandLine::parse(command);
    if (entries.isEmpty() || line.isDisqualified() || line.commands().isEmpty())
        return false;
    return std::all_of(line.commands().cbegin(), line.commands().cend(), [&](const QStringList &words) {
        return std::any_of(entries.cbegin(), entries.cend(),
                           [&](const QStringList &entry) { return startsWith(words, entry); });
    });
}

// --- read-only classification -------------------------------------------------------

const QSet<QString> &readOnlyBinaries()
{
    static const QSet<QString> names = [] {
        QSet<QString> set;
        for (const char *name :
             {"ls", "cat", "head", "tail", "wc", "pwd", "echo", "which", "whoami", "date", "env", "printenv", "file",
              "stat", "du", "df", "uname", "hostname", "grep", "egrep", "rg", "fd", "find", "sort", "uniq", "cut", "tr",
              "basename", "dirname", "realpath", "true", "sleep", "type", "Get-ChildItem", "Get-Content",
              "Get-Location", "Get-Item", "Get-ItemProperty", "Get-Process", "Get-Date", "Get-Command", "Get-Host",
              "Get-Member", "Select-Object", "Select-String", "Measure-Object", "Where-Object", "Sort-Object",
              "Format-Table", "Format-List", "Out-String", "Write-Host", "Write-Output", "Test-Path", "Resolve-Path",
              "Get-CimInstance", "Get-ComputerInfo", "dir", "where", "ver", "chcp"})
            set.insert(QString::fromLatin1(name).toLower());
        return set;
    }();
    return names;
}

bool readOnlySubcommand(const QString &program, const QString &subcommand)
{
    static const QHash<QString, QSet<QString>> table = [] {
        const auto row = [](std::initializer_list<const char *> words) {
            QSet<QString> set;
            for (const char *word : words)
                set.insert(QString::fromLatin1(word));
            return set;
        };
        QHash<QString, QSet<QString>> t;
        t.insert(QStringLiteral("git"),
                 row({"status", "log", "diff", "show", "branch", "remote", "describe", "blame", "ls-files", "ls-tree",
                      "ls-remote", "rev-parse", "shortlog", "config", "tag", "cat-file", "name-rev", "count-objects",
                      "whatchanged"}));
        t.insert(QStringLiteral("docker"), row({"ps", "images", "logs", "inspect", "version", "info"}));
        t.insert(QStringLiteral("kubectl"), row({"get", "describe", "logs", "version"}));
        t.insert(QStringLiteral("npm"), row({"ls", "view", "outdated", "config"}));
        t.insert(QStringLiteral("pip"), row({"show", "list", "freeze"}));
        // No cargo subcommand: even "tree" and "metadata" may write Cargo.lock and run the
        // wrappers a project's .cargo/config.toml names.
        t.insert(QStringLiteral("go"), row({"list", "version", "env"}));
        return t;
    }();
    const auto it = table.constFind(program);
    if (program == QLatin1String("git") && subcommand == QLatin1String("stash"))
        return false;
    return it != table.cend() && it->contains(subcommand);
}

bool isOneOf(const QString &word, std::initializer_list<const char *> list)
{
    return std::any_of(list.begin(), list.end(), [&](const char *item) { return word == QLatin1String(item); });
}

bool anyWord(const QStringList &args, const auto &test)
{
    return std::any_of(args.cbegin(), args.cend(), test);
}

// Long options of getopt programs may be shortened to any unambiguous prefix ("--outp=f"
// writes like "--output=f"); `shortest` is the shortest prefix the program accepts.
bool abbreviatesOption(const QString &word, const char *option, int shortest)
{
    const QString name = word.section(QLatin1Char('='), 0, 0);
    return name.size() >= shortest && QLatin1String(option).startsWith(name);
}

// Options that make an otherwise read-only program write files or run code.
bool programArgumentsReadOnly(const QString &program, const QStringList &args)
{
    if (program == QLatin1String("env"))
        return args.isEmpty();
    if (program == QLatin1String("find")) {
        return !anyWord(args, [](const QString &w) {
            return isOneOf(w, {"-exec", "-execdir", "-ok", "-okdir", "-delete", "-fprint", "-fprint0", "-fprintf",
                               "-fls"});
        });
    }
    if (program == QLatin1String("rg"))
        return !anyWord(args, [](const QString &w) { return w.startsWith(QLatin1String("--pre")); });
    if (program == QLatin1String("fd")) {
        // Short flags combine ("-Hx cmd"), so any single-dash word holding x or X runs a command.
        return !anyWord(args, [](const QString &w) {
            return w.startsWith(QLatin1String("--exec"))
                || (w.startsWith(QLatin1Char('-')) && !w.startsWith(QLatin1String("--"))
                    && w.contains(QLatin1Char('x'), Qt::CaseInsensitive));
        });
    }
    if (program == QLatin1String("sort")) {
        return !anyWord(args, [](const QString &w) {
            if (w.startsWith(QLatin1String("--")))
                return abbreviatesOption(w, "--output", 3) || abbreviatesOption(w, "--compress-program", 3);
            return w.startsWith(QLatin1Char('-')) && w.contains(QLatin1Char('o'));
        });
    }
    if (program == QLatin1String("uniq")) {
        static const CommandOptions options(
            CommandOptions::Style::Getopt,
            QStringLiteral("c|count d|repeated D all-repeated? f|skip-fields= group? i|ignore-case "
                           "s|skip-chars= u|unique z|zero-terminated w|check-chars= help version"));
        const CommandOptions::Parsed parsed = options.parse(args);
        return !parsed.unsafe && !parsed.unknown && parsed.operands.size() <= 1; // a second is the output
    }
    if (program == QLatin1String("file")) {
        // -C compiles a magic file into a new ".mgc"; -m loads magic from a chosen file.
        static const CommandOptions options(
            CommandOptions::Style::Getopt,
            QStringLiteral("!C|compile !@m|magic-file= b|brief c|checking-printout e|exclude= "
                           "exclude-quiet= f|files-from= F|separator= h|no-dereference i|mime "
                           "mime-type mime-encoding apple extension E k|keep-going l|list "
                           "L|dereference n|no-buffer N|no-pad 0|print0 p|preserve-date "
                           "P|parameter= r|raw s|special-files S|no-sandbox z|uncompress "
                           "Z|uncompress-noreport d|debug v|version help"));
        return !options.parse(args).unsafe;
    }
    if (program == QLatin1String("date")) {
        return !anyWord(args, [](const QString &w) {
            if (w.startsWith(QLatin1String("--")))
                return abbreviatesOption(w, "--set", 3);
            if (!w.startsWith(QLatin1Char('-')))
                return false;
            // Short flags combine ("-us x"); after one that takes a value the rest is that value.
            for (qsizetype i = 1; i < w.size(); ++i) {
                if (w.at(i) == QLatin1Char('s'))
                    return true;
                if (QStringView(u"dfrI").contains(w.at(i)))
                    return false;
            }
            return false;
        });
    }
    if (program == QLatin1String("hostname")) {
        return !anyWord(args, [](const QString &w) {
            if (w.startsWith(QLatin1String("--")))
                return abbreviatesOption(w, "--file", 3) || abbreviatesOption(w, "--boot", 3);
            return !w.startsWith(QLatin1Char('-')) || w.contains(QLatin1Char('F')) || w.contains(QLatin1Char('b'));
        });
    }
    return true;
}

bool subcommandArgumentsReadOnly(const QString &program, const QString &sub, const QStringList &rest)
{
    // git's own option grammar: unique prefixes, values after options, bundles and "--".
    if (program == QLatin1String("git"))
        return GitReadOptions::judge(sub, rest).readOnly;
    if (program == QLatin1String("kubectl")) {
        // A chosen kubeconfig runs its exec credential plugin; a token goes to its server.
        static const CommandOptions options(CommandOptions::Style::ExactLong,
                                            QStringLiteral("!kubeconfig= !token="));
        return !options.parse(rest).unsafe;
    }
    if (program == QLatin1String("npm") && sub == QLatin1String("config"))
        return rest.isEmpty() || isOneOf(rest.constFirst(), {"get", "list", "ls"});
    if (program == QLatin1String("go") && sub == QLatin1String("list")) {
        // Only options that print. -export and -compiled build packages (cgo runs the C
        // compiler), -toolexec runs a program for every tool call, -mod=mod rewrites go.mod;
        // anything the table does not know asks.
        static const CommandOptions options(
            CommandOptions::Style::SingleDash,
            QStringLiteral("e|e f|f= json? m|m u|u versions retracted deps test find tags= mod="));
        const CommandOptions::Parsed parsed = options.parse(rest);
        if (parsed.unsafe || parsed.unknown)
            return false;
        for (const CommandOptions::Given &given : parsed.given) {
            const QString name = given.option ? given.option->longName : QString();
            if (name == QLatin1String("json") && given.hasValue)
                return false;
            if (name == QLatin1String("mod") && !isOneOf(given.value, {"readonly", "vendor"}))
                return false;
        }
        // Options end at the first package; a dash word after it is no package either.
        return !anyWord(parsed.operands, [](const QString &w) { return w.startsWith(QLatin1Char('-')); });
    }
    if (program == QLatin1String("go") && sub == QLatin1String("env")) {
        static const QRegularExpression writeFlag(QStringLiteral("^--?[wu](=|$)"));
        return !anyWord(rest, [](const QString &w) { return writeFlag.match(w).hasMatch(); });
    }
    return true;
}

// The program a word names, or empty when it is a path outside the system folders.
QString programName(const QString &word)
{
    QString name = word;
    if (name.contains(QLatin1Char('/'))) {
        const qsizetype slash = name.lastIndexOf(QLatin1Char('/'));
        const QString folder = name.left(slash);
        if (folder != QLatin1String("/bin") && folder != QLatin1String("/usr/bin"))
            return QString();
        return name.mid(slash + 1);
    }
    if (name.endsWith(QLatin1String(".exe"), Qt::CaseInsensitive))
        name.chop(4);
    return name;
}

// An unquoted glob may expand to any name in the folder, "--pre=sh" or "--output=x" among
// them; after "--" its names can only be operands.
bool globCanBecomeOption(const QStringList &words, const QList<bool> &globs)
{
    for (qsizetype i = 0; i < words.size() && i < globs.size(); ++i) {
        if (i > 0 && words.at(i) == QLatin1String("--"))
            return false;
        if (globs.at(i))
            return true;
    }
    return false;
}

bool simpleCommandIsReadOnly(const QStringList &words, const QList<bool> &globs)
{
    static const QRegularExpression assignment(QStringLiteral("^[A-Za-z0-9_]+="));
    if (words.isEmpty() || assignment.match(words.constFirst()).hasMatch())
        return false;
    if (globCanBecomeOption(words, globs))
        return false;
    const QString program = programName(words.constFirst()).toLower();
    if (program.isEmpty())
        return false;
    const QStringList args = words.mid(1);
    if (readOnlyBinaries().contains(program))
        return programArgumentsReadOnly(program, args);
    const QString sub = args.isEmpty() ? QString() : args.constFirst().toLower();
    return readOnlySubcommand(program, sub) && subcommandArgumentsReadOnly(program, sub, args.mid(1));
}

} // namespace

CommandPolicyDecision CommandPolicy::evaluate(const QString &command, const CommandPolicyOptions &options)
{
    const QString c = command.trimmed();
    if (c.isEmpty())
        return refuse("command_empty", "Command is empty.");
    if (c.contains(QChar(u'\0')))
        return refuse("command_invalid", "Command contains a NUL byte.");
    if (!options.allowPrefixes.isEmpty() && !admittedByPrefixes(c, options.allowPrefixes))
        return refuse("command_not_allowlisted", "Command is outside the configured allowlist.");
    if (options.denyNetwork && ShellSandbox::looksLikeNetworkCommand(c)) {
        return refuse("network_permission_required",
                      "Command appears to need network access. Pass required_permissions:[\"full_network\"] or "
                      "[\"all\"], or lower Shell sandbox / allow network.");
    }
    QStringList patterns;
    if (options.useDefaultDenyPatterns)
        patterns = defaultDenyPatterns();
    patterns += options.extraDenyPatterns;
    for (const QString &pattern : std::as_const(patterns)) {
        if (pattern.trimmed().isEmpty())
            continue;
        const QRegularExpression re(pattern, QRegularExpression::CaseInsensitiveOption);
        if (re.isValid() && re.match(c).hasMatch())
            return refuse("command_denied", "Command matched a denied dangerous pattern.");
    }
    return CommandPolicyDecision();
}

CommandPolicyDecision CommandPolicy::evaluate(const QString &command, const QStringList &extraDenyPatterns,
                                              const QStringList &allowPrefixes)
{
    CommandPolicyOptions options;
    options.extraDenyPatterns = extraDenyPatterns;
    options.allowPrefixes = allowPrefixes;
    options.useDefaultDenyPatterns = PrefRuntime::terminalAiChecks();
    return evaluate(command, options);
}

QStringList CommandPolicy::defaultDenyPatterns()
{
    return {
        QStringLiteral("\\brm\\s+(-[a-zA-Z]*f[a-zA-Z]*\\s+)?(/|~|/home\\b|/Users\\b)"),
        QStringLiteral("\\bmkfs(\\.|$|\\s)"),
        QStringLiteral("\\bdd\\s+.*\\bof=/dev/"),
        QStringLiteral("\\b(shutdown|reboot|poweroff|halt)\\b"),
        QStringLiteral(":\\(\\)\\s*\\{\\s*:\\|:&\\s*\\}\\s*;"),
        QStringLiteral("\\b(curl|wget)\\b[^\\n|;]*\\|\\s*(ba)?sh\\b"),
        QStringLiteral("\\bchmod\\s+(-R\\s+)?777\\s+/"),
        QStringLiteral("\\bformat\\s+[a-zA-Z]:"),
        QStringLiteral("\\b(del|erase)\\s+/[sS]\\s+/[qQ]\\s+[cC]:\\\\"),
        QStringLiteral("\\b(rd|rmdir)\\s+/[sS]\\s+/[qQ]\\s+[cC]:\\\\"),
        QStringLiteral("\\bRemove-Item\\b[^\\n]*-Recurse[^\\n]*[cC]:\\\\"),
        QStringLiteral("\\bStop-Computer\\b|\\bRestart-Computer\\b"),
        QStringLiteral("\\breg\\s+(delete|add)\\s+/[sS]\\b"),
        QStringLiteral("\\bcipher\\s+/[wW]\\b"),
        QStringLiteral("\\bdiskpart\\b"),
        QStringLiteral("\\biex\\s*\\(|\\bInvoke-Expression\\b"),
        QStringLiteral("\\bStart-Process\\b[^\\n]*-Verb\\s+RunAs"),
    };
}

bool CommandPolicy::isReadOnlyCommand(const QString &command)
{
    const QString c = command.trimmed();
    if (c.isEmpty() || c.contains(QChar(u'\0')))
        return false;
    const ShellCommandLine line = ShellCommandLine::parse(c);
    if (line.isDisqualified() || line.commands().isEmpty())
        return false;
    for (qsizetype i = 0; i < line.commands().size(); ++i) {
        if (!simpleCommandIsReadOnly(line.commands().at(i), line.globs().value(i)))
            return false;
    }
    return true;
}
