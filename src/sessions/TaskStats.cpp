#include "sessions/TaskStats.h"

QJsonObject TaskStats::toJson() const
{
    return QJsonObject{
        {QStringLiteral("queued"), queued},       {QStringLiteral("running"), running},
        {QStringLiteral("completed"), completed}, {QStringLiteral("failed"), failed},
        {QStringLiteral("cancelled"), cancelled}, {QStringLiteral("total"), total},
    };
}
