/*
 * Builds schema fragments for tool definitions and checks a call's arguments against such a
 * schema. The check walks schema and value together: validateValue() tests type, enum and range,
 * then hands objects and arrays to helpers that call it again for their children. The path to the
 * current value grows on the way down, and the first failure is passed back up unchanged. An error
 * with an empty code means accepted, so the helpers test the code of each child before going on.
 */
#include "tools/ToolJsonSchema.h"

#include <QJsonArray>
#include <QLatin1String>

#include <cmath>
#include <limits>

namespace {

// Every text the validator reports, in one place.
namespace Msg {
const QLatin1String expectedType("Expected %1, got %2");
const QLatin1String notInEnum("Value is not in the allowed enum");
const QLatin1String belowMinimum("Value is below minimum");
const QLatin1String aboveMaximum("Value is above maximum");
const QLatin1String exceedsMaxItems("Array exceeds maxItems");
const QLatin1String belowMinItems("Array is below minItems");
const QLatin1String missingField("Missing required field '%1'");
const QLatin1String unexpectedField("Unexpected field '%1'");
} // namespace Msg

namespace Code {
const QLatin1String invalidType("invalid_type");
const QLatin1String invalidEnum("invalid_enum");
const QLatin1String invalidInput("invalid_input");
const QLatin1String missingField("missing_field");
const QLatin1String unexpectedField("unexpected_field");
} // namespace Code

// JSON has one number type, so an integer is named "number" too: 1.5 where a whole number is
// wanted reports "Expected integer, got number".
QString typeName(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Null:
        return QStringLiteral("null");
    case QJsonValue::Bool:
        return QStringLiteral("boolean");
    case QJsonValue::Double:
        return QStringLiteral("number");
    case QJsonValue::String:
        return QStringLiteral("string");
    case QJsonValue::Array:
        return QStringLiteral("array");
    case QJsonValue::Object:
        return QStringLiteral("object");
    case QJsonValue::Undefined:
        return QStringLiteral("undefined");
    }
    return QStringLiteral("unknown");
}

ToolError mismatch(const QString &code, const QString &message, const QString &path)
{
    ToolError error;
    error.code = code;
    error.message = message;
    error.category = QStringLiteral("validation");
    error.retryable = false;
    // The root has an empty path, and its error then carries no "path" detail.
    if (!path.isEmpty())
        error.details.insert(QStringLiteral("path"), path);
    return error;
}

QString memberPath(const QString &parent, const QString &key)
{
    // The root adds no leading dot: "name" at the top, "files.name" below "files".
    return parent.isEmpty() ? key : parent + u'.' + key;
}

QString elementPath(const QString &parent, qsizetype index)
{
    // Element 2 of "files" becomes "files[2]", and its member "name" then "files[2].name"; in a
    // root array the path is just "[2]".
    return parent + u'[' + QString::number(index) + u']';
}

// JSON equality: same type, numbers by value (so true never equals 1).
bool jsonEqual(const QJsonValue &a, const QJsonValue &b)
{
    if (a.type() != b.type())
        return false;
    switch (a.type()) {
    case QJsonValue::Double:
        return a.toDouble() == b.toDouble();
    case QJsonValue::Array: {
        const QJsonArray x = a.toArray();
        const QJsonArray y = b.toArray();
        if (x.size() != y.size())
            return false;
        for (qsizetype i = 0; i < x.size(); ++i) {
            if (!jsonEqual(x.at(i), y.at(i)))
                return false;
        }
        return true;
    }
    case QJsonValue::Object: {
        const QJsonObject x = a.toObject();
        const QJsonObject y = b.toObject();
        // Keys are unique, so with equal sizes finding each key of x in y is enough; y cannot hold
        // an extra one.
        if (x.size() != y.size())
            return false;
        for (auto it = x.constBegin(); it != x.constEnd(); ++it) {
            const auto other = y.constFind(it.key());
            if (other == y.constEnd() || !jsonEqual(it.value(), other.value()))
                return false;
        }
        return true;
    }
    default:
        return a == b;
    }
}

bool isInteger(const QJsonValue &value)
{
    if (!value.isDouble())
        return false;
    // 2 and 2.0 pass, 2.5 does not. Infinity equals its own floor, so the finite test is what
    // keeps it out.
    const double d = value.toDouble();
    return std::isfinite(d) && d == std::floor(d);
}

