/*
 * Checks how command lines turn into a CliOptions record, for the window, for headless commands
 * and for help. Most tests are tables: a _data method lists argument lists with the fields or the
 * error expected, and the method of the same name parses each row and compares. Expected records
 * are partial maps, so a row is judged just by the fields it names. The environment is passed in
 * explicitly, except in one test that reads the real process environment. The help text is
 * compared with a stored file and with the option names the parsers report.
 */
#include "app/CliParser.h"
#include "ui/workbench/WindowLaunch.h"

#include <QFile>
#include <algorithm>
#include <QProcessEnvironment>
#include <QTest>
#include <QVariantMap>

namespace {

// Stands in the program's place at the head of the list; the rows show that it is not taken for a
// command word.
const QString kProgram = QStringLiteral("/usr/bin/vorlix");

// Puts the program path in front, as in a real argument vector. The row for an empty list bypasses
// this helper to cover a list without even that.
QStringList cmd(const QStringList &args)
{
    return QStringList{kProgram} + args;
}

// Every field by name, so a row can state just the fields it is about.
QVariantMap fields(const CliOptions &o)
{
    // The enum is stored as int so that it compares as a plain number. windowLine and
    // headlessRequested are not in the map; the error tests read them from the record directly. A
    // new option needs an entry here before a row can name it.
    return {
        {"headless", o.headless},
        {"hostMode", o.hostMode},
        {"showHelp", o.showHelp},
        {"ok", o.ok},
        {"error", o.error},
        {"command", int(o.command)},
        {"apiHost", o.apiHost},
        {"apiPort", o.apiPort},
        {"connectionToken", o.connectionToken},
        {"installPrefix", o.installPrefix},
        {"remotePort", o.remotePort},
        {"localPort", o.localPort},
        {"workspace", o.workspace},
        {"path", o.path},
        {"permission", o.permission},
        {"prompt", o.prompt},
        {"provider", o.provider},
        {"plan", o.plan},
        {"planFile", o.planFile},
        {"timeoutMs", o.timeoutMs},
        {"outputPath", o.outputPath},
        {"permissions", o.permissions},
        {"terminalSubcommand", o.terminalSubcommand},
        {"terminalId", o.terminalId},
        {"terminalText", o.terminalText},
        {"gitSubcommand", o.gitSubcommand},
        {"gitPath", o.gitPath},
        {"gitStaged", o.gitStaged},
        {"fsSubcommand", o.fsSubcommand},
        {"fsTo", o.fsTo},
        {"fsPermanent", o.fsPermanent},
    };
}

// Converts the same way as the map of actual fields does; the two must agree or the comparison
// fails.
QVariant command(CliCommand c)
{
    return int(c);
}

// A headless record that parsed fine, plus the row's own fields.
QVariantMap headlessOk(CliCommand c, const QVariantMap &more = {})
{
    // The base says nothing about hostMode, ports or texts, so a row that cares about those must
    // state them.
    QVariantMap m{{"ok", true}, {"error", QString()}, {"headless", true}, {"showHelp", false},
                  {"command", command(c)}};
    // The row's fields go in last and insert() replaces an existing key, so a row can also
    // override one of the base values.
    for (auto it = more.begin(); it != more.end(); ++it)
        m.insert(it.key(), it.value());
    return m;
}

// Names just the flag and the message, so the other fields of a failed parse are left unchecked.
QVariantMap failed(const QString &error)
{
    return {{"ok", false}, {"error", error}};
}

// What a plain window start looks like. Ports and host are not part of it, and the rows that
// expect them add them to a copy.
const QVariantMap kWindow{{"ok", true},       {"error", QString()},
                          {"headless", false}, {"showHelp", false},
                          {"command", int(CliCommand::None)}};
// Help is a successful parse with no command, and headless is false even when --headless was given
// beside it.
const QVariantMap kHelp{{"ok", true}, {"showHelp", true}, {"headless", false},
                        {"command", int(CliCommand::None)}};

// The test macros return from this helper and not from its caller, though the failure is still
// recorded. Code placed after a call would go on running, so the callers make it their last
// statement.
void compareFields(const CliOptions &options, const QVariantMap &expected)
{
    const QVariantMap actual = fields(options);
    for (auto it = expected.begin(); it != expected.end(); ++it) {
        // Catches a misspelt field name in a row, which would otherwise be compared with an
        // invalid QVariant and give a confusing message.
        QVERIFY2(actual.contains(it.key()), qPrintable(it.key()));
        QCOMPARE(actual.value(it.key()), it.value());
    }
}

} // namespace

