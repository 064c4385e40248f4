#pragma once

#include "tools/UnavailableTool.h"

// "ComputerUse": answers "unavailable" until its subsystem is built.
class ComputerUseTool : public UnavailableTool
{
public:
    ComputerUseTool();
};
