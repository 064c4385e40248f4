#pragma once

#include <QString>

// The bootstrap banner a started host prints: one JSON line.
struct SshHostBanner
{
    // "ok" true or absent and a port; the token only when the host made it itself.
    bool ok = false;
    quint16 port = 0;
    QString token;
    QString version;
    QString mode;
};