class TestCliParser : public QObject
{
    Q_OBJECT
private slots:
    void helpTextMatchesGolden()
    {
        // The source directory comes from the environment, so VORLIX_SOURCE_DIR must be set for
        // the golden file to be found. A change of the help text has to be made in that file too.
        QFile golden(qEnvironmentVariable("VORLIX_SOURCE_DIR")
                     + QStringLiteral("/tests/app/help.txt"));
        QVERIFY2(golden.open(QIODevice::ReadOnly), qPrintable(golden.fileName()));
        const QByteArray expected = golden.readAll();
        const QByteArray actual = CliParser::helpText().toUtf8();
        // Comparing line by line first makes the failure show the one line that differs instead of
        // the whole text.
        if (actual != expected) {
            const QList<QByteArray> a = actual.split('\n');
            const QList<QByteArray> e = expected.split('\n');
            // Runs to the longer of the two lists; value() gives an empty array past the end, so
            // surplus text on either side shows up as a difference.
            for (qsizetype i = 0; i < qMax(a.size(), e.size()); ++i)
                QCOMPARE(a.value(i), e.value(i));
        }
        // Still needed after the loop: "a\n" splits into "a" and an empty piece, "a" into one
        // piece, and the loop sees these as equal because a piece beyond the end reads as empty.
        QCOMPARE(actual, expected);
    }

    // Each option either parser takes has a line of its own under "Options:", and the
    // program goes by its Linux name.
    void helpListsEveryOption()
    {
        const QString help = CliParser::helpText();
        // Searching starts at the heading, so an option mentioned earlier, such as in a usage
        // line, does not count as listed.
        const qsizetype optionsAt = help.indexOf(QLatin1String("\nOptions:\n"));
        QVERIFY(optionsAt > 0);
        const QStringList optionLines = help.mid(optionsAt).split(u'\n');
        QStringList names = WindowLaunch::optionNames();
        // The window's names are used as they come, while the parser's names get their two dashes
        // here.
        for (const QString &name : CliParser::optionNames())
            names << QStringLiteral("--") + name;
        // Shows that the parser's names really arrived in the list; with an empty list the loop
        // below would pass without checking anything.
        QVERIFY(names.contains(QLatin1String("--plan-file")));
        for (const QString &name : names) {
            const bool listed = std::any_of(optionLines.cbegin(), optionLines.cend(), [&](const QString &line) {
                const QString trimmed = line.trimmed();
                // The name must end the line or be followed by a space or a comma. A line for
                // --plan-file therefore does not count as one for --plan.
                return trimmed == name || trimmed.startsWith(name + u' ')
                       || trimmed.startsWith(name + QLatin1String(", "));
            });
            QVERIFY2(listed, qPrintable(name));
        }
        QVERIFY(!help.contains(QLatin1String(".exe")));
    }

    // Rows for parsing without a token in the environment. A row's expected map holds the fields
    // it is about, so its title tells which rule it pins down.
    void parse_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QVariantMap>("expected");

