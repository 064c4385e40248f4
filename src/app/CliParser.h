#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// The headless command named on the command line; None means the window (or a record
// returned before the options were read).
enum class CliCommand {
    None,
    Serve,
    Status,
    Open,
    Close,
    Grant,
    Agent,
    Terminal,
    Git,
    Fs,
    InstallHost,
    Tunnel,
};

// The parsed command line. Filled once by CliParser::parse and read-only afterwards.
struct CliOptions
{
    bool headless = false;
    bool hostMode = false;
    bool showHelp = false;
    bool ok = true;
    QString error;
    // The line asks for the headless runtime (--headless, --host, --install-host), whether
    // or not it could be read: its errors are then answered as JSON.
    bool headlessRequested = false;
    // The line starts the window: no headless, host or help word.
    bool windowLine = false;
    CliCommand command = CliCommand::None;
    QString apiHost;
    int apiPort = -1;
    QString connectionToken;
    // The token came from --connection-token, where other users can read it in the process list.
    bool connectionTokenOnCommandLine = false;
    QString installPrefix;
    int remotePort = -1;
    int localPort = 0;
    QString workspace;
    QString path;
    QString permission;
    QString prompt;
    QString provider;
    QString plan;
    QString planFile;
    int timeoutMs = 120000;
    QString outputPath;
    QStringList permissions;
    QString terminalSubcommand;
    QString terminalId;
    QString terminalText;
    QString gitSubcommand;
    QString gitPath;
    bool gitStaged = false;
    QString fsSubcommand;
    QString fsTo;
    bool fsPermanent = false;
};

class CliParser
{
public:
    // Read when --connection-token is not given, so the token need not appear in the
    // process list.
    static constexpr const char *kConnectionTokenVariable = "VORLIX_CONNECTION_TOKEN";
    // What a tunnel, or an open of a folder on a host, without a token is told.
#define VORLIX_TOKEN_FROM_FILE                                                                     \
    " requires the host's connection token in VORLIX_CONNECTION_TOKEN, for example "               \
    "VORLIX_CONNECTION_TOKEN=\"$(cat host-token)\" with host-token a private file (0600) that holds it"
    static constexpr const char *kTunnelTokenMissing = "tunnel" VORLIX_TOKEN_FROM_FILE;
    static constexpr const char *kOpenTokenMissing = "open of an ssh+ URI" VORLIX_TOKEN_FROM_FILE;
#undef VORLIX_TOKEN_FROM_FILE

    // `arguments` is the full argument list, program path first. Uses the process
    // environment for the connection token.
    static CliOptions parse(const QStringList &arguments);
    static CliOptions parse(const QStringList &arguments, const QProcessEnvironment &environment);

    // The toolkit's own start-up options (-platform, -style=..., ...), which the
    // application object may leave in the argument list: they are not ours to reject.
    static bool looksLikeToolkitOption(const QString &argument);
    // `arguments` without the program path, the toolkit's options and their values.
    static QStringList withoutToolkitOptions(const QStringList &arguments);

    // The fixed help text; every line ends in a line feed.
    static QString helpText();

    // Every option the headless parser takes, without dashes, in its registration order.
    static QStringList optionNames();

    // The command's word as typed ("serve", "install-host", ...); empty for None.
    static QString commandWord(CliCommand command);
};
