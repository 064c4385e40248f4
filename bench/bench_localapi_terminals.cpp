// The Local API's terminal output route under HTTP load, against nginx serving static files of
// the same sizes: 10 terminals, each with 400 retained output chunks, polled in turn by wrk
// with "after" set to the newest chunk (the idle poll a desktop on a host makes every 40 ms)
// and with "after" 0 (all 400 chunks). Both run in the same process tree and the same run.

#include "agent/PermissionEngine.h"
#include "app/ServiceCore.h"
#include "localapi/LocalApiServer.h"
#include "localapi/LocalHttpRequest.h"
#include "support/LocalApiTestServer.h"
#include "terminal/MemoryPtyBackend.h"
#include "terminal/TerminalSession.h"
#include "terminal/TerminalSessionService.h"
#include "workspace/WorkspaceService.h"

#include "BenchHttp.h"
#include "BenchSupport.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <cstdio>

using namespace BenchHttp;

namespace {

constexpr int kTerminals = 10;
// Each chunk is one feed() call on a backend, so the ten terminals take 4,000 feeds in all, done
// before the server starts.
constexpr int kChunks = 400;

// Requests the paths in turn; the token comes from the environment.
QByteArray rotatingScript(const QStringList &paths)
{
    // The script names the environment variable instead of holding the token, so the token is not
    // written into the script file.
    QByteArray lua = "wrk.headers[\"Authorization\"] = \"Bearer \" .. os.getenv(\"VORLIX_BENCH_TOKEN\")\n"
                     "local paths = {";
    // Paths go between quotes without escaping, so they must hold no quote or backslash. The comma
    // after the last path is valid in a Lua table.
    for (const QString &path : paths)
        lua += '"' + path.toUtf8() + "\",";
    // Lua tables count from 1. With ten paths, i goes from 0 to 1, from 9 to 10, and from 10 back
    // to 10 % 10 + 1 = 1.
    lua += "}\nlocal i = 0\n"
           "request = function()\n"
           "  i = i % #paths + 1\n"
           "  return wrk.format(\"GET\", paths[i])\n"
           "end\n";
    return lua;
}

} // namespace