        QTest::newRow("no arguments: window") << cmd({}) << kWindow;
        QTest::newRow("empty list: window") << QStringList() << kWindow;
        QTest::newRow("window options are not read")
            << cmd({"--new-window", "--open-folder", "/w"}) << kWindow;
        // --open-url accepts a link that begins with dashes, and -platform brings its own value
        // along, so neither --x nor offscreen is refused here.
        QTest::newRow("window: paths, links and the toolkit's options")
            << cmd({"/w", "file:///w", "vorlix:chat", "-platform", "offscreen", "-reverse",
                    "--connect-host", "me@box", "--open-url", "--x"})
            << kWindow;
        QTest::newRow("window: what follows -- is a path")
            << cmd({"--", "--not-an-option", "-x"}) << kWindow;
        // The window's Local API listens where these say; a value that is no port is left out.
        QVariantMap windowPort = kWindow;
        windowPort.insert("apiPort", 17388);
        QTest::newRow("window takes --api-port") << cmd({"--api-port", "17388"}) << windowPort;
        // The space after the equals sign is trimmed before the number is read, so " 17388" gives
        // 17388.
        QTest::newRow("window takes --api-port=") << cmd({"--new-window", "--api-port= 17388"}) << windowPort;
        QVariantMap windowBoth = windowPort;
        windowBoth.insert("apiHost", QStringLiteral("127.0.0.1"));
        QTest::newRow("window takes --api-host")
            << cmd({"--api-host", "127.0.0.1", "--api-port", "17388"}) << windowBoth;
        // Without a headless option, help wins over an option that is not known; the next rows but
        // one show that headless mode decides otherwise.
        QTest::newRow("--help with unknown option, no headless")
            << cmd({"--help", "--bogus"}) << kHelp;
        QTest::newRow("-h with host") << cmd({"--host", "-h"}) << kHelp;
        QTest::newRow("-help") << cmd({"-help"}) << kHelp;
        QTest::newRow("--help with headless") << cmd({"--headless", "--help"}) << kHelp;
        // In headless mode the unknown option is reported and help is not shown. The message names
        // the option without its dashes, unlike the window's message, which quotes it as typed.
        QTest::newRow("--help with headless and unknown option: parser error")
            << cmd({"--headless", "--help", "--bogus"})
            << QVariantMap{{"ok", false}, {"showHelp", false},
                           {"error", QStringLiteral("Unknown option 'bogus'.")}};
        QTest::newRow("missing value: parser error")
            << cmd({"--headless", "--api-port"})
            << failed(QStringLiteral("Missing value after '--api-port'."));

        QTest::newRow("--host alone")
            << cmd({"--host"}) << headlessOk(CliCommand::Serve, {{"hostMode", true}});
        QTest::newRow("--install-host alone")
            << cmd({"--install-host"})
            << headlessOk(CliCommand::InstallHost, {{"hostMode", false}});
        // The word is checked even though --install-host would decide the command, and the message
        // quotes it as typed, with its leading space.
        QTest::newRow("--install-host with unknown command word")
            << cmd({"--install-host", " Bogus"})
            << failed(QStringLiteral("Unknown command ' Bogus'"));
        // A tunnel normally needs a path, a port and a token. None is given here and the parse
        // still succeeds, so these checks are not applied to an install.
        QTest::newRow("--install-host wins over the command and its checks")
            << cmd({"--install-host", "tunnel"}) << headlessOk(CliCommand::InstallHost);
        // The -h stands where a value belongs, so it is neither a request for help nor accepted as
        // the workspace.
        QTest::newRow("option value that is help, no headless")
            << cmd({"--workspace", "-h"}) << failed(QStringLiteral("--workspace requires a value"));
        // Joining with an equals sign is the way to pass a value that starts with a dash; as a
        // separate word it would count as missing.
        QTest::newRow("dash value joined with =")
            << cmd({"--headless", "agent", "--prompt=-h"})
            << headlessOk(CliCommand::Agent, {{"prompt", QStringLiteral("-h")}});
        QTest::newRow("-headless works like --headless")
            << cmd({"-headless", "status"}) << headlessOk(CliCommand::Status);
        QTest::newRow("command word in capitals and padded")
            << cmd({"--headless", " STATUS "}) << headlessOk(CliCommand::Status);
        QTest::newRow("no command word: serve")
            << cmd({"--headless"}) << headlessOk(CliCommand::Serve);

        QTest::newRow("Qt filter: -platform and its value")
            << cmd({"-platform", "offscreen", "--headless", "status"})
            << headlessOk(CliCommand::Status);
        QTest::newRow("Qt filter: -style= drops only itself")
            << cmd({"-style=fusion", "status", "--headless"}) << headlessOk(CliCommand::Status);
        // These two rows belong together. An option after -reverse survives, but a plain word is
        // dropped with it, so "-reverse status" loses its command and falls back to serve.
        QTest::newRow("Qt filter: -reverse keeps a following option")
            << cmd({"-reverse", "--headless", "status"}) << headlessOk(CliCommand::Status);
        QTest::newRow("Qt filter: -reverse drops a following word")
            << cmd({"--headless", "-reverse", "status"}) << headlessOk(CliCommand::Serve);
        // Qt's own options are matched by whole name; a name that merely begins like -stylesheet
        // reaches the parser and is refused.
        QTest::newRow("Qt filter: a longer name is not a Qt argument")
            << cmd({"--headless", "-stylesheetx"})
            << failed(QStringLiteral("Unknown option 'stylesheetx'."));

