#pragma once

#include "terminal/InteractiveShell.h"

// The backend the terminal service creates for a local terminal.
class LocalPtyBackend : public InteractiveShell
{
    Q_OBJECT
public:
    using InteractiveShell::InteractiveShell;
};
