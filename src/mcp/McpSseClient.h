#pragma once

#include "mcp/McpServerConfig.h"
#include "mcp/McpTypes.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QNetworkAccessManager>
#include <QObject>
#include <QString>

#include <atomic>

// Talks JSON-RPC to one MCP server over HTTP: one POST per message, the reply read as a JSON
// body or as an event stream of "data:" lines. Every operation blocks its thread until the
// exchange ends or times out; the thread that creates the client uses and destroys it.
class McpSseClient : public QObject
{
    Q_OBJECT
public:
    explicit McpSseClient(const McpServerConfig &config, QObject *parent = nullptr);
    ~McpSseClient() override;

    bool start(int timeoutMs);
    QJsonObject callTool(const QString &name, const QJsonObject &arguments, int timeoutMs);
    void stop();

    // One request and its answer; `out` receives the answer's "result".
    bool postJsonRpc(const QString &method, const QJsonObject &params, QJsonObject *out,
                     int timeoutMs);
    // One notification: no id, and any 2xx status is success.
    bool postNotification(const QString &method, const QJsonObject &params, int timeoutMs);

    // The JSON objects of the body's "data:" lines, in order. A line counts only when it
    // begins with "data:" at its very start; consecutive data lines are not joined.
    static QList<QJsonObject> eventStreamObjects(const QByteArray &body);

    // When set and true, every wait gives up within one check (the owner is going away).
    void setAbortFlag(const std::atomic<bool> *abort) { m_abort = abort; }

    bool running = false;
    QString lastError;
    QString instructions;
    QList<McpToolInfo> tools;

private:
    struct Reply
    {
        int status = 0;
        QString errorText;
        QByteArray body;
    };

    // Posts one message and waits for the whole reply; false (with lastError) when it
    // timed out or the wait was given up.
    bool exchange(const QJsonObject &message, const QString &method, int timeoutMs, Reply *reply);
    bool aborted() const { return m_abort && m_abort->load(); }

    McpServerConfig m_config;
    QNetworkAccessManager m_network;
    QString m_sessionId;
    qint32 m_nextId = 1;
    const std::atomic<bool> *m_abort = nullptr;
};
