#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

class VorlixApp;
struct CliOptions;

// Runs the one command of a headless start. Every result is one compact JSON object and
// a line feed on standard output, and nothing else is ever written there.
class HeadlessRunner
{
public:
    static int run(VorlixApp &app, const CliOptions &options);

    static void ensureConsole();
    static bool openWorkspaceIfNeeded(VorlixApp &app, const CliOptions &options, QString *error);
    static void printHelp();

    // Both return `exitCode` unchanged. A copy goes to the --output file when one is named.
    static int writeJson(const QJsonObject &object, int exitCode);
    // The same for an object already written as compact JSON; `ownerOnly` keeps the copy
    // readable by the owner alone (it holds a secret).
    static int writeJsonText(QByteArray compactJson, bool ownerOnly, int exitCode);
    static int writeError(const QString &code, const QString &message, int exitCode);

    // Prints the status object (or, in host mode, the one-line banner with port and token)
    // once the Local API listens, then serves until the process ends.
    static int runServe(VorlixApp &app, const CliOptions &options);
    // The runtime status object as it is, with no "ok" key.
    static int runStatus(VorlixApp &app);

    static int runOpen(VorlixApp &app, const CliOptions &options);
    static int runClose(VorlixApp &app);
    static int runGrant(VorlixApp &app, const CliOptions &options);
    static int runGit(VorlixApp &app, const CliOptions &options);
    static int runFs(VorlixApp &app, const CliOptions &options);
    // Runs one agent turn as a task and waits for it, at most --timeout-ms.
    static int runAgent(VorlixApp &app, const CliOptions &options);
    static int runTerminal(VorlixApp &app, const CliOptions &options);
    static int runInstallHost(VorlixApp &app, const CliOptions &options);
    static int runTunnel(VorlixApp &app, const CliOptions &options);

private:
    static QString s_outputPath;
};
