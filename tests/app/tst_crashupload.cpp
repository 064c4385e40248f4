// The upload of pending crash reports to the loopback fake of the cloud server: order,
// what each answer does to the file, enrichment, headers and the untrusted URL.
#include "app/CrashReporter.h"
#include "account/ApiClient.h"
#include "account/SessionManager.h"
#include "settings/AppSettings.h"

#include "../account/AccountTestSupport.h"
#include "support/FakeCloudServer.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QSysInfo>
#include <QTest>

#include <memory>

namespace {

// Used both to script the server's answers and to pick the matching requests from its log.
const QString kRoute = QStringLiteral("/api/v1/crash-reports");

// A pending report named <id>.json, made `ageS` seconds old.
void writeReport(const QString &id, int ageS, const QByteArray &content = QByteArray())
{
    // A failed QVERIFY in here returns from this helper only; the calling test is marked as failed
    // but runs on.
    const QString path = CrashReporter::pendingDir() + QLatin1Char('/') + id + QStringLiteral(".json");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content.isEmpty()
                   ? QJsonDocument(QJsonObject{{"event_id", id}, {"kind", "crash"}, {"exception_type", "signal"},
                                               {"stack_text", "frame"}})
                         .toJson(QJsonDocument::Compact)
                   : content);
    // The file is closed and opened again so that the content is on disk before the time is set. A
    // later write would make the report look new and spoil the upload order.
    file.close();
    const QDateTime when = QDateTime::currentDateTime().addSecs(-ageS);
    QVERIFY(file.open(QIODevice::ReadWrite));
    QVERIFY(file.setFileTime(when, QFileDevice::FileModificationTime));
}

// Lists the folder itself and not its subfolders, so a report moved to "rejected" no longer counts
// as pending. chopped(5) removes ".json".
QStringList pendingIds()
{
    QStringList ids;
    for (const QString &name : QDir(CrashReporter::pendingDir()).entryList({"*.json"}, QDir::Files, QDir::Name))
        ids << name.chopped(5);
    return ids;
}

// The server logs the body as a string, so it is parsed a second time to reach the id.
QString postedId(const QJsonObject &request)
{
    return QJsonDocument::fromJson(request.value("body").toString().toUtf8()).object().value("event_id").toString();
}

} // namespace

