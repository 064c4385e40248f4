// Download and verification of a real package from a loopback feed, the cache, restoring a
// package left by an earlier run, the HTTPS-to-HTTP redirect, and applying on quit with
// shims in place of the privileged tools.
#include "UpdateTestKit.h"

#include "account/UpdateService.h"
#include "settings/AppSettings.h"
#include "support/FakeCloudServer.h"
#include "support/FakeWebServer.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTest>

#include <memory>

using namespace UpdateTestKit;

namespace {

// Forms the "GET " route key on the plain server and the bare route on the TLS server. It has to
// equal the path the service requests below its releases origin, or no scripted feed is found.
const QString kFeedPath = QStringLiteral("/api/v1/repos/vorlix/vorlix-setup/releases");

// Rebuilt on each call from the writable app-local data location. downloads() compares this folder
// with the service's own installer path, so the two have to agree.
QString cacheDir()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation)).filePath(QStringLiteral("updates"));
}

// Lists plain files sorted by name. A missing folder gives an empty list, which is what the
// rejected rows of downloads() expect, and a leftover partial download would show up here too.
QStringList cacheFiles()
{
    return QDir(cacheDir()).entryList(QDir::Files, QDir::Name);
}

// Counts only requests for /pkg.deb, so a package served from /other.deb is not included. The log
// is cleared in init(), which limits the count to the current data row.
int packageRequests(const FakeWebServer &web)
{
    int n = 0;
    for (const QJsonObject &request : web.requests())
        n += request.value("path").toString() == QLatin1String("/pkg.deb") ? 1 : 0;
    return n;
}

} // namespace

class TestUpdateDownload : public QObject
{
    Q_OBJECT
private slots:
    // Runs before the data functions, so they can compute digests from m_package. The package is
    // built once and its bytes are shared by the rows, which write copies of it instead of
    // changing it.
    void initTestCase()
    {
        QString error;
        QVERIFY2(m_web.start(&error), qPrintable(error));
        m_package = buildPackage(m_work.path());
        // The size matters to restore(): the real package has to be accepted as a candidate, while
        // a file of 1048575 bytes, one short of this limit, is refused as too small.
        QVERIFY2(m_package.size() > 1048576, "dpkg-deb did not build the package");
        m_web.writeFile(QStringLiteral("pkg.deb"), m_package);
    }
    void init()
    {
        // The origin is static and outlives each service. httpsToHttpRedirect() points it at
        // another server, so it is set again before each row.
        UpdateService::setReleasesOrigin(QUrl(m_web.url(QString())));
        m_dir = std::make_unique<TestSupport::TempWorkspace>();
        // The variable is set before AppSettings is constructed, so the object starts on an empty
        // workspace and not on another row's preferences.
        qputenv("VORLIX_SETTINGS_INI", m_dir->path(QStringLiteral("settings.ini")).toUtf8());
        m_settings = std::make_unique<AppSettings>();
        // The cache lies outside the temporary workspace and would survive it. A package left from
        // one row would be reused in the next and upset the request counts.
        QDir(cacheDir()).removeRecursively();
        m_web.clearLog();
    }
    void cleanup()
    {
        // The settings object goes first, while its folder and the variable naming its file still
        // exist.
        m_settings.reset();
        qunsetenv("VORLIX_SETTINGS_INI");
        m_dir.reset();
    }

    void downloads_data()
    {
        QTest::addColumn<QString>("notes");
        QTest::addColumn<QString>("assetName");
        QTest::addColumn<QString>("error"); // empty: ready
        QTest::addColumn<QStringList>("files"); // the cache folder afterwards
        const QString digest = QString::fromLatin1(sha256Hex(m_package));
        const QString deb = QStringLiteral("vorlix_9.9.9_amd64.deb");
        QTest::newRow("verified") << "linux-sha256: " + digest << deb << "" << QStringList{deb};
        // The published digest may be in either case, so the comparison with the computed one has
        // to ignore case.
        QTest::newRow("published in upper case") << "linux-sha256: " + digest.toUpper() << deb << ""
                                                 << QStringList{deb};
        // The package is still requested once in this row, but without a digest to compare it is
        // not kept: the state is Error and the folder is empty.
        QTest::newRow("no checksum") << "notes only" << deb << "Could not verify the downloaded update."
                                     << QStringList{};
        // Sixty-four times 'e' is a well-formed digest, so the checksum line is read successfully
        // and the row fails at the comparison, with a message different from the row above.
        QTest::newRow("wrong digest") << "linux-sha256: " + QString(64, 'e') << deb
                                      << "Update file checksum mismatch." << QStringList{};
    }
    void downloads()
    {
        QFETCH(QString, notes);
        QFETCH(QString, assetName);
        QFETCH(QString, error);
        QFETCH(QStringList, files);
        serveRelease(notes, assetName, m_package.size());
        UpdateService service(m_settings.get(), nullptr);
        // Connected before the check starts, so the signal cannot be missed.
        QSignalSpy ready(&service, &UpdateService::updateReady);
        // No call to downloadUpdate() is needed: with the preference unset, a check that finds a
        // newer release goes on to download it.
        QVERIFY(checkAndSettle(service));
        if (error.isEmpty()) {
            QCOMPARE(service.state(), UpdateService::Ready);
            QCOMPARE(ready.size(), 1);
            QCOMPARE(ready.first().first().toString(), QStringLiteral("9.9.9"));
            QCOMPARE(service.downloadedInstallerPath(), QDir(cacheDir()).filePath(files.first()));
            QVERIFY(service.canRestartToUpdate());
        } else {
            QCOMPARE(service.state(), UpdateService::Error);
            QCOMPARE(service.lastError(), error);
            QVERIFY(!service.canRestartToUpdate());
        }
        QCOMPARE(cacheFiles(), files);
        // Holds for the failing rows as well: a package that cannot be verified is not requested a
        // second time.
        QCOMPARE(packageRequests(m_web), 1);
    }

