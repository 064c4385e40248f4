/*
 * Turns the process arguments into a CliOptions value, or into one marked as failed with a
 * message. Toolkit options are stripped first, then a quick look at the raw words decides between
 * a window line, which is checked by WindowLaunch, and a headless line, which goes through
 * QCommandLineParser. A headless line then has its values read, its command word looked up and
 * that command's requirements checked, in this order, since each stage uses what the one before
 * stored. Two tables, for commands and for options, feed both the parsing and the lookup functions
 * at the end.
 */
#include "app/CliParser.h"

#include "ui/workbench/WindowLaunch.h"

#include <algorithm>

#include <QCommandLineOption>
#include <QCommandLineParser>

#include <climits>

namespace {

// One row serves both directions: parse() goes from word to command, commandWord() from command to
// word.
struct CommandWord
{
    const char *word;
    CliCommand command;
};

// Words must be lower case and distinct, because parse() lower-cases the typed word before
// comparing and does not stop at the first match.
constexpr CommandWord kCommandWords[] = {
    {"serve", CliCommand::Serve},       {"status", CliCommand::Status},
    {"open", CliCommand::Open},         {"close", CliCommand::Close},
    {"grant", CliCommand::Grant},       {"agent", CliCommand::Agent},
    {"terminal", CliCommand::Terminal}, {"git", CliCommand::Git},
    {"fs", CliCommand::Fs},             {"install-host", CliCommand::InstallHost},
    {"tunnel", CliCommand::Tunnel},
};

// Reads a decimal option value into `out` when it lies in [min, max].
bool readNumber(const QCommandLineParser &parser, const QString &name, int min, int max, int *out)
{
    bool ok = false;
    // toInt reports failure for empty text, trailing letters and numbers beyond the int range, so
    // these are refused like a value outside the limits. `out` is then left untouched.
    const int value = parser.value(name).trimmed().toInt(&ok, 10);
    if (!ok || value < min || value > max)
        return false;
    *out = value;
    return true;
}

// In the order the parser registers them; a value name marks an option that takes a value.
struct OptionName
{
    // Written without dashes, since optionNamed() strips them before it compares.
    const char *name;
    const char *valueName;
};

// optionNamed(), the parser set up in parse() and optionNames() all read this table. A new row
// makes an option known, but its value still has to be read in parse() and its help line written
// by hand.
constexpr OptionName kOptions[] = {
    {"headless", nullptr},        {"host", nullptr},          {"connection-token", "token"},
    {"install-host", nullptr},    {"install-prefix", "dir"},  {"remote-port", "port"},
    {"local-port", "port"},       {"api-host", "host"},       {"api-port", "port"},
    {"workspace", "path"},        {"path", "path"},           {"permission", "id"},
    {"prompt", "text"},           {"provider", "name"},       {"plan", "json"},
    {"plan-file", "path"},        {"timeout-ms", "n"},        {"output", "path"},
    {"id", "id"},                 {"text", "text"},           {"staged", nullptr},
    {"to", "path"},               {"permanent", nullptr},
};

// The option a word names, with one or two dashes and with or without "=value"; null for
// anything else.
const OptionName *optionNamed(const QString &word, bool *isHelp)
{
    *isHelp = false;
    if (!word.startsWith(u'-'))
        return nullptr;
    // "--path=x" and "-path" both become "path". A lone "-" or "--" leaves an empty name, which
    // matches no row.
    QStringView name = QStringView(word).mid(word.startsWith(QLatin1String("--")) ? 2 : 1);
    if (const qsizetype eq = name.indexOf(u'='); eq >= 0)
        name = name.left(eq);
    // Help is no row of the table, so it is reported through the flag while the result stays null.
    if (name == QLatin1String("h") || name == QLatin1String("help")) {
        *isHelp = true;
        return nullptr;
    }
    for (const OptionName &option : kOptions) {
        if (name == QLatin1String(option.name))
            return &option;
    }
    return nullptr;
}

// "--workspace -h" gives the workspace no value; it does not ask for help. Returns the
// option left without a value, or null.
const OptionName *optionWithoutValue(const QStringList &args)
{
    // Stops before the last word: an option there has no successor to look at, and
    // QCommandLineParser reports its missing value itself.
    for (qsizetype i = 0; i + 1 < args.size(); ++i) {
        bool help = false;
        const OptionName *option = optionNamed(args.at(i), &help);
        if (!option || !option->valueName || args.at(i).contains(u'='))
            continue;
        bool nextIsHelp = false;
        // Only a known option or a help word counts as a missing value. "--text --staged" is
        // refused, while "--text -5" passes with "-5" as the text.
        if (optionNamed(args.at(i + 1), &nextIsHelp) || nextIsHelp)
            return option;
        ++i; // its value
    }
    return nullptr;
}

// The window's Local API address (--api-host, --api-port). The shape of the line was checked
// already (WindowLaunch::firstProblem); false when the port is no port.
bool readWindowBindOptions(const QStringList &args, CliOptions *options)
{
    // Goes through the whole line, so when an option is repeated the last value wins.
    for (qsizetype i = 0; i < args.size(); ++i) {
        if (args.at(i) == QLatin1String("--"))
            break;
        bool help = false;
        const OptionName *option = optionNamed(args.at(i), &help);
        if (!option)
            continue;
        const QLatin1String name(option->name);
        if (name != QLatin1String("api-host") && name != QLatin1String("api-port"))
            continue;
        QString value;
        // Takes "--api-port=8080" as well as "--api-port 8080". A following word that starts with
        // a dash is not taken as the value, and the option then changes nothing.
        if (const qsizetype eq = args.at(i).indexOf(u'='); eq >= 0)
            value = args.at(i).mid(eq + 1);
        else if (i + 1 < args.size() && !args.at(i + 1).startsWith(u'-'))
            value = args.at(++i);
        else
            continue;
        value = value.trimmed();
        if (name == QLatin1String("api-host")) {
            // The host is stored without any check of its form.
            options->apiHost = value;
            continue;
        }
        bool ok = false;
        const int port = value.toInt(&ok, 10);
        // Zero is allowed and stands for an ephemeral port, as the help text says.
        if (!ok || port < 0 || port > 65535)
            return false;
        options->apiPort = port;
    }
    return true;
}

// Returns the same object so that parse() can fail in one statement. Fields filled before the
// failure keep their values, so a failed result still tells, for example, whether headless mode
// was requested.
CliOptions &fail(CliOptions &options, const QString &message)
{
    options.ok = false;
    options.error = message;
    return options;
}

// The per-command requirements; returns the message of the first miss, or nothing.
QString checkCommand(CliOptions &o, const QCommandLineParser &parser, const QString &subcommand)
{
    // Besides checking, the branches store the subcommand and its own options in `o`. They do so
    // before the check, so a refused subcommand is recorded too. An empty string means that
    // nothing is missing.
    switch (o.command) {
    case CliCommand::Open:
        // "open --workspace dir" works like "open --path dir"; an explicit path takes precedence.
        if (o.path.isEmpty())
            o.path = o.workspace;
        if (o.path.isEmpty())
            return QStringLiteral("open requires --path");
        // Only a remote URI needs the port and the token; a local path passes without them.
        if (o.path.trimmed().startsWith(QLatin1String("ssh+"))) {
            if (o.remotePort <= 0)
                return QStringLiteral("open of an ssh+ URI requires --remote-port");
            if (o.connectionToken.trimmed().isEmpty())
                return QString::fromLatin1(CliParser::kOpenTokenMissing);
        }
        return QString();
    case CliCommand::Grant:
        if (o.permissions.isEmpty())
            return QStringLiteral("grant requires --permission");
        return QString();
    case CliCommand::Agent:
        // Trimmed for the test only: a blank prompt is refused, but an accepted one keeps its
        // white space.
        if (o.prompt.trimmed().isEmpty())
            return QStringLiteral("agent requires --prompt");
        return QString();
    case CliCommand::Terminal: {
        o.terminalSubcommand = subcommand;
        static const QStringList known = {QStringLiteral("new"), QStringLiteral("list"),
                                          QStringLiteral("read"), QStringLiteral("write"),
                                          QStringLiteral("close")};
        // The subcommand arrives trimmed and in lower case, so "LIST" is accepted. A missing one
        // arrives empty and is refused here as well.
        if (!known.contains(subcommand))
            return QStringLiteral("terminal requires subcommand new|list|read|write|close");
        // "new" and "list" work without a session id.
        const bool needsId = subcommand == QLatin1String("read")
                             || subcommand == QLatin1String("write")
                             || subcommand == QLatin1String("close");
        if (needsId && o.terminalId.isEmpty())
            return QStringLiteral("terminal %1 requires --id").arg(subcommand);
        // White space is text a terminal can receive.
        if (subcommand == QLatin1String("write") && o.terminalText.isEmpty())
            return QStringLiteral("terminal write requires --text");
        return QString();
    }
    case CliCommand::Git: {
        o.gitSubcommand = subcommand;
        o.gitStaged = parser.isSet(QStringLiteral("staged"));
        // Git has no path option of its own; it takes the general --path, which may stay empty.
        o.gitPath = o.path;
        static const QStringList known = {QStringLiteral("status"), QStringLiteral("log"),
                                          QStringLiteral("diff"), QStringLiteral("branch")};
        if (!known.contains(subcommand))
            return QStringLiteral("git requires subcommand status|log|diff|branch");
        return QString();
    }
    case CliCommand::Fs: {
        o.fsSubcommand = subcommand;
        // --to and --permanent are stored for whichever subcommand was given, so "fs list --to x"
        // is accepted and not refused.
        if (parser.isSet(QStringLiteral("to")))
            o.fsTo = parser.value(QStringLiteral("to")).trimmed();
        o.fsPermanent = parser.isSet(QStringLiteral("permanent"));
        static const QStringList known = {
            QStringLiteral("list"),   QStringLiteral("new"),  QStringLiteral("mkdir"),
            QStringLiteral("rename"), QStringLiteral("copy"), QStringLiteral("move"),
            QStringLiteral("delete"), QStringLiteral("read")};
        if (!known.contains(subcommand))
            return QStringLiteral("fs requires subcommand list|new|mkdir|rename|copy|move|delete|read");
        // Only "list" may go without a path.
        if (subcommand != QLatin1String("list") && o.path.isEmpty())
            return QStringLiteral("fs %1 requires --path").arg(subcommand);
        const bool needsTo = subcommand == QLatin1String("rename")
                             || subcommand == QLatin1String("copy")
                             || subcommand == QLatin1String("move");
        if (needsTo && o.fsTo.isEmpty())
            return QStringLiteral("fs %1 requires --to").arg(subcommand);
        return QString();
    }
    // Serve, status and close have no requirements. Tunnel also lands here and is checked at the
    // end of parse().
    default:
        return QString();
    }
}

// Pads but does not shorten, so `width` has to exceed the longest text or the description sticks
// to it. The longest option text, "--connect-host [target]", has 23 characters against a width of
// 24.
QString padded(const QString &text, int width)
{
    return text.leftJustified(width, u' ');
}

} // namespace

