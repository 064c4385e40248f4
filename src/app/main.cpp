#include "app/CliParser.h"
#include "app/CrashReporter.h"
#include "app/InstanceGuard.h"
#include "app/ServiceCore.h"
#include "app/TerminationSignals.h"
#include "app/VorlixApp.h"
#include "ui/workbench/WindowLaunch.h"
#include "localapi/HeadlessRunner.h"
#include "localapi/LocalApiServer.h"
#include "settings/AppSettings.h"
#include "ui/scm/GitAskpassDialog.h"
#include "ui/workbench/MainWindow.h"

#include <QApplication>
#include <QThreadPool>

#include <cstdio>
#include <cstring>
#include <unistd.h>

#ifdef __GLIBC__
#include <malloc.h>
#endif

// kBuiltinToolCatalog: the catalog text of the built-in tools, written at build time by the
// program they are built into (vorlix_tool_catalog).
#include "builtin_tool_catalog.inc"

namespace {

bool hasArgument(int argc, char **argv, const char *name)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], name) == 0)
            return true;
    }
    return false;
}

// git and ssh start this executable to ask for a credential.
bool isAskpassChild(int argc, char **argv)
{
    return !qEnvironmentVariableIsEmpty("VORLIX_GIT_ASKPASS")
           || !qEnvironmentVariableIsEmpty("VORLIX_SSH_ASKPASS")
           || hasArgument(argc, argv, "--git-askpass");
}

// Runs without a window use the minimal platform, which loads no fonts (reading the font
// configuration costs more than the rest of a one-shot command); where a window was asked
// for but there is no display, the offscreen one builds it instead of aborting. A platform
// the environment names is always kept. True when a window was asked for but there is no
// display to show it on.
bool choosePlatform(int argc, char **argv)
{
    if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        return false;
    const bool windowless = hasArgument(argc, argv, "--headless")
                            || hasArgument(argc, argv, "-headless")
                            || hasArgument(argc, argv, "--host")
                            || hasArgument(argc, argv, "--install-host")
                            // Help, which any of these words asks for, opens no window.
                            || hasArgument(argc, argv, "--help") || hasArgument(argc, argv, "-h")
                            || hasArgument(argc, argv, "-help");
    const bool noDisplay = qEnvironmentVariableIsEmpty("DISPLAY")
                           && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
    if (windowless)
        qputenv("QT_QPA_PLATFORM", "minimal");
    else if (noDisplay)
        qputenv("QT_QPA_PLATFORM", "offscreen");
    return noDisplay && !windowless;
}

void writeStderr(const QByteArray &line)
{
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    std::fflush(stderr);
}

// Without a display the window is never seen, so the user is told what this process does
// instead (from an ssh session it would otherwise look like a command that hangs).
QByteArray servingWithoutDisplayLine(const LocalApiServer *server)
{
    return "No display: Vorlix runs without its window and serves the Local API on "
           + server->host().toUtf8() + ':' + QByteArray::number(server->port()) + " (token in "
           + LocalApiServer::tokenFilePath().toUtf8() + "); press Ctrl+C to stop.\n";
}

// The same case when there is nothing to serve either.
QByteArray nothingToDoWithoutDisplayLine(const VorlixApp &app)
{
    const LocalApiServer *server = app.localApiServer();
    const QString reason = !server->lastError().isEmpty() ? server->lastError()
                           : app.windowLaunch().skipLocalApi()
                               ? QStringLiteral("a further window leaves it to the first")
                               : QStringLiteral("it is turned off in the settings");
    return "Error: no display to show the window on, and the Local API is not serving ("
           + reason.toUtf8() + "); use `vorlix --headless serve` or start from a desktop.\n";
}

// A command line of help words alone (with or without --headless) is always answered with
// the help text, so such a start registers no tools.
bool onlyHelpWords(int argc, char **argv)
{
    bool help = false;
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0
            || std::strcmp(arg, "-help") == 0)
            help = true;
        else if (std::strcmp(arg, "--headless") != 0 && std::strcmp(arg, "-headless") != 0)
            return false;
    }
    return help;
}

