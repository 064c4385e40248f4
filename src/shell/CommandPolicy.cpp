#include "shell/CommandPolicy.h"

bool CommandPolicy::isReadOnlyCommand(const QString &command)
{
    Q_UNUSED(command);
    return false;
}