bool CliParser::looksLikeToolkitOption(const QString &argument)
{
    // Asks the window's own rule, so both sides agree on which options belong to the toolkit.
    return WindowLaunch::isToolkitOption(argument);
}

QStringList CliParser::withoutToolkitOptions(const QStringList &arguments)
{
    QStringList kept;
    // Starts at 1 to leave out the program name; an empty list gives an empty result.
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString &arg = arguments.at(i);
        if (!looksLikeToolkitOption(arg)) {
            kept << arg;
            continue;
        }
        // Without "=", the next word is dropped together with the option unless it starts with a
        // dash. A command word therefore must not directly follow a toolkit option.
        if (!arg.contains(u'=') && i + 1 < arguments.size()
            && !arguments.at(i + 1).startsWith(u'-'))
            ++i; // its value
    }
    return kept;
}

CliOptions CliParser::parse(const QStringList &arguments)
{
    // The overload below takes the environment as a parameter, so a caller can supply its own
    // variables.
    return parse(arguments, QProcessEnvironment::systemEnvironment());
}

CliOptions CliParser::parse(const QStringList &arguments, const QProcessEnvironment &environment)
{
    CliOptions o;
    // QCommandLineParser skips the first entry of its list, so a program name is needed even when
    // the arguments are empty.
    const QString program = arguments.isEmpty() ? QStringLiteral("vorlix") : arguments.first();
    const QStringList args = withoutToolkitOptions(arguments);

    // Whatever else the line holds, a token on it is there for every user's `ps` to see.
    o.connectionTokenOnCommandLine = std::any_of(args.cbegin(), args.cend(), [](const QString &arg) {
        // Both spellings are looked for because the parser below accepts long options with a
        // single dash.
        for (const QLatin1String name : {QLatin1String("--connection-token"), QLatin1String("-connection-token")}) {
            // Either the whole word or the name followed by "=", so a longer option that merely
            // begins alike does not count.
            if (arg == name || arg.startsWith(name + QLatin1Char('=')))
                return true;
        }
        return false;
    });
    // These are looked up in the raw words because the choice between window and headless has to
    // be made before a parser runs.
    const bool wantsHeadless = args.contains(QStringLiteral("--headless"))
                               || args.contains(QStringLiteral("-headless"));
    const bool wantsHost = args.contains(QStringLiteral("--host"))
                           || args.contains(QStringLiteral("--install-host"));
    const bool wantsHelp = args.contains(QStringLiteral("--help"))
                           || args.contains(QStringLiteral("-h"))
                           || args.contains(QStringLiteral("-help"));
    // Set before the first possible failure, so the requested mode is known even when `ok` ends up
    // false.
    o.headlessRequested = wantsHeadless || wantsHost;
    // The window reads its own options (WindowLaunch); an option it does not take is refused
    // as the headless runtime refuses one, instead of starting as if it were not there.
    if (!wantsHeadless && !wantsHelp && !wantsHost) {
        o.windowLine = true;
        // Has to come before readWindowBindOptions(), which relies on the shape of the line having
        // been checked and skips an option without a value.
        if (const QString problem = WindowLaunch::firstProblem(args); !problem.isEmpty())
            return fail(o, problem);
        if (!readWindowBindOptions(args, &o))
            return fail(o, QStringLiteral("Invalid --api-port"));
        return o;
    }
    // Comes before the help branches; otherwise "--workspace -h" would show the help instead of
    // the error.
    if (const OptionName *option = optionWithoutValue(args))
        return fail(o, QStringLiteral("--%1 requires a value").arg(QLatin1String(option->name)));
    // Without --headless, help is answered at once and the rest of the line goes unparsed. With
    // it, the line has to parse first, so an unknown option yields an error and not the help.
    if (wantsHelp && !wantsHeadless) {
        o.showHelp = true;
        return o;
    }

    QCommandLineParser parser;
    // Makes "-path x" mean "--path x"; by default Qt would read it as the separate short options
    // p, a, t and h. optionNamed() treats single dashes the same way.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.setApplicationDescription(QStringLiteral("Vorlix"));
    const QCommandLineOption helpOption = parser.addHelpOption();
    for (const OptionName &option : kOptions) {
        const QString name = QString::fromLatin1(option.name);
        // A value name is what makes Qt expect a value; without one the option is a plain flag.
        parser.addOption(option.valueName ? QCommandLineOption(name, QString(),
                                                               QString::fromLatin1(option.valueName))
                                          : QCommandLineOption(name));
    }
    parser.addPositionalArgument(QStringLiteral("command"), QString());
    parser.addPositionalArgument(QStringLiteral("subcommand"), QString());

    // parse() only reports a failure, whereas process() would print the message and end the
    // program. The caller gets the error text instead.
    if (!parser.parse(QStringList{program} + args))
        return fail(o, parser.errorText());
    if (parser.isSet(helpOption) || wantsHelp) {
        o.showHelp = true;
        return o;
    }

    // Also true for --host or --install-host without --headless, since window lines have returned
    // by now.
    o.headless = true;
    o.hostMode = parser.isSet(QStringLiteral("host"));

    const auto given = [&parser](const char *name) {
        return parser.isSet(QString::fromLatin1(name));
    };
    // For a repeated option this gives the last value.
    const auto text = [&parser](const char *name) {
        return parser.value(QString::fromLatin1(name));
    };
    // The option wins over the environment variable as soon as it is present, even when blank:
    // "--connection-token=" leaves the token empty and the variable unread.
    if (given("connection-token"))
        o.connectionToken = text("connection-token").trimmed();
    else
        o.connectionToken =
            environment.value(QString::fromLatin1(kConnectionTokenVariable)).trimmed();
    if (given("install-prefix"))
        o.installPrefix = text("install-prefix").trimmed();
    // The lower limit is 1 here, because a port to forward to must be a real one. --local-port and
    // --api-port accept 0, where the system picks a port.
    if (given("remote-port")
        && !readNumber(parser, QStringLiteral("remote-port"), 1, 65535, &o.remotePort))
        return fail(o, QStringLiteral("Invalid --remote-port"));
    if (given("local-port")
        && !readNumber(parser, QStringLiteral("local-port"), 0, 65535, &o.localPort))
        return fail(o, QStringLiteral("Invalid --local-port"));
    if (given("api-host"))
        o.apiHost = text("api-host").trimmed();
    if (given("api-port") && !readNumber(parser, QStringLiteral("api-port"), 0, 65535, &o.apiPort))
        return fail(o, QStringLiteral("Invalid --api-port"));
    if (given("workspace"))
        o.workspace = text("workspace").trimmed();
    if (given("path"))
        o.path = text("path").trimmed();
    if (given("permission")) {
        // Keeps all values in the order given, while the single field holds the last:
        // "--permission a --permission b" gives the list a, b and the field b. The list cannot be
        // empty here, so last() is allowed.
        o.permissions = parser.values(QStringLiteral("permission"));
        o.permission = o.permissions.last();
    }
    // Prompt, plan and terminal text are stored exactly as typed, unlike the other text values,
    // which are trimmed.
    if (given("prompt"))
        o.prompt = text("prompt");
    // Lower-cased so that "Scripted" passes the comparison further down.
    if (given("provider"))
        o.provider = text("provider").trimmed().toLower();
    if (given("plan"))
        o.plan = text("plan");
    if (given("plan-file"))
        o.planFile = text("plan-file").trimmed();
    // Accepts 1000 up to INT_MAX; 999 is refused, and a larger number already fails to convert.
    if (given("timeout-ms")
        && !readNumber(parser, QStringLiteral("timeout-ms"), 1000, INT_MAX, &o.timeoutMs))
        return fail(o, QStringLiteral("Invalid --timeout-ms"));
    if (given("output"))
        o.outputPath = text("output").trimmed();
    if (given("id"))
        o.terminalId = text("id").trimmed();
    if (given("text"))
        o.terminalText = text("text");

    const QStringList positional = parser.positionalArguments();
    // value(0) gives an empty string when there is no positional word, where at(0) would be out of
    // range.
    const QString word = positional.value(0);
    // The folded form is for matching only; the error message quotes the word as it was typed.
    const QString folded = word.trimmed().toLower();
    // An empty word that was given ("") is no command, not a request to serve.
    if (positional.isEmpty()) {
        o.command = CliCommand::Serve;
    } else {
        for (const CommandWord &known : kCommandWords) {
            if (folded == QLatin1String(known.word))
                o.command = known.command;
        }
        // Relies on the command being None before the loop: if it still is, no row matched.
        if (o.command == CliCommand::None)
            return fail(o, QStringLiteral("Unknown command '%1'").arg(word));
    }

    // The option overrides whatever command word was given and skips that command's requirements,
    // so "--install-host open" needs no path. An unknown word has already been refused above.
    if (given("install-host"))
        o.command = CliCommand::InstallHost;
    else if (const QString miss = checkCommand(o, parser, positional.value(1).trimmed().toLower());
             !miss.isEmpty())
        return fail(o, miss);

    // Checked for every command, not just for agent. Empty means that no provider was given, which
    // is allowed.
    if (!o.provider.isEmpty() && o.provider != QLatin1String("scripted")
        && o.provider != QLatin1String("vorlix"))
        return fail(o, QStringLiteral("provider must be scripted or vorlix"));

    // Tests the final command, so a tunnel word overridden by --install-host is not held to these
    // requirements.
    if (o.command == CliCommand::Tunnel) {
        if (o.path.trimmed().isEmpty())
            return fail(o, QStringLiteral("tunnel requires --path"));
        // readNumber() stores only 1 to 65535, so zero or less means the option was not given.
        if (o.remotePort <= 0)
            return fail(o, QStringLiteral("tunnel requires --remote-port"));
        // Said as the README does it: the token from a private file through the environment,
        // never on the command line, where other users can read it.
        if (o.connectionToken.trimmed().isEmpty())
            return fail(o, QString::fromLatin1(kTunnelTokenMissing));
    }
    return o;
}

