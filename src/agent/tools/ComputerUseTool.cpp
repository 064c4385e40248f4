#include "agent/tools/ComputerUseTool.h"

ComputerUseTool::ComputerUseTool() : UnavailableTool(QStringLiteral("ComputerUse")) {}
