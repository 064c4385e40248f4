#include "shell/TerminalExecutor.h"

TerminalExecutor::TerminalExecutor(EventBus *bus, QObject *parent)
    : QObject(parent)
    , m_bus(bus)
{
}