// A headless command that answers once and ends (status, fs, git, ...), as opposed to one
// that serves or waits. Only a hint for what to prepare ahead: a wrong guess costs a read
// done later on demand, never an answer.
bool answersOnce(int argc, char **argv)
{
    if (!hasArgument(argc, argv, "--headless") && !hasArgument(argc, argv, "-headless"))
        return false;
    for (const char *lasting : {"serve", "agent", "tunnel", "install-host", "--host"}) {
        if (hasArgument(argc, argv, lasting))
            return false;
    }
    for (const char *once : {"status", "open", "close", "grant", "terminal", "git", "fs"}) {
        if (hasArgument(argc, argv, once))
            return true;
    }
    return false;
}

// `--headless status` alone asks for nothing but the status, whose tool catalog the build
// already wrote: such a start registers no tools. Only a hint; the parsed command decides.
bool onlyStatus(int argc, char **argv)
{
    bool headless = false;
    bool status = false;
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        if (std::strcmp(arg, "--headless") == 0 || std::strcmp(arg, "-headless") == 0)
            headless = true;
        else if (std::strcmp(arg, "status") == 0 && !status)
            status = true;
        else
            return false;
    }
    return headless && status && sizeof kBuiltinToolCatalog > 1;
}

// The help and a bare status change nothing: once answered, the process ends without
// taking every service down, after the settings and the pool's work (a new install id)
// are written as the teardown would write them.
[[noreturn]] void endAnswered(VorlixApp &app, int code)
{
    if (AppSettings *settings = app.settings())
        settings->flush();
    QThreadPool::globalInstance()->waitForDone();
    std::fflush(nullptr);
    ::_exit(code);
}

int runAskpass(int argc, char **argv)
{
    // ssh names a display even where none can be opened ("localhost:0" when it had none);
    // answers from the session password or stored secrets need no window, so fall back
    // to the offscreen platform instead of aborting. Without any display no window is
    // tried at all, so no platform error reaches standard error.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        const bool noDisplay = qEnvironmentVariableIsEmpty("DISPLAY")
                               && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
        qputenv("QT_QPA_PLATFORM", noDisplay ? QByteArray("offscreen")
                                   : qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
                                       ? QByteArray("xcb;offscreen")
                                       : QByteArray("wayland;xcb;offscreen"));
    }
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Vorlix"));
    QApplication::setApplicationName(QStringLiteral("Vorlix"));
    return GitAskpassDialog::run(QApplication::arguments());
}

} // namespace

