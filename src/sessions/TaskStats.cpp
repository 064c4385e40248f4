/*
 * Writes the task counts as JSON in two ways, as an object and as text appended directly to a byte
 * buffer, which must change together to stay identical.
 */
#include "sessions/TaskStats.h"

#include "core/JsonText.h"

QJsonObject TaskStats::toJson() const
{
    // "total" is the stored field, not a sum made here.
    return QJsonObject{
        {QStringLiteral("queued"), queued},       {QStringLiteral("running"), running},
        {QStringLiteral("completed"), completed}, {QStringLiteral("failed"), failed},
        {QStringLiteral("cancelled"), cancelled}, {QStringLiteral("total"), total},
    };
}

// Adds to what the buffer already holds. QJsonObject sorts its keys, so a new count belongs at its
// alphabetical place here.
void TaskStats::appendJsonText(QByteArray &out) const
{
    // Keys in the order toJson()'s object keeps them.
    JsonText::appendLiteral(out, "{\"cancelled\":");
    JsonText::appendInteger(out, cancelled);
    JsonText::appendLiteral(out, ",\"completed\":");
    JsonText::appendInteger(out, completed);
    JsonText::appendLiteral(out, ",\"failed\":");
    JsonText::appendInteger(out, failed);
    JsonText::appendLiteral(out, ",\"queued\":");
    JsonText::appendInteger(out, queued);
    JsonText::appendLiteral(out, ",\"running\":");
    JsonText::appendInteger(out, running);
    JsonText::appendLiteral(out, ",\"total\":");
    JsonText::appendInteger(out, total);
    JsonText::appendLiteral(out, "}");
}
