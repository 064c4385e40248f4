/*
 * Runs a Python web server as a child process and exchanges data with it through two files in a
 * temporary folder: script.json carries the routes to it, log.jsonl brings its requests back.
 * start() resets the routes to none, so setRoutes() belongs after it.
 */
#include "FakeWebServer.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QSaveFile>

FakeWebServer::~FakeWebServer()
{
    TestSupport::stopProcess(&m_process);
}

bool FakeWebServer::start(QString *error)
{
    const QString source = qEnvironmentVariable("VORLIX_SOURCE_DIR");
    if (source.isEmpty() || !m_dir.isValid()) {
        *error = QStringLiteral("VORLIX_SOURCE_DIR not set or no temporary folder");
        return false;
    }
    // Written before the launch, so the script named on the command line already exists.
    setRoutes({});
    m_port = TestSupport::startPortPrinter(
        &m_process, QStringLiteral("/usr/bin/python3"),
        {QDir(source).filePath(QStringLiteral("tests/fakes/fake_web.py")), QStringLiteral("--script"),
         m_dir.filePath(QStringLiteral("script.json")), QStringLiteral("--log"),
         m_dir.filePath(QStringLiteral("log.jsonl"))});
    if (m_port == 0)
        *error = QStringLiteral("fake web server did not start or printed no port");
    return m_port != 0;
}

QString FakeWebServer::url(const QString &path) const
{
    return QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path);
}

bool FakeWebServer::setRoutes(const QJsonObject &routes)
{
    // QSaveFile replaces the target only on commit, so the running server finds either the old
    // script or the new one, not a half-written file.
    QSaveFile file(m_dir.filePath(QStringLiteral("script.json")));
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(QJsonDocument(QJsonObject{{QStringLiteral("routes"), routes}}).toJson(QJsonDocument::Compact));
    return file.commit();
}

QString FakeWebServer::writeFile(const QString &name, const QByteArray &bytes) const
{
    return TestSupport::writeFile(m_dir.filePath(name), bytes);
}

QList<QJsonObject> FakeWebServer::requests() const
{
    return TestSupport::readJsonLines(m_dir.filePath(QStringLiteral("log.jsonl")));
}

void FakeWebServer::clearLog()
{
    QFile::remove(m_dir.filePath(QStringLiteral("log.jsonl")));
}
