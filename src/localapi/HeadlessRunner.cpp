/*
 * Runs one headless command from parsed options and reports its outcome as a line of compact JSON.
 * Control goes from run() through the workspace opening and the session grants to one command
 * handler, whose return value becomes the exit code. Results and errors meet in writeJsonText(),
 * which prints to standard output and, when an output path is set, writes a copy there. That path
 * is shared static state, so run() stores it before anything can report. Serving differs from the
 * one-shot commands: it prints its JSON first and then stays in the event loop.
 */
#include "localapi/HeadlessRunner.h"

#include "agent/PermissionEngine.h"
#include "app/CliParser.h"
#include "app/ServiceCore.h"
#include "app/VorlixApp.h"
#include "core/AppLog.h"
#include "localapi/LocalApiServer.h"
#include "workspace/WorkspaceService.h"

#include <QApplication>
#include <QJsonDocument>
#include <QSaveFile>

#include <cstdio>
#include <utility>

// Empty means no file copy. It stays set for the life of the process, until another run() replaces
// it.
QString HeadlessRunner::s_outputPath;

namespace {

void writeStdout(const QByteArray &bytes)
{
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    // Serve mode enters the event loop right after printing, so without the flush a piped reader
    // could wait for output still held in the buffer.
    std::fflush(stdout);
}

} // namespace

// The order matters: a workspace that fails to open ends the run before any grant, and a refused
// grant ends it before the command starts.
int HeadlessRunner::run(VorlixApp &app, const CliOptions &options)
{
    ensureConsole();
    s_outputPath = options.outputPath;

    QString message;
    if (!openWorkspaceIfNeeded(app, options, &message))
        return writeError(QStringLiteral("workspace_open_failed"), message, 1);

    // The grant command is left out because its handler receives the same options itself. For the
    // others the first unknown id stops the run; ids granted before it are not taken back.
    if (options.command != CliCommand::Grant) {
        for (const QString &id : options.permissions) {
            if (!app.permissionEngine()->grant(id, QStringLiteral("session"))) {
                return writeError(QStringLiteral("unknown_permission"),
                                  QStringLiteral("Unknown permission '%1'").arg(id), 1);
            }
        }
    }

    switch (options.command) {
    case CliCommand::None:
        return writeError(QStringLiteral("invalid_mode"), QStringLiteral("Headless command missing"),
                          1);
    case CliCommand::Serve:
        return runServe(app, options);
    case CliCommand::Status:
        return runStatus(app);
    case CliCommand::Open:
        return runOpen(app, options);
    case CliCommand::Close:
        return runClose(app);
    case CliCommand::Grant:
        return runGrant(app, options);
    case CliCommand::Agent:
        return runAgent(app, options);
    case CliCommand::Terminal:
        return runTerminal(app, options);
    case CliCommand::Git:
        return runGit(app, options);
    case CliCommand::Fs:
        return runFs(app, options);
    case CliCommand::InstallHost:
        return runInstallHost(app, options);
    case CliCommand::Tunnel:
        return runTunnel(app, options);
    }
    // Reached only if the value matches none of the cases; it counts as a failure, with no JSON
    // written.
    return 1;
}

void HeadlessRunner::ensureConsole()
{
    // Standard output needs no preparing on Linux.
}

// A missing or blank workspace option counts as success and leaves the workspace as it is.
// Trimming serves only that test: open() gets the text unchanged. On failure the message goes to
// `error`, which may be null.
bool HeadlessRunner::openWorkspaceIfNeeded(VorlixApp &app, const CliOptions &options,
                                           QString *error)
{
    if (options.workspace.trimmed().isEmpty())
        return true;
    const WorkspaceOpenResult result = app.workspaceService()->open(options.workspace);
    if (result.ok)
        return true;
    if (error)
        *error = result.errorMessage;
    return false;
}

void HeadlessRunner::printHelp()
{
    ensureConsole();
    writeStdout(CliParser::helpText().toUtf8() + '\n');
}