        struct PortOption
        {
            const char *name;
            const char *field;
            int min;
        };
        // The lowest accepted value differs: 0 is valid for the local and API ports but not for
        // the remote port.
        const PortOption ports[] = {{"remote-port", "remotePort", 1},
                                    {"local-port", "localPort", 0},
                                    {"api-port", "apiPort", 0}};
        for (const PortOption &p : ports) {
            const QString opt = QStringLiteral("--") + QLatin1String(p.name);
            const QString invalid = QStringLiteral("Invalid ") + opt;
            for (const char *value : {"0", "65535", "65536", "-1", "abc"}) {
                // toInt() returns 0 for "abc", so the text is excluded by name in the next line.
                // Without that, "abc" would pass as a valid 0 for the two ports whose minimum is
                // 0.
                const int number = QByteArray(value).toInt();
                const bool valid = QByteArray(value) != "abc" && number >= p.min && number <= 65535;
                // Three options with five values give 15 rows. For example "remote-port 0" expects
                // an error and "local-port 0" expects 0, while 65536 is one too many for each of
                // them.
                QTest::addRow("%s %s", p.name, value)
                    << cmd({"--headless", opt, value})
                    << (valid ? headlessOk(CliCommand::Serve, {{p.field, number}}) : failed(invalid));
            }
        }
        QTest::newRow("port value trimmed and joined by =")
            << cmd({"--headless", "--api-port= 8080 "})
            << headlessOk(CliCommand::Serve, {{"apiPort", 8080}});
        // An API or remote port that was not given reads -1. The local port reads 0, which is also
        // a value that can be given, so the two cases look alike in the record.
        QTest::newRow("port defaults")
            << cmd({"--headless"})
            << headlessOk(CliCommand::Serve,
                          {{"apiPort", -1}, {"remotePort", -1}, {"localPort", 0},
                           {"timeoutMs", 120000}});
        // Both numbers are too small, and the error names the remote port although the timeout
        // stands first on the line. The order is the parser's own, not that of the arguments.
        QTest::newRow("first bad number in reading order")
            << cmd({"--headless", "--timeout-ms", "5", "--remote-port", "0"})
            << failed(QStringLiteral("Invalid --remote-port"));

        // This row and the next sit on either side of the lower limit of 1000.
        QTest::newRow("timeout 999")
            << cmd({"--headless", "--timeout-ms", "999"})
            << failed(QStringLiteral("Invalid --timeout-ms"));
        QTest::newRow("timeout 1000")
            << cmd({"--headless", "--timeout-ms", "1000"})
            << headlessOk(CliCommand::Serve, {{"timeoutMs", 1000}});
        // One more than the largest 32-bit signed value, so it must be refused and not wrap round
        // to a negative timeout.
        QTest::newRow("timeout beyond 32 bits")
            << cmd({"--headless", "--timeout-ms", "2147483648"})
            << failed(QStringLiteral("Invalid --timeout-ms"));

        // The name is trimmed and put in lower case before it is checked and stored.
        QTest::newRow("provider in capitals")
            << cmd({"--headless", "agent", "--prompt", "hi", "--provider", " VORLIX "})
            << headlessOk(CliCommand::Agent, {{"provider", "vorlix"}, {"prompt", "hi"}});

        // The prompt and the plan text keep their spaces, since they are content. Paths, host and
        // prefix are trimmed.
        QTest::newRow("values trimmed or kept as given")
            << cmd({"--headless", "agent", "--prompt", " hi ", "--plan", " [] ", "--plan-file",
                    " p.json ", "--output", " o.json ", "--api-host", " ::1 ", "--install-prefix",
                    " /opt ", "--workspace=/w "})
            << headlessOk(CliCommand::Agent,
                          {{"prompt", " hi "}, {"plan", " [] "}, {"planFile", "p.json"},
                           {"outputPath", "o.json"}, {"apiHost", "::1"},
                           {"installPrefix", "/opt"}, {"workspace", "/w"}});

