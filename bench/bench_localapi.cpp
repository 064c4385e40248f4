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

#include "BenchHttp.h"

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

using namespace BenchHttp;

int main(int argc, char **argv)
{
    // Settings and the token file go to a folder of the run, never to the user's.
    QTemporaryDir home;
    if (!BenchSupport::isolateHome(home))
        return 1;
    QCoreApplication app(argc, argv);
    const QString nginx = nginxProgram();
    if (nginx.isEmpty()) {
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
    // Goals: ours/peer rps at least `minRatio` from `ratioFrom` connections on (0: none) and
    // p99 at most `maxP99Ms` (0: none); the unknown path has none, it shows the server's cost.
    struct Route
    {
        const char *name;
        QString target;
        QString file;
        double minRatio;
        int ratioFrom;
        double maxP99Ms;
    };
    const QList<Route> routes {
        {"GET /v1/status", QStringLiteral("/v1/status"), QStringLiteral("status.json"), 0.5, 8,
         5.0},
        {"GET /v1/events (100)", eventsTarget, QStringLiteral("events.json"), 0.3, 1, 0.0},
        {"GET /v1/nope (404)", QStringLiteral("/v1/nope"), QStringLiteral("nope.json"), 0.0, 0,
         0.0}};

    // The peer's files hold bodies of our answers' sizes, taken from the server itself.
    QTemporaryDir peerDir;
    prepareDocumentRoot(peerDir.path());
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
        if (!writePeerFile(peerDir.path(), route.file, body))
            return 1;
        std::printf("%-22s response body %lld bytes\n", route.name, static_cast<long long>(body.size()));
    }

    const QString script = home.filePath(QStringLiteral("auth.lua"));
    if (!writeAuthScript(script))
        return 1;

    const quint16 nginxPort = freePort();
    Nginx peer;
    if (!peer.start(nginx, peerDir.path(), nginxPort))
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
            const double ratio = b.rps > 0 ? a.rps / b.rps : 0.0;
            const bool ratioGoal = route.ratioFrom > 0 && connections >= route.ratioFrom;
            QStringList goals;
            if (ratioGoal)
                goals << QStringLiteral("ours/peer rps >= %1").arg(route.minRatio);
            if (route.maxP99Ms > 0)
                goals << QStringLiteral("p99 <= %1 ms").arg(route.maxP99Ms);
            const bool met = a.ok && b.ok && (!ratioGoal || ratio >= route.minRatio)
                && (route.maxP99Ms <= 0 || a.p99Ms <= route.maxP99Ms);
            if (!goals.isEmpty() && !met)
                BenchSupport::noteMiss(QStringLiteral("%1, %2 connections").arg(QLatin1String(route.name)).arg(connections),
                                       QStringLiteral("ratio %1, p99 %2 ms").arg(ratio, 0, 'f', 2).arg(a.p99Ms, 0, 'f', 2),
                                       goals.join(QStringLiteral(", ")));
            const QString goal = goals.isEmpty()
                ? QStringLiteral("none set (ours/peer rps, for reading)")
                : goals.join(QStringLiteral(", "))
                    + (met ? QStringLiteral("  ok") : QStringLiteral("  MISSED"));
            std::printf("%-22s %5d %11.0f %9.3f %9.3f %11.0f %9.3f %9.3f %8.2f %s\n", route.name,
                        connections, a.rps, a.p50Ms, a.p99Ms, b.rps, b.p50Ms, b.p99Ms, ratio,
                        qPrintable(goal));
        }
    }
    return 0;
}
