#include "support/SecretSamples.h"
#include "support/TestSupport.h"
#include "../fakes/FakeFileBackend.h"

#include "core/AppLog.h"
#include "core/EventBus.h"
#include "settings/AppSettings.h"
#include "settings/PrefRuntime.h"
#include "tools/ToolOutputSpill.h"
#include "tools/ToolRegistry.h"
#include "tools/ToolSecrets.h"
#include "workspace/WorkspaceService.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTest>

#include <memory>

namespace {

// A registry over a real workspace service and bus, with the log lines it writes.
struct FinishFixture
{
    TestSupport::TempWorkspace dir;
    EventBus bus;
    WorkspaceService workspace{nullptr};
    ToolRegistry registry{nullptr, &bus, &workspace};
    QStringList lines;
    QMetaObject::Connection logConnection;

    explicit FinishFixture(bool open = true)
    {
        if (open)
            workspace.open(dir.root());
        logConnection = QObject::connect(AppLog::instance(), &AppLog::lineAppended,
                                         [this](const QString &, const QString &line) { lines.append(line); });
    }
    ~FinishFixture() { QObject::disconnect(logConnection); }

    ToolResult finish(const ToolResult &result, const QString &tool = QStringLiteral("shell.run"),
                      ToolLifecycle verdict = ToolLifecycle::Completed, qint64 startedMs = -1)
    {
        ToolDefinition def;
        def.name = tool;
        def.version = 3;
        ToolExecutionContext context;
        context.requestId = QStringLiteral("req-1");
        context.toolName = tool;
        return registry.finish(result, def, context,
                               startedMs < 0 ? QDateTime::currentMSecsSinceEpoch() : startedMs, 17, verdict);
    }
    int linesContaining(const QString &text) const
    {
        int n = 0;
        for (const QString &line : lines)
            n += line.contains(text) ? 1 : 0;
        return n;
    }
};

// Leak detection switched off through a private settings file for as long as it lives.
class LeakDetectionOff
{
public:
    LeakDetectionOff()
    {
        qputenv("VORLIX_SETTINGS_INI", m_dir.path(QStringLiteral("settings.ini")).toUtf8());
        m_settings = std::make_unique<AppSettings>();
        m_settings->setPreference(QStringLiteral("leak_detection"), false);
    }
    ~LeakDetectionOff()
    {
        m_settings.reset();
        qunsetenv("VORLIX_SETTINGS_INI");
    }

private:
    TestSupport::TempWorkspace m_dir;
    std::unique_ptr<AppSettings> m_settings;
};

// {"s":"xx..."} is the text plus 8 bytes of compact JSON.
QJsonObject sized(int compactBytes)
{
    return QJsonObject{{QStringLiteral("s"), QString(compactBytes - 8, QLatin1Char('x'))}};
}

} // namespace

