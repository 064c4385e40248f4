#include "agent/CustomAgentsProvider.h"

#include "agent/ContextFileGuard.h"
#include "agent/FrontMatter.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <algorithm>

CustomAgentsSnapshot CustomAgentsProvider::load(const QString &workspaceRoot) const
{
    CustomAgentsSnapshot snapshot;
    const QString home = QStandardPaths::writableLocation(QStandardPaths::HomeLocation);
    if (!home.isEmpty()) {
        scanAgentsDir(QDir(home).filePath(QStringLiteral(".agents/agents")), &snapshot);
        scanAgentsDir(QDir(home).filePath(QStringLiteral(".vorlix/agents")), &snapshot);
    }
    if (!workspaceRoot.trimmed().isEmpty()) {
        // A repository's agent files may not reach files outside the repository.
        const QString boundary = ContextFileGuard::canonicalFolder(workspaceRoot);
        const QDir root(workspaceRoot);
        scanAgentsDirWithin(root.filePath(QStringLiteral(".agents/agents")), &snapshot, boundary);
        scanAgentsDirWithin(root.filePath(QStringLiteral(".vorlix/agents")), &snapshot, boundary);
    }
    return snapshot;
}

CustomAgentItem CustomAgentsProvider::findByName(const QString &workspaceRoot,
                                                 const QString &name) const
{
    const QString key = name.trimmed().toLower();
    if (key.isEmpty())
        return {};
    const CustomAgentsSnapshot snapshot = load(workspaceRoot);
    for (const CustomAgentItem &item : snapshot.items) {
        if (item.name == key)
            return item;
    }
    return {};
}

void CustomAgentsProvider::scanAgentsDir(const QString &dir, CustomAgentsSnapshot *snapshot) const
{
    if (dir.trimmed().isEmpty())
        return;
    scanAgentsDirWithin(dir, snapshot, ContextFileGuard::canonicalFolder(dir));
}

void CustomAgentsProvider::scanAgentsDirWithin(const QString &dir, CustomAgentsSnapshot *snapshot,
                                               const QString &boundary) const
{
    if (!snapshot || dir.trimmed().isEmpty())
        return;
    for (const QString &file : ContextFileGuard::listFiles(dir, {QStringLiteral("*.md")})) {
        if (!ContextFileGuard::fileInside(file, boundary))
            continue;
        const CustomAgentItem item = parseAgentFile(file);
        if (item.name.isEmpty() || item.prompt.isEmpty())
            continue;
        auto it = std::find_if(snapshot->items.begin(), snapshot->items.end(),
                               [&](const CustomAgentItem &e) { return e.name == item.name; });
        if (it != snapshot->items.end())
            *it = item;
        else
            snapshot->items << item;
    }
}

CustomAgentItem CustomAgentsProvider::parseAgentFile(const QString &path) const
{
    const QString text = ContextFileGuard::readAllUtf8(path);
    if (text.trimmed().isEmpty())
        return {};
    const FrontMatterResult parsed = FrontMatter::parse(text);
    CustomAgentItem item;
    QString name = FrontMatter::stringField(parsed.fields, QStringLiteral("name"));
    if (name.trimmed().isEmpty())
        name = QFileInfo(path).completeBaseName();
    item.name = name.trimmed().toLower();
    item.description = FrontMatter::stringField(parsed.fields, QStringLiteral("description"));
    const QVariant tools = parsed.fields.value(QStringLiteral("tools"));
    if (tools.typeId() == QMetaType::QStringList) {
        item.tools = FrontMatter::stringListField(parsed.fields, QStringLiteral("tools"));
    } else {
        const QStringList pieces
            = FrontMatter::stringField(parsed.fields, QStringLiteral("tools")).split(u',');
        for (const QString &piece : pieces) {
            if (!piece.trimmed().isEmpty())
                item.tools << piece.trimmed();
        }
    }
    item.prompt = parsed.body.trimmed();
    return item;
}
