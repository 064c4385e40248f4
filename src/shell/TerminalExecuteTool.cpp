#include "shell/TerminalExecuteTool.h"

TerminalExecuteTool::TerminalExecuteTool(TaskManager *)
    : UnavailableTool(QStringLiteral("terminal.execute")) {}
