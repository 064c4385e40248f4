#pragma once

#include "ssh/SshFsMount.h"

#include <QString>

// The reply of one mount request.
struct SshFsMountResult
{
    bool ok = false;
    // As computed for the request, also on failure; running only on success.
    SshFsMount mount;
    QString errorCode;
    QString message;
};