int main(int argc, char **argv)
{
    // Declared before the application and the fixture, so the folder is removed only after both
    // are destroyed.
    QTemporaryDir home;
    if (!BenchSupport::isolateHome(home))
        return 1;
    QCoreApplication app(argc, argv);
    const QString nginx = nginxProgram();
    // A machine without the tools skips the bench with exit code 0, so it does not count as a
    // failed run.
    if (nginx.isEmpty()) {
        std::printf("bench_localapi_terminals: wrk or nginx is missing (./dev.sh deps); skipped\n");
        return 0;
    }

    TestSupport::LocalApiTestServer fixture;
    fixture.permissions()->grant(QStringLiteral("terminal.session"), QStringLiteral("session"));
    QDir().mkpath(home.filePath(QStringLiteral("project")));
    if (!fixture.workspace()->open(home.filePath(QStringLiteral("project"))).ok)
        return 1;
    // Terminals without a shell: their output is what the bench feeds them.
    TerminalSessionService *terminals = fixture.core()->terminals();
    QList<MemoryPtyBackend *> backends;
    // The list borrows the pointers so that output can be fed later; nothing here deletes them.
    // The lambda refers to the local list, so it must not be called once that list is gone.
    terminals->setLocalBackendFactory([&backends] {
        auto *backend = new MemoryPtyBackend;
        backends.append(backend);
        return backend;
    });
    QStringList ids;
    for (int t = 0; t < kTerminals; ++t) {
        QString error;
        TerminalSession *session = terminals->create(&error, 120, 30);
        if (!session) {
            std::fprintf(stderr, "terminal did not open: %s\n", qPrintable(error));
            return 1;
        }
        ids << session->id();
    }
    // All output is fed before the sequence numbers are read and before any load, so "after" set
    // to the newest chunk still means the newest during the whole run.
    for (MemoryPtyBackend *backend : std::as_const(backends)) {
        // One arg() fills both places marked %1: c = 7 gives "build step 7: compiling
        // src/module_7.cpp ... ok".
        for (int c = 0; c < kChunks; ++c)
            backend->feed(QStringLiteral("build step %1: compiling src/module_%1.cpp ... ok\r\n").arg(c));
    }
    if (!fixture.start()) {
        std::fprintf(stderr, "Local API did not start: %s\n", qPrintable(fixture.server()->lastError()));
        return 1;
    }
    LocalApiServer &server = *fixture.server();
    const QString token = fixture.token();

    // One kind of poll. The two lists grow together, one entry per terminal, so both scripts
    // rotate over matching requests in the same order.
    struct Case
    {
        const char *name;
        QStringList targets;
        QStringList files;
    };
    QList<Case> cases{{"output, after newest", {}, {}}, {"output, after 0", {}, {}}};
    QTemporaryDir peerDir;
    prepareDocumentRoot(peerDir.path());
    qint64 bytes[2] = {0, 0};
    for (int t = 0; t < kTerminals; ++t) {
        const QString base = QStringLiteral("/v1/terminals/%1/output").arg(ids.at(t));
        const QJsonObject newest = terminals->outputSince(ids.at(t), 0);
        // The order must match that of `cases`: index 0 asks after the newest chunk, index 1 after
        // 0.
        const QString afters[2] = {QString::number(newest.value(QStringLiteral("seq")).toInteger()),
                                   QStringLiteral("0")};
        for (int k = 0; k < 2; ++k) {
            const QString target = base + QStringLiteral("?after=") + afters[k];
            // The request is built by hand and given straight to the server object, with no
            // socket. The path stays without its query, which is parsed separately, while `target`
            // keeps both for wrk.
            LocalHttpRequest request;
            request.method = QStringLiteral("GET");
            request.path = base;
            request.query = LocalApiServer::parseQuery(QStringLiteral("after=") + afters[k]);
            request.headers.insert(QStringLiteral("host"), "127.0.0.1");
            request.headers.insert(QStringLiteral("authorization"), "Bearer " + token.toUtf8());
            request.requestId = QStringLiteral("00000000-0000-0000-0000-000000000000");
            const QByteArray answer = server.handleRequest(request);
            if (!answer.startsWith("HTTP/1.1 200 ")) {
                std::fprintf(stderr, "%s answered: %s\n", qPrintable(target), answer.left(200).constData());
                return 1;
            }
            // The peer's file is the body of a real answer, so nginx sends as many body bytes as
            // the route did here.
            const QByteArray body = bodyOf(answer);
            // For example, terminal 3 polled after its newest chunk becomes t3-0.json, requested
            // from nginx as /t3-0.json.
            const QString file = QStringLiteral("t%1-%2.json").arg(t).arg(k);
            if (!writePeerFile(peerDir.path(), file, body))
                return 1;
            bytes[k] += body.size();
            cases[k].targets << target;
            cases[k].files << QLatin1Char('/') + file;
        }
    }
    // The sums cover all ten terminals. The division is between integers, so a fraction of a byte
    // is dropped.
    for (int k = 0; k < 2; ++k)
        std::printf("%-22s mean response body %lld bytes\n", cases.at(k).name,
                    static_cast<long long>(bytes[k] / kTerminals));

    const quint16 nginxPort = freePort();
    Nginx peer;
    if (!peer.start(nginx, peerDir.path(), nginxPort))
        return 1;

    std::printf("bench_localapi_terminals: %d terminals x %d chunks, wrk -d5s --latency, keep-alive;"
                " ours = Local API, peer = nginx static file\n",
                kTerminals, kChunks);
    std::printf("%-22s %5s %11s %9s %11s %9s %8s %s\n", "case", "conns", "ours rps", "p99 ms",
                "peer rps", "p99 ms", "ratio", "goal");
    int n = 0;
    for (const Case &c : std::as_const(cases)) {
        const QString ours = home.filePath(QStringLiteral("ours%1.lua").arg(n));
        const QString theirs = home.filePath(QStringLiteral("peer%1.lua").arg(n));
        ++n;
        if (!writeFile(ours, rotatingScript(c.targets), QFile::ReadOwner | QFile::WriteOwner)
            || !writeFile(theirs, rotatingScript(c.files), QFile::ReadOwner | QFile::WriteOwner))
            return 1;
        for (int connections : {1, 8}) {
            const WrkFigures a = runWrk(QStringLiteral("http://127.0.0.1:%1").arg(server.port()),
                                        connections, ours, token);
            // nginx gets the token header too, through the same kind of script, so the two sides
            // receive requests of the same form.
            const WrkFigures b = runWrk(QStringLiteral("http://127.0.0.1:%1").arg(nginxPort),
                                        connections, theirs, token);
            // Error answers are reported, but the row is still printed and judged by its rate.
            if (a.refused || b.refused)
                std::fprintf(stderr, "%s: error answers under load\n", c.name);
            // These are rates, not times, so a higher ratio is better: 30,000 against 50,000
            // requests per second gives 0.60 and meets the goal of 0.5. A peer rate of 0 gives
            // ratio 0 and misses it.
            const double ratio = b.rps > 0 ? a.rps / b.rps : 0.0;
            std::printf("%-22s %5d %11.0f %9.3f %11.0f %9.3f %8.2f %s %s\n", c.name, connections, a.rps,
                        a.p99Ms, b.rps, b.p99Ms, ratio, "ours/peer rps >= 0.5",
                        BenchSupport::verdict(b.rps > 0 && ratio >= 0.5,
                                              QStringLiteral("%1, %2 connections").arg(QLatin1String(c.name)).arg(connections),
                                              QStringLiteral("ratio %1").arg(ratio, 0, 'f', 2),
                                              QStringLiteral("ours/peer rps >= 0.5")));
        }
    }
    // The sessions end first, then the factory is replaced by an empty one. `backends` is
    // destroyed before the fixture, so a factory left in place would hold a reference to a list
    // that no longer exists.
    terminals->closeAll();
    terminals->setLocalBackendFactory({});
    // The exit code stays 0 when a goal is missed; 1 means that a step of the setup failed.
    return 0;
}
