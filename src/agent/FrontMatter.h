#pragma once

#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariant>

// The fields and body of a rule, skill or agent file.
struct FrontMatterResult
{
    // Values are QString, bool or QStringList; a later key replaces an earlier one.
    QMap<QString, QVariant> fields;
    QString body;
    bool hasFrontMatter = false;
};

// The "---" header of instruction files: a forgiving line reader of top-level keys with
// text, boolean and list values and folded block scalars. Unknown lines are skipped.
// Stateless; any thread.
class FrontMatter
{
public:
    FrontMatter() = delete;

    static FrontMatterResult parse(const QString &text);
    static QString stringField(const QMap<QString, QVariant> &fields, const QString &key,
                               const QString &fallback = QString());
    static bool boolField(const QMap<QString, QVariant> &fields, const QString &key,
                          bool fallback);
    static QStringList stringListField(const QMap<QString, QVariant> &fields, const QString &key);
    // For attribute values and element content of prompt sections.
    static QString escapeXml(const QString &text);
};
