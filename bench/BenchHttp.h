#pragma once

// HTTP load against the Local API and its peer: wrk in a child process while the caller's
// event loop keeps serving, and nginx on a private configuration serving static files.

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QCoreApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include "support/LocalApiTestServer.h"
#include "workspace/WorkspaceService.h"

#include <cstdio>

namespace BenchHttp {

// Opens `root` in the fixture and starts it with every permission granted, so the timed
// requests are not held at a question.
inline bool openAllowingEverything(TestSupport::LocalApiTestServer &fixture, const QString &root)
{
    if (!fixture.workspace()->open(root).ok || !fixture.start())
        return false;
    fixture.setPermissionCheck([](const QString &) {
        PermissionCheck check;
        check.allowed = true;
        check.reason = QStringLiteral("allowed_by_grant");
        return check;
    });
    return true;
}

// One keep-alive connection to an in-process server; the event loop serves while we wait.
class Client
{
public:
    Client(quint16 port, const QString &token)
        : m_token(token.toUtf8())
    {
        m_socket.connectToHost(QStringLiteral("127.0.0.1"), port);
        m_socket.waitForConnected(5000);
    }

    // The JSON body of one answer; an empty object when none came in 120 s.
    QJsonObject request(const QByteArray &method, const QByteArray &target, const QByteArray &body = {})
    {
        return QJsonDocument::fromJson(requestBody(method, target, body)).object();
    }

    // The body's bytes as they came; empty when none came in 120 s.
    QByteArray requestBody(const QByteArray &method, const QByteArray &target, const QByteArray &body = {})
    {
        m_socket.write(method + ' ' + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + m_token
                       + "\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size())
                       + "\r\n\r\n" + body);
        QByteArray got;
        QElapsedTimer timer;
        timer.start();
        // Waits in the event loop, as a client of its own would wait on its socket: with a
        // time limit, processEvents only polls, and a core spent polling is one the server's
        // walk does not get. The timer wakes the loop to look at the time.
        QTimer wake;
        wake.start(100);
        while (timer.elapsed() < 120000) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            // Read in place: a body of megabytes comes in many pieces.
            if (const qint64 available = m_socket.bytesAvailable(); available > 0) {
                const qsizetype old = got.size();
                got.resize(old + available);
                got.resize(old + qMax<qint64>(0, m_socket.read(got.data() + old, available)));
            }
            const qsizetype end = got.indexOf("\r\n\r\n");
            if (end < 0)
                continue;
            // Only the header block is looked at: a body of megabytes comes in many reads.
            const qsizetype at = got.left(end).toLower().indexOf("content-length:");
            if (at < 0)
                continue;
            const qsizetype eol = got.indexOf("\r\n", at);
            const qsizetype length = got.mid(at + 15, eol - at - 15).trimmed().toLongLong();
            if (got.size() >= end + 4 + length)
                return got.mid(end + 4, length);
            got.reserve(end + 4 + length);
        }
        return {};
    }

private:
    QByteArray m_token;
    QTcpSocket m_socket;
};


struct WrkFigures
{
    bool ok = false;
    bool refused = false; // wrk saw answers other than 2xx or 3xx
    double rps = 0;
    double p50Ms = 0;
    double p99Ms = 0;
};

inline double toMs(const QString &number, const QString &unit)
{
    const double value = number.toDouble();
    if (unit == QStringLiteral("us"))
        return value / 1000.0;
    if (unit == QStringLiteral("s"))
        return value * 1000.0;
    if (unit == QStringLiteral("m"))
        return value * 60000.0;
    return value;
}

inline WrkFigures parseWrk(const QString &out)
{
    WrkFigures figures;
    const QRegularExpression rps(QStringLiteral("Requests/sec:\\s+([0-9.]+)"));
    const QRegularExpression p50(QStringLiteral("\\n\\s*50%\\s+([0-9.]+)(us|ms|s|m)\\b"));
    const QRegularExpression p99(QStringLiteral("\\n\\s*99%\\s+([0-9.]+)(us|ms|s|m)\\b"));
    const auto r = rps.match(out);
    const auto a = p50.match(out);
    const auto b = p99.match(out);
    if (!r.hasMatch() || !a.hasMatch() || !b.hasMatch())
        return figures;
    figures.ok = true;
    figures.refused = out.contains(QStringLiteral("Non-2xx or 3xx responses"));
    figures.rps = r.captured(1).toDouble();
    figures.p50Ms = toMs(a.captured(1), a.captured(2));
    figures.p99Ms = toMs(b.captured(1), b.captured(2));
    return figures;
}

