#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

// Splits the bytes an MCP server writes into JSON-RPC messages. Accepts Content-Length
// frames and newline-delimited JSON; lines that are not JSON objects (log text, arrays,
// scalars, blank lines) are skipped.
class McpMessageReader
{
public:
    enum class Result { Message, Failure, NeedMore };

    void feed(const QByteArray &bytes) { m_buffer.append(bytes); }
    // Takes the next message into `out`, or a failure text into `error`. Bytes after a
    // taken message stay for the next call.
    Result next(QJsonObject *out, QString *error);

    void clear() { m_buffer.clear(); }
    const QByteArray &buffered() const { return m_buffer; }

private:
    QByteArray m_buffer;
};
