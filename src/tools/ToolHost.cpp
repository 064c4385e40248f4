#include "tools/ToolHost.h"

#include <atomic>

namespace {

std::atomic<ToolHost::ReadOnlyCommandCheck> g_readOnlyCommandCheck{nullptr};
std::atomic<ToolHost::BreadcrumbSink> g_breadcrumbSink{nullptr};
std::atomic<ToolHost::HostRequest> g_hostRequest{nullptr};
std::atomic<IToolCheckpointSink *> g_checkpointSink{nullptr};

} // namespace

namespace ToolHost {

void installReadOnlyCommandCheck(ReadOnlyCommandCheck check)
{
    g_readOnlyCommandCheck.store(check);
}

bool isReadOnlyCommand(const QString &command)
{
    const ReadOnlyCommandCheck check = g_readOnlyCommandCheck.load();
    return check && check(command);
}

void installBreadcrumbSink(BreadcrumbSink sink)
{
    g_breadcrumbSink.store(sink);
}

void noteBreadcrumb(const QString &key, const QString &value)
{
    if (const BreadcrumbSink sink = g_breadcrumbSink.load())
        sink(key, value);
}

void installHostRequest(HostRequest request)
{
    g_hostRequest.store(request);
}

ToolHostReply requestHost(const QString &host, quint16 port, const QString &token,
                          const QString &path, const QJsonObject &body, int timeoutMs)
{
    if (const HostRequest request = g_hostRequest.load())
        return request(host, port, token, path, body, timeoutMs);
    ToolHostReply reply;
    reply.errorCode = QStringLiteral("request_failed");
    reply.errorMessage = QStringLiteral("No host transport is installed.");
    return reply;
}

void installCheckpointSink(IToolCheckpointSink *sink)
{
    g_checkpointSink.store(sink);
}

IToolCheckpointSink *checkpointSink()
{
    return g_checkpointSink.load();
}

} // namespace ToolHost
