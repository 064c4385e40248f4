#pragma once

#include <QJsonObject>
#include <QMetaType>
#include <QString>

// The merged outcome of the hook commands of one event.
struct HookRunResult
{
    bool allowed = true;  // false when a command blocked the action
    QString message;      // for the user or the caller; may be empty
    QJsonObject data;     // commands can only set "additional_context"
    bool ask = false;     // a command asked that the user decide, and none blocked
};

Q_DECLARE_METATYPE(HookRunResult)
