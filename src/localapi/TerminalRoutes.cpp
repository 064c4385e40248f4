#include "localapi/TerminalRoutes.h"

#include "localapi/AgentRoutes.h"

#include <QString>

namespace TerminalRoutes {

QByteArray run(const LocalApiRouteContext &context)
{
    // The task manager checks "terminal.execute", the workspace and the command.
    return AgentRoutes::createTaskFromBody(QStringLiteral("terminal"), context);
}

} // namespace TerminalRoutes
