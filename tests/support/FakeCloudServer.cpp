/*
 * Runs a Python fake server as a child process and talks to it in lines. The first line on its
 * standard output is the port; each later line is a JSON object that readLines() adds to m_log.
 * Commands go to its standard input through send(), which waits for an "ack" line before
 * returning. The query and wait methods all read from that log, so they also see entries that
 * arrived before they were called.
 */
#include "FakeCloudServer.h"

#include "TestSupport.h"

#include <QDir>
#include <QJsonDocument>

FakeCloudServer::FakeCloudServer(QObject *parent) : QObject(parent) { }

FakeCloudServer::~FakeCloudServer()
{
    if (m_process.state() != QProcess::NotRunning) {
        // Gives the child an end of file on its input and 2 seconds to leave by itself; after that
        // it is killed and waited for, so the process object is not destroyed while the child
        // runs.
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(2000)) {
            m_process.kill();
            m_process.waitForFinished(2000);
        }
    }
}

bool FakeCloudServer::start(QString *error)
{
    return launch(QStringLiteral("fake_cloud_server.py"), {}, error);
}

bool FakeCloudServer::startAccounts(QString *error, const QString &tlsCaPath)
{
    // Remembered for baseUrl(), which picks the scheme from it.
    m_tls = !tlsCaPath.isEmpty();
    const QStringList args = m_tls ? QStringList{QStringLiteral("--tls"), tlsCaPath} : QStringList();
    return launch(QStringLiteral("fake_cloud_account.py"), args, error);
}

// Needs a non-null `error`, and VORLIX_SOURCE_DIR to point at the source tree that holds
// tests/fakes.
bool FakeCloudServer::launch(const QString &script, const QStringList &arguments, QString *error)
{
    const QString source = qEnvironmentVariable("VORLIX_SOURCE_DIR");
    if (source.isEmpty()) {
        *error = QStringLiteral("VORLIX_SOURCE_DIR not set");
        return false;
    }
    // The script's error output shows up in the test's own, while standard output stays free for
    // the port and the JSON lines.
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(QStringLiteral("/usr/bin/python3"),
                    QStringList{QDir(source).filePath(QStringLiteral("tests/fakes/") + script)}
                        + arguments);
    if (!m_process.waitForStarted(5000)) {
        *error = QStringLiteral("fake server did not start");
        return false;
    }
    // At most 100 rounds of 100 ms, so about 10 seconds for the port line to appear.
    for (int i = 0; i < 100 && !m_process.canReadLine(); ++i)
        m_process.waitForReadyRead(100);
    if (!m_process.canReadLine()) {
        *error = QStringLiteral("fake server printed no port");
        return false;
    }
    m_port = m_process.readLine().trimmed().toInt();
    // Connected only after the port line is taken. Earlier, the waits above could trigger
    // readLines(), which would swallow that line as a log entry.
    connect(&m_process, &QProcess::readyReadStandardOutput, this, &FakeCloudServer::readLines);
    // toInt() gives 0 for text that is not a number, which counts as a failed start.
    return m_port > 0;
}

QString FakeCloudServer::baseUrl() const
{
    return QStringLiteral("%1://127.0.0.1:%2").arg(m_tls ? QStringLiteral("https") : QStringLiteral("http")).arg(m_port);
}

// The port comes as an event line some time after the start, so this polls for up to 5 seconds and
// returns 0 if it has not come.
int FakeCloudServer::recorderPort()
{
    TestSupport::waitFor(
        [this] {
            readLines();
            return m_recorderPort > 0;
        },
        5000);
    return m_recorderPort;
}

QList<QJsonObject> FakeCloudServer::recorded()
{
    QList<QJsonObject> out;
    for (const QJsonObject &e : log()) {
        if (e.value(QStringLiteral("event")).toString() == u"recorded")
            out.append(e);
    }
    return out;
}

void FakeCloudServer::scriptRoute(const QString &route, QJsonObject script)
{
    // These two keys overwrite any of the same name in the caller's script; the script is taken by
    // value, so the caller's copy stays as it was.
    script.insert(QStringLiteral("cmd"), QStringLiteral("script"));
    script.insert(QStringLiteral("route"), route);
    send(script);
}

void FakeCloudServer::release(const QString &hold)
{
    send({{QStringLiteral("cmd"), QStringLiteral("release")}, {QStringLiteral("hold"), hold}});
}

void FakeCloudServer::send(const QJsonObject &command)
{
    // Waits for the fake's ack, so a script is in place before the request it is for.
    const int before = m_acks;
    // Compact JSON holds no line breaks, so the newline marks the end of the command. The ack
    // count was read before this write; if it was 3, the wait ends once it reaches 4, or after 5
    // seconds without telling the caller.
    m_process.write(QJsonDocument(command).toJson(QJsonDocument::Compact) + '\n');
    TestSupport::waitFor(
        [this, before] {
            readLines();
            return m_acks > before;
        },
        5000);
}

