#pragma once

#include "tools/ITool.h"

#include <QString>

class QHostAddress;
class QUrl;

// "WebFetch": one http(s) page as plain text, at most 512 KiB of it, within the user's
// fetch allow-list. A host on this machine or the local network is fetched only when the
// allow-list names it exactly. Keeps nothing between calls; any thread.
class AgentWebFetchTool : public ITool
{
public:
    AgentWebFetchTool() = default;

    ToolDefinition definition() const override;
    ToolResult execute(const QJsonObject &arguments, const ToolExecutionContext &context) override;

    static constexpr qint64 kMaxBytes = 524288;

    // Loopback, unspecified, link-local, private, shared (100.64/10) or multicast, also
    // written as an IPv4-mapped IPv6 address.
    static bool isLocalAddress(const QHostAddress &address);
    // Why a redirect from `from` to `to` may not be followed on grounds of the scheme
    // alone (empty when it may).
    static QString redirectSchemeRefusal(const QUrl &from, const QUrl &to);
};
