#pragma once

#include "model/ModelMessage.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

// The input of one model step.
struct ModelRequest
{
    QString prompt; // the run's prompt; the cloud codec's fallback user text
    QList<ModelMessage> messages; // oldest first
    QJsonArray plan; // read by the scripted provider only
    int stepIndex = 0;
    QStringList allowedTools;
    QJsonArray tools; // left empty by the engine
    int maxSteps = 512;
    QString runId;
    QString conversationId;
    QString wireModel; // explicit model id, "auto", or empty
    bool fast = true;
    QString effort = QStringLiteral("high");
    QString optimizeFor = QStringLiteral("balanced");
    QString selectedModel;
    QJsonObject agentEnv; // workspace facts of this step

    friend bool operator==(const ModelRequest &, const ModelRequest &) = default;
};
