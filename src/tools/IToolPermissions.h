#pragma once

#include <QString>

// The answer of the permission check for one permission a tool needs. `reason` is the
// checker's own word for it (e.g. "requires_ask", "denied"); a refusal quotes it.
struct ToolPermissionVerdict
{
    bool allowed = false;
    QString reason;
};

// The permission check the invocation pipeline asks before a tool runs. The agent's
// permission engine (agent/PermissionEngine) is the one the application object hands the
// registry; a test may hand it that engine or a fake. Any thread; never asks anyone.
class IToolPermissions
{
public:
    virtual ~IToolPermissions() = default;
    virtual ToolPermissionVerdict checkToolPermission(const QString &permission) const = 0;
};
