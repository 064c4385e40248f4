#pragma once

#include <QJsonObject>
#include <QList>
#include <QMetaType>
#include <QString>

// One cloud model as the model list names it.
struct ModelInfo
{
    QString id;
    QString displayName;
    QString description;
    QString byokProvider;
};

struct ModelsResult
{
    bool ok = false;
    QList<ModelInfo> models;
    QString error;
    int statusCode = 0;
};

// The reply of both preference routes.
struct PreferencesResult
{
    bool ok = false;
    QJsonObject preferences;
    QString error;
    int statusCode = 0;
    quint64 requestId = 0; // what fetchPreferences or patchPreferences answered; 0 for a refusal
};

// The health probe's outcome; `message` is the line the settings page shows either way.
struct DiagnosticsResult
{
    bool ok = false;
    int statusCode = 0;
    int elapsedMs = 0;
    QString message;
};

Q_DECLARE_METATYPE(ModelInfo)
Q_DECLARE_METATYPE(ModelsResult)
Q_DECLARE_METATYPE(PreferencesResult)
Q_DECLARE_METATYPE(DiagnosticsResult)
