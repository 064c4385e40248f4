// A served program's agent writes a file full of secrets, prints it in a shell and searches
// it: nothing that leaves through the Local API (the event stream, task records, tool
// results, search answers) carries one of them.
#include "support/LocalApiTestServer.h"
#include "support/SecretSamples.h"
#include "support/TestSupport.h"

#include "settings/PrefRuntime.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkRequest>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWebSocket>

using TestSupport::LocalApiTestServer;

namespace {

const QString kVorlix = QStringLiteral(VORLIX_EXE);

// A `vorlix --headless serve` of its own, and curl to talk to it.
class Served
{
public:
    Served()
    {
        m_env = TestSupport::privateEnvironment(m_dir.filePath(QStringLiteral("env")));
        QDir().mkpath(workspace());
    }
    ~Served()
    {
        m_process.kill();
        m_process.waitForFinished(5000);
    }

    QString workspace() const { return m_dir.filePath(QStringLiteral("ws")); }

    bool start()
    {
        m_process.setProcessEnvironment(m_env);
        m_process.start(kVorlix, {"--headless", "--api-port", "0", "--workspace", workspace(), "serve"});
        if (!m_process.waitForStarted(10000))
            return false;
        if (!TestSupport::waitFor([this] { return m_process.canReadLine() || m_process.state() != QProcess::Running; },
                                  60000))
            return false;
        const QJsonObject line = QJsonDocument::fromJson(m_process.readLine()).object();
        m_port = line.value("status").toObject().value("local_api").toObject().value("port").toInt();
        QFile token(m_env.value("XDG_DATA_HOME") + "/Vorlix/Vorlix/localapi.token");
        if (m_port <= 0 || !token.open(QIODevice::ReadOnly))
            return false;
        m_token = QString::fromUtf8(token.readAll()).trimmed();
        // The token goes to curl in a file, never on its command line.
        m_headers = m_dir.filePath(QStringLiteral("headers"));
        QFile headers(m_headers);
        if (!headers.open(QIODevice::WriteOnly, QFile::ReadOwner | QFile::WriteOwner))
            return false;
        headers.write("Authorization: Bearer " + m_token.toUtf8() + "\nContent-Type: application/json\n");
        return !m_token.isEmpty();
    }

    quint16 port() const { return quint16(m_port); }
    QString token() const { return m_token; }

    // The answer's text as it came, so that nothing parsed away hides a secret.
    QByteArray call(const QByteArray &method, const QString &path, const QJsonObject &body = QJsonObject()) const
    {
        QStringList args{"-sS", "-X", QString::fromLatin1(method), "-H", "@" + m_headers};
        if (!body.isEmpty()) {
            const QString file = m_dir.filePath(QStringLiteral("body.json"));
            QFile out(file);
            if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
                return QByteArray();
            out.write(QJsonDocument(body).toJson(QJsonDocument::Compact));
            args << "--data-binary" << "@" + file;
        }
        args << QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path);
        return LocalApiTestServer::curl(args, 30000).out;
    }

private:
    QTemporaryDir m_dir;
    QProcessEnvironment m_env;
    QProcess m_process;
    int m_port = 0;
    QString m_token;
    QString m_headers;
};

QString secretFileText()
{
    QString text;
    for (const TestSupport::SecretSample &sample : TestSupport::secretSamples())
        text += sample.text + QLatin1Char('\n');
    return text;
}

// Enough lines around the secrets that the search's answer is spilled to a file.
QString longFileText()
{
    QString text = secretFileText();
    for (int i = 0; i < 300; ++i)
        text += QStringLiteral("line %1 of filler text for the search %2\n").arg(i).arg(QString(160, QLatin1Char('.')));
    return text;
}

// A token whose value is cut after its first character by the command that prints it.
QString splitValue()
{
    return QStringLiteral("ghp_Qw8Er7Ty6Ui5Op4As3Df2Gh1Jk0Lz9Xc8Vb");
}

QString splitText()
{
    return QStringLiteral("Authorization: Bearer ") + splitValue() + QStringLiteral("\n");
}

QString commandSecret()
{
    return QStringLiteral("Cmd5ecretValue9");
}

} // namespace

