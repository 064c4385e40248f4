#include "agent/SystemPromptAssembler.h"
