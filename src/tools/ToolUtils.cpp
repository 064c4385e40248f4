/*
 * Small stateless helpers for comparing tool names, reading loosely typed JSON arguments and
 * rewriting the strings of a JSON tree. Name comparisons share one folded form, and the approval
 * check rests on the flag reader. The rewrite recurses between an object step and a value step,
 * each telling its caller whether anything below it changed, so untouched branches are handed back
 * as they came.
 */
#include "tools/ToolUtils.h"

#include <QJsonArray>
#include <QJsonValue>

// "Read_File", "read-file" and "read.file" all fold to "readfile". A name made up only of
// separators folds to an empty string.
QString foldToolName(const QString &name)
{
    QString folded;
    folded.reserve(name.size());
    for (const QChar c : name) {
        if (c == u'-' || c == u'.' || c == u'_')
            continue;
        folded.append(c.toLower());
    }
    return folded;
}

bool toolNamesEquivalent(const QString &a, const QString &b)
{
    return foldToolName(a) == foldToolName(b);
}

// The sought name is folded once, the entries one by one until a match.
bool toolNameInList(const QStringList &names, const QString &name)
{
    if (names.isEmpty())
        return false;
    const QString folded = foldToolName(name);
    for (const QString &entry : names) {
        if (foldToolName(entry) == folded)
            return true;
    }
    return false;
}

// A missing key, null, an array or an object reads as false, and so does other text such as "on".
bool jsonFlagTrue(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    switch (value.type()) {
    case QJsonValue::Bool:
        return value.toBool();
    case QJsonValue::Double:
        return value.toDouble() != 0.0;
    case QJsonValue::String: {
        const QString text = value.toString().trimmed().toLower();
        return text == QLatin1String("true") || text == QLatin1String("1")
            || text == QLatin1String("yes");
    }
    default:
        return false;
    }
}

// A false value does not end the search: with keys a and b, {"a": false, "b": 1} gives true.
bool jsonFlagTrue(const QJsonObject &object, const QStringList &keys)
{
    for (const QString &key : keys) {
        if (jsonFlagTrue(object, key))
            return true;
    }
    return false;
}

// The order of the keys is their priority. With keys path and file, {"path": 5, "file": " x "}
// gives "x", since the number is passed over.
QString jsonStringValue(const QJsonObject &object, const QStringList &keys)
{
    for (const QString &key : keys) {
        // toString() of a non-string value is empty, so only strings can answer.
        const QString text = object.value(key).toString().trimmed();
        if (!text.isEmpty())
            return text;
    }
    return QString();
}

bool isSmartModeHiddenBlock(const QString &code)
{
    return code == QLatin1String("smart_mode_blocked");
}

bool isPermissionAskError(const QString &code)
{
    return code == QLatin1String("permission_requires_ask");
}

// Read through jsonFlagTrue, so 1 or "yes" counts as approval as well. The key is a reserved one:
// after stripReservedToolArguments this is false until the flag is set again.
bool isHostUserApproved(const QJsonObject &arguments)
{
    return jsonFlagTrue(arguments, QStringLiteral("_host_user_approved"));
}

// Works on its own copy and removes top-level members only; absent keys are ignored.
QJsonObject stripReservedToolArguments(QJsonObject arguments)
{
    for (const QLatin1String key : kReservedToolArgumentKeys)
        arguments.remove(key);
    return arguments;
}

namespace {

// Declared ahead because the two functions call each other.
QJsonObject replaceInObject(const QJsonObject &object, const JsonStringReplacer &replace,
                            bool &changed);

// Array elements inherit the array's key: {"a": ["x", {"b": "y"}]} asks about "x" under "a" and
// "y" under "b". `changed` is only ever set to true, so the caller must start it at false.
QJsonValue replaceInValue(const QJsonValue &value, const QString &key,
                          const JsonStringReplacer &replace, bool &changed)
{
    switch (value.type()) {
    case QJsonValue::String:
        // Any returned value counts as a change, even one equal to the old text; a replacer must
        // return nothing to keep a string.
        if (std::optional<QJsonValue> replacement = replace(value.toString(), key)) {
            changed = true;
            return *replacement;
        }
        return value;
    case QJsonValue::Object: {
        bool inner = false;
        QJsonObject out = replaceInObject(value.toObject(), replace, inner);
        if (!inner)
            return value;
        changed = true;
        return out;
    }
    case QJsonValue::Array: {
        const QJsonArray array = value.toArray();
        // Shares its storage with the source array until the first replace() detaches it.
        QJsonArray out = array;
        bool inner = false;
        for (qsizetype i = 0; i < array.size(); ++i) {
            bool elementChanged = false;
            QJsonValue element = replaceInValue(array.at(i), key, replace, elementChanged);
            if (elementChanged) {
                out.replace(i, element);
                inner = true;
            }
        }
        if (!inner)
            return value;
        changed = true;
        return out;
    }
    default:
        return value;
    }
}

QJsonObject replaceInObject(const QJsonObject &object, const JsonStringReplacer &replace,
                            bool &changed)
{
    QJsonObject out = object;
    // Walks the source while writing to the copy, so inserts cannot disturb the iterators.
    for (auto it = object.begin(); it != object.end(); ++it) {
        bool valueChanged = false;
        QJsonValue value = replaceInValue(it.value(), it.key(), replace, valueChanged);
        if (valueChanged) {
            out.insert(it.key(), value);
            changed = true;
        }
    }
    return out;
}

} // namespace

QJsonObject replaceJsonStrings(const QJsonObject &object, const JsonStringReplacer &replace,
                               bool *changed)
{
    bool any = false;
    QJsonObject out = replaceInObject(object, replace, any);
    // Written in both cases, so an old value in the caller's flag does not linger.
    if (changed)
        *changed = any;
    return out;
}
