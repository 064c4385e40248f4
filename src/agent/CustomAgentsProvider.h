#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// A subagent defined in a Markdown file. An empty item stands for no such agent.
struct CustomAgentItem
{
    QString name; // trimmed, lower-cased
    QString description;
    QString prompt;
    QStringList tools;
};

struct CustomAgentsSnapshot
{
    QList<CustomAgentItem> items; // one per name, in order of first appearance
};

// Reads the user's and the project's agent folders. No state; every call reads the disk
// afresh, from any thread.
class CustomAgentsProvider
{
public:
    CustomAgentsSnapshot load(const QString &workspaceRoot) const;
    CustomAgentItem findByName(const QString &workspaceRoot, const QString &name) const;
    void scanAgentsDir(const QString &dir, CustomAgentsSnapshot *snapshot) const;
    CustomAgentItem parseAgentFile(const QString &path) const;

private:
    void scanAgentsDirWithin(const QString &dir, CustomAgentsSnapshot *snapshot,
                             const QString &boundary) const;
};
