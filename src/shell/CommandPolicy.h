#pragma once

#include <QString>
#include <QStringList>

struct CommandPolicyOptions
{
    QStringList extraDenyPatterns; // regular expressions after the built-in ones
    QStringList allowPrefixes;     // when not empty, every simple command must start with one
    bool denyNetwork = false;
    bool useDefaultDenyPatterns = true;
};

struct CommandPolicyDecision
{
    bool allowed = true;
    QString code;
    QString message;
};

// Judges shell command lines without running them. Static; any thread.
class CommandPolicy
{
public:
    static CommandPolicyDecision evaluate(const QString &command, const CommandPolicyOptions &options);
    // The same with the network check off and the built-in patterns as the preference says.
    static CommandPolicyDecision evaluate(const QString &command, const QStringList &extraDenyPatterns,
                                          const QStringList &allowPrefixes);
    static QStringList defaultDenyPatterns();

    // Whether every simple command of the line only reads, judged on its shell words.
    static bool isReadOnlyCommand(const QString &command);
};
