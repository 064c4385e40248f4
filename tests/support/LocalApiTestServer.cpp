/*
 * Puts a Local API server and the services behind it in one object, and offers clients that talk
 * to it over real connections. The constructor wires the services, start() opens the port and
 * reads the token, and send(), raw() and curl() then make requests. Server and clients share one
 * thread, so each client waits by spinning the event loop; a blocking wait would keep the server
 * from answering. send() is built on raw(), which uses completeResponses() to tell when an answer
 * is whole.
 */
#include "support/LocalApiTestServer.h"

#include "account/ApiClient.h"
#include "account/SessionManager.h"
#include "app/ServiceCore.h"
#include "core/EventBus.h"
#include "git/GitService.h"
#include "localapi/LocalApiServer.h"
#include "lsp/LspManager.h"
#include "sessions/TaskManager.h"
#include "settings/AppSettings.h"
#include "shell/TerminalExecutor.h"
#include "terminal/TerminalSessionService.h"
#include "tools/ToolRegistry.h"
#include "workspace/WorkspaceService.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTest>

namespace TestSupport {

// The order of the members matters: each takes pointers to those declared above it, and
// destruction runs the other way. The core comes last, so it goes first, while the services it
// points to still exist.
struct LocalApiTestServer::Services
{
    AppSettings settings;
    ApiClient api{&settings};
    SessionManager session{&settings, &api};
    EventBus bus;
    WorkspaceService workspace{&bus};
    PermissionEngine permissions{&bus};
    GitService git{&workspace, &bus, *workspace.workspaceWatch()};
    std::unique_ptr<LspManager> lsp;
    TerminalExecutor executor{&bus};
    TerminalSessionService terminals{&bus, &workspace};
    TaskManager tasks{&bus, &permissions, &workspace, &executor};
    ToolRegistry tools{&permissions, &bus, &workspace};
    LocalApiServer server;
    std::unique_ptr<ServiceCore> core;
};

LocalApiTestServer::LocalApiTestServer()
    : LocalApiTestServer(Options())
{
}

LocalApiTestServer::LocalApiTestServer(const Options &options)
    : m_services(std::make_unique<Services>())
{
    Services &s = *m_services;
    if (options.withLsp)
        s.lsp = std::make_unique<LspManager>(&s.workspace);
    // Built after the optional language service, whose pointer it takes. Without withGit the core
    // gets a null Git service, though git() still returns the one held here.
    if (options.withServiceCore) {
        s.core = std::make_unique<ServiceCore>(&s.settings, &s.session, &s.server, &s.bus,
                                               &s.tasks, &s.workspace, &s.permissions, &s.tools,
                                               &s.terminals, options.withGit ? &s.git : nullptr,
                                               s.lsp.get());
        s.server.setServiceCore(s.core.get());
    }
}

LocalApiTestServer::~LocalApiTestServer()
{
    m_services->server.stop();
    // Route work reads the services, and the service core goes before the server.
    m_services->server.endRouteWork();
    if (!m_headerFile.isEmpty())
        QFile::remove(m_headerFile);
}

// Port 0 lets the system choose a free port, so servers can run side by side. The token file is
// read only after the server has started, and an empty token counts as failure.
bool LocalApiTestServer::start(const QString &host)
{
    if (!m_services->server.start(host, 0))
        return false;
    QFile file(LocalApiServer::tokenFilePath());
    if (!file.open(QIODevice::ReadOnly))
        return false;
    m_token = QString::fromUtf8(file.readAll()).trimmed();
    return !m_token.isEmpty();
}

quint16 LocalApiTestServer::port() const { return m_services->server.port(); }
QString LocalApiTestServer::token() const { return m_token; }
LocalApiServer *LocalApiTestServer::server() const { return &m_services->server; }
EventBus *LocalApiTestServer::bus() const { return &m_services->bus; }
WorkspaceService *LocalApiTestServer::workspace() const { return &m_services->workspace; }
PermissionEngine *LocalApiTestServer::permissions() const { return &m_services->permissions; }
ToolRegistry *LocalApiTestServer::tools() const { return &m_services->tools; }
GitService *LocalApiTestServer::git() const { return &m_services->git; }
TaskManager *LocalApiTestServer::tasks() const { return &m_services->tasks; }
AppSettings *LocalApiTestServer::settings() const { return &m_services->settings; }
ServiceCore *LocalApiTestServer::core() const { return m_services->core.get(); }

LspManager *LocalApiTestServer::lsp() const { return m_services->lsp.get(); }

QString LocalApiTestServer::baseUrl() const
{
    const QString host = m_services->server.host();
    return QStringLiteral("http://%1:%2")
        .arg(host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host)
        .arg(port());
}

void LocalApiTestServer::addRoute(const QString &path, const QStringList &methods,
                                  LocalApiRouteTable::Handler handler)
{
    LocalApiRouteTable::Route route;
    route.methods = methods;
    route.path = path;
    // GET and POST give "Use GET or POST".
    route.wrongMethod = QStringLiteral("Use ") + methods.join(QStringLiteral(" or "));
    route.handler = std::move(handler);
    m_services->server.routeTable()->addRouteFirst(route);
}

void LocalApiTestServer::setPermissionCheck(std::function<PermissionCheck(const QString &)> check)
{
    m_services->server.routeTable()->setPermissionCheck(std::move(check));
}

// Call it after start(): the first call fixes both the name, which holds the port, and the token
// written inside. Later calls return the same path, and the destructor removes the file.
QString LocalApiTestServer::tokenHeaderFile() const
{
    if (m_headerFile.isEmpty()) {
        auto *self = const_cast<LocalApiTestServer *>(this);
        self->m_headerFile = QDir(QStandardPaths::writableLocation(QStandardPaths::TempLocation))
                                 .filePath(QStringLiteral("localapi-headers-%1").arg(port()));
        QFile file(m_headerFile);
        // Owner-only from the start: it holds the token.
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate,
                      QFile::ReadOwner | QFile::WriteOwner))
            file.write("Authorization: Bearer " + m_token.toUtf8() + "\n");
    }
    return m_headerFile;
}