class TestLocalApiSecrets : public QObject
{
    Q_OBJECT

private slots:
    void nothingLeavesWithASecret()
    {
        Served served;
        QVERIFY(served.start());

        QStringList streamed;
        QWebSocket events;
        connect(&events, &QWebSocket::textMessageReceived, this,
                [&streamed](const QString &text) { streamed << text; });
        QNetworkRequest request(QUrl(QStringLiteral("ws://127.0.0.1:%1/v1/events").arg(served.port())));
        request.setRawHeader("Authorization", "Bearer " + served.token().toUtf8());
        QSignalSpy connected(&events, &QWebSocket::connected);
        events.open(request);
        QVERIFY(connected.wait(20000));

        // The second write replaces a file, so its result may quote what changed.
        const QJsonArray plan{
            QJsonObject{{"tool", "Write"}, {"input", QJsonObject{{"path", "secrets.txt"}, {"contents", "draft\n"}}}},
            QJsonObject{{"tool", "Write"}, {"input", QJsonObject{{"path", "secrets.txt"}, {"contents", secretFileText()}}}},
            QJsonObject{{"tool", "Write"}, {"input", QJsonObject{{"path", "long.txt"}, {"contents", longFileText()}}}},
            QJsonObject{{"tool", "Shell"}, {"input", QJsonObject{{"command", "cat secrets.txt"}}}},
            // A token printed in two writes, cut inside its value; a command that carries a
            // secret itself.
            QJsonObject{{"tool", "Write"}, {"input", QJsonObject{{"path", "split.txt"}, {"contents", splitText()}}}},
            QJsonObject{{"tool", "Shell"},
                        {"input", QJsonObject{{"command", "head -c 27 split.txt; sleep 0.5; tail -c +28 split.txt"}}}},
            QJsonObject{{"tool", "Shell"}, {"input", QJsonObject{{"command", "echo done # password=" + commandSecret()}}}},
            QJsonObject{{"tool", "Grep"}, {"input", QJsonObject{{"pattern", "line|password|ghp_|AKIA|PRIVATE"}}}},
        };
        const QJsonObject created = QJsonDocument::fromJson(
            served.call("POST", "/v1/agent/tasks", {{"provider", "scripted"}, {"prompt", "p"}, {"plan", plan}})).object();
        const QString id = created.value("id").toString();
        QVERIFY2(!id.isEmpty(), QJsonDocument(created).toJson().constData());
        const QString taskPath = "/v1/tasks/" + id;
        QTRY_VERIFY_WITH_TIMEOUT(
            QStringList({"completed", "failed", "cancelled"})
                .contains(QJsonDocument::fromJson(served.call("GET", taskPath)).object().value("status").toString()),
            60000);
        const QByteArray record = served.call("GET", taskPath);
        QCOMPARE(QJsonDocument::fromJson(record).object().value("status").toString(), QStringLiteral("completed"));
        // The file holds what the agent wrote, and the shell printed it.
        QFile written(served.workspace() + "/secrets.txt");
        QVERIFY(written.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(written.readAll()), secretFileText());

        // A shell command run as a task of its own: its record holds what it printed.
        const QJsonObject run = QJsonDocument::fromJson(
            served.call("POST", "/v1/terminal/run", {{"command", "cat secrets.txt"}})).object();
        const QString runPath = "/v1/tasks/" + run.value("id").toString();
        QVERIFY2(!run.value("id").toString().isEmpty(), QJsonDocument(run).toJson().constData());
        QTRY_COMPARE_WITH_TIMEOUT(
            QJsonDocument::fromJson(served.call("GET", runPath)).object().value("status").toString(),
            QStringLiteral("completed"), 60000);

        QMap<QString, QByteArray> answers;
        answers.insert("task record", record);
        answers.insert("terminal task record", served.call("GET", runPath));
        answers.insert("task list", served.call("GET", "/v1/tasks"));
        answers.insert("retained events", served.call("GET", "/v1/events?after=0&limit=1000"));
        for (const char *query : {"password", "ghp_", "AKIA", "PRIVATE KEY", "curl"}) {
            const QByteArray grep = served.call("POST", "/v1/search/grep", {{"query", QString::fromLatin1(query)}});
            QVERIFY2(QJsonDocument::fromJson(grep).object().value("count").toInt() >= 1, grep.constData());
            answers.insert(QStringLiteral("grep ") + QLatin1String(query), grep);
        }
        answers.insert("tool result", served.call("POST", "/v1/tools/invoke",
                                                  {{"name", "fs.read"},
                                                   {"input", QJsonObject{{"path", "secrets.txt"}}}}));

        // The shell's output and the search's spilled answer were streamed too.
        QTRY_VERIFY_WITH_TIMEOUT(!streamed.filter(QStringLiteral("\"type\":\"agent.shell_stream\"")).isEmpty(), 20000);
        QVERIFY(!streamed.filter(QStringLiteral("\"type\":\"terminal.output\"")).isEmpty());
        QVERIFY(!streamed.filter(QStringLiteral("\"preview\"")).isEmpty());
        QVERIFY(!streamed.filter(QStringLiteral("[redacted]")).isEmpty());
        for (qsizetype i = 0; i < streamed.size(); ++i)
            answers.insert(QStringLiteral("event %1").arg(i), streamed.at(i).toUtf8());

        // The command's own secret reached no payload built from the command.
        for (const char *type : {"terminal.started", "agent.await_waiting"}) {
            const QStringList carrying = streamed.filter(QStringLiteral("\"type\":\"%1\"").arg(QLatin1String(type)));
            QVERIFY2(!carrying.filter(QStringLiteral("echo done")).isEmpty(), type);
        }
        // No piece of the cut token: neither its first nor its last part.
        const QString value = splitValue();
        for (const QString &piece : {value.mid(5, 8), value.right(8), commandSecret()}) {
            for (auto it = answers.cbegin(); it != answers.cend(); ++it) {
                QVERIFY2(!it.value().contains(piece.toUtf8()),
                         qPrintable(QStringLiteral("%1 in %2: %3").arg(piece, it.key(),
                                                                    QString::fromUtf8(it.value().left(2000)))));
            }
        }

        for (const TestSupport::SecretSample &sample : TestSupport::secretSamples()) {
            const QByteArray secret = sample.secret.toUtf8();
            // A secret inside JSON text may come with escapes; its first line is enough.
            const QByteArray probe = secret.split('\n').first();
            for (auto it = answers.cbegin(); it != answers.cend(); ++it) {
                QVERIFY2(!it.value().contains(probe),
                         qPrintable(QStringLiteral("%1 in %2: %3")
                                        .arg(QLatin1String(sample.name), it.key(),
                                             QString::fromUtf8(it.value().left(2000)))));
            }
        }
    }