// Output can arrive cut anywhere, so only whole lines are taken. From one full line and half of
// the next, the first becomes an entry and the half stays in m_pending for the next read. Acks and
// other events are logged along with requests.
void FakeCloudServer::readLines()
{
    m_pending += m_process.readAllStandardOutput();
    qsizetype nl;
    while ((nl = m_pending.indexOf('\n')) >= 0) {
        const QByteArray line = m_pending.left(nl);
        m_pending.remove(0, nl + 1);
        const QJsonObject entry = QJsonDocument::fromJson(line).object();
        const QString event = entry.value(QStringLiteral("event")).toString();
        if (event == u"ack")
            ++m_acks;
        else if (event == u"recorder_port") // kept across resets, which clear the log
            m_recorderPort = entry.value(QStringLiteral("port")).toInt();
        m_log.append(entry);
    }
}

QList<QJsonObject> FakeCloudServer::log()
{
    readLines();
    return m_log;
}

// Entries without a route, such as events, have an empty one here and so match only an empty
// suffix.
QList<QJsonObject> FakeCloudServer::requests(const QString &routeSuffix)
{
    QList<QJsonObject> out;
    for (const QJsonObject &entry : log()) {
        if (entry.value(QStringLiteral("route")).toString().endsWith(routeSuffix))
            out.append(entry);
    }
    return out;
}

// Scans the log from the start at each poll and takes the oldest match, which may have arrived
// before the call. `entry` may be null and is written only on success.
bool FakeCloudServer::waitForAppend(int seqno, QJsonObject *entry, const QString &requestId,
                                    int timeoutMs)
{
    return TestSupport::waitFor(
        [&] {
            for (const QJsonObject &e : requests(QStringLiteral("/BidiAppend"))) {
                if (e.value(QStringLiteral("seqno")).toInteger() != seqno)
                    continue;
                if (!requestId.isEmpty() && e.value(QStringLiteral("request_id")).toString() != requestId)
                    continue;
                if (entry)
                    *entry = e;
                return true;
            }
            return false;
        },
        timeoutMs);
}

// Counts from the last reset, not from this call: with 2 requests logged, waiting for one more
// needs a count of 3.
bool FakeCloudServer::waitForRequests(const QString &routeSuffix, int count, int timeoutMs)
{
    return TestSupport::waitFor([&] { return requests(routeSuffix).size() >= count; }, timeoutMs);
}

// An event already in the log satisfies this at once, so waiting for a second one of the same kind
// needs a reset() or a different request id.
bool FakeCloudServer::waitForEvent(const QString &event, const QString &requestId, int timeoutMs)
{
    return TestSupport::waitFor(
        [&] {
            for (const QJsonObject &e : log()) {
                if (e.value(QStringLiteral("event")).toString() == event
                    && (requestId.isEmpty()
                        || e.value(QStringLiteral("request_id")).toString() == requestId))
                    return true;
            }
            return false;
        },
        timeoutMs);
}

QList<QJsonObject> FakeCloudServer::appends(const QString &requestId)
{
    QList<QJsonObject> out;
    for (const QJsonObject &e : requests(QStringLiteral("/BidiAppend"))) {
        if (e.value(QStringLiteral("request_id")).toString() == requestId)
            out.append(e);
    }
    return out;
}

void FakeCloudServer::reset()
{
    send({{QStringLiteral("cmd"), QStringLiteral("reset")}});
    // Cleared after the ack, so lines read while waiting, the ack among them, go too. The ack
    // counter and the recorder port stay.
    m_log.clear();
}

void FakeCloudServer::scriptRunSse(int status, const QString &body, int delayMs)
{
    send({{QStringLiteral("cmd"), QStringLiteral("runsse")},
          {QStringLiteral("status"), status},
          {QStringLiteral("body"), body},
          {QStringLiteral("delay_ms"), delayMs}});
}

void FakeCloudServer::scriptAppend(int seqno, int status, int delayMs)
{
    send({{QStringLiteral("cmd"), QStringLiteral("append")},
          {QStringLiteral("seqno"), seqno},
          {QStringLiteral("status"), status},
          {QStringLiteral("delay_ms"), delayMs}});
}

void FakeCloudServer::push(const QJsonArray &messages, const QString &requestId)
{
    QJsonObject command{{QStringLiteral("cmd"), QStringLiteral("push")},
                        {QStringLiteral("messages"), messages}};
    // Without an id the key is left out of the command altogether rather than sent empty.
    if (!requestId.isEmpty())
        command.insert(QStringLiteral("request_id"), requestId);
    send(command);
}

void FakeCloudServer::closeStream(const QString &requestId)
{
    QJsonObject command{{QStringLiteral("cmd"), QStringLiteral("close")}};
    if (!requestId.isEmpty())
        command.insert(QStringLiteral("request_id"), requestId);
    send(command);
}