// Walks the bytes answer by answer and stops at the first incomplete one. For "HTTP/1.1 200 OK",
// CRLF, "Content-Length: 2", a blank line and "{}", the head ends at 34, so the answer is whole at
// 34 + 4 + 2 = 40 bytes; with 39 the count stays 0. A head without a length counts as having no
// body.
int LocalApiTestServer::completeResponses(const QByteArray &bytes)
{
    int count = 0;
    qsizetype at = 0;
    while (at < bytes.size()) {
        const qsizetype headEnd = bytes.indexOf("\r\n\r\n", at);
        if (headEnd < 0)
            break;
        const QByteArray head = bytes.mid(at, headEnd - at).toLower();
        qsizetype length = 0;
        const qsizetype field = head.indexOf("content-length:");
        if (field >= 0) {
            const qsizetype lineEnd = head.indexOf("\r\n", field);
            // 15 is the length of "content-length:". When it is the last header no CRLF follows
            // within the head, and -1 takes the rest.
            length = head.mid(field + 15, lineEnd < 0 ? -1 : lineEnd - field - 15).trimmed().toLongLong();
        }
        if (bytes.size() < headEnd + 4 + length)
            break;
        ++count;
        at = headEnd + 4 + length;
    }
    return count;
}

QString LocalApiTestServer::JsonReply::code() const
{
    return json.value(QStringLiteral("error")).toObject().value(QStringLiteral("code")).toString();
}

QString LocalApiTestServer::JsonReply::message() const
{
    return json.value(QStringLiteral("error"))
        .toObject()
        .value(QStringLiteral("message"))
        .toString();
}

// Content-Length is added here, so `headers` must not repeat it. The status is the three
// characters after "HTTP/1.1 "; when nothing came back in time it is 0 and the JSON is empty.
LocalApiTestServer::JsonReply LocalApiTestServer::send(const QByteArray &method,
                                                       const QByteArray &target,
                                                       const QByteArray &body,
                                                       int timeoutMs,
                                                       const QByteArray &headers) const
{
    const QByteArray bytes = method + ' ' + target
                             + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer "
                             + m_token.toUtf8() + "\r\n" + headers + "Content-Length: "
                             + QByteArray::number(body.size()) + "\r\n\r\n" + body;
    const QByteArray answer = raw(bytes, 1, timeoutMs).bytes;
    JsonReply reply;
    reply.status = answer.mid(9, 3).toInt();
    reply.body = answer.mid(answer.indexOf("\r\n\r\n") + 4);
    reply.json = QJsonDocument::fromJson(reply.body).object();
    return reply;
}

// One timer covers both connecting and reading, so a slow connection leaves less time for the
// answer. With `responses` at 0 it reads until the server closes or the time is up, which suits
// tests of the close itself.
LocalApiTestServer::RawReply LocalApiTestServer::raw(const QByteArray &bytes, int responses,
                                                     int timeoutMs) const
{
    RawReply reply;
    QTcpSocket socket;
    socket.connectToHost(m_services->server.host(), port());
    QElapsedTimer timer;
    timer.start();
    while (socket.state() != QAbstractSocket::ConnectedState && timer.elapsed() < timeoutMs)
        QTest::qWait(5);
    socket.write(bytes);
    // Negative until enough answers are in; then the time at which reading stops.
    qint64 settleUntil = -1;
    while (timer.elapsed() < timeoutMs) {
        QTest::qWait(5);
        reply.bytes += socket.readAll();
        if (socket.state() == QAbstractSocket::UnconnectedState) {
            reply.bytes += socket.readAll();
            reply.closed = true;
            break;
        }
        // Once the answers are in, a moment more shows whether the server closes.
        if (responses > 0 && settleUntil < 0 && completeResponses(reply.bytes) >= responses)
            settleUntil = timer.elapsed() + 50;
        if (settleUntil >= 0 && timer.elapsed() >= settleUntil)
            break;
    }
    return reply;
}

// Polls in place of waitForFinished(), since curl may be calling the server on this very thread. A
// run that exceeds the time is killed and returns the defaults, finished false and exit code -1,
// without its output.
LocalApiTestServer::CurlRun LocalApiTestServer::curl(const QStringList &args, int timeoutMs)
{
    CurlRun run;
    QProcess process;
    process.start(QStringLiteral("curl"), args);
    QElapsedTimer timer;
    timer.start();
    while (process.state() != QProcess::NotRunning && timer.elapsed() < timeoutMs)
        QTest::qWait(10);
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(2000);
        return run;
    }
    run.finished = process.exitStatus() == QProcess::NormalExit;
    run.exitCode = process.exitCode();
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

} // namespace TestSupport