// Each test puts files into the pending folder, scripts the server's answers in the order they
// will be used, starts the upload and then checks three places: the finished signal, the server's
// request log and what is left on disk.
class TestCrashUpload : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QCoreApplication::setOrganizationName(QStringLiteral("Vorlix"));
        QCoreApplication::setApplicationName(QStringLiteral("Vorlix"));
        // One server serves all the tests; init() resets it, so scripts and logged requests do not
        // leak from one test to the next.
        m_server = std::make_unique<FakeCloudServer>();
        QString error;
        QVERIFY2(m_server->startAccounts(&error), qPrintable(error));
    }
    void init()
    {
        m_server->reset();
        QDir(CrashReporter::pendingDir()).removeRecursively();
        // The settings point at the fake server. The API client holds a pointer to them and the
        // reporter holds pointers to both, so they are built in this order and cleanup() releases
        // them in reverse.
        m_settings = accountSettings(m_dir, m_server->baseUrl());
        m_api = std::make_unique<ApiClient>(m_settings.get());
        // The null session means that uploads carry no token, which newestFirstOneAtATime()
        // checks.
        m_reporter = std::make_unique<CrashReporter>(m_settings.get(), m_api.get(), nullptr);
    }
    void cleanup()
    {
        m_reporter.reset();
        m_api.reset();
        m_settings.reset();
    }

    void newestFirstOneAtATime()
    {
        // The expected order new, middle, old is neither the order of creation nor the
        // alphabetical one (middle, new, old), so only the modification times can produce it.
        writeReport(QStringLiteral("old"), 300);
        writeReport(QStringLiteral("middle"), 200);
        writeReport(QStringLiteral("new"), 100);
        for (int i = 0; i < 3; ++i)
            m_server->scriptRoute(kRoute, {{"status", 201}, {"delay_ms", 100}});
        QSignalSpy finished(m_reporter.get(), &CrashReporter::uploadFinished);
        m_reporter->uploadPendingReports();
        // The signal comes once per report, not once per run, so three reports give three signals.
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 3, 15000);
        const QList<QJsonObject> posted = m_server->requests(kRoute);
        QCOMPARE(posted.size(), 3);
        QCOMPARE(postedId(posted.at(0)), QStringLiteral("new"));
        QCOMPARE(postedId(posted.at(1)), QStringLiteral("middle"));
        QCOMPARE(postedId(posted.at(2)), QStringLiteral("old"));
        QVERIFY(pendingIds().isEmpty());
        const QJsonObject first = posted.first();
        QCOMPARE(loggedHeader(first, "User-Agent"), QStringLiteral("Vorlix/3.1.2"));
        QCOMPARE(loggedHeader(first, "X-Vorlix-App-Version"), QStringLiteral("3.1.2"));
        QCOMPARE(loggedHeader(first, "Content-Type"), QStringLiteral("application/json"));
        // Starts as true so that the check passes only if loggedHeader() itself reports the header
        // as missing.
        bool present = true;
        loggedHeader(first, "Authorization", &present);
        QVERIFY(!present);
    }

    // The status applies to report "b", the newer one, which goes first; "a" gets a 201 if its
    // turn comes. After 400 or 422 "b" is moved to "rejected" and "a" still goes out, while 500
    // and 401 end the run after one post and leave both files.
    void answers_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QStringList>("pendingAfter");
        QTest::addColumn<QStringList>("rejected");
        QTest::addColumn<int>("posts");
        QTest::newRow("201 deletes") << 201 << QStringList{} << QStringList{} << 2;
        QTest::newRow("409 deletes") << 409 << QStringList{} << QStringList{} << 2;
        QTest::newRow("500 keeps and stops") << 500 << QStringList{"a", "b"} << QStringList{} << 1;
        QTest::newRow("401 keeps and stops") << 401 << QStringList{"a", "b"} << QStringList{} << 1;
        QTest::newRow("400 sets aside, the next follows") << 400 << QStringList{} << QStringList{"b.json"} << 2;
        QTest::newRow("422 sets aside") << 422 << QStringList{} << QStringList{"b.json"} << 2;
    }
    void answers()
    {
        QFETCH(int, status);
        QFETCH(QStringList, pendingAfter);
        QFETCH(QStringList, rejected);
        QFETCH(int, posts);
        writeReport(QStringLiteral("a"), 200);
        writeReport(QStringLiteral("b"), 100);
        // The answers are used up in the order they are scripted: the first for "b", the second
        // for "a". In the rows that stop early the second is never requested.
        m_server->scriptRoute(kRoute, {{"status", status}});
        m_server->scriptRoute(kRoute, {{"status", 201}});
        QSignalSpy finished(m_reporter.get(), &CrashReporter::uploadFinished);
        m_reporter->uploadPendingReports();
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), posts, 10000);
        // Gives a wrongly continued upload time to reach the server, so that the count below would
        // expose it.
        QTest::qWait(1200);
        QCOMPARE(m_server->requests(kRoute).size(), posts);
        QCOMPARE(postedId(m_server->requests(kRoute).first()), QStringLiteral("b"));
        // 409 counts as success like 201: the report is finished with and its file is deleted.
        QCOMPARE(finished.first().first().toBool(), status == 201 || status == 409);
        QCOMPARE(pendingIds(), pendingAfter);
        QCOMPARE(QDir(CrashReporter::pendingDir() + "/rejected").entryList(QDir::Files), rejected);
    }

    void unreadableReportsAreDropped()
    {
        writeReport(QStringLiteral("good"), 300);
        // Valid JSON but not an object, so it is dropped just like the text that does not parse at
        // all.
        writeReport(QStringLiteral("array"), 200, "[1,2]");
        writeReport(QStringLiteral("broken"), 100, "{not json");
        m_server->scriptRoute(kRoute, {{"status", 201}});
        QSignalSpy finished(m_reporter.get(), &CrashReporter::uploadFinished);
        m_reporter->uploadPendingReports();
        // The two bad files are newer and come up first, yet they neither stop the run nor emit a
        // signal. The single signal belongs to "good".
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 10000);
        const QList<QJsonObject> posted = m_server->requests(kRoute);
        QCOMPARE(posted.size(), 1);
        QCOMPARE(postedId(posted.first()), QStringLiteral("good"));
        QVERIFY(pendingIds().isEmpty());
    }

    void enrichment()
    {
        m_settings->setLanguage(QStringLiteral("fa_IR"));
        // The input mixes cases: fields that are missing (app_version), empty (install_id,
        // fingerprint), of the wrong type (session_id is a number) and already filled (os_name,
        // locale).
        const QJsonObject in{{"event_id", "linux-1-11"}, {"kind", "crash"}, {"exception_type", "signal"},
                             {"stack_text", "frame one\nframe two"}, {"fingerprint", ""},
                             {"os_name", "linux"}, {"install_id", ""}, {"session_id", 5},
                             {"locale", "en"}, {"created_at", "2026-01-01T00:00:00Z"},
                             {"meta", QJsonObject{{"minidump", "x"}, {"signal", 11}}}};
        const QJsonObject out = m_reporter->enrichPayload(in);
        QCOMPARE(out.value("install_id").toString(), CrashReporter::installId());
        QCOMPARE(out.value("session_id").toString(), CrashReporter::currentSessionId());
        QCOMPARE(out.value("app_version").toString(), QStringLiteral("3.1.2"));
        QCOMPARE(out.value("qt_version").toString(), QString::fromLatin1(qVersion()));
        QCOMPARE(out.value("os_name").toString(), QStringLiteral("linux"));
        QCOMPARE(out.value("os_version").toString(), QSysInfo::productVersion());
        QCOMPARE(out.value("arch").toString(), QSysInfo::currentCpuArchitecture());
        // The language from the settings replaces the "en" that came with the report.
        QCOMPARE(out.value("locale").toString(), QStringLiteral("fa_IR"));
        // An empty fingerprint is computed from the report, in the same length of 40 that the
        // crash side writes.
        QCOMPARE(out.value("fingerprint").toString().size(), 40);
        // "minidump" is taken out of the meta data, and the other entries stay.
        QCOMPARE(out.value("meta").toObject(), (QJsonObject{{"signal", 11}}));
        QVERIFY(!out.contains("created_at"));
        // A report without meta gains an empty one; a good fingerprint stays.
        const QJsonObject kept = m_reporter->enrichPayload({{"fingerprint", "0123456789abcdef"}});
        QCOMPARE(kept.value("fingerprint").toString(), QStringLiteral("0123456789abcdef"));
        QCOMPARE(kept.value("meta").toObject(), QJsonObject());
        // The install id is stable in the process.
        QCOMPARE(CrashReporter::installId(), CrashReporter::installId());
    }

    void tokenGoesWithTheReport()
    {
        // The session is stored before the SessionManager is built on these settings, so it starts
        // out signed in.
        m_settings->setSession(QStringLiteral("access-9"), QStringLiteral("refresh-9"), 7,
                               QStringLiteral("user@example.com"), QStringLiteral("User"));
        SessionManager session(m_settings.get(), m_api.get());
        // A reporter of its own is needed, since the one from init() has no session. It is
        // declared after the session and so is destroyed before it.
        CrashReporter reporter(m_settings.get(), m_api.get(), &session);
        writeReport(QStringLiteral("t"), 10);
        m_server->scriptRoute(kRoute, {{"status", 201}});
        QSignalSpy finished(&reporter, &CrashReporter::uploadFinished);
        reporter.uploadPendingReports();
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 10000);
        QCOMPARE(loggedHeader(m_server->requests(kRoute).first(), "Authorization"), QStringLiteral("Bearer access-9"));
    }

    void untrustedUrl()
    {
        // Plain http to a host that is not the local machine is refused. The change comes after
        // init(), so the address has to be read at upload time.
        m_settings->setApiBaseUrl(QStringLiteral("http://cloud.example.org"));
        writeReport(QStringLiteral("x"), 10);
        QSignalSpy finished(m_reporter.get(), &CrashReporter::uploadFinished);
        m_reporter->uploadPendingReports();
        // Checked without a wait: the refusal is signalled from within the call, before any
        // network activity.
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished.first().at(0).toBool(), false);
        QCOMPARE(finished.first().at(1).toString(), QStringLiteral("Untrusted API URL"));
        QTest::qWait(300);
        QVERIFY(m_server->requests(kRoute).isEmpty());
        // A refused address is no fault of the report, so the file stays for a later attempt.
        QCOMPARE(pendingIds(), QStringList{"x"});
    }

    void reportingOffSendsNothing()
    {
        m_settings->setPreference(QStringLiteral("crash_reporting_enabled"), false);
        writeReport(QStringLiteral("x"), 10);
        m_reporter->uploadPendingReports();
        // The server is reachable and its address is valid here, so a request sent in spite of the
        // switch would arrive during this wait.
        QTest::qWait(300);
        QVERIFY(m_server->requests(kRoute).isEmpty());
        QCOMPARE(pendingIds(), QStringList{"x"});
    }

private:
    // Members are destroyed from the bottom up: reporter, client and settings go before the folder
    // and the server they depend on.
    std::unique_ptr<FakeCloudServer> m_server;
    QTemporaryDir m_dir;
    std::unique_ptr<AppSettings> m_settings;
    std::unique_ptr<ApiClient> m_api;
    std::unique_ptr<CrashReporter> m_reporter;
};

// The network code needs an event loop but no display, so a QCoreApplication is enough.
QTEST_GUILESS_MAIN(TestCrashUpload)
#include "tst_crashupload.moc"
