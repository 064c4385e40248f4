#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

// What a tool declares about itself. Built fresh by ITool::definition() on every call.
struct ToolDefinition
{
    QString name;
    QString description;
    int version = 1;
    QString category;
    QJsonObject inputSchema;
    QJsonObject outputSchema;
    QStringList requiredPermissions;
    QStringList capabilities;
    QStringList requiredWorkspaceCapabilities; // "fs", "search", "git", "lsp", "pty"
    int defaultTimeoutMs = 30000;              // 0 or less: no deadline
    bool supportsCancellation = false;
    // The tool runs its `command` argument as a shell command, so a safe command may pass
    // the "terminal.execute" gate without asking. Not part of the catalog form.
    bool commandArgumentRuns = false;

    // The catalog form: always the same eleven keys.
    QJsonObject toJson() const;
    // A catalog entry as compact JSON text: toJson() without an empty output_schema, byte
    // for byte as QJsonDocument writes that object.
    void appendCatalogEntryText(QByteArray &out) const;
    // The function-tool form offered to the model.
    QJsonObject openaiFunction() const;
};