    void cache_data()
    {
        QTest::addColumn<bool>("goodCopy");
        QTest::addColumn<int>("requests");
        QTest::newRow("a good package is reused") << true << 0;
        QTest::newRow("a wrong-size file is fetched again") << false << 1;
    }
    void cache()
    {
        QFETCH(bool, goodCopy);
        QFETCH(int, requests);
        const QString deb = QStringLiteral("vorlix_9.9.9_amd64.deb");
        QDir().mkpath(cacheDir());
        // The bad copy has the right name but only the first 1000 bytes, so its size already
        // differs from the one in the feed.
        TestSupport::writeFile(QDir(cacheDir()).filePath(deb), goodCopy ? m_package : m_package.left(1000));
        serveRelease("linux-sha256: " + QString::fromLatin1(sha256Hex(m_package)), deb, m_package.size());
        UpdateService service(m_settings.get(), nullptr);
        QSignalSpy states(&service, &UpdateService::stateChanged);
        QVERIFY(checkAndSettle(service));
        QCOMPARE(service.state(), UpdateService::Ready);
        QCOMPARE(packageRequests(m_web), requests);
        // Guards the index below. The expected run is Checking, Downloading, Ready.
        QVERIFY(states.size() >= 3);
        // The last change but one is Downloading even when the cached package is reused and no
        // request is sent, so listeners see the same sequence in both rows.
        QCOMPARE(states.at(states.size() - 2).first().value<UpdateService::State>(), UpdateService::Downloading);
    }

    // While the package downloads, another check or download changes nothing.
    void busyWhileDownloading()
    {
        // The routes are written out here because serveRelease() has no way to delay the package.
        const QJsonArray feed{release("v9.9.9",
                                      QJsonArray{asset("vorlix_9.9.9_amd64.deb", m_web.url("/pkg.deb"), m_package.size())},
                                      "linux-sha256: " + QString::fromLatin1(sha256Hex(m_package)))};
        m_web.setRoutes({{"GET " + kFeedPath, QJsonObject{{"status", 200},
                                                           {"body", QString::fromUtf8(QJsonDocument(feed).toJson())}}},
                         {"GET /pkg.deb", QJsonObject{{"status", 200},
                                                      {"body_file", m_web.writeFile("pkg.deb", m_package)},
                                                      {"delay_ms", 800}}}});
        UpdateService service(m_settings.get(), nullptr);
        QSignalSpy states(&service, &UpdateService::stateChanged);
        service.checkForUpdates(true);
        // The 800 ms delay on the package keeps the service in this state long enough for the
        // three calls below.
        QTRY_COMPARE_WITH_TIMEOUT(service.state(), UpdateService::Downloading, 10000);
        // Counting the changes catches a call that leaves Downloading and comes back to it, which
        // comparing the state alone would miss.
        const qsizetype changes = states.size();
        service.checkForUpdates(true);
        service.checkForUpdates(false);
        service.downloadUpdate();
        QCOMPARE(service.state(), UpdateService::Downloading);
        QCOMPARE(states.size(), changes);
        QTRY_COMPARE_WITH_TIMEOUT(service.state(), UpdateService::Ready, 15000);
        // One feed request and one package request.
        QCOMPARE(m_web.requests().size(), 2);
    }

