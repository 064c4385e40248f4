/*
 * Reduces tool-call arguments, given as JSON text or as objects nested in a wrapper key, to one
 * flat object. Text is parsed strictly first, and only a failed parse or a document that is no
 * object falls back to the partial extractor. Unwrapping reuses both public helpers: a wrapper
 * holding a string is decoded, then its keys are merged without displacing non-blank strings
 * already given.
 */
#include "tools/ToolArguments.h"

#include "tools/PartialJson.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>
#include <QLatin1String>

#include <array>

namespace {

const QLatin1String kPartialMarker("_partial");
const QLatin1String kPartialFieldMarker("_partial_field");

// "raw" and "_..." keys are bookkeeping, never arguments.
bool isBookkeepingKey(const QString &key)
{
    return key.startsWith(u'_') || key == QLatin1String("raw");
}

bool isBlank(const QJsonValue &value)
{
    // toString() of anything but a string is empty, so such values count as blank.
    return value.toString().trimmed().isEmpty();
}

bool isOnlyArgumentKey(const QJsonObject &object, const QString &key)
{
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        if (it.key() != key && !isBookkeepingKey(it.key()))
            return false;
    }
    return true;
}

// Unwraps the first wrapper that qualifies; false when none does.
bool unwrapOnce(QJsonObject *object, const QStringList &ownKeys)
{
    // Order matters when several wrappers are present, because the first that qualifies is lifted
    // and the pass ends.
    static const std::array<QLatin1String, 3> wrappers{
        QLatin1String("arguments"), QLatin1String("input"), QLatin1String("parameters")};
    for (const QLatin1String wrapper : wrappers) {
        if (ownKeys.contains(wrapper))
            continue;
        const QJsonValue value = object->value(wrapper);
        QJsonObject inner;
        if (value.isObject())
            inner = value.toObject();
        else if (value.isString())
            inner = ToolArguments::decodeJsonText(value.toString());
        else
            continue; // absent, null or another type
        if (inner.isEmpty())
            continue;
        // With a wrapper "input" holding {"path":"a"}, an outer "path" of "b" stops the
        // unwrapping, while an outer "path" of "" lets it go on and is then filled with "a".
        if (!isOnlyArgumentKey(*object, wrapper) && !isBlank(object->value(QLatin1String("path"))))
            continue;
        // Removed before the merge, since a wrapper given as text is a non-blank string and would
        // keep an inner key of the same name from being lifted.
        object->remove(wrapper);
        ToolArguments::mergeMissingKeys(object, inner);
        return true;
    }
    return false;
}

} // namespace

namespace ToolArguments {

QJsonObject decodeJsonText(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return QJsonObject();

    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(trimmed.toUtf8(), &error);
    if (error.error == QJsonParseError::NoError && document.isObject())
        return document.object();

    QJsonObject partial = PartialJson::extractToolArgs(trimmed);
    // Read before the markers go, as it names the key whose value was cut off; that key is dropped
    // so no half value passes as an argument.
    const QString cutOff = partial.value(kPartialFieldMarker).toString();
    partial.remove(kPartialMarker);
    partial.remove(kPartialFieldMarker);
    if (!cutOff.isEmpty())
        partial.remove(cutOff);
    return partial;
}

QJsonObject unwrapNestedArguments(QJsonObject object, const QStringList &ownKeys)
{
    // The second pass lifts a wrapper that the first one brought up.
    if (unwrapOnce(&object, ownKeys))
        unwrapOnce(&object, ownKeys);
    return object;
}

void mergeMissingKeys(QJsonObject *target, const QJsonObject &source)
{
    if (!target)
        return;
    for (auto it = source.constBegin(); it != source.constEnd(); ++it) {
        if (isBookkeepingKey(it.key()))
            continue;
        if (target->contains(it.key()) && !isBlank(target->value(it.key())))
            continue;
        target->insert(it.key(), it.value());
    }
}

} // namespace ToolArguments