QStringList CliParser::optionNames()
{
    // Names come without dashes and in table order. Help is missing from them because the parser
    // adds it by itself.
    QStringList names;
    for (const OptionName &option : kOptions)
        names << QString::fromLatin1(option.name);
    return names;
}

QString CliParser::commandWord(CliCommand command)
{
    // A command without a row, such as None, gives an empty string.
    for (const CommandWord &known : kCommandWords) {
        if (known.command == command)
            return QString::fromLatin1(known.word);
    }
    return QString();
}

// Built from its own two tables, not from kOptions, so a change to the options has to be repeated
// here. It also lists window options such as --new-window, which are not in kOptions.
QString CliParser::helpText()
{
    struct Line
    {
        const char *text;
        // Null in the usage table for a line that stands without an explanation.
        const char *description;
    };
    // The texts are read as Latin-1, so they must not contain characters outside it.
    static const Line usage[] = {
        {"vorlix", "Start UI"},
        {"vorlix --headless [serve]", "Local API without UI"},
        {"vorlix --headless status", nullptr},
        {"vorlix --headless open --path <dir|uri>", nullptr},
        {"VORLIX_CONNECTION_TOKEN=<token> vorlix --headless open "
         "--path ssh+<alias-or-user@host>:///<remote-path> --remote-port <port> [--local-port 0]",
         nullptr},
        {"vorlix --headless close", nullptr},
        {"vorlix --headless grant --permission <id>", nullptr},
        {"vorlix --headless agent --prompt <text> [--provider scripted|vorlix] "
         "[--plan <json-array> | --plan-file <path>] [--permission <id>] [--timeout-ms <n>]",
         nullptr},
        {"vorlix --headless terminal new [--workspace <dir>]", nullptr},
        {"vorlix --headless terminal list", nullptr},
        {"vorlix --headless terminal read --id <id>", nullptr},
        {"vorlix --headless terminal write --id <id> --text <text>", nullptr},
        {"vorlix --headless terminal close --id <id>", nullptr},
        {"vorlix --headless git status [--workspace <dir>]", nullptr},
        {"vorlix --headless git log [--workspace <dir>]", nullptr},
        {"vorlix --headless git diff [--path <file>] [--staged] [--workspace <dir>]", nullptr},
        {"vorlix --headless git branch [--workspace <dir>]", nullptr},
        {"vorlix --headless fs list [--path <dir>] [--workspace <dir>]", nullptr},
        {"vorlix --headless fs read --path <file> [--workspace <dir>]", nullptr},
        {"vorlix --headless fs new --path <file> [--workspace <dir>]", nullptr},
        {"vorlix --headless fs mkdir --path <dir> [--workspace <dir>]", nullptr},
        {"vorlix --headless fs rename --path <src> --to <dest> [--workspace <dir>]", nullptr},
        {"vorlix --headless fs copy --path <src> --to <dest> [--workspace <dir>]", nullptr},
        {"vorlix --headless fs move --path <src> --to <dest> [--workspace <dir>]", nullptr},
        {"vorlix --headless fs delete --path <target> [--permanent] [--workspace <dir>]",
         nullptr},
        {"[VORLIX_CONNECTION_TOKEN=<token>] vorlix --headless --host [--api-port 0]", nullptr},
        {"vorlix --headless install-host [--install-prefix <dir>]", nullptr},
        {"VORLIX_CONNECTION_TOKEN=<token> vorlix --headless tunnel --path <user@host> "
         "--remote-port <port>",
         nullptr},
        {"vorlix --new-window [--open-folder <path>] [--connect-host [target]]", nullptr},
        {"vorlix --open-url <vorlix:link>", nullptr},
    };
    static const Line options[] = {
        {"--new-window", "Secondary desktop window (skip last-folder restore; skip Local API)"},
        {"--open-folder <path>", "Open a local folder after the window shows"},
        {"--connect-host [target]", "Show Connect to Host in this window"},
        {"--open-url <link>", "Open a vorlix: link (in the running window, if there is one)"},
        {"--headless", "Run without MainWindow"},
        {"--host", "Host mode: bind 127.0.0.1, require connection token"},
        {"--connection-token <t>", "Token for host Local API / WebSocket, if VORLIX_CONNECTION_TOKEN "
                                   "is not set (other users can read a command line)"},
        {"--install-host", "Copy this binary to ~/.vorlix-server/bin/<version>/"},
        {"--install-prefix <dir>", "Override host install root (tests / packaging)"},
        {"--remote-port <port>", "Host Local API port to forward (tunnel / remote open)"},
        {"--local-port <port>", "Loopback listen port (0 = ephemeral)"},
        {"--api-host <host>", "Local API host (default from settings / 127.0.0.1)"},
        {"--api-port <port>", "Local API port (0 = ephemeral; default from settings / 17300)"},
        {"--workspace <path>", "Open workspace before command/serve"},
        {"--path <path>", "Path, local URI, SSH workspace URI, or SSH target (tunnel)"},
        {"--to <path>", "Destination for fs rename/copy/move"},
        {"--staged", "git diff of the staged changes"},
        {"--permanent", "Delete for good instead of moving to the trash"},
        {"--permission <id>", "Permission id for grant (repeatable)"},
        {"--prompt <text>", "Agent prompt"},
        {"--provider <name>", "scripted | vorlix"},
        {"--plan <json>", "Scripted plan: JSON array of {\"tool\":<name>,\"input\":{...}}"},
        {"--plan-file <path>", "File holding a scripted plan"},
        {"--timeout-ms <n>", "Agent wait timeout, also for an approval (default 120000)"},
        {"--output <path>", "Also write JSON result to file"},
        {"--id <id>", "Terminal session id"},
        {"--text <text>", "Text to write to a terminal"},
        {"-h, --help", "Show help"},
        {"--version", "Print the version"},
    };

    QString out = QStringLiteral("Vorlix desktop / headless runtime\n\nUsage:\n");
    for (const Line &line : usage) {
        const QString text = QString::fromLatin1(line.text);
        // Only a line with a description is padded; its text must stay under 35 characters. The
        // long command lines have none and are printed at their full length.
        if (line.description)
            out += QStringLiteral("  ") + padded(text, 35) + QString::fromLatin1(line.description);
        else
            out += QStringLiteral("  ") + text;
        out += u'\n';
    }
    out += QStringLiteral("\nOptions:\n");
    for (const Line &line : options) {
        // Two blanks of indent and 24 of padding make every description start behind 26
        // characters.
        out += QStringLiteral("  ") + padded(QString::fromLatin1(line.text), 24)
               + QString::fromLatin1(line.description) + u'\n';
    }
    return out;
}