    void restore_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("bytes"); // 0: the real package
        QTest::addColumn<QString>("published"); // "same", "other"
        QTest::addColumn<bool>("candidate");
        QTest::addColumn<int>("requests");
        QTest::newRow("newer package, matching digest") << "vorlix_9.9.9_amd64.deb" << 0 << "same" << true << 0;
        // The file qualifies as a candidate by name and size, yet one request is expected, because
        // the digest in the feed does not match it.
        QTest::newRow("newer package, other digest") << "vorlix_9.9.9_amd64.deb" << 0 << "other" << true << 1;
        QTest::newRow("under 1 MiB is too small") << "vorlix_9.9.9_amd64.deb" << 1048575 << "same" << false << 1;
        // The cached 1.0.0 is no update for the running program, and the feed offers 9.9.9 under
        // another file name, so the package is fetched.
        QTest::newRow("older version") << "vorlix_1.0.0_amd64.deb" << 0 << "same" << false << 1;
    }
    void restore()
    {
        QFETCH(QString, file);
        QFETCH(int, bytes);
        QFETCH(QString, published);
        QFETCH(bool, candidate);
        QFETCH(int, requests);
        QDir().mkpath(cacheDir());
        // Filler bytes are enough for the small file, since it is refused before its content
        // matters.
        const QByteArray content = bytes ? QByteArray(bytes, 'z') : m_package;
        TestSupport::writeFile(QDir(cacheDir()).filePath(file), content);
        UpdateService service(m_settings.get(), nullptr);
        service.startAutomaticChecks();
        // A package found in the cache is only a candidate: no quit installs it unchecked.
        QCOMPARE(service.state(), UpdateService::Idle);
        QVERIFY(!service.canRestartToUpdate());
        QCOMPARE(service.candidateInstallerPath().isEmpty(), !candidate);
        // The feed's digest decides; the package the feed names is the candidate's file.
        QByteArray servedBytes = m_package;
        if (published == u"other") {
            // One extra byte changes both the size and the digest, while the asset name in the
            // feed stays that of the cached file.
            servedBytes = m_package + "x";
            m_web.writeFile(QStringLiteral("other.deb"), servedBytes);
        }
        serveRelease("linux-sha256: " + QString::fromLatin1(sha256Hex(servedBytes)), "vorlix_9.9.9_amd64.deb",
                     servedBytes.size(), published == u"other" ? QStringLiteral("/other.deb") : QStringLiteral("/pkg.deb"));
        QVERIFY(checkAndSettle(service));
        QCOMPARE(service.state(), UpdateService::Ready);
        // Counts by suffix, because the package may come from /pkg.deb or /other.deb depending on
        // the row.
        int fetched = 0;
        for (const QJsonObject &request : m_web.requests())
            fetched += request.value("path").toString().endsWith(".deb") ? 1 : 0;
        QCOMPARE(fetched, requests);
    }

    // A feed over HTTPS that redirects to plain HTTP is not followed.
    void httpsToHttpRedirect()
    {
        QTemporaryDir dir;
        const QString ca = dir.filePath(QStringLiteral("ca.pem"));
        FakeCloudServer cloud;
        QString error;
        QVERIFY2(cloud.startAccounts(&error, ca), qPrintable(error));
        // The default TLS configuration is shared by the whole process. The test CA is added to a
        // copy, and the saved one is put back afterwards so that other tests do not trust that CA.
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        const QSslConfiguration before = tls;
        tls.addCaCertificates(QSslCertificate::fromPath(ca));
        QSslConfiguration::setDefaultConfiguration(tls);
        // The port of a plain HTTP listener that records what reaches it, used as the redirect's
        // target.
        const int recorder = cloud.recorderPort();
        cloud.scriptRoute(kFeedPath, {{"redirect", QStringLiteral("http://127.0.0.1:%1/feed").arg(recorder)},
                                      {"redirect_status", 302}});
        UpdateService::setReleasesOrigin(QUrl(cloud.baseUrl()));
        UpdateService service(m_settings.get(), nullptr);
        QSignalSpy finished(&service, &UpdateService::checkFinished);
        service.checkForUpdates(true);
        QVERIFY(finished.wait(15000));
        QSslConfiguration::setDefaultConfiguration(before);
        QCOMPARE(service.state(), UpdateService::Error);
        QVERIFY2(service.lastError().startsWith("Update check failed: "), qPrintable(service.lastError()));
        // The error alone could have another cause. The empty record shows that the redirect's
        // target was never contacted.
        QVERIFY(cloud.recorded().isEmpty());
    }

    // On quit: "manual" starts nothing; "default" starts the helper once, after checking
    // the package again, and the helper finds shims instead of the privileged tools.
    void applyOnQuit_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("alteredBeforeQuit");
        QTest::addColumn<bool>("started");
        QTest::newRow("default") << "default" << false << true;
        QTest::newRow("manual") << "manual" << false << false;
        QTest::newRow("package altered after the check") << "default" << true << false;
    }
    void applyOnQuit()
    {
        QFETCH(QString, mode);
        QFETCH(bool, alteredBeforeQuit);
        QFETCH(bool, started);
        QTemporaryDir dir;
        const QString shims = makeShimPath(dir.filePath(QStringLiteral("bin")));
        // PATH is replaced, not extended, so programs are looked up only where makeShimPath()
        // says. The old value is put back at the end for later rows.
        const QByteArray path = qgetenv("PATH");
        qputenv("PATH", shims.toUtf8());
        // Set in this process before the helper starts, so that the helper inherits it.
        qputenv("SHIM_LOG", dir.filePath(QStringLiteral("calls.txt")).toUtf8());
        // Manual mode makes the check stop at the available release, so the download is a separate
        // step. The mode under test is set only once the package is ready, which shows that the
        // quit handler reads the preference at that moment.
        m_settings->setPreference(QStringLiteral("update_mode"), QStringLiteral("manual"));
        serveRelease("linux-sha256: " + QString::fromLatin1(sha256Hex(m_package)), "vorlix_9.9.9_amd64.deb",
                     m_package.size());
        UpdateService service(m_settings.get(), nullptr);
        QVERIFY(checkAndSettle(service));
        service.downloadUpdate();
        QTRY_COMPARE_WITH_TIMEOUT(service.state(), UpdateService::Ready, 15000);
        m_settings->setPreference(QStringLiteral("update_mode"), mode);
        if (alteredBeforeQuit) {
            // The state stays Ready after this change, so only a new check at quit can notice it.
            // The file closes at the end of the block, before the quit handler runs.
            QFile package(service.downloadedInstallerPath());
            QVERIFY(package.open(QIODevice::Append));
            package.write("tampered");
        }
        // Calling the slot by name runs the quit path without ending the test process. The call
        // returns false if no such slot exists.
        QVERIFY(QMetaObject::invokeMethod(&service, "onAboutToQuit"));
        // The log lies in the cache folder, which init() removes, so a log from an earlier row
        // cannot satisfy the check.
        const QString log = QDir(cacheDir()).filePath(QStringLiteral("apply-update.log"));
        if (started) {
            QTRY_VERIFY_WITH_TIMEOUT(
                TestSupport::runProcess(QStringLiteral("/bin/cat"), {log}).out.startsWith("waiting pid "), 10000);
            // At most once per process.
            QVERIFY(!service.applyPendingUpdateOnQuit());
        } else {
            // Absence can only be checked after a pause: a helper started by mistake gets half a
            // second to create its log.
            QTest::qWait(500);
            QVERIFY(!QFileInfo::exists(log));
        }
        qputenv("PATH", path);
    }

