/*
 * Supplies only the name; the definition and failing execute are inherited.
 */
#include "tools/agent/ComputerUseTool.h"

ComputerUseTool::ComputerUseTool() : UnavailableTool(QStringLiteral("ComputerUse")) {}