// wrk in a child; this loop keeps serving our server meanwhile. The token reaches the Lua
// script through the environment only.
inline WrkFigures runWrk(const QString &url, int connections, const QString &script, const QString &token)
{
    QProcess wrk;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VORLIX_BENCH_TOKEN"), token);
    wrk.setProcessEnvironment(env);
    // wrk wants at least one connection per thread.
    const int threads = qMin(2, connections);
    QEventLoop loop;
    QObject::connect(&wrk, &QProcess::finished, &loop, &QEventLoop::quit);
    QObject::connect(&wrk, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
    wrk.start(QStringLiteral("wrk"),
              {QStringLiteral("-t%1").arg(threads), QStringLiteral("-c%1").arg(connections),
               QStringLiteral("-d5s"), QStringLiteral("--latency"), QStringLiteral("-s"), script,
               url});
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    loop.exec();
    if (wrk.state() != QProcess::NotRunning) {
        wrk.kill();
        wrk.waitForFinished(2000);
        return WrkFigures();
    }
    const QString out = QString::fromUtf8(wrk.readAllStandardOutput());
    WrkFigures figures = parseWrk(out);
    if (!figures.ok)
        std::fprintf(stderr, "wrk: %s%s\n", qPrintable(out), wrk.readAllStandardError().constData());
    return figures;
}

inline quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

inline bool writeFile(const QString &path, const QByteArray &bytes, QFile::Permissions permissions)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate, permissions)
           && file.write(bytes) == bytes.size();
}

inline QByteArray bodyOf(const QByteArray &response)
{
    return response.mid(response.indexOf("\r\n\r\n") + 4);
}

// nginx on a private configuration of its own; any nginx the package started stays untouched.
class Nginx
{
public:
    bool start(const QString &program, const QString &dir, quint16 port)
    {
        const QString conf = dir + QStringLiteral("/nginx.conf");
        const QByteArray text = QStringLiteral(
            "daemon off;\n"
            "worker_processes 1;\n"
            "pid %1/nginx.pid;\n"
            "error_log %1/error.log;\n"
            "events { worker_connections 1024; }\n"
            "http {\n"
            "  access_log off;\n"
            "  keepalive_requests 100000000;\n"
            "  keepalive_timeout 60s;\n"
            "  default_type application/json;\n"
            "  client_body_temp_path %1/tmp-body;\n"
            "  proxy_temp_path %1/tmp-proxy;\n"
            "  fastcgi_temp_path %1/tmp-fastcgi;\n"
            "  uwsgi_temp_path %1/tmp-uwsgi;\n"
            "  scgi_temp_path %1/tmp-scgi;\n"
            "  server {\n"
            "    listen 127.0.0.1:%2;\n"
            "    root %1/www;\n"
            "  }\n"
            "}\n").arg(dir).arg(port).toUtf8();
        if (!writeFile(conf, text, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther
                                       | QFile::ReadGroup))
            return false;
        m_process.start(program, {QStringLiteral("-p"), dir, QStringLiteral("-c"), conf});
        if (!m_process.waitForStarted(5000))
            return false;
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 5000) {
            QTcpSocket probe;
            probe.connectToHost(QHostAddress::LocalHost, port);
            if (probe.waitForConnected(200))
                return true;
            if (m_process.state() == QProcess::NotRunning)
                break;
            QThread::msleep(20);
        }
        std::fprintf(stderr, "nginx did not start: %s\n", m_process.readAllStandardError().constData());
        return false;
    }

    ~Nginx()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            if (!m_process.waitForFinished(5000))
                m_process.kill();
            m_process.waitForFinished(2000);
        }
    }

private:
    QProcess m_process;
};


// Empty when wrk or nginx is missing.
inline QString nginxProgram()
{
    if (QStandardPaths::findExecutable(QStringLiteral("wrk")).isEmpty())
        return QString();
    const QString found = QStandardPaths::findExecutable(QStringLiteral("nginx"));
    return found.isEmpty()
               ? QStandardPaths::findExecutable(QStringLiteral("nginx"), {QStringLiteral("/usr/sbin")})
               : found;
}

// The peer's document root "<dir>/www", readable by nginx's worker.
inline void prepareDocumentRoot(const QString &dir)
{
    QDir().mkpath(dir + QStringLiteral("/www"));
    QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                   | QFile::ReadOther | QFile::ExeOther | QFile::ReadGroup
                                   | QFile::ExeGroup);
}

inline bool writePeerFile(const QString &dir, const QString &name, const QByteArray &body)
{
    return writeFile(dir + QStringLiteral("/www/") + name, body,
                     QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther | QFile::ReadGroup);
}

// Mode 0600: the script reads the token from the environment and holds none itself.
inline bool writeAuthScript(const QString &path)
{
    return writeFile(path,
                     "wrk.headers[\"Authorization\"] = \"Bearer \" .. os.getenv(\"VORLIX_BENCH_TOKEN\")\n",
                     QFile::ReadOwner | QFile::WriteOwner);
}

} // namespace BenchHttp
