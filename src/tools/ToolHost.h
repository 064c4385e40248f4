#pragma once

#include "remote/LocalApiClient.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

// The answer of the host's Local API to one request of the tool pipeline: the remote
// transport's own reply record.
using ToolHostReply = LocalApiResponse;

// Where the agent's file tools hand a file's content before they change it: the agent's
// checkpoint store (agent/AgentCheckpointStore). Any thread.
class IToolCheckpointSink
{
public:
    virtual ~IToolCheckpointSink() = default;
    // Ignored for an empty absolute path, and when there is no conversation to file it under.
    virtual void captureResolvedContent(const QString &conversationId, const QString &taskId,
                                        const QString &absolutePath,
                                        const QString &workspacePath, const QByteArray &bytes,
                                        bool existed) = 0;
};

// What the tool framework asks of subsystems above it that have no object to hand the
// registry: the application object (app/VorlixApp) installs each at start-up, before any
// call; a test installs those it needs (see the `install...` functions). Reading them is
// safe from any thread; installing is for start-up. Until one is installed its call does
// what is said below.
namespace ToolHost {

// Whether a shell command only reads (shell/CommandPolicy::isReadOnlyCommand). Uninstalled,
// no command counts as read-only.
using ReadOnlyCommandCheck = bool (*)(const QString &command);
void installReadOnlyCommandCheck(ReadOnlyCommandCheck check);
bool isReadOnlyCommand(const QString &command);

// Notes one crash breadcrumb (app/CrashReporter::noteContext). Uninstalled, nothing is noted.
using BreadcrumbSink = void (*)(const QString &key, const QString &value);
void installBreadcrumbSink(BreadcrumbSink sink);
void noteBreadcrumb(const QString &key, const QString &value);

// One POST with a JSON body to the host's Local API (remote/LocalApiClient::postForTools),
// blocking the calling thread. Uninstalled, every request fails as if no reply came.
using HostRequest = ToolHostReply (*)(const QString &host, quint16 port, const QString &token,
                                      const QString &path, const QJsonObject &body,
                                      int timeoutMs);
void installHostRequest(HostRequest request);
ToolHostReply requestHost(const QString &host, quint16 port, const QString &token,
                          const QString &path, const QJsonObject &body, int timeoutMs);

// The command a shell session runs (shell/ShellSessionService::snapshot), for the approval
// card of a tool that types into it. Uninstalled, and for an unknown id, empty.
using ShellCommandLookup = QString (*)(const QString &shellId);
void installShellCommandLookup(ShellCommandLookup lookup);
QString shellSessionCommand(const QString &shellId);

// The checkpoint store (not owned; it outlives every call). Uninstalled, nothing is captured.
void installCheckpointSink(IToolCheckpointSink *sink);
IToolCheckpointSink *checkpointSink();

} // namespace ToolHost