int main(int argc, char **argv)
{
    // The version is answered before anything starts: no display, no window, no settings,
    // whatever else the line asks for.
    if (hasArgument(argc, argv, "--version") || hasArgument(argc, argv, "-version")) {
        static const char line[] = "Vorlix " VORLIX_VERSION "\n";
        std::fwrite(line, 1, sizeof line - 1, stdout);
        std::fflush(stdout);
        return 0;
    }
#ifdef __GLIBC__
    // Large passing buffers (a code index rebuild reads and cuts files on many threads) are
    // mapped and given back when freed; left to the allocator's own threshold, which rises
    // with every such buffer, they stay in the threads' heaps and the process keeps their
    // pages long after.
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
#endif
    // Wayland desktops find a window's entry (name, icon) by this name, not by its class.
    QGuiApplication::setDesktopFileName(QStringLiteral("vorlix"));
    if (isAskpassChild(argc, argv))
        return runAskpass(argc, argv);

    const bool windowWithoutDisplay = choosePlatform(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Vorlix"));
    QApplication::setOrganizationDomain(VorlixApp::organizationDomainName());
    QApplication::setApplicationName(QStringLiteral("Vorlix"));
    CrashReporter::installEarlyHandlers();

    const bool helpOnly = onlyHelpWords(argc, argv);
    const bool statusOnly = onlyStatus(argc, argv);
    VorlixApp app(argc, argv,
                  helpOnly || statusOnly ? VorlixApp::ToolRegistration::Deferred
                                         : VorlixApp::ToolRegistration::AtStart,
                  helpOnly || answersOnce(argc, argv) ? VorlixApp::Lifetime::OneCommand
                                                      : VorlixApp::Lifetime::Session);
    const QStringList arguments = QApplication::arguments();
    const CliOptions options = CliParser::parse(arguments);
    if (statusOnly && options.ok && options.headless && options.command == CliCommand::Status)
        app.serviceCore()->setBuiltinToolCatalog(
            QByteArray::fromRawData(kBuiltinToolCatalog, sizeof kBuiltinToolCatalog - 1));
    else if ((helpOnly && !options.showHelp) || statusOnly)
        app.registerBuiltinTools();
    // The host's token may arrive in the environment; terminals and tools started later
    // must not inherit it.
    qunsetenv(CliParser::kConnectionTokenVariable);
    if (options.connectionTokenOnCommandLine) {
        // Still taken, since scripts pass it so; the environment keeps it out of `ps`.
        static const char warning[] =
            "Warning: --connection-token puts the token on the command line, where other users "
            "of this machine can read it; set VORLIX_CONNECTION_TOKEN instead.\n";
        std::fwrite(warning, 1, sizeof warning - 1, stderr);
        std::fflush(stderr);
    }
    if (options.showHelp) {
        HeadlessRunner::printHelp();
        endAnswered(app, 0);
    }
    if (!options.ok) {
        const QByteArray error = "Error: " + options.error.toUtf8() + '\n';
        if (options.headlessRequested) {
            // A script reads one JSON line whatever went wrong; the person gets the reason.
            HeadlessRunner::writeError(QStringLiteral("invalid_command_line"), options.error, 2);
            writeStderr(error + "Run 'vorlix --help' for the commands and options.\n");
        } else if (options.windowLine) {
            writeStderr(error + "Run 'vorlix --help' for the options.\n");
        } else {
            HeadlessRunner::printHelp();
            writeStderr('\n' + error);
        }
        return 2;
    }

    if (options.headless) {
        app.applyHeadlessOptions(options);
        app.bootstrap();
        const int code = HeadlessRunner::run(app, options);
        if (statusOnly && options.command == CliCommand::Status)
            endAnswered(app, code);
        return code;
    }

    app.setHeadless(false);
    const QString url = WindowLaunch::extractOpenUrl(arguments);
    // The running window drops a longer link, so it is refused here rather than sent.
    if (url.toUtf8().size() > InstanceGuard::kMaxLinkBytes) {
        const QByteArray error = "Error: the link is longer than "
                                 + QByteArray::number(InstanceGuard::kMaxLinkBytes / 1024)
                                 + " KiB and was not opened\n";
        std::fwrite(error.constData(), 1, size_t(error.size()), stderr);
        std::fflush(stderr);
        return 1;
    }
    // A running window takes the link; this process then starts nothing.
    if (!url.isEmpty() && InstanceGuard::forwardOpenUrl(url))
        return 0;
    const WindowLaunch launch = WindowLaunch::parse(arguments);
    // So does a folder or file: the running window opens what lies in its own workspace and
    // starts a further window for anything else, and this start (a file manager's, say)
    // returns at once instead of putting a second window over the first.
    if (url.isEmpty()) {
        const QString handOver = launch.handOverUrl();
        if (!handOver.isEmpty() && InstanceGuard::forwardOpenUrl(handOver))
            return 0;
    }
    app.setWindowLaunch(launch);
    // The window's Local API listens where --api-host and --api-port say, as a serve does.
    app.applyCliBindOverrides(options.apiHost, options.apiPort);
    app.bootstrap();
    if (windowWithoutDisplay && !app.localApiServer()->isListening()) {
        writeStderr(nothingToDoWithoutDisplayLine(app));
        return 1;
    }

    MainWindow window(app.windowServices());
    // SIGTERM and SIGINT end the window as a close does: tunnels stopped, edits kept.
    TerminationSignals termination;
    QObject::connect(&termination, &TerminationSignals::received, &window, &MainWindow::endBySignal);
    InstanceGuard guard;
    // A window whose guard cannot listen still works; it only misses later links.
    guard.listen();
    QObject::connect(&guard, &InstanceGuard::openUrlReceived, &window, &MainWindow::handleOpenUrl);
    // Without a display there is nothing to bring to the front.
    if (windowWithoutDisplay)
        window.show();
    else
        window.showForLaunch();
    // Said once Ctrl+C is handled, so pressing it at once ends the window as a close does.
    if (windowWithoutDisplay)
        writeStderr(servingWithoutDisplayLine(app.localApiServer()));
    if (!url.isEmpty())
        window.handleOpenUrl(url);
    return app.exec();
}
