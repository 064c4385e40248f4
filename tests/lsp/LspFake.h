/*
 * Runs an LspClient against a scripted Python server and lets a test see what the client really
 * sent. start() writes the script to a temporary folder and launches the server on it; the server
 * appends to a record file there, which entries() reads. messages() and answers() filter that
 * record. The file is read afresh on each call, so tests can poll these methods until something
 * arrives.
 */
#pragma once

#include "lsp/LspClient.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QTemporaryDir>

// Runs tests/fakes/fake_lsp_server.py with a script and reads back what it received.
class LspFake
{
public:
    // VORLIX_SOURCE_DIR must name the source tree in the environment of the test run.
    static QString serverPath()
    {
        return qEnvironmentVariable("VORLIX_SOURCE_DIR") + QStringLiteral("/tests/fakes/fake_lsp_server.py");
    }

    // One framed body, as a server writes it.
    static QByteArray frame(const QByteArray &body)
    {
        // The length is the body's size in bytes and leaves out the header and its blank line.
        return "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
    }
    static QByteArray frame(const QJsonObject &message)
    {
        return frame(QJsonDocument(message).toJson(QJsonDocument::Compact));
    }
    static QJsonObject logMessage(const QString &text)
    {
        return {{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
                {QStringLiteral("method"), QStringLiteral("window/logMessage")},
                {QStringLiteral("params"), QJsonObject{{QStringLiteral("type"), 3}, {QStringLiteral("message"), text}}}};
    }

    QString folder() const { return m_dir.path(); }
    QString recordPath() const { return m_dir.filePath(QStringLiteral("record.jsonl")); }

    // Writes the script (with the record file filled in) and starts the client on it.
    bool start(LspClient &client, QJsonObject script, const QString &rootUri = QString())
    {
        // The script was taken by value, so the caller's object stays without this key.
        script.insert(QStringLiteral("record"), recordPath());
        const QString path = m_dir.filePath(QStringLiteral("script.json"));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return false;
        file.write(QJsonDocument(script).toJson());
        // Closing flushes the text to disk before the server process opens it.
        file.close();
        return client.start(QStringLiteral("/usr/bin/python3"), {serverPath(), path}, m_dir.path(), rootUri);
    }

    // Every entry of the record: {"header", "message"} or {"header", "invalid"}.
    QList<QJsonObject> entries() const
    {
        QList<QJsonObject> out;
        QFile file(recordPath());
        // Before the server has written anything there is no file. That reads as an empty list,
        // not as an error.
        if (!file.open(QIODevice::ReadOnly))
            return out;
        for (const QByteArray &line : file.readAll().split('\n'))
            if (!line.trimmed().isEmpty())
                out.append(QJsonDocument::fromJson(line).object());
        return out;
    }

    QList<QJsonObject> messages() const
    {
        QList<QJsonObject> out;
        for (const QJsonObject &entry : entries())
            if (entry.contains(QLatin1String("message")))
                out.append(entry.value(QLatin1String("message")).toObject());
        return out;
    }

    QList<QJsonObject> messages(const QString &method) const
    {
        QList<QJsonObject> out;
        for (const QJsonObject &m : messages())
            if (m.value(QLatin1String("method")).toString() == method)
                out.append(m);
        return out;
    }

    // Messages the client sent as answers to the fake's requests.
    QList<QJsonObject> answers() const
    {
        QList<QJsonObject> out;
        // In JSON-RPC requests and notifications carry a method and responses do not, so its
        // absence marks an answer.
        for (const QJsonObject &m : messages())
            if (!m.contains(QLatin1String("method")))
                out.append(m);
        return out;
    }

private:
    // The folder goes away with this object, so tests declare it before the client, which is then
    // destroyed first.
    QTemporaryDir m_dir;
};
