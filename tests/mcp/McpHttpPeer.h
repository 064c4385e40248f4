/*
 * Runs a child HTTP server for one test and reads back what it logged. A start method builds the
 * command line and hands it to launch(), which blocks until the child has printed its port; port()
 * and url() are of use only after that returned true. The log readers parse the log file afresh on
 * each call, so they show what has been written so far and still work after stop().
 */
#pragma once

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>

// An HTTP MCP server run for one test: tests/fakes/fake_mcp_http.py with a script, or the
// SDK server tests/fakes/mcp_http_server.mjs. Both print "PORT <n>" once they listen.
class McpHttpPeer
{
public:
    ~McpHttpPeer() { stop(); }

    static QString sourceDir()
    {
        QString dir = qEnvironmentVariable("VORLIX_SOURCE_DIR");
#ifdef VORLIX_SOURCE_DIR
        // The environment variable wins; the compiled-in path fills in when it is unset or empty.
        if (dir.isEmpty())
            dir = QStringLiteral(VORLIX_SOURCE_DIR);
#endif
        return dir;
    }

    // The fake with `script` (written into `folder`), logging to `<folder>/<name>.log`.
    bool startFake(const QString &folder, const QString &name, QJsonObject script)
    {
        m_log = QDir(folder).filePath(name + QStringLiteral(".log"));
        // `script` is a by-value copy, so adding the log path leaves the caller's object as it
        // was.
        script.insert(QStringLiteral("log"), m_log);
        const QString path = QDir(folder).filePath(name + QStringLiteral(".json"));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return false;
        file.write(QJsonDocument(script).toJson());
        // Closed before the launch, so that the buffered JSON is on disk when the child reads it.
        file.close();
        return launch(QStringLiteral("/usr/bin/python3"),
                      {sourceDir() + QStringLiteral("/tests/fakes/fake_mcp_http.py"), path});
    }

    bool startSdkServer()
    {
        return launch(QStringLiteral("node"),
                      {sourceDir() + QStringLiteral("/tests/fakes/mcp_http_server.mjs")});
    }

    void stop()
    {
        if (!m_process)
            return;
        // The wait after the kill reaps the child before its QProcess is destroyed.
        m_process->kill();
        m_process->waitForFinished(3000);
        m_process.reset();
    }

    int port() const { return m_port; }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1/mcp").arg(m_port); }
    QString startError() const { return m_error; }

    // Every line the fake logged, parsed.
    QList<QJsonObject> log() const
    {
        QList<QJsonObject> entries;
        QFile file(m_log);
        if (!file.open(QIODevice::ReadOnly))
            return entries;
        // The piece after the last newline is empty and is skipped. A line that does not parse
        // still yields an entry, an empty object, which requests() and headerOfRequests() pass
        // over.
        for (const QByteArray &line : file.readAll().split('\n'))
            if (!line.trimmed().isEmpty())
                entries.append(QJsonDocument::fromJson(line).object());
        return entries;
    }

    // The logged request bodies.
    QList<QJsonObject> requests() const
    {
        QList<QJsonObject> bodies;
        for (const QJsonObject &entry : log())
            if (entry.contains(QLatin1String("body")))
                bodies.append(entry.value(QLatin1String("body")).toObject());
        return bodies;
    }

    // The header `name` of each logged request (empty where it was not sent).
    QStringList headerOfRequests(const QString &name) const
    {
        QStringList values;
        for (const QJsonObject &entry : log()) {
            if (!entry.contains(QLatin1String("headers")))
                continue;
            const QJsonObject headers = entry.value(QLatin1String("headers")).toObject();
            QString value;
            // HTTP header names ignore case, so each key is compared instead of looked up. An
            // empty value is kept below, so the list stays in step with the logged requests.
            for (auto it = headers.begin(); it != headers.end(); ++it)
                if (it.key().compare(name, Qt::CaseInsensitive) == 0)
                    value = it.value().toString();
            values.append(value);
        }
        return values;
    }

private:
    bool launch(const QString &program, const QStringList &args)
    {
        m_process = std::make_unique<QProcess>();
        m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process->start(program, args);
        if (!m_process->waitForStarted(10000)) {
            m_error = m_process->errorString();
            return false;
        }
        const QDeadlineTimer deadline(20000);
        QByteArray out;
        while (!deadline.hasExpired() && m_process->state() == QProcess::Running) {
            // Short waits let the loop recheck the deadline and the child's state; the line may
            // arrive in pieces, so `out` collects them.
            m_process->waitForReadyRead(100);
            out += m_process->readAllStandardOutput();
            const qsizetype at = out.indexOf("PORT ");
            // The newline must have arrived, or a number cut in half could be taken for the port.
            // For "PORT 4123\n", `at` is 0 and `end` is 9, so the four characters from index 5 are
            // parsed.
            const qsizetype end = at < 0 ? -1 : out.indexOf('\n', at);
            if (end > at) {
                m_port = out.mid(at + 5, end - at - 5).trimmed().toInt();
                return m_port > 0;
            }
        }
        m_error = QStringLiteral("no port from %1: %2").arg(program, QString::fromUtf8(out));
        return false;
    }

    std::unique_ptr<QProcess> m_process;
    QString m_log;
    QString m_error;
    int m_port = 0;
};