        // When open has no --path, the workspace fills the path field as well.
        QTest::newRow("open with only --workspace")
            << cmd({"--headless", "open", "--workspace", " /w "})
            << headlessOk(CliCommand::Open, {{"path", "/w"}, {"workspace", "/w"}});
        // Port and token are both absent, and the port is the one reported.
        QTest::newRow("open of ssh+ without port and token")
            << cmd({"--headless", "open", "--path", "ssh+box:///src"})
            << failed(QStringLiteral("open of an ssh+ URI requires --remote-port"));
        QTest::newRow("open of ssh+ with port and token")
            << cmd({"--headless", "open", "--path", "ssh+box:///src", "--remote-port", "4000",
                    "--connection-token", " t "})
            << headlessOk(CliCommand::Open,
                          {{"path", "ssh+box:///src"}, {"remotePort", 4000},
                           {"connectionToken", "t"}});

        // The list keeps each value as given, spaces included and in order, while the single field
        // holds the last one.
        QTest::newRow("repeated --permission")
            << cmd({"--headless", "grant", "--permission", " fs.read ", "--permission=git.read"})
            << headlessOk(CliCommand::Grant,
                          {{"permissions", QStringList{" fs.read ", "git.read"}},
                           {"permission", "git.read"}});

        // One --path fills both the general field and git's own; the row after this shows that
        // git's fields stay at their defaults under another command.
        QTest::newRow("git subcommand in capitals with path and --staged")
            << cmd({"--headless", "git", "DIFF", "--path", " a.txt ", "--staged"})
            << headlessOk(CliCommand::Git, {{"gitSubcommand", "diff"}, {"gitPath", "a.txt"},
                                            {"gitStaged", true}, {"path", "a.txt"}});
        QTest::newRow("--staged is read for git only")
            << cmd({"--headless", "status", "--staged", "--path", "a"})
            << headlessOk(CliCommand::Status, {{"gitStaged", false}, {"gitPath", QString()}});

        QTest::newRow("fs list needs no path")
            << cmd({"--headless", "fs", "list"}) << headlessOk(CliCommand::Fs, {{"fsSubcommand", "list"}});
        QTest::newRow("fs copy with path, destination and --permanent")
            << cmd({"--headless", "fs", " Copy", "--path", "a", "--to", " b ", "--permanent"})
            << headlessOk(CliCommand::Fs, {{"fsSubcommand", "copy"}, {"path", "a"},
                                           {"fsTo", "b"}, {"fsPermanent", true}});
        // Options that belong to another command are accepted without an error, but their fields
        // stay at their defaults.
        QTest::newRow("--to and --permanent are read for fs only")
            << cmd({"--headless", "status", "--to", "b", "--permanent"})
            << headlessOk(CliCommand::Status, {{"fsTo", QString()}, {"fsPermanent", false}});

        // One space is a text worth sending, so it is neither trimmed nor taken as missing,
        // whereas the id is trimmed.
        QTest::newRow("terminal write with a one-space text")
            << cmd({"--headless", "terminal", "write", "--id", " t1 ", "--text", " "})
            << headlessOk(CliCommand::Terminal, {{"terminalSubcommand", "write"},
                                                 {"terminalId", "t1"}, {"terminalText", " "}});
        QTest::newRow("terminal list needs no id")
            << cmd({"--headless", "terminal", "LIST"})
            << headlessOk(CliCommand::Terminal, {{"terminalSubcommand", "list"}});

