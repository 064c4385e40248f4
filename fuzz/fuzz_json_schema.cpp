// The JSON schema check: "schema JSON \0 value JSON".
#include "FuzzInput.h"
#include "tools/ToolJsonSchema.h"

#include <QJsonArray>
#include <QJsonDocument>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QList<QByteArray> in = FuzzInput(data, size).pieces(2);
    const QJsonObject schema = QJsonDocument::fromJson(in.at(0)).object();
    const QJsonDocument value = QJsonDocument::fromJson(in.at(1));
    const QJsonValue v = value.isArray() ? QJsonValue(value.array()) : QJsonValue(value.object());
    ToolJsonSchema::validate(schema, v);
    // The schemas the tools build, against the same value.
    const QJsonObject fixed = ToolJsonSchema::objectSchema(
        {{QStringLiteral("path"), ToolJsonSchema::stringProp(QStringLiteral("p"))},
         {QStringLiteral("n"), ToolJsonSchema::integerProp(QStringLiteral("n"), 1, 10, true)},
         {QStringLiteral("list"),
          ToolJsonSchema::arrayProp(ToolJsonSchema::booleanProp(QStringLiteral("b")),
                                    QStringLiteral("l"), 3, 1)}},
        {QStringLiteral("path")}, false);
    ToolJsonSchema::validate(fixed, v);
    return 0;
}
