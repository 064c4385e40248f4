/*
 * Runs a Python fake API as a child process and shares two files with it in a temporary folder.
 * The test writes the script file that tells the fake what to do, and reads the log file to see
 * what reached it. Nothing is cached: each query reads the log again.
 */
#include "FakeLocalApi.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QSaveFile>

namespace {

QString scriptPath(const QTemporaryDir &dir) { return dir.filePath(QStringLiteral("script.json")); }
QString logPath(const QTemporaryDir &dir) { return dir.filePath(QStringLiteral("log.jsonl")); }

} // namespace

FakeLocalApi::FakeLocalApi() = default;

FakeLocalApi::~FakeLocalApi()
{
    // Runs before the members are destroyed, so the child is stopped while the temporary folder
    // still exists.
    stop();
}

bool FakeLocalApi::start(QString *error)
{
    const QString source = qEnvironmentVariable("VORLIX_SOURCE_DIR");
    if (source.isEmpty() || !m_dir.isValid()) {
        *error = QStringLiteral("VORLIX_SOURCE_DIR not set or no temporary folder");
        return false;
    }
    // Written before the launch, so the script file is already there when the process starts.
    setScript(QJsonObject());
    m_port = TestSupport::startPortPrinter(
        &m_process, QStringLiteral("/usr/bin/python3"),
        {QDir(source).filePath(QStringLiteral("tests/fakes/fake_local_api.py")),
         QStringLiteral("--script"), scriptPath(m_dir), QStringLiteral("--log"), logPath(m_dir)});
    if (m_port == 0)
        *error = QStringLiteral("fake Local API did not start or printed no port");
    return m_port != 0;
}

void FakeLocalApi::stop()
{
    TestSupport::stopProcess(&m_process);
}

bool FakeLocalApi::setScript(const QJsonObject &script)
{
    // The save file replaces the old script only at commit(), so the running fake does not read a
    // half-written one.
    QSaveFile file(scriptPath(m_dir));
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(QJsonDocument(script).toJson(QJsonDocument::Compact));
    return file.commit();
}

QList<QJsonObject> FakeLocalApi::log() const
{
    return TestSupport::readJsonLines(logPath(m_dir));
}

QList<QJsonObject> FakeLocalApi::requests(const QString &path) const
{
    QList<QJsonObject> out;
    for (const QJsonObject &entry : log()) {
        // Entries with an "event" key, such as closed connections, are not requests.
        if (entry.contains(QStringLiteral("event")))
            continue;
        if (path.isEmpty() || entry.value(QStringLiteral("path")).toString() == path)
            out.append(entry);
    }
    return out;
}

QJsonObject FakeLocalApi::body(const QJsonObject &request)
{
    // The log keeps the body as a string, so it is parsed a second time; text that is not a JSON
    // object gives an empty object.
    return QJsonDocument::fromJson(request.value(QStringLiteral("body")).toString().toUtf8()).object();
}

bool FakeLocalApi::waitForClosed(int conn, int timeoutMs) const
{
    // Looks at the whole log at each poll, so a connection closed before the call counts, unless
    // clearLog() has removed its entry.
    return TestSupport::waitFor(
        [&] {
            for (const QJsonObject &entry : log()) {
                if (entry.value(QStringLiteral("event")).toString() == QLatin1String("closed")
                    && entry.value(QStringLiteral("conn")).toInt() == conn)
                    return true;
            }
            return false;
        },
        timeoutMs);
}

void FakeLocalApi::clearLog()
{
    QFile::remove(logPath(m_dir));
}
