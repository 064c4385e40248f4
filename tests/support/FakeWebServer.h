#pragma once

#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

// Starts tests/fakes/fake_web.py, scripts its routes and reads its request log. Every wait
// is bounded in time.
class FakeWebServer
{
public:
    FakeWebServer() = default;
    ~FakeWebServer();

    bool start(QString *error);
    quint16 port() const { return m_port; }
    // "http://127.0.0.1:<port>" followed by `path`.
    QString url(const QString &path = QStringLiteral("/")) const;

    // {"METHOD /path": answer}; see the script's header.
    bool setRoutes(const QJsonObject &routes);
    // A file in the fake's folder, for "body_file".
    QString writeFile(const QString &name, const QByteArray &bytes) const;

    // Every request so far, in order: {"method", "target", "path", "headers", "body"}.
    QList<QJsonObject> requests() const;
    void clearLog();

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    quint16 m_port = 0;
};
