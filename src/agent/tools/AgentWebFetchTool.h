#pragma once

#include "tools/ITool.h"

#include <QHostAddress>
#include <QList>
#include <QString>

#include <functional>

class QUrl;

// "WebFetch": one http(s) page as plain text, at most 512 KiB of it, within the user's
// fetch allow-list. A host on this machine or the local network is fetched only when the
// allow-list names it exactly. Each host is looked up once and the connection goes to an
// address that passed the check, so a name cannot answer one address to the check and
// another to the connection; redirects are followed by the tool, each target through the
// same steps. Keeps nothing between calls; any thread.
class AgentWebFetchTool : public ITool
{
public:
    // Looks a host name up within `waitMs`; false on failure (`timedOut` set on time-out).
    using Resolver = std::function<bool(const QString &host, int waitMs,
                                        QList<QHostAddress> *addresses, QString *error,
                                        bool *timedOut)>;

    // The system's look-up unless a test gives another.
    explicit AgentWebFetchTool(Resolver resolve = {});

    ToolDefinition definition() const override;
    ToolResult execute(const QJsonObject &arguments, const ToolExecutionContext &context) override;

    static constexpr qint64 kMaxBytes = 524288;
    static constexpr int kMaxRedirects = 10;

    // Loopback, unspecified, link-local, private, shared (100.64/10) or multicast, also
    // written as an IPv4-mapped IPv6 address.
    static bool isLocalAddress(const QHostAddress &address);
    // Why a redirect from `from` to `to` may not be followed on grounds of the scheme
    // alone (empty when it may).
    static QString redirectSchemeRefusal(const QUrl &from, const QUrl &to);

private:
    Resolver m_resolve;
};
