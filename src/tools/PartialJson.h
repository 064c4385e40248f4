#pragma once

#include <QJsonObject>
#include <QString>

// Reads tool-call arguments out of JSON text that may still be streaming or cut off.
namespace PartialJson {

// A complete JSON object comes back as it is. Otherwise only the string values of the
// well-known argument keys are read; "_partial_field" names a value that was cut off,
// and "_partial" holds the text's tail when no known key could be read.
QJsonObject extractToolArgs(const QString &text);

} // namespace PartialJson
