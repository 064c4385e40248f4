#pragma once

#include "ssh/SshCommand.h"

#include <QMetaType>
#include <QString>

// One user port forward as listed.
struct SshPortForward
{
    SshCommand::ForwardMode mode = SshCommand::ForwardMode::Local;
    // The host's loopback port; for a dynamic forward only the key it is found under.
    quint16 remotePort = 0;
    // This computer's loopback port; 0 in a request lets the system choose.
    quint16 localPort = 0;
    QString label;
    // Chosen from the host's detected listen ports.
    bool autoDetected = false;
    // Whether its ssh process ran when the record was taken.
    bool running = false;
};

Q_DECLARE_METATYPE(SshPortForward)
