// The Local API server under HTTP load, against nginx serving static files of the same sizes:
// wrk with 1, 8 and 32 keep-alive connections for 5 s each on GET /v1/status, a page of the
// 100 newest of 2,000 retained events, and an unknown path (the server's own cost). Both run
// in the same process tree and the same run; wrk waits in a child while our loop serves.

#include "BenchSupport.h"

#include "core/EventBus.h"
#include "localapi/LocalApiServer.h"
#include "localapi/LocalHttpRequest.h"
#include "support/LocalApiTestServer.h"
#include "workspace/WorkspaceService.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <memory>

namespace {

struct WrkFigures
{
    bool ok = false;
    bool refused = false; // wrk saw answers other than 2xx or 3xx
    double rps = 0;
    double p50Ms = 0;
    double p99Ms = 0;
};

double toMs(const QString &number, const QString &unit)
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

WrkFigures parseWrk(const QString &out)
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
WrkFigures runWrk(const QString &url, int connections, const QString &script, const QString &token)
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

quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

bool writeFile(const QString &path, const QByteArray &bytes, QFile::Permissions permissions)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate, permissions)
           && file.write(bytes) == bytes.size();
}

QByteArray bodyOf(const QByteArray &response)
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

} // namespace

int main(int argc, char **argv)
{
    // Settings and the token file go to a folder of the run, never to the user's.
    QTemporaryDir home;
    if (!BenchSupport::isolateHome(home))
        return 1;
    QCoreApplication app(argc, argv);
    const QString nginxProgram = [] {
        const QString found = QStandardPaths::findExecutable(QStringLiteral("nginx"));
        return found.isEmpty() ? QStandardPaths::findExecutable(QStringLiteral("nginx"),
                                                                {QStringLiteral("/usr/sbin")})
                               : found;
    }();
    if (QStandardPaths::findExecutable(QStringLiteral("wrk")).isEmpty() || nginxProgram.isEmpty()) {
        std::printf("bench_localapi: wrk or nginx is missing (./dev.sh deps); skipped\n");
        return 0;
    }

    // The Local API test fixture's services, with the user's token as a script reads it.
    TestSupport::LocalApiTestServer fixture;
    EventBus &bus = *fixture.bus();
    QDir().mkpath(home.filePath(QStringLiteral("project")));
    const WorkspaceOpenResult opened = fixture.workspace()->open(home.filePath(QStringLiteral("project")));
    if (!opened.ok) {
        std::fprintf(stderr, "workspace did not open: %s\n", qPrintable(opened.errorMessage));
        return 1;
    }
    for (int i = 0; i < EventBus::kRetention; ++i)
        bus.publish(QStringLiteral("bench.event"), QStringLiteral("task-1"),
                    QJsonObject{{QStringLiteral("i"), i}, {QStringLiteral("text"), QStringLiteral("tick")}});
    if (!fixture.start()) {
        std::fprintf(stderr, "Local API did not start: %s\n", qPrintable(fixture.server()->lastError()));
        return 1;
    }
    LocalApiServer &server = *fixture.server();
    const QString token = fixture.token();

    const QString eventsTarget =
        QStringLiteral("/v1/events?after=%1&limit=100").arg(bus.latestSeq() - 100);
    struct Route
    {
        const char *name;
        QString target;
        QString file;
    };
    const QList<Route> routes{{"GET /v1/status", QStringLiteral("/v1/status"), QStringLiteral("status.json")},
                              {"GET /v1/events (100)", eventsTarget, QStringLiteral("events.json")},
                              {"GET /v1/nope (404)", QStringLiteral("/v1/nope"), QStringLiteral("nope.json")}};

    // The peer's files hold bodies of our answers' sizes, taken from the server itself.
    QTemporaryDir peerDir;
    QDir().mkpath(peerDir.filePath(QStringLiteral("www")));
    QFile::setPermissions(peerDir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                              | QFile::ReadOther | QFile::ExeOther | QFile::ReadGroup
                                              | QFile::ExeGroup);
    for (const Route &route : routes) {
        LocalHttpRequest request;
        request.method = QStringLiteral("GET");
        const qsizetype q = route.target.indexOf(QLatin1Char('?'));
        request.path = route.target.left(q);
        request.query = LocalApiServer::parseQuery(q < 0 ? QString() : route.target.mid(q + 1));
        request.headers.insert(QStringLiteral("host"), "127.0.0.1");
        request.headers.insert(QStringLiteral("authorization"), "Bearer " + token.toUtf8());
        request.requestId = QStringLiteral("00000000-0000-0000-0000-000000000000");
        const QByteArray body = bodyOf(server.handleRequest(request));
        if (!writeFile(peerDir.filePath(QStringLiteral("www/") + route.file), body,
                       QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther | QFile::ReadGroup))
            return 1;
        std::printf("%-22s response body %lld bytes\n", route.name, static_cast<long long>(body.size()));
    }

    // Mode 0600: the script reads the token from the environment and holds none itself.
    const QString script = home.filePath(QStringLiteral("auth.lua"));
    if (!writeFile(script,
                   "wrk.headers[\"Authorization\"] = \"Bearer \" .. os.getenv(\"VORLIX_BENCH_TOKEN\")\n",
                   QFile::ReadOwner | QFile::WriteOwner))
        return 1;

    const quint16 nginxPort = freePort();
    Nginx nginx;
    if (!nginx.start(nginxProgram, peerDir.path(), nginxPort))
        return 1;

    std::printf("bench_localapi: wrk -d5s --latency, keep-alive; ours = Local API, peer = nginx static file\n");
    std::printf("%-22s %5s %11s %9s %9s %11s %9s %9s %8s %s\n", "route", "conns", "ours rps",
                "p50 ms", "p99 ms", "peer rps", "p50 ms", "p99 ms", "ratio", "goal");
    for (const Route &route : routes) {
        for (int connections : {1, 8, 32}) {
            const WrkFigures a = runWrk(
                QStringLiteral("http://127.0.0.1:%1%2").arg(server.port()).arg(route.target),
                connections, script, token);
            const WrkFigures b = runWrk(
                QStringLiteral("http://127.0.0.1:%1/%2").arg(nginxPort).arg(route.file), connections,
                script, token);
            // Only the unknown path may answer with an error; anything else was not measured.
            if (route.file != QStringLiteral("nope.json") && (a.refused || b.refused))
                std::fprintf(stderr, "%s: error answers under load\n", route.name);
            std::printf("%-22s %5d %11.0f %9.3f %9.3f %11.0f %9.3f %9.3f %8.2f %s\n", route.name,
                        connections, a.rps, a.p50Ms, a.p99Ms, b.rps, b.p50Ms, b.p99Ms,
                        b.rps > 0 ? a.rps / b.rps : 0.0, "none set (ours/peer rps, for reading)");
        }
    }
    return 0;
}