    // A command's output streamed in pieces, cut inside a secret that begins with a letter
    // only case folding makes one ("\u017F" for "s", the Kelvin sign for "k") and inside the
    // bytes of such a letter: the output events, joined, are the whole text redacted.
    void streamedOutputIsRedactedAsWhole()
    {
        Served served;
        QVERIFY(served.start());
        const QString command = QStringLiteral(
            "printf 'got \\305'; sleep 0.2; printf '\\277k-abcdefghij'; sleep 0.2; "
            "printf 'klmnopqrstuvwxyz0123456789 end\\n'; sleep 0.2; printf 'to\\342\\204\\252'; sleep 0.2; "
            "printf 'en=hunter2hunter2 ok\\n'");
        const QString printed = QStringLiteral("got \u017Fk-abcdefghijklmnopqrstuvwxyz0123456789 end\n"
                                               "to\u212Aen=hunter2hunter2 ok\n");
        const QString expected = PrefRuntime::redactSecrets(printed);
        QCOMPARE(expected, QStringLiteral("got [redacted] end\nto\u212Aen=[redacted] ok\n"));

        served.call("POST", "/v1/permissions/grant", {{"permission", "terminal.execute"}});
        const QJsonObject run = QJsonDocument::fromJson(
            served.call("POST", "/v1/terminal/run", {{"command", command}})).object();
        const QString id = run.value("id").toString();
        QVERIFY2(!id.isEmpty(), QJsonDocument(run).toJson().constData());
        QTRY_COMPARE_WITH_TIMEOUT(
            QJsonDocument::fromJson(served.call("GET", "/v1/tasks/" + id)).object().value("status").toString(),
            QStringLiteral("completed"), 60000);
        QString joined;
        int pieces = 0;
        const QJsonArray events = QJsonDocument::fromJson(served.call("GET", "/v1/events?after=0&limit=2000"))
                                      .object().value("events").toArray();
        for (const QJsonValue &value : events) {
            const QJsonObject event = value.toObject();
            if (event.value("type").toString() != QLatin1String("terminal.output")
                || event.value("task_id").toString() != id)
                continue;
            const QJsonObject payload = event.value("payload").toObject();
            if (payload.value("stream").toString() == QLatin1String("stdout")) {
                joined += payload.value("chunk").toString();
                ++pieces;
            }
        }
        QVERIFY2(pieces > 0, QJsonDocument(events).toJson().left(2000).constData());
        QCOMPARE(joined, expected);
    }
};

QTEST_GUILESS_MAIN(TestLocalApiSecrets)
#include "tst_localapi_secrets.moc"
