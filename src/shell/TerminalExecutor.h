#pragma once

#include <QObject>

class EventBus;

// Runs shell commands for the agent. Nothing runs yet.
class TerminalExecutor : public QObject
{
    Q_OBJECT
public:
    explicit TerminalExecutor(EventBus *bus, QObject *parent = nullptr);

private:
    EventBus *m_bus = nullptr;
};