// A whole number in the 32-bit range, else 0.
int readCount(const QJsonValue &value)
{
    if (!isInteger(value))
        return 0;
    const double d = value.toDouble();
    // Tested before the cast, because converting a double outside the range of int is undefined
    // behaviour.
    if (d < std::numeric_limits<int>::min() || d > std::numeric_limits<int>::max())
        return 0;
    return int(d);
}

bool hasDeclaredType(const QString &type, const QJsonValue &value)
{
    if (type == QLatin1String("array"))
        return value.isArray();
    if (type == QLatin1String("object"))
        return value.isObject();
    if (type == QLatin1String("string"))
        return value.isString();
    if (type == QLatin1String("number"))
        return value.isDouble();
    if (type == QLatin1String("boolean"))
        return value.isBool();
    if (type == QLatin1String("integer"))
        return isInteger(value);
    return true; // unknown or no type: no check
}

// Declared ahead because the object and array checks below recurse into it. Each round goes one
// level deeper into the value, so the recursion ends at the value's own depth.
ToolError validateValue(const QJsonObject &schema, const QJsonValue &value, const QString &path);

ToolError validateObject(const QJsonObject &schema, const QJsonObject &object, const QString &path)
{
    // Required names are checked before any member, so a missing field is reported ahead of a
    // wrong type elsewhere in the same object. The names are tried in the order the schema lists
    // them.
    const QJsonArray required = schema.value(QLatin1String("required")).toArray();
    for (const QJsonValue &entry : required) {
        const QString name = entry.toString();
        if (name.isEmpty())
            continue;
        // Presence is all that counts here: a member set to null is present, and its declared type
        // decides later whether null will do.
        if (!object.contains(name))
            return mismatch(Code::missingField, QString(Msg::missingField).arg(name),
                            memberPath(path, name));
    }

    // A schema without "properties" declares nothing, so with additionalProperties false it
    // refuses the first key it meets.
    const QJsonObject properties = schema.value(QLatin1String("properties")).toObject();
    const QJsonValue additional = schema.value(QLatin1String("additionalProperties"));
    // Only a literal false closes the object; a schema object here is not understood.
    const bool additionalAllowed = !additional.isBool() || additional.toBool();

    // QJsonObject iterates in ascending key order, which fixes which error comes first.
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        const auto declared = properties.constFind(it.key());
        if (declared != properties.constEnd()) {
            // A declaration that is no object turns into an empty schema, which accepts any value.
            const ToolError error =
                validateValue(declared.value().toObject(), it.value(), memberPath(path, it.key()));
            if (!error.code.isEmpty())
                return error;
        } else if (!additionalAllowed) {
            return mismatch(Code::unexpectedField, QString(Msg::unexpectedField).arg(it.key()),
                            memberPath(path, it.key()));
        }
    }
    return ToolError();
}

ToolError validateArray(const QJsonObject &schema, const QJsonArray &array, const QString &path)
{
    if (schema.contains(QLatin1String("maxItems"))) {
        // readCount() gives 0 for a bound that is no whole number, such as "5" or 2.5, and 0 sets
        // no limit.
        const int maxItems = readCount(schema.value(QLatin1String("maxItems")));
        if (maxItems > 0 && array.size() > maxItems)
            return mismatch(Code::invalidInput, Msg::exceedsMaxItems, path);
    }
    if (schema.contains(QLatin1String("minItems"))) {
        const int minItems = readCount(schema.value(QLatin1String("minItems")));
        // A size is never negative, so a minItems of 0, or one that could not be read, always
        // passes.
        if (minItems > array.size())
            return mismatch(Code::invalidInput, Msg::belowMinItems, path);
    }
    // Without an "items" object the elements are accepted unchecked.
    const QJsonObject items = schema.value(QLatin1String("items")).toObject();
    if (items.isEmpty())
        return ToolError();
    for (qsizetype i = 0; i < array.size(); ++i) {
        const ToolError error = validateValue(items, array.at(i), elementPath(path, i));
        if (!error.code.isEmpty())
            return error;
    }
    return ToolError();
}