        QTest::newRow("further positional arguments are ignored")
            << cmd({"--headless", "git", "log", "extra", "more"})
            << headlessOk(CliCommand::Git, {{"gitSubcommand", "log"}});
    }

    void parse()
    {
        QFETCH(QStringList, args);
        QFETCH(QVariantMap, expected);
        // An empty environment keeps a token set on the developer's machine from changing a
        // result.
        compareFields(CliParser::parse(args, QProcessEnvironment()), expected);
    }

    // Rows for headless lines that must fail, each with its exact message.
    void errors_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("error");

        // The message doubles as the row's title, and --headless is put in front so that a row
        // lists just what comes after it.
        const auto row = [](const char *error, const QStringList &args) {
            QTest::newRow(error) << cmd(QStringList{"--headless"} + args) << QString::fromUtf8(error);
        };
        row("Invalid --remote-port", {"--remote-port", "70000"});
        row("Invalid --local-port", {"--local-port", "x"});
        row("Invalid --api-port", {"--api-port", "-1"});
        row("Invalid --timeout-ms", {"--timeout-ms", "soon"});
        row("Unknown command 'Deploy'", {"Deploy"});
        // An empty first word is taken as the command itself; the parser does not move on to
        // "status".
        row("Unknown command ''", {"", "status"});
        row("--workspace requires a value", {"--workspace", "-h", "status"});
        // The next word is an option, so --path counts as having no value, even though that option
        // carries its own value after an equals sign.
        row("--path requires a value", {"open", "--path", "--workspace=/tmp"});
        row("open requires --path", {"open"});
        row("open of an ssh+ URI requires --remote-port",
            {"open", "--path", "ssh+box:///x", "--connection-token", "t"});
        // The path is trimmed before the ssh+ test and the token before the check for a missing
        // one, so the leading space hides nothing and a blank token does not count.
        row(CliParser::kOpenTokenMissing,
            {"open", "--path", " ssh+box:///x", "--remote-port", "22", "--connection-token", " "});
        row("grant requires --permission", {"grant"});
        // A prompt of blanks is refused although a prompt with content keeps its spaces; the
        // terminal's text is treated differently and may be a single space.
        row("agent requires --prompt", {"agent", "--prompt", "  "});
        row("terminal requires subcommand new|list|read|write|close", {"terminal", "open"});
        row("terminal read requires --id", {"terminal", "read", "--id", " "});
        row("terminal write requires --text", {"terminal", "write", "--id", "t1"});
        row("git requires subcommand status|log|diff|branch", {"git"});
        row("fs requires subcommand list|new|mkdir|rename|copy|move|delete|read", {"fs", "cat"});
        row("fs read requires --path", {"fs", "read"});
        row("fs rename requires --to", {"fs", "rename", "--path", "a"});
        // The provider is checked for commands other than agent too, here for status.
        row("provider must be scripted or vorlix", {"status", "--provider", "other"});
        // The tunnel rows each leave out one of the three things it needs, so that one check
        // decides the message.
        row("tunnel requires --path", {"tunnel", "--remote-port", "1", "--connection-token", "t"});
        row("tunnel requires --remote-port", {"tunnel", "--path", "me@box", "--connection-token", "t"});
        row(CliParser::kTunnelTokenMissing, {"tunnel", "--path", "me@box", "--remote-port", "1"});
    }

    // The window refuses what it does not take, instead of starting as if it were not
    // there.
    void windowErrors_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("error");
        QTest::newRow("unknown option") << cmd({"--frobnicate"})
                                        << QStringLiteral("Unknown option '--frobnicate'");
        // The bad port and the stray word are also wrong here, but the unknown option is the one
        // reported.
        QTest::newRow("first unknown option of several")
            << cmd({"--new-window", "--bogus", "--api-port", "abc", "agent"})
            << QStringLiteral("Unknown option '--bogus'");
        // The window's own options need both dashes, while -headless with one dash is accepted.
        QTest::newRow("a window option with one dash") << cmd({"-new-window"})
                                                       << QStringLiteral("Unknown option '-new-window'");
        // --connect-host does not swallow a word that starts with a dash, so -x is judged as an
        // option of its own.
        QTest::newRow("option after --connect-host") << cmd({"--connect-host", "-x"})
                                                     << QStringLiteral("Unknown option '-x'");
        QTest::newRow("port out of range") << cmd({"--api-port", "70000"})
                                           << QStringLiteral("Invalid --api-port");
        QTest::newRow("port joined, not a number") << cmd({"--api-port=abc"})
                                                   << QStringLiteral("Invalid --api-port");
        // The following option is not taken as the host. --api-port at the end lacks its value as
        // well, and the first of the two is reported.
        QTest::newRow("host without its value") << cmd({"--api-host", "--new-window", "--api-port"})
                                                << QStringLiteral("--api-host requires a value");
        QTest::newRow("--open-folder at the end") << cmd({"--open-folder"})
                                                  << QStringLiteral("--open-folder requires a folder");
        QTest::newRow("--open-folder before an option")
            << cmd({"--open-folder", "--new-window"}) << QStringLiteral("--open-folder requires a folder");
        QTest::newRow("--open-url at the end") << cmd({"--open-url"})
                                               << QStringLiteral("--open-url requires a link");
    }

    void windowErrors()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, error);
        const CliOptions o = CliParser::parse(args, QProcessEnvironment());
        QVERIFY(!o.ok);
        QCOMPARE(o.error, error);
        // The two flags tell the caller which kind of line failed: this one was meant for the
        // window, and no headless run was asked for.
        QVERIFY(o.windowLine);
        QVERIFY(!o.headlessRequested);
    }

    void errors()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, error);
        const CliOptions o = CliParser::parse(args, QProcessEnvironment());
        QVERIFY(!o.ok);
        QCOMPARE(o.error, error);
        // The flag stays set when the parse fails, so a caller can still tell that no window was
        // wanted.
        QVERIFY(o.headlessRequested);
    }

    void connectionToken_data()
    {
        QTest::addColumn<QStringList>("args");
        // Null and blank are different cases here: null leaves the variable out of the
        // environment, blank sets it to spaces.
        QTest::addColumn<QString>("variable"); // null: not set
        QTest::addColumn<QVariantMap>("expected");

        // Complete apart from the token, so the token alone decides whether a row parses.
        const QStringList tunnel = {"--headless", "tunnel", "--path", "me@box", "--remote-port", "9"};
        // The surrounding blanks and the line break are trimmed, as is useful for a value read
        // from a file: "  secret \n" gives "secret".
        QTest::newRow("tunnel with the variable only")
            << cmd(tunnel) << QStringLiteral("  secret \n")
            << headlessOk(CliCommand::Tunnel, {{"connectionToken", "secret"}});
        QTest::newRow("the flag wins over the variable")
            << cmd(tunnel + QStringList{"--connection-token", " flag "}) << QStringLiteral("env")
            << headlessOk(CliCommand::Tunnel, {{"connectionToken", "flag"}});
        QTest::newRow("neither")
            << cmd(tunnel) << QString() << failed(QString::fromLatin1(CliParser::kTunnelTokenMissing));
        // After trimming nothing is left, so a blank variable gives the same error as one that is
        // not set.
        QTest::newRow("blank variable")
            << cmd(tunnel) << QStringLiteral("  ")
            << failed(QString::fromLatin1(CliParser::kTunnelTokenMissing));
        QTest::newRow("open of ssh+ with the variable")
            << cmd({"--headless", "open", "--path", "ssh+box:///x", "--remote-port", "9"})
            << QStringLiteral("secret")
            << headlessOk(CliCommand::Open, {{"connectionToken", "secret"}});
        QTest::newRow("host mode takes the variable")
            << cmd({"--host"}) << QStringLiteral("secret")
            << headlessOk(CliCommand::Serve, {{"hostMode", true}, {"connectionToken", "secret"}});
    }

    void connectionToken()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, variable);
        QFETCH(QVariantMap, expected);
        QProcessEnvironment env;
        // isNull() is used and not isEmpty(), because an empty but set variable would be a case of
        // its own.
        if (!variable.isNull())
            env.insert(QString::fromLatin1(CliParser::kConnectionTokenVariable), variable);
        compareFields(CliParser::parse(args, env), expected);
    }

    // The way a tunnel without a token is told to get one is the README's: the host-token file
    // through the environment, not the option that puts the token where others can read it.
    void tunnelWithoutTokenNamesTheFile()
    {
        const CliOptions o = CliParser::parse(
            cmd({"--headless", "tunnel", "--path", "me@box", "--remote-port", "9"}), QProcessEnvironment());
        QVERIFY(!o.ok);
        QVERIFY2(o.error.contains(QStringLiteral("\"$(cat host-token)\"")), qPrintable(o.error));
        QVERIFY2(o.error.contains(QStringLiteral("VORLIX_CONNECTION_TOKEN")), qPrintable(o.error));
        QVERIFY2(!o.error.contains(QStringLiteral("--connection-token")), qPrintable(o.error));
    }

    void connectionTokenFromProcessEnvironment()
    {
        qputenv(CliParser::kConnectionTokenVariable, " from-process ");
        // Parsed without an environment argument, which makes the parser read the variables of
        // this process.
        const CliOptions o = CliParser::parse(cmd({"--host"}));
        // Removed before the comparison, since a failing QCOMPARE returns at once and would leave
        // the variable set for whatever runs next.
        qunsetenv(CliParser::kConnectionTokenVariable);
        QCOMPARE(o.connectionToken, QStringLiteral("from-process"));
    }
};

// Parsing needs no windows, so the test runs with a core application and without a display.
QTEST_GUILESS_MAIN(TestCliParser)
#include "tst_cliparser.moc"