class TstToolFinish : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QCoreApplication::setOrganizationName(QStringLiteral("Vorlix"));
        QCoreApplication::setApplicationName(QStringLiteral("Vorlix"));
    }

    void spillConditions_data()
    {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QJsonObject>("extra");
        QTest::addColumn<int>("bytes");
        QTest::addColumn<bool>("spilled");
        const QJsonObject none;
        QTest::newRow("at threshold") << "shell.run" << none << 32768 << false;
        QTest::newRow("one over") << "shell.run" << none << 32769 << true;
        QTest::newRow("fs.read") << "fs.read" << none << 40000 << false;
        QTest::newRow("Read") << "Read" << none << 40000 << false;
        QTest::newRow("folded read range") << "FS_Read-Range" << none << 40000 << false;
        QTest::newRow("range_applied") << "shell.run" << QJsonObject{{"range_applied", true}} << 40000 << false;
        QTest::newRow("overflow") << "shell.run" << QJsonObject{{"overflow", true}} << 40000 << false;
        QTest::newRow("blob_ref") << "shell.run" << QJsonObject{{"blob_ref", true}} << 40000 << false;
        QTest::newRow("string true counts as false")
            << "shell.run" << QJsonObject{{"overflow", "true"}} << 40000 << true;
        QTest::newRow("output file path") << "shell.run" << QJsonObject{{"output_file_path", "a.txt"}} << 40000 << false;
        QTest::newRow("empty output file path") << "shell.run" << QJsonObject{{"output_file_path", ""}} << 40000 << true;
    }
    void spillConditions()
    {
        QFETCH(QString, tool);
        QFETCH(QJsonObject, extra);
        QFETCH(int, bytes);
        QFETCH(bool, spilled);
        QJsonObject data = sized(bytes);
        QCOMPARE(ToolRegistry::jsonByteSize(data), bytes);
        for (auto it = extra.begin(); it != extra.end(); ++it)
            data.insert(it.key(), it.value());
        QCOMPARE(toolOutputWantsSpill(tool, data, ToolRegistry::jsonByteSize(data)), spilled);
    }

    void referenceObject()
    {
        TestSupport::TempWorkspace ws;
        const QJsonObject data{{"text", QString(20000, QChar(0x00e9))}, {"n", 5}};
        const auto ref = spillToolOutput(ws.root(), QStringLiteral("req/1\\a b"), data);
        QVERIFY(ref.has_value());
        QCOMPARE(ref->keys(), (QStringList{"blob_ref", "byte_size", "hint", "overflow", "path", "preview",
                                           "schema", "sha256"}));
        QCOMPARE(ref->value("path").toString(), QStringLiteral(".vorlix/tool-output/req_1_a_b.json"));
        QCOMPARE(ref->value("schema").toString(), QStringLiteral("vorlix.tool_blob.v1"));
        const QString file = ws.path(ref->value("path").toString());
        QCOMPARE(qint64(ref->value("byte_size").toDouble()), QFileInfo(file).size());
        // Owner read and write, nothing for group or others.
        QCOMPARE(QFile::permissions(file) & 0xf0ff,
                 QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        QCOMPARE(QFile::permissions(ws.path(".vorlix/tool-output")) & 0x0077, QFileDevice::Permissions{});

        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray bytes = f.readAll();
        QCOMPARE(bytes, QJsonDocument(data).toJson(QJsonDocument::Indented));
        QVERIFY(bytes.endsWith('\n'));
        // Two-byte characters: 8192 bytes cut one in half at some point, which decodes as U+FFFD.
        QCOMPARE(ref->value("preview").toString(), QString::fromUtf8(bytes.left(8192)));

        QProcess sum;
        sum.start(QStringLiteral("sha256sum"), {file});
        QVERIFY(sum.waitForFinished(10000));
        QCOMPARE(ref->value("sha256").toString(), QString::fromLatin1(sum.readAllStandardOutput().left(64)));
    }

    // The preview is cut from the spilled text: a secret the cut falls into is left out
    // whole, one before the cut is redacted, whatever the values held.
    void spillPreviewCutInsideSecret_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("secret");
        for (const TestSupport::SecretSample &sample : TestSupport::secretSamples()) {
            // Samples whose text JSON writes as it is.
            if (sample.text.contains(QLatin1Char('"')) || sample.text.contains(QLatin1Char('\n')))
                continue;
            QTest::newRow(sample.name) << sample.text << sample.secret;
        }
    }

    void spillPreviewCutInsideSecret()
    {
        QFETCH(QString, text);
        QFETCH(QString, secret);
        TestSupport::TempWorkspace ws;
        auto dataWith = [&](int filler) {
            return QJsonObject{{"output", QString(filler, QLatin1Char('.')) + QStringLiteral(" ") + text
                                              + QStringLiteral(" ") + QString(9000, QLatin1Char('.'))}};
        };
        const qsizetype at = QJsonDocument(dataWith(8000)).toJson(QJsonDocument::Indented).indexOf(secret.toUtf8());
        QVERIFY(at > 0);
        int request = 0;
        for (qsizetype cut = 0; cut <= secret.size(); ++cut) {
            const int filler = int(8000 + (kToolSpillPreviewBytes - cut) - at);
            const auto ref = spillToolOutput(ws.root(), QStringLiteral("cut-%1").arg(++request), dataWith(filler));
            QVERIFY(ref.has_value());
            const QString preview = ref->value("preview").toString();
            for (qsizetype piece = 0; piece + 4 <= secret.size(); ++piece)
                QVERIFY2(!preview.contains(QStringView(secret).mid(piece, 4)),
                         qPrintable(QStringLiteral("cut %1: %2").arg(cut).arg(preview.right(120))));
        }
    }

    void unopenableSpillKeepsData()
    {
        TestSupport::TempWorkspace ws;
        QVERIFY(ws.mkdir(".vorlix/tool-output/blocked.json"));
        QVERIFY(!spillToolOutput(ws.root(), QStringLiteral("blocked"), sized(40000)).has_value());
    }

    // A linked spill folder, a linked ".vorlix" or a link at the file's name never lets the
    // write land outside the spill folder.
    void spillFollowsNoEscapingLink_data()
    {
        QTest::addColumn<QString>("linkPath");
        QTest::addColumn<bool>("toOutside");
        QTest::newRow("tool-output linked outside") << ".vorlix/tool-output" << true;
        QTest::newRow(".vorlix linked outside") << ".vorlix" << true;
        QTest::newRow("file linked to a workspace file") << ".vorlix/tool-output/req.json" << false;
    }
    void spillFollowsNoEscapingLink()
    {
        QFETCH(QString, linkPath);
        QFETCH(bool, toOutside);
        TestSupport::TempWorkspace ws;
        TestSupport::TempWorkspace outside;
        const QString victim = ws.write(QStringLiteral("src/main.cpp"), "int main() {}\n");
        QVERIFY(QDir().mkpath(QFileInfo(ws.path(linkPath)).path()));
        QVERIFY(QFile::link(toOutside ? outside.root() : victim, ws.path(linkPath)));
        QVERIFY(!spillToolOutput(ws.root(), QStringLiteral("req"), sized(40000)).has_value());
        QCOMPARE(QDir(outside.root()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());
        QCOMPARE(ws.read(QStringLiteral("src/main.cpp")), QByteArray("int main() {}\n"));
    }

    void finishSpillsOnlyWhenItMay_data()
    {
        QTest::addColumn<bool>("open");
        QTest::addColumn<bool>("remote");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<bool>("spilled");
        QTest::newRow("open local workspace") << true << false << true << true;
        QTest::newRow("closed workspace") << false << false << true << false;
        QTest::newRow("remote workspace") << true << true << true << false;
        QTest::newRow("failure") << true << false << false << false;
    }
    void finishSpillsOnlyWhenItMay()
    {
        QFETCH(bool, open);
        QFETCH(bool, remote);
        QFETCH(bool, ok);
        QFETCH(bool, spilled);
        FinishFixture fx(open && !remote);
        if (remote) {
            // The host's root is also a local folder here, to see that nothing lands in it.
            auto *backend = new FakeFileBackend(&fx.workspace);
            backend->setRemote(true);
            backend->addEntry(fx.dir.root(), true);
            QVERIFY(fx.workspace.openSsh(WorkspaceHandle::parse("ssh+h://" + fx.dir.root()), backend).ok);
        }
        const QJsonObject data = sized(40000);
        ToolResult raw = ToolResult::success(data);
        if (!ok) {
            raw = ToolResult::fail(500, QStringLiteral("boom"), QStringLiteral("Broken"));
            raw.data = data;
        }
        const ToolResult r = fx.finish(raw);
        QCOMPARE(QFileInfo::exists(fx.dir.path(".vorlix")), spilled);
        QCOMPARE(r.metadata.truncated, spilled);
        QCOMPARE(r.metadata.outputBytes, ToolRegistry::jsonByteSize(r.data));
        if (!spilled) {
            QCOMPARE(r.data, data);
            return;
        }
        QCOMPARE(r.data.size(), 8);
        QCOMPARE(r.data.value("path").toString(), QStringLiteral(".vorlix/tool-output/req-1.json"));
        QCOMPARE(qint64(r.data.value("byte_size").toDouble()),
                 QFileInfo(fx.dir.path(r.data.value("path").toString())).size());
    }

    void truncatedHintFromData_data()
    {
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<bool>("truncated");
        QTest::newRow("true") << QJsonValue(true) << true;
        QTest::newRow("string") << QJsonValue("true") << false;
        QTest::newRow("false") << QJsonValue(false) << false;
    }
    void truncatedHintFromData()
    {
        QFETCH(QJsonValue, value);
        QFETCH(bool, truncated);
        FinishFixture fx;
        QCOMPARE(fx.finish(ToolResult::success({{"truncated", value}})).metadata.truncated, truncated);
    }

    void finalLifecycle_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<int>("ownLifecycle");
        QTest::addColumn<int>("verdict");
        QTest::addColumn<int>("final");
        QTest::addColumn<QString>("eventType");
        using L = ToolLifecycle;
        QTest::newRow("success") << QString() << -1 << int(L::Completed) << int(L::Completed) << "tool.completed";
        QTest::newRow("cancelled beats timed-out verdict")
            << "cancelled" << -1 << int(L::TimedOut) << int(L::Cancelled) << "tool.cancelled";
        QTest::newRow("timeout category") << "timed_out" << -1 << int(L::Failed) << int(L::TimedOut)
                                          << "tool.timed_out";
        QTest::newRow("cancelled verdict beats timeout")
            << "timed_out" << -1 << int(L::Cancelled) << int(L::Cancelled) << "tool.cancelled";
        QTest::newRow("running takes the verdict")
            << "boom" << int(L::Running) << int(L::Validating) << int(L::Validating) << "tool.failed";
        QTest::newRow("failed stays") << "boom" << int(L::Failed) << int(L::Validating) << int(L::Failed)
                                      << "tool.failed";
    }
    void finalLifecycle()
    {
        QFETCH(QString, code);
        QFETCH(int, ownLifecycle);
        QFETCH(int, verdict);
        QFETCH(int, final);
        QFETCH(QString, eventType);
        FinishFixture fx;
        ToolResult raw = code.isEmpty() ? ToolResult::success({{"x", 1}})
                                        : ToolResult::fail(500, code, QStringLiteral("Message"));
        if (ownLifecycle >= 0)
            raw.metadata.lifecycle = ToolLifecycle(ownLifecycle);
        QSignalSpy events(&fx.bus, &EventBus::eventPublished);
        const ToolResult r = fx.finish(raw, QStringLiteral("shell.run"), ToolLifecycle(verdict));
        QCOMPARE(int(r.metadata.lifecycle), final);
        QCOMPARE(r.metadata.cancelled, final == int(ToolLifecycle::Cancelled));
        QCOMPARE(r.metadata.requestId, QStringLiteral("req-1"));
        QCOMPARE(r.metadata.tool, QStringLiteral("shell.run"));
        QCOMPARE(r.metadata.version, 3);
        QCOMPARE(r.metadata.inputBytes, 17);

        QVERIFY(TestSupport::waitForSignals(events, 1));
        QCOMPARE(events.size(), 1);
        const BusEvent event = events.first().first().value<BusEvent>();
        QCOMPARE(event.type, eventType);
        QCOMPARE(event.taskId, QStringLiteral("req-1"));
        QCOMPARE(event.payload.keys(), (QStringList{"duration_ms", "error_category", "error_code", "input_bytes",
                                                    "lifecycle", "ok", "output_bytes", "tool"}));
        QCOMPARE(event.payload.value("lifecycle").toString(), toolLifecycleToString(ToolLifecycle(final)));
        QCOMPARE(event.payload.value("error_code").toString(), code);
        QCOMPARE(event.payload.value("error_category").toString(), r.error.category);
        QCOMPARE(event.payload.value("input_bytes").toInt(), 17);
        QCOMPARE(event.payload.value("output_bytes").toInt(), r.metadata.outputBytes);

        const QJsonObject metrics = fx.registry.metricsJson();
        QCOMPARE(metrics.value("tool_invocations_total").toInt(), 1);
        QCOMPARE(metrics.value("tool_success_total").toInt(), final == int(ToolLifecycle::Completed) ? 1 : 0);
        QCOMPARE(metrics.value("tool_cancelled_total").toInt(), final == int(ToolLifecycle::Cancelled) ? 1 : 0);
        QCOMPARE(metrics.value("by_tool").toArray().first().toObject().value("tool").toString(),
                 QStringLiteral("shell.run"));
    }

    void endLogLine_data()
    {
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("tail");
        QTest::newRow("success") << true
                                 << "tool end name=shell.run request=req-1 status=completed duration_ms=0 error=-";
        QTest::newRow("failure") << false
                                 << "tool end name=shell.run request=req-1 status=failed duration_ms=0 error=boom";
    }
    void endLogLine()
    {
        QFETCH(bool, ok);
        QFETCH(QString, tail);
        FinishFixture fx;
        // A start in the future is a clock that went back: the duration is 0, not negative.
        const ToolResult r = fx.finish(ok ? ToolResult::success({}) : ToolResult::fail(500, "boom", "Broken"),
                                       QStringLiteral("shell.run"), ToolLifecycle::Failed,
                                       QDateTime::currentMSecsSinceEpoch() + 100000);
        QCOMPARE(r.metadata.durationMs, qint64(0));
        QCOMPARE(fx.linesContaining(QStringLiteral("tool end ")), 1);
        QVERIFY2(fx.lines.last().endsWith(tail), qPrintable(fx.lines.last()));
        QVERIFY(fx.lines.last().contains(QStringLiteral(" INFO  ")));
    }

    void spillHoldsNoSecret()
    {
        FinishFixture fx;
        QJsonObject data = sized(40000);
        data.insert("api_key", "sk-live-123");
        data.insert("log", "connecting\npassword = hunter2\ndone");
        const ToolResult r = fx.finish(ToolResult::success(data));
        const QString file = fx.dir.path(r.data.value("path").toString());
        const QByteArray bytes = fx.dir.read(r.data.value("path").toString());
        QVERIFY(!bytes.isEmpty());
        QVERIFY(!bytes.contains("sk-live-123"));
        QVERIFY(!bytes.contains("hunter2"));
        QVERIFY(!r.data.value("preview").toString().contains("hunter2"));
        QCOMPARE(QFile::permissions(file) & 0xf0ff, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        const TestSupport::ProcessResult check =
            TestSupport::runProcess(QStringLiteral("python3"), {QStringLiteral("-m"), QStringLiteral("json.tool"), file});
        QCOMPARE(check.exitCode, 0);
        QCOMPARE(fx.linesContaining(QStringLiteral("Redacted likely secret in shell.run output")), 1);
        // The reference describes the bytes written.
        QCOMPARE(qint64(r.data.value("byte_size").toDouble()), qint64(bytes.size()));
    }

    void sensitiveKeys_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("sensitive");
        for (const char *key : {"password", "DB_PASSWORD", "client_secret", "access_token", "Authorization",
                                "api_key", "key", "KEY", "ssh_key", "openaiApiKey", "max_tokens"})
            QTest::newRow(key) << QString::fromLatin1(key) << true;
        for (const char *key : {"keys", "monkey", "keyboard", "name", "api", "authority"})
            QTest::newRow(key) << QString::fromLatin1(key) << false;
    }
    void sensitiveKeys()
    {
        QFETCH(QString, key);
        QFETCH(bool, sensitive);
        QCOMPARE(isSensitiveToolKey(key), sensitive);
    }

    void redaction_data()
    {
        QTest::addColumn<QJsonObject>("in");
        QTest::addColumn<QJsonObject>("out");
        const auto obj = [](const char *json) { return QJsonDocument::fromJson(json).object(); };
        QTest::newRow("sensitive key") << obj(R"({"api_key":"sk-1","name":"x"})")
                                       << obj(R"({"api_key":"[redacted]","name":"x"})");
        QTest::newRow("nested") << obj(R"({"a":{"b":{"password":"p","n":1}}})")
                                << obj(R"({"a":{"b":{"password":"[redacted]","n":1}}})");
        QTest::newRow("objects in arrays") << obj(R"({"l":[{"token":"t"},{"name":"ok"},[{"secret":"s"}]]})")
                                           << obj(R"({"l":[{"token":"[redacted]"},{"name":"ok"},[{"secret":"[redacted]"}]]})");
        QTest::newRow("strings in arrays") << obj(R"({"lines":["ok","api_key: zzz"]})")
                                           << obj(R"({"lines":["ok","api_key: [redacted]"]})");
        QTest::newRow("array under a sensitive key") << obj(R"({"tokens":["a",""]})")
                                                     << obj(R"({"tokens":["[redacted]",""]})");
        QTest::newRow("numbers and flags stay") << obj(R"({"max_tokens":5,"secret":true,"token":null})")
                                                << obj(R"({"max_tokens":5,"secret":true,"token":null})");
        QTest::newRow("empty secret stays") << obj(R"({"secret":""})") << obj(R"({"secret":""})");
        QTest::newRow("multi-line") << obj(R"({"out":"one
password = hunter2 tail
three"})")
                                    << obj(R"({"out":"one
password = [redacted] tail
three"})");
        QTest::newRow("escaped quotes") << obj(R"({"msg":"say "hi" token=abc "end""})")
                                        << obj(R"({"msg":"say "hi" token=[redacted] "end""})");
        QTest::newRow("keys never change") << obj(R"({"token=abc":"plain","x":{"password=1":2}})")
                                           << obj(R"({"token=abc":"[redacted]","x":{"password=1":2}})");
        QTest::newRow("nothing to redact") << obj(R"({"a":"b"})") << obj(R"({"a":"b"})");
        QTest::newRow("empty") << QJsonObject() << QJsonObject();
    }
    void redaction()
    {
        QFETCH(QJsonObject, in);
        QFETCH(QJsonObject, out);
        bool changed = true;
        QCOMPARE(redactToolData(in, &changed), out);
        QCOMPARE(changed, in != out);

        // Through finishing: the data is replaced, one warning however many secrets.
        FinishFixture fx(false);
        QCOMPARE(fx.finish(ToolResult::success(in)).data, out);
        QCOMPARE(fx.linesContaining(QStringLiteral("Redacted likely secret")), in != out ? 1 : 0);
    }

    void redactionOff()
    {
        LeakDetectionOff off;
        const QJsonObject data{{"api_key", "sk-1"}, {"log", "password=hunter2"}};
        bool changed = true;
        QCOMPARE(redactToolData(data, &changed), data);
        QVERIFY(!changed);
        FinishFixture fx(false);
        ToolResult raw = ToolResult::fail(500, "boom", "password=hunter2");
        raw.data = data;
        QCOMPARE(fx.finish(ToolResult::success(data)).data, data);
        QCOMPARE(fx.finish(raw).errorMessage, QStringLiteral("password=hunter2"));
        QCOMPARE(fx.linesContaining(QStringLiteral("Redacted likely secret")), 0);
    }

    // A failure quotes what it failed on as readily as a success does.
    void failuresAreRedacted()
    {
        FinishFixture fx(false);
        ToolError error = makeToolError(QStringLiteral("text_not_found"),
                                        QStringLiteral("Closest line: api-key: sk-live-1"),
                                        QString(), QJsonObject{{"hint", "token=abc"}}, false);
        ToolResult raw = ToolResult::fail(404, error);
        raw.data = QJsonObject{{"password", "hunter2"}, {"nearest", "secret: s3"}};
        const ToolResult out = fx.finish(raw);
        QCOMPARE(out.errorMessage, QStringLiteral("Closest line: api-key: [redacted]"));
        QCOMPARE(out.error.message, out.errorMessage);
        QCOMPARE(out.error.details, (QJsonObject{{"hint", "token=[redacted]"}}));
        QCOMPARE(out.data, (QJsonObject{{"password", "[redacted]"}, {"nearest", "secret: [redacted]"}}));
        QCOMPARE(out.errorCode, QStringLiteral("text_not_found"));
        QCOMPARE(fx.linesContaining(QStringLiteral("Redacted likely secret")), 1);
    }

    // Each format with a real-looking sample, and a near miss that must stay as it is.
    void secretFormats_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        const auto same = [](const char *name, const char *text) {
            QTest::newRow(name) << QString::fromUtf8(text) << QString::fromUtf8(text);
        };
        QTest::newRow("URL credentials")
            << "git clone https://alice:hunter2@github.com/org/repo.git"
            << "git clone https://alice:[redacted]@github.com/org/repo.git";
        same("URL with a port, no credentials", "see https://example.com:8080/path?q=1");
        same("URL with a user name only", "ssh://git@example.com/repo.git");
        QTest::newRow("AWS secret key")
            << "export AWS_SECRET_ACCESS_KEY=wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY"
            << "export AWS_SECRET_ACCESS_KEY=[redacted]";
        same("a word that merely starts like a label", "secretary: Ms Smith");
        QTest::newRow("passphrase") << "passphrase=correct-horse" << "passphrase=[redacted]";
        QTest::newRow("PEM private key")
            << "-----BEGIN RSA PRIVATE KEY-----\nMIIEowIBAAKCAQEA\n-----END RSA PRIVATE KEY-----\n"
            << "-----BEGIN RSA PRIVATE KEY-----[redacted]-----END RSA PRIVATE KEY-----\n";
        QTest::newRow("PEM private key cut off")
            << "-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXk"
            << "-----BEGIN OPENSSH PRIVATE KEY-----[redacted]";
        same("PEM public key", "-----BEGIN PUBLIC KEY-----\nMIIBIjANBgkq\n-----END PUBLIC KEY-----");
        QTest::newRow("bare sk- key") << "using sk-proj-abcdefghijklmnopqrstuvwx123 now"
                                      << "using [redacted] now";
        same("sk- inside words", "pip install scikit-learn sk-learn task-runner-configuration-file");
        QTest::newRow("bare GitHub token") << "ghp_abcdefghijklmnopqrstuvwxyz0123456789 pushed"
                                           << "[redacted] pushed";
        same("short ghp_ word", "ghp_short");
        QTest::newRow("token and value") << "use token 9f8e7d6c5b4a39281706abcdef for the job"
                                         << "use token [redacted] for the job";
        same("ordinary words after token", "the token expired after 3600 seconds, sign in again");
        QTest::newRow("curl -u") << "curl -sS -u deploy:s3cret https://ci.example/hook"
                                 << "curl -sS -u deploy:[redacted] https://ci.example/hook";
        QTest::newRow("curl --user=") << "curl --user=deploy:s3cret https://x"
                                      << "curl --user=deploy:[redacted] https://x";
        same("curl -u without a password", "curl -u deploy https://ci.example/hook");
        same("sort -u", "sort -u names:list.txt");
        QTest::newRow("database URL") << "DATABASE_URL=postgres://app:pw-123@db.internal:5432/app"
                                      << "DATABASE_URL=postgres://app:[redacted]@db.internal:5432/app";
        QTest::newRow("password-only URL") << "redis://:pw123@cache:6379"
                                           << "redis://:[redacted]@cache:6379";
        QTest::newRow("secret_key_base") << "secret_key_base=abcdef0123456789"
                                         << "secret_key_base=[redacted]";
        QTest::newRow("AWS access key id") << "export AWS_ACCESS_KEY_ID=AKIAIOSFODNN7EXAMPLE"
                                           << "export AWS_ACCESS_KEY_ID=[redacted]";
        QTest::newRow("AWS temporary key id") << "id ASIAY34FZKBOKMUTVV7A expires"
                                              << "id [redacted] expires";
        same("AKIA inside a longer word", "XAKIAIOSFODNN7EXAMPLEY");
        same("akia in lower case", "akiaiosfodnn7example");
        same("hash in a git log", "commit 3f2a9c1e8b7d6a5f4e3d2c1b0a9f8e7d6c5b4a39\nAuthor: A <a@b>");
        same("token count", "max_tokens=4096");
    }

    void secretFormats()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        bool redacted = false;
        QCOMPARE(PrefRuntime::redactSecrets(text, &redacted), expected);
        QCOMPARE(redacted, expected != text);
    }

    // A piece of a longer text is judged with what stands before it.
    void redactionInContext_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("keepLines");
        QTest::addColumn<QString>("expected");
        const QString begin = QStringLiteral("-----BEGIN RSA PRIVATE KEY-----\n");
        QTest::newRow("key body below its start")
            << begin << "MIIEow\nq2w3e4\n-----END RSA PRIVATE KEY-----" << true
            << "[redacted]\n[redacted]\n-----END RSA PRIVATE KEY-----";
        QTest::newRow("key body as one text") << begin << "MIIEow\nq2w3e4" << false << "[redacted]";
        QTest::newRow("a whole key keeps its lines")
            << QString() << begin + "MIIEow\nq2w3e4\n-----END RSA PRIVATE KEY-----" << true
            << begin + "[redacted]\n[redacted]\n-----END RSA PRIVATE KEY-----";
        QTest::newRow("a value cut at the start") << "token=ab" << "cd rest" << false << "[redacted] rest";
        QTest::newRow("a secret wholly before") << "password=abc " << "tail" << false << "tail";
        QTest::newRow("an earlier pass stays")
            << QString() << begin + "[redacted]\n[redacted]\n-----END RSA PRIVATE KEY-----" << true
            << begin + "[redacted]\n[redacted]\n-----END RSA PRIVATE KEY-----";
    }

    void redactionInContext()
    {
        QFETCH(QString, before);
        QFETCH(QString, text);
        QFETCH(bool, keepLines);
        QFETCH(QString, expected);
        bool redacted = false;
        QCOMPARE(PrefRuntime::redactSecretsInContext(text, before, keepLines, &redacted), expected);
        QCOMPARE(redacted, expected != text);
    }

    // A stream of output, chunk by chunk: what leaves is what the whole text would give,
    // and what could still start a secret waits; with leak detection off every chunk goes
    // out as printed.
    void streamChunks_data()
    {
        QTest::addColumn<QStringList>("chunks");
        QTest::addColumn<QStringList>("published");
        QTest::addColumn<bool>("detection");
        QTest::newRow("whole line") << QStringList{"password=hunter2\n"} << QStringList{"password=[redacted]\n", ""}
                                    << true;
        QTest::newRow("value cut in two") << QStringList{"password=hun", "ter2 done\n"}
                                          << QStringList{"", "password=[redacted] done\n", ""} << true;
        QTest::newRow("ordinary output") << QStringList{"build ok\n", "3 tests\n"}
                                         << QStringList{"build ok\n", "3 tests\n", ""} << true;
        QTest::newRow("held tail leaves at the end") << QStringList{"all done, pass"}
                                                     << QStringList{"all done, ", "pass"} << true;
        QTest::newRow("leak detection off") << QStringList{"password=hun", "ter2\n"}
                                            << QStringList{"password=hun", "ter2\n", ""} << false;
    }

    void streamChunks()
    {
        QFETCH(QStringList, chunks);
        QFETCH(QStringList, published);
        QFETCH(bool, detection);
        std::unique_ptr<LeakDetectionOff> off;
        if (!detection)
            off = std::make_unique<LeakDetectionOff>();
        StreamRedactor redactor;
        QStringList out;
        for (const QString &chunk : chunks)
            out << redactor.take(chunk);
        out << redactor.finish();
        QCOMPARE(out, published);
    }

    // Every secret form cut at every offset into two pieces, and at every pair of offsets
    // into three: the pieces that leave hold nothing of the value, and together they are
    // what the whole text gives.
    void streamCuts_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("value");
        const QString ghp = QStringLiteral("ghp_") + QString(36, QLatin1Char('A')).replace(7, 5, "Z9y8X");
        QTest::newRow("assignment") << "export PASSWORD=s3cr3tVal! ok\n" << "s3cr3tVal!";
        QTest::newRow("json member") << "{\"token\": \"tkQ7v9WmZ2\"}\n" << "tkQ7v9WmZ2";
        QTest::newRow("bearer header") << "Authorization: Bearer " + ghp + "\n" << ghp;
        QTest::newRow("github token alone") << "got " + ghp + " back\n" << ghp;
        QTest::newRow("fine-grained token") << "github_pat_11ABCDEFG0123456789abcdefghijklmn done\n"
                                            << "github_pat_11ABCDEFG0123456789abcdefghijklmn";
        QTest::newRow("provider key") << "key sk-proj-abcdefghijklmnopqrstuvwx end\n"
                                      << "sk-proj-abcdefghijklmnopqrstuvwx";
        QTest::newRow("cloud key id") << "id AKIAIOSFODNN7EXAMPLE end\n" << "AKIAIOSFODNN7EXAMPLE";
        QTest::newRow("url password") << "postgres://app:Pw9xQz71@db:5432/x\n" << "Pw9xQz71";
        QTest::newRow("curl user") << "curl -u admin:Hx7pQ2ww https://h/\n" << "Hx7pQ2ww";
        QTest::newRow("token word") << "token abcd1234efgh5678ijkl\n" << "abcd1234efgh5678ijkl";
        QTest::newRow("private key")
            << "-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAAA\n-----END OPENSSH PRIVATE KEY-----\n"
            << "b3BlbnNzaC1rZXktdjEAAAAA";
    }

    void streamCuts()
    {
        QFETCH(QString, text);
        QFETCH(QString, value);
        const QString whole = PrefRuntime::redactSecrets(text);
        QVERIFY2(!whole.contains(value.left(4)), qPrintable(whole));
        // No piece of four or more characters of the value in any piece that leaves.
        auto leaks = [&](const QString &piece) {
            for (qsizetype at = 0; at + 4 <= value.size(); ++at) {
                if (piece.contains(QStringView(value).mid(at, 4)))
                    return true;
            }
            return false;
        };
        auto run = [&](const QList<qsizetype> &cuts) {
            StreamRedactor redactor;
            QString joined;
            qsizetype from = 0;
            QList<qsizetype> ends = cuts;
            ends << text.size();
            for (const qsizetype to : std::as_const(ends)) {
                const QString out = redactor.take(text.mid(from, to - from));
                if (leaks(out))
                    return QStringLiteral("cut %1: %2").arg(to).arg(out);
                joined += out;
                from = to;
            }
            const QString last = redactor.finish();
            if (leaks(last))
                return QStringLiteral("end: ") + last;
            joined += last;
            return joined == whole ? QString() : QStringLiteral("joined: ") + joined;
        };
        for (qsizetype a = 1; a < text.size(); ++a) {
            const QString two = run({a});
            QVERIFY2(two.isEmpty(), qPrintable(QStringLiteral("at %1, %2").arg(a).arg(two)));
            for (qsizetype b = a + 1; b < text.size(); ++b) {
                const QString three = run({a, b});
                QVERIFY2(three.isEmpty(), qPrintable(QStringLiteral("at %1 and %2, %3").arg(a).arg(b).arg(three)));
            }
        }
    }

    // A value longer than what a stream holds back leaves as its label and the mark; the
    // rest of it, chunk after chunk, is dropped, and the output goes on after it.
    void streamLongValueMaskedWhole_data()
    {
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("after");
        QTest::newRow("assignment") << "token=" << QString(9000, QLatin1Char('q')) << " next\n";
        QString body;
        for (int i = 0; i < 150; ++i)
            body += QString(59, QLatin1Char('K')) + QLatin1Char('\n');
        QTest::newRow("private key") << "-----BEGIN RSA PRIVATE KEY-----\n" << body
                                     << "-----END RSA PRIVATE KEY-----\nnext\n";
    }

    void streamLongValueMaskedWhole()
    {
        QFETCH(QString, label);
        QFETCH(QString, value);
        QFETCH(QString, after);
        QVERIFY(value.size() >= 8192);
        const QString text = label + value + after;
        for (const qsizetype piece : {qsizetype(700), qsizetype(4096), text.size()}) {
            StreamRedactor redactor;
            QString joined;
            for (qsizetype at = 0; at < text.size(); at += piece)
                joined += redactor.take(text.mid(at, piece));
            joined += redactor.finish();
            QVERIFY2(!joined.contains(value.left(8)) && !joined.contains(value.right(8).trimmed()),
                     qPrintable(joined.left(300)));
            QVERIFY2(joined.startsWith(label.trimmed()) && joined.contains(QStringLiteral("[redacted]")),
                     qPrintable(joined.left(300)));
            QVERIFY2(joined.endsWith(QStringLiteral("next\n")), qPrintable(joined.right(300)));
        }
    }

    void emptyRequestIdGetsUuid()
    {
        const QString base = toolSpillBaseName(QString());
        QCOMPARE(base.size(), 36);
        QCOMPARE(base, base.toLower());
    }
};

QTEST_GUILESS_MAIN(TstToolFinish)
#include "tst_tool_finish.moc"
