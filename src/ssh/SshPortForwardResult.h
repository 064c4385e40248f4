#pragma once

#include "ssh/SshPortForward.h"

#include <QString>

// The reply of one forward start.
struct SshPortForwardResult
{
    bool ok = false;
    // On success the forward now carrying the port; on failure the request.
    SshPortForward forward;
    QString errorCode;
    QString message;
};