// Only a "token" key at the top level makes the copy owner only; one nested deeper would not be
// noticed.
int HeadlessRunner::writeJson(const QJsonObject &object, int exitCode)
{
    // The host banner carries the token: its copy is owner only.
    return writeJsonText(QJsonDocument(object).toJson(QJsonDocument::Compact),
                         object.contains(QStringLiteral("token")), exitCode);
}

int HeadlessRunner::writeJsonText(QByteArray compactJson, bool ownerOnly, int exitCode)
{
    // Taken by value: a result made for this call gets its line end without a copy.
    QByteArray bytes = std::move(compactJson);
    bytes.append('\n');
    writeStdout(bytes);
    if (!s_outputPath.isEmpty()) {
        // The copy is best effort: standard output already has the result.
        QSaveFile file(s_outputPath);
        // QSaveFile normally writes a temporary file and renames it on commit. Where the folder
        // does not allow that, the fallback writes straight into the target, giving up the atomic
        // replacement.
        file.setDirectWriteFallback(true);
        if (file.open(QIODevice::WriteOnly)) {
            // Owner only before any byte is written.
            if (ownerOnly
                && !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
                file.cancelWriting();
                // The exit code tells how the command went, so a failed copy does not change it.
                return exitCode;
            }
            // A short write is not committed, so a truncated temporary file never replaces an
            // earlier result.
            if (file.write(bytes) == bytes.size())
                file.commit();
        }
    }
    return exitCode;
}

// With code "invalid_mode" and exit code 1 the line is
// {"error":{"code":"invalid_mode","message":"..."},"ok":false}, since QJsonObject keeps its keys
// sorted, and 1 is returned for the caller to pass on.
int HeadlessRunner::writeError(const QString &code, const QString &message, int exitCode)
{
    const QJsonObject error{{QStringLiteral("code"), code}, {QStringLiteral("message"), message}};
    return writeJson(QJsonObject{{QStringLiteral("ok"), false}, {QStringLiteral("error"), error}},
                     exitCode);
}

// Expects the server to have been started already: it only checks that it listens, and reports the
// server's last error if not.
int HeadlessRunner::runServe(VorlixApp &app, const CliOptions &options)
{
    LocalApiServer *server = app.localApiServer();
    if (!server->isListening()) {
        const QString message = server->lastError().isEmpty()
                                    ? QStringLiteral("Local API failed to start")
                                    : server->lastError();
        return writeError(QStringLiteral("local_api_not_listening"), message, 1);
    }
    if (options.hostMode || app.isHostMode()) {
        QJsonObject banner{
            {QStringLiteral("host"), server->host()},
            {QStringLiteral("mode"), QStringLiteral("host")},
            {QStringLiteral("ok"), true},
            {QStringLiteral("port"), int(server->port())},
            {QStringLiteral("version"), QCoreApplication::applicationVersion()},
        };
        // Whoever gave the token knows it, and the banner goes to a log file: only a token
        // made here is told, to the one who started the host.
        if (!app.connectionTokenGiven())
            banner.insert(QStringLiteral("token"), app.connectionToken());
        // Must come before exec(), which blocks until the application quits; whoever started the
        // host reads the actual port from this line.
        writeJson(banner, 0);
        AppLog::info(QStringLiteral("Host Local API listening on http://%1:%2 (token required)")
                         .arg(server->host())
                         .arg(server->port()));
        return QApplication::exec();
    }
    const QJsonObject object{
        {QStringLiteral("ok"), true},
        {QStringLiteral("message"), QStringLiteral("Vorlix headless serving Local API")},
        {QStringLiteral("status"), app.serviceCore()->status().toJson()},
    };
    writeJson(object, 0);
    AppLog::info(QStringLiteral("Headless serve mode (Ctrl+C to stop)"));
    return QApplication::exec();
}

int HeadlessRunner::runStatus(VorlixApp &app)
{
    // The same bytes as the compact document of status().toJson(), without building that
    // document first.
    return writeJsonText(app.serviceCore()->statusTextOnce(), false, 0);
}
