#pragma once

#include "mcp/McpMessageReader.h"
#include "mcp/McpServerConfig.h"
#include "mcp/McpTypes.h"

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>

#include <atomic>

class QProcess;

// Talks JSON-RPC to one MCP server run as a child process, over its standard input and
// output. Every operation blocks its thread until the exchange ends or times out; one
// thread creates, uses and destroys a client.
class McpClient : public QObject
{
    Q_OBJECT
public:
    explicit McpClient(const McpServerConfig &config, QObject *parent = nullptr);
    ~McpClient() override;

    bool start(int timeoutMs);
    QJsonObject callTool(const QString &name, const QJsonObject &arguments, int timeoutMs);
    QJsonObject readResource(const QString &uri, int timeoutMs);
    void stop();

    bool sendRequest(const QString &method, const QJsonObject &params, QJsonObject *out,
                     int timeoutMs);
    bool writeMessage(const QJsonObject &message);
    bool readMessage(QJsonObject *out, int timeoutMs);
    void drainStdout();

    // When set and true, every wait gives up within one slice (the owner is going away).
    void setAbortFlag(const std::atomic<bool> *abort) { m_abort = abort; }

    // The child, for inspection; null while none runs.
    QProcess *process() const { return m_process; }

    bool running = false;
    QString lastError;
    QString instructions;
    QList<McpToolInfo> tools;
    QList<McpResourceInfo> resources;

private:
    bool aborted() const { return m_abort && m_abort->load(); }

    McpServerConfig m_config;
    QProcess *m_process = nullptr;
    McpMessageReader m_reader;
    qint32 m_nextId = 1;
    const std::atomic<bool> *m_abort = nullptr;
};
