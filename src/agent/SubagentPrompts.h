#pragma once

#include <QString>
#include <QStringList>

// The built-in subagent types and custom agents as profiles for the Task tool, and the
// "<available_subagent_types>" catalog. Stateless; any thread.
class SubagentPrompts
{
public:
    struct Profile
    {
        QString name;
        QString description;
        QString systemReminder;
        QStringList tools; // empty: no restriction
        int maxIterations = 16;
        bool custom = false;
    };

    SubagentPrompts() = delete;

    static QStringList builtinTypeNames();
    static QStringList toolsOverride(const QString &type);
    static QString sharedPrefix();
    static QString wrapReminder(const QString &instructions);
    static Profile profileFor(const QString &type, const QString &workspaceRoot);
    static QString catalogXml(const QString &workspaceRoot);
};
