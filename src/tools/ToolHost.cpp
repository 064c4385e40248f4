/*
 * Gives the tool framework a fixed set of calls whose work is done by functions, or a sink object,
 * installed at run time. The slots are process-wide state, filled by the install functions and
 * read again on each call. A call that finds its slot empty falls back to a defined result: false,
 * an empty string, no action, a failed reply or a null sink.
 */
#include "tools/ToolHost.h"

#include "core/InstalledSlot.h"

namespace {

InstalledSlot<ToolHost::ReadOnlyCommandCheck> g_readOnlyCommandCheck;
InstalledSlot<ToolHost::BreadcrumbSink> g_breadcrumbSink;
InstalledSlot<ToolHost::HostRequest> g_hostRequest;
InstalledSlot<IToolCheckpointSink *> g_checkpointSink;
InstalledSlot<ToolHost::ShellCommandLookup> g_shellCommandLookup;

} // namespace

namespace ToolHost {

void installReadOnlyCommandCheck(ReadOnlyCommandCheck check)
{
    g_readOnlyCommandCheck.install(check);
}

bool isReadOnlyCommand(const QString &command)
{
    // Copied once so that the test and the call use the same pointer.
    const ReadOnlyCommandCheck check = g_readOnlyCommandCheck.get();
    return check && check(command);
}

void installShellCommandLookup(ShellCommandLookup lookup)
{
    g_shellCommandLookup.install(lookup);
}

QString shellSessionCommand(const QString &shellId)
{
    const ShellCommandLookup lookup = g_shellCommandLookup.get();
    // An empty id gives an empty string without reaching the lookup.
    return lookup && !shellId.isEmpty() ? lookup(shellId) : QString();
}

void installBreadcrumbSink(BreadcrumbSink sink)
{
    g_breadcrumbSink.install(sink);
}

void noteBreadcrumb(const QString &key, const QString &value)
{
    if (const BreadcrumbSink sink = g_breadcrumbSink.get())
        sink(key, value);
}

void installHostRequest(HostRequest request)
{
    g_hostRequest.install(request);
}

ToolHostReply requestHost(const QString &host, quint16 port, const QString &token,
                          const QString &path, const QJsonObject &body, int timeoutMs)
{
    if (const HostRequest request = g_hostRequest.get())
        return request(host, port, token, path, body, timeoutMs);
    ToolHostReply reply;
    reply.errorCode = QStringLiteral("request_failed");
    reply.errorMessage = QStringLiteral("No host transport is installed.");
    return reply;
}

void installCheckpointSink(IToolCheckpointSink *sink)
{
    g_checkpointSink.install(sink);
}

IToolCheckpointSink *checkpointSink()
{
    // Nothing stands in for an uninstalled sink, so the caller has to test the pointer.
    return g_checkpointSink.get();
}

} // namespace ToolHost
