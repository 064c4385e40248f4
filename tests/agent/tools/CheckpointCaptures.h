#pragma once

#include "agent/AgentCheckpointStore.h"

#include <QList>
#include <QString>

// What the checkpoint store holds for one file, oldest first.
inline QList<AgentCheckpointCapture> capturesOf(const QString &absolutePath)
{
    QList<AgentCheckpointCapture> found;
    for (const AgentCheckpointCapture &capture : AgentCheckpointStore::instance()->captures()) {
        if (capture.absolutePath == absolutePath)
            found << capture;
    }
    return found;
}