ToolError validateValue(const QJsonObject &schema, const QJsonValue &value, const QString &path)
{
    // The declared type, not the value's, picks the later checks: a schema without "type" reaches
    // only the enum test, so {"minimum":5} accepts 3.
    const QString type = schema.value(QLatin1String("type")).toString();

    // Comes first so the conversions further down are sure to meet a value of the declared kind.
    if (!hasDeclaredType(type, value))
        return mismatch(Code::invalidType, QString(Msg::expectedType).arg(type, typeName(value)),
                        path);

    const QJsonValue enumValue = schema.value(QLatin1String("enum"));
    if (enumValue.isArray()) {
        // An empty list matches nothing and refuses every value.
        const QJsonArray allowed = enumValue.toArray();
        bool found = false;
        for (const QJsonValue &candidate : allowed) {
            if (jsonEqual(candidate, value)) {
                found = true;
                break;
            }
        }
        if (!found)
            return mismatch(Code::invalidEnum, Msg::notInEnum, path);
    }

    if (type == QLatin1String("number") || type == QLatin1String("integer")) {
        const double number = value.toDouble();
        // Both bounds are inclusive. contains() is needed because an absent minimum would read as
        // 0 and refuse -1.
        if (schema.contains(QLatin1String("minimum"))
            && number < schema.value(QLatin1String("minimum")).toDouble(0))
            return mismatch(Code::invalidInput, Msg::belowMinimum, path);
        if (schema.contains(QLatin1String("maximum"))
            && number > schema.value(QLatin1String("maximum")).toDouble(0))
            return mismatch(Code::invalidInput, Msg::aboveMaximum, path);
    }

    if (type == QLatin1String("object"))
        return validateObject(schema, value.toObject(), path);
    if (type == QLatin1String("array"))
        return validateArray(schema, value.toArray(), path);
    return ToolError();
}

} // namespace

namespace ToolJsonSchema {

QJsonObject booleanProp(const QString &description)
{
    QJsonObject prop{{QStringLiteral("type"), QStringLiteral("boolean")}};
    if (!description.isEmpty())
        prop.insert(QStringLiteral("description"), description);
    return prop;
}

QJsonObject integerProp(const QString &description, int minimum, int maximum, bool bounded)
{
    QJsonObject prop{{QStringLiteral("type"), QStringLiteral("integer")}};
    if (!description.isEmpty())
        prop.insert(QStringLiteral("description"), description);
    if (bounded) {
        prop.insert(QStringLiteral("minimum"), minimum);
        prop.insert(QStringLiteral("maximum"), maximum);
    }
    return prop;
}

QJsonObject stringProp(const QString &description, const QList<QString> &enumValues)
{
    QJsonObject prop{{QStringLiteral("type"), QStringLiteral("string")}};
    if (!description.isEmpty())
        prop.insert(QStringLiteral("description"), description);
    // Left out when empty, since validateValue() would refuse every string against an empty enum.
    if (!enumValues.isEmpty())
        prop.insert(QStringLiteral("enum"), QJsonArray::fromStringList(enumValues));
    return prop;
}

QJsonObject arrayProp(const QJsonObject &items, const QString &description, int maxItems,
                      int minItems)
{
    QJsonObject prop{{QStringLiteral("type"), QStringLiteral("array")}};
    if (!description.isEmpty())
        prop.insert(QStringLiteral("description"), description);
    if (!items.isEmpty())
        prop.insert(QStringLiteral("items"), items);
    if (maxItems > 0)
        prop.insert(QStringLiteral("maxItems"), maxItems);
    if (minItems > 0)
        prop.insert(QStringLiteral("minItems"), minItems);
    return prop;
}

QJsonObject objectSchema(const QJsonObject &properties, const QList<QString> &required,
                         bool additionalProperties)
{
    // "properties" and "additionalProperties" are always written, so even a schema for no
    // arguments states whether extra keys are allowed.
    QJsonObject schema{
        {QStringLiteral("type"), QStringLiteral("object")},
        {QStringLiteral("properties"), properties},
        {QStringLiteral("additionalProperties"), additionalProperties},
    };
    if (!required.isEmpty())
        schema.insert(QStringLiteral("required"), QJsonArray::fromStringList(required));
    return schema;
}

ToolError validate(const QJsonObject &schema, const QJsonValue &value)
{
    // No schema means no check: even an undefined value passes.
    if (schema.isEmpty())
        return ToolError();
    return validateValue(schema, value, QString());
}

} // namespace ToolJsonSchema
