#pragma once

#include <QJsonObject>
#include <QString>

// The model-facing texts and schemas of the goal and image tools, read both by the tools
// themselves and by the native dynamic-tool listing, so the two never drift apart.
namespace ParityToolTexts {

QString createGoalDescription();
QJsonObject createGoalSchema();
QString updateGoalDescription();
QJsonObject updateGoalSchema();
QString generateImageDescription();

} // namespace ParityToolTexts
