#pragma once

#include "mcp/McpServerConfig.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

#include <signal.h>

// Scripts for tests/fakes/fake_mcp_stdio.py, written into a test's folder.
namespace McpFakeServer {

inline QString scriptPath()
{
    return qEnvironmentVariable("VORLIX_SOURCE_DIR") + QStringLiteral("/tests/fakes/fake_mcp_stdio.py");
}

// Writes `script` as `<folder>/<name>.json` and returns an entry that runs the fake with it.
inline McpServerConfig config(const QString &folder, const QString &name, const QJsonObject &script)
{
    const QString path = QDir(folder).filePath(name + QStringLiteral(".json"));
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(QJsonDocument(script).toJson());
    McpServerConfig entry;
    entry.name = name;
    entry.command = QStringLiteral("/usr/bin/python3");
    entry.args = QStringList{scriptPath(), path};
    entry.transport = QStringLiteral("stdio");
    return entry;
}

inline QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The pids a fake wrote to its start log.
inline QList<qint64> startedPids(const QString &startLog)
{
    QList<qint64> pids;
    for (const QByteArray &line : readFile(startLog).split('\n'))
        if (!line.trimmed().isEmpty())
            pids.append(line.trimmed().toLongLong());
    return pids;
}

// True while the process exists and has not ended (a zombie counts as ended).
inline bool processAlive(qint64 pid)
{
    if (pid <= 0 || ::kill(pid_t(pid), 0) != 0)
        return false;
    const QByteArray stat = readFile(QStringLiteral("/proc/%1/stat").arg(pid));
    const qsizetype close = stat.lastIndexOf(')');
    return close < 0 || stat.mid(close + 2, 1) != "Z";
}

// The published reference server over stdio, as users run such servers; an empty command
// when node or the test peers of tests/node are not installed.
inline McpServerConfig referenceServerConfig()
{
    const QString entry = qEnvironmentVariable("VORLIX_SOURCE_DIR")
                          + QStringLiteral("/tests/node/node_modules/@modelcontextprotocol/"
                                           "server-everything/dist/index.js");
    McpServerConfig config;
    config.name = QStringLiteral("everything");
    config.transport = QStringLiteral("stdio");
    const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
    if (node.isEmpty() || !QFile::exists(entry))
        return config;
    config.command = node;
    config.args = {entry, QStringLiteral("stdio")};
    return config;
}

// The fake's "echo" tool as it lists it.
inline QJsonObject echoTool()
{
    return {{QStringLiteral("name"), QStringLiteral("echo")},
            {QStringLiteral("description"), QStringLiteral("Echoes its message")},
            {QStringLiteral("inputSchema"),
             QJsonObject{{QStringLiteral("type"), QStringLiteral("object")},
                         {QStringLiteral("properties"),
                          QJsonObject{{QStringLiteral("message"),
                                       QJsonObject{{QStringLiteral("type"), QStringLiteral("string")}}}}}}}};
}

// The text of an "echo" call's reply, as a client or the manager hands it back.
inline QString echoText(const QJsonObject &reply)
{
    return reply.value(QLatin1String("result")).toObject().value(QLatin1String("content")).toArray()
        .at(0).toObject().value(QLatin1String("text")).toString();
}

} // namespace McpFakeServer