private:
    // Publishes a single release, v9.9.9. The size is the one the feed claims, and packagePath
    // selects which of the two package routes the asset's address names. Both routes are
    // registered either way.
    void serveRelease(const QString &notes, const QString &assetName, qint64 size,
                      const QString &packagePath = QStringLiteral("/pkg.deb"))
    {
        const QJsonArray feed{release("v9.9.9", QJsonArray{asset(assetName, m_web.url(packagePath), size)}, notes)};
        m_web.setRoutes({{"GET " + kFeedPath, QJsonObject{{"status", 200},
                                                           {"body", QString::fromUtf8(QJsonDocument(feed).toJson())}}},
                         {"GET /pkg.deb", QJsonObject{{"status", 200}, {"body_file", m_web.writeFile("pkg.deb", m_package)}}},
                         {"GET /other.deb", QJsonObject{{"status", 200},
                                                        {"body_file", m_web.writeFile("other.deb", m_package + "x")}}}});
    }

    // Runs a user's check and waits until the service has settled.
    bool checkAndSettle(UpdateService &service)
    {
        // The state is already Checking when this call returns. The wait relies on that, since a
        // service still Idle would count as settled at once.
        service.checkForUpdates(true);
        // Runs the event loop, which the network replies need, and returns false after 20 seconds.
        // Any state other than the two busy ones ends the wait, so callers still have to compare
        // the state they expect.
        return QTest::qWaitFor(
            [&service] {
                const UpdateService::State s = service.state();
                return s != UpdateService::Checking && s != UpdateService::Downloading;
            },
            20000);
    }

    FakeWebServer m_web;
    QTemporaryDir m_work;
    QByteArray m_package;
    // Declared before m_settings, so if cleanup() has not run the settings are still destroyed
    // before their folder.
    std::unique_ptr<TestSupport::TempWorkspace> m_dir;
    std::unique_ptr<AppSettings> m_settings;
};

// Provides a QCoreApplication, and so an event loop for the network, without needing a display.
QTEST_GUILESS_MAIN(TestUpdateDownload)
#include "tst_updatedownload.moc"
