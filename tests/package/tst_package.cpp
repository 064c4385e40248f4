// The Debian package as users and the system see it: built from this build folder with
// cpack, judged by lintian, desktop-file-validate and appstreamcli, unpacked with dpkg-deb
// and run from there; its host where Connect to Host looks, the update service taking it
// for a release of its version, and its link handler registered with xdg-mime.
#include "support/FakeWebServer.h"
#include "support/TestSupport.h"

#include "account/UpdateService.h"
#include "settings/AppSettings.h"
#include "ssh/SshHostPlatform.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// The project's version as the build defines it. The package's file name and Version field, the
// programs' status answer and the release feed are all held against this value.
const QString kVersion = QStringLiteral(VORLIX_VERSION);

// The child inherits this process's environment unless a caller passes its own, as the tests that
// start the packaged programs or query xdg-mime do. A non-zero exit is only reported in the
// result, so callers check exitCode themselves.
TestSupport::ProcessResult run(const QString &program, const QStringList &args, int timeoutMs = 120000,
                               const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment())
{
    return TestSupport::runProcess(program, args, environment, QByteArray(), timeoutMs);
}

// Text for a failed check. The last three values go in through one arg() call, which replaces them
// in a single pass, so a "%3" in a tool's output stays as it is and isn't taken for a placeholder.
QString describe(const TestSupport::ProcessResult &result)
{
    return QStringLiteral("exit %1%2\n%3\n%4")
        .arg(result.exitCode)
        .arg(result.timedOut ? QStringLiteral(" (timed out)") : QString(),
             QString::fromUtf8(result.out), QString::fromUtf8(result.err));
}

// Lowercase hex digest, or an empty array if the file can't be opened. The file is read through
// the device, so a large package needn't be held in memory as a whole.
QByteArray sha256Of(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return hash.result().toHex();
}

} // namespace

// The other tests work on the one package that initTestCase builds and unpacks, found through
// m_deb and m_root. They treat both as read-only and copy files out when they need to place them
// elsewhere, so the order of the tests doesn't matter.
class TestPackage : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test runs this before the other tests and runs none of them if it fails, so they can rely
    // on m_deb and m_root being set.
    void initTestCase()
    {
        QVERIFY(m_work.isValid());
        // The staging tree, the package and its unpacked copy stay in the test's own folder.
        // cpack writes the package below its working folder.
        const TestSupport::ProcessResult built = TestSupport::runProcess(
            QStringLiteral(VORLIX_CPACK),
            {QStringLiteral("-G"), QStringLiteral("DEB"), QStringLiteral("--config"),
             QStringLiteral(VORLIX_CPACK_CONFIG), QStringLiteral("-B"), m_work.path()},
            QByteArray(), 240000, m_work.path());
        QVERIFY2(built.exitCode == 0, qPrintable(describe(built)));
        const QFileInfoList debs =
            QDir(m_work.filePath(QStringLiteral("packages"))).entryInfoList({QStringLiteral("*.deb")}, QDir::Files);
        // The folder is new for this run, so a package left by an earlier build can't be picked
        // up. Exactly one match also makes first() below valid and unambiguous.
        QCOMPARE(debs.size(), 1);
        m_deb = debs.first().absoluteFilePath();
        m_root = m_work.filePath(QStringLiteral("root"));
        // With -x only the files are extracted: nothing is installed and no maintainer script
        // runs, so root isn't needed.
        const TestSupport::ProcessResult unpacked = run(QStringLiteral("dpkg-deb"), {QStringLiteral("-x"), m_deb, m_root});
        QVERIFY2(unpacked.exitCode == 0, qPrintable(describe(unpacked)));
    }

    // The name and fields the update service and apt go by.
    void controlFields_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("expected"); // a whole value, or "~part" for a part of it
        QTest::newRow("package") << "Package" << "vorlix";
        QTest::newRow("version from the project") << "Version" << kVersion;
        QTest::newRow("architecture") << "Architecture" << "amd64";
        // The opening "(>=" requires a versioned dependency but leaves the number open, as that
        // follows from the Qt the package was built against.
        QTest::newRow("libraries from dpkg-shlibdeps") << "Depends" << "~libqt6widgets6 (>=";
        QTest::newRow("search") << "Depends" << "~ripgrep";
        QTest::newRow("source control") << "Depends" << "~git";
        // Recommends, not Depends: the package can be installed without an ssh client.
        QTest::newRow("ssh") << "Recommends" << "~openssh-client";
    }
    void controlFields()
    {
        QFETCH(QString, field);
        QFETCH(QString, expected);
        // The name carries the version too: version 1.2 gives vorlix_1.2_amd64.deb.
        // updateServiceTakesItAsItsVersion puts the package into the cache under this name.
        QCOMPARE(QFileInfo(m_deb).fileName(), QStringLiteral("vorlix_%1_amd64.deb").arg(kVersion));
        // Asked for a single field, dpkg-deb prints just its value without the field name.
        const TestSupport::ProcessResult read = run(QStringLiteral("dpkg-deb"), {QStringLiteral("-f"), m_deb, field});
        QCOMPARE(read.exitCode, 0);
        const QString value = QString::fromUtf8(read.out).trimmed();
        if (expected.startsWith(u'~'))
            QVERIFY2(value.contains(expected.mid(1)), qPrintable(value));
        else
            QCOMPARE(value, expected);
    }

    // Errors fail the test, while warnings only go to the log.
    void lintianFindsNoError()
    {
        // A limit of 0 lifts the cap on how often one tag is shown, so no finding is cut from the
        // output.
        const TestSupport::ProcessResult lint =
            run(QStringLiteral("lintian"), {QStringLiteral("--tag-display-limit"), QStringLiteral("0"), m_deb});
        QStringList errors;
        for (const QString &line : QString::fromUtf8(lint.out).split(u'\n', Qt::SkipEmptyParts)) {
            if (line.startsWith(QLatin1String("E:")))
                errors.append(line);
            else if (line.startsWith(QLatin1String("W:")))
                qInfo("lintian: %s", qPrintable(line));
        }
        // The errors come first to give a short failure message. The exit code then catches a run
        // that failed without printing an "E:" line.
        QVERIFY2(errors.isEmpty(), qPrintable(errors.join(u'\n')));
        QVERIFY2(lint.exitCode == 0, qPrintable(describe(lint)));
    }

    void desktopEntryValidates()
    {
        const QString entry = m_root + QStringLiteral("/usr/share/applications/vorlix.desktop");
        const TestSupport::ProcessResult check = run(QStringLiteral("desktop-file-validate"), {entry});
        // The validator can print warnings and still exit with 0, so its output has to be empty as
        // well.
        QVERIFY2(check.exitCode == 0 && check.out.trimmed().isEmpty(), qPrintable(describe(check)));
        // The entry names an icon the package has, in the theme's scalable and sized folders.
        const QString icons = m_root + QStringLiteral("/usr/share/icons/hicolor/");
        QVERIFY(QFileInfo::exists(icons + QStringLiteral("scalable/apps/vorlix.svg")));
        // One arg() fills both places, so 16 gives 16x16/apps/vorlix.png. A missing or unreadable
        // file loads as a null image of size 0x0 and fails the same comparison.
        for (int size : {16, 32, 48, 128, 256})
            QCOMPARE(QImage(icons + QStringLiteral("%1x%1/apps/vorlix.png").arg(size)).size(), QSize(size, size));
    }

    // Desktops tie a window to its entry by the window's class, which the entry names.
    void windowClassIsTheEntrys()
    {
        // The variable's text becomes the reason shown for the skip.
        if (qEnvironmentVariableIsSet("VORLIX_X11_UNAVAILABLE"))
            QSKIP(qPrintable(qEnvironmentVariable("VORLIX_X11_UNAVAILABLE")));
        QFile entry(m_root + QStringLiteral("/usr/share/applications/vorlix.desktop"));
        QVERIFY(entry.open(QIODevice::ReadOnly | QIODevice::Text));
        QString entryClass;
        for (const QByteArray &line : entry.readAll().split('\n')) {
            // The key with its equals sign is 15 characters long, so mid(15) is the value.
            if (line.startsWith("StartupWMClass="))
                entryClass = QString::fromUtf8(line.mid(15)).trimmed();
        }
        QVERIFY(!entryClass.isEmpty());

        const QTemporaryDir home;
        QProcessEnvironment env = TestSupport::privateEnvironment(home.path());
        // xdotool and xprop see X11 windows only, so the program mustn't pick another platform
        // such as Wayland.
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        QProcess app;
        app.setProcessEnvironment(env);
        app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        app.setStandardOutputFile(QProcess::nullDevice());
        app.start(m_root + QStringLiteral("/usr/bin/vorlix"), {});
        QVERIFY(app.waitForStarted(10000));
        // Stops the program on each way out, including a failed check. The guard is declared after
        // app and home, so it runs before the process object and the home folder are destroyed.
        const auto stop = qScopeGuard([&app] { TestSupport::stopProcess(&app); });
        const QString pid = QString::number(app.processId());
        QString windowClass;
        // Returns false while the window or its class isn't there yet, which makes it fit for
        // polling. windowClass is written only on success.
        const auto classOfItsWindow = [&pid, &windowClass] {
            const TestSupport::ProcessResult windows = run(
                QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                            QStringLiteral("--pid"), pid}, 10000);
            // Splitting empty output still gives one empty element, so first() is valid when no
            // window was found.
            const QList<QByteArray> ids = windows.out.trimmed().split('\n');
            if (ids.first().isEmpty())
                return false;
            // WM_CLASS(STRING) = "vorlix", "Vorlix": the instance, then the class.
            const TestSupport::ProcessResult property =
                run(QStringLiteral("xprop"), {QStringLiteral("-id"), QString::fromUtf8(ids.first()),
                                              QStringLiteral("WM_CLASS")}, 10000);
            // Splitting the example at the quotes gives five parts: the text before, vorlix, the
            // comma, Vorlix and the rest. The class is therefore at index 3, and a window without
            // the property yields fewer parts.
            const QList<QByteArray> quoted = property.out.split('"');
            if (quoted.size() < 5)
                return false;
            windowClass = QString::fromUtf8(quoted.at(3));
            return true;
        };
        QTRY_VERIFY_WITH_TIMEOUT(classOfItsWindow(), 60000);
        QCOMPARE(windowClass, entryClass);
    }

    void metainfoValidates()
    {
        const QString metainfo = m_root + QStringLiteral("/usr/share/metainfo/example.vorlix.vorlix.metainfo.xml");
        // --no-net keeps the result independent of whether the URLs in the file can be reached.
        const TestSupport::ProcessResult check =
            run(QStringLiteral("appstreamcli"), {QStringLiteral("validate"), QStringLiteral("--no-net"), metainfo});
        QVERIFY2(check.exitCode == 0, qPrintable(describe(check)));
    }

    // The unpacked programs run and answer as this version; the program's link in bin/
    // and the host beside the program both run on the system's Qt.
    void unpackedProgramsRun_data()
    {
        QTest::addColumn<QString>("program");
        QTest::newRow("the program through its link") << "/usr/bin/vorlix";
        QTest::newRow("the host") << "/usr/lib/vorlix/host/linux-x64/vorlix-host";
    }
    void unpackedProgramsRun()
    {
        QFETCH(QString, program);
        // Only the host row's path contains "host". The test looks at the path inside the package,
        // before m_root is put in front, so the temporary folder's name can't affect it.
        if (program.contains(QLatin1String("host")) && !QFileInfo::exists(QStringLiteral(VORLIX_BUILD_HOST_ARCHIVE)))
            QSKIP("this build makes no host");
        // A private home keeps the user's own settings and data out of the answer.
        const QTemporaryDir home;
        const TestSupport::ProcessResult status =
            run(m_root + program, {QStringLiteral("--headless"), QStringLiteral("status")}, 60000,
                TestSupport::privateEnvironment(home.path()));
        QVERIFY2(status.exitCode == 0, qPrintable(describe(status)));
        QJsonParseError error;
        // The whole of standard output has to be one JSON document; a stray log line before or
        // after it is a parse error.
        const QJsonObject object = QJsonDocument::fromJson(status.out, &error).object();
        QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(describe(status)));
        QCOMPARE(object.value(QStringLiteral("name")).toString(), QStringLiteral("Vorlix"));
        QCOMPARE(object.value(QStringLiteral("version")).toString(), kVersion);
        QCOMPARE(object.value(QStringLiteral("mode")).toString(), QStringLiteral("headless"));
    }

    // Connect to Host looks beside the running executable, which the link in bin/ resolves
    // to; the first of its candidates there is the packaged host, with the build's archive.
    void hostWhereTheProgramLooks()
    {
        if (!QFileInfo::exists(QStringLiteral(VORLIX_BUILD_HOST_ARCHIVE)))
            QSKIP("this build makes no host");
        const QString program = QFileInfo(m_root + QStringLiteral("/usr/bin/vorlix")).canonicalFilePath();
        // Both sides are canonical because the temporary folder may itself be reached through a
        // link.
        QCOMPARE(program, QFileInfo(m_root + QStringLiteral("/usr/lib/vorlix/vorlix")).canonicalFilePath());
        const QDir programDir = QFileInfo(program).absoluteDir();
        // The candidates as this process gets them, moved to the packaged program's folder.
        const QDir ownDir(QCoreApplication::applicationDirPath());
        QString found;
        for (const QString &candidate : SshHostPlatform::binarySearchPaths(SshHostPlatform::LinuxX64)) {
            // Keeps a candidate's position relative to the executable and changes the base. With
            // this test in /b/tests, the candidate /b/tests/host/x becomes host/x and then
            // usr/lib/vorlix/host/x below m_root.
            const QString moved = QDir::cleanPath(programDir.filePath(ownDir.relativeFilePath(candidate)));
            // The first file of the right kind wins, so the comparison below also checks the order
            // of the candidates.
            if (QFileInfo(moved).isFile() && SshHostPlatform::binaryMatchesKind(moved, SshHostPlatform::LinuxX64)) {
                found = moved;
                break;
            }
        }
        QCOMPARE(found, programDir.filePath(QStringLiteral("host/linux-x64/vorlix-host")));
        const QString archive = SshHostPlatform::bundledArchive(found);
        QVERIFY(!archive.isEmpty());
        // Equal digests mean the package carries the very archive this build made.
        QCOMPARE(sha256Of(archive), sha256Of(QStringLiteral(VORLIX_BUILD_HOST_ARCHIVE)));
    }

    // The built package in the updates cache is a release of its version: a program one
    // version behind keeps it as the candidate and, once the feed's digest vouches for it,
    // installs it without downloading; a program of the same version leaves it alone.
    void updateServiceTakesItAsItsVersion_data()
    {
        QTest::addColumn<QString>("runningVersion");
        QTest::addColumn<bool>("candidate");
        // Holds as long as the project's version is above 0.9.
        QTest::newRow("an older program") << "0.9" << true;
        QTest::newRow("the same version") << kVersion << false;
    }
    void updateServiceTakesItAsItsVersion()
    {
        QFETCH(QString, runningVersion);
        QFETCH(bool, candidate);
        FakeWebServer web;
        QString error;
        QVERIFY2(web.start(&error), qPrintable(error));
        UpdateService::setReleasesOrigin(QUrl(web.url(QString())));
        const QString before = QCoreApplication::applicationVersion();
        QCoreApplication::setApplicationVersion(runningVersion);
        const QTemporaryDir settingsDir;
        qputenv("VORLIX_SETTINGS_INI", settingsDir.filePath(QStringLiteral("settings.ini")).toUtf8());
        // The origin, the application version and the environment variable are process-wide, so
        // they are put back even when a check returns early; otherwise the next row would start
        // with this row's values.
        const auto restore = qScopeGuard([&before] {
            QCoreApplication::setApplicationVersion(before);
            qunsetenv("VORLIX_SETTINGS_INI");
            UpdateService::setReleasesOrigin(QUrl());
        });

        const QString cache = QDir(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation))
                                  .filePath(QStringLiteral("updates"));
        // Clears what an earlier row or run left behind. This also matters for the copy below, as
        // QFile::copy doesn't overwrite an existing file.
        QDir(cache).removeRecursively();
        QVERIFY(QDir().mkpath(cache));
        const QString cached = QDir(cache).filePath(QFileInfo(m_deb).fileName());
        QVERIFY(QFile::copy(m_deb, cached));

        // Created after the guard, so the service and its settings are destroyed before the guard
        // restores the environment and the origin.
        AppSettings settings;
        UpdateService service(&settings, nullptr);
        service.startAutomaticChecks();
        // Compared without waiting: the cached package has to be found during startAutomaticChecks
        // itself. For the same version the path has to be empty, and the test ends there.
        QCOMPARE(service.candidateInstallerPath(), candidate ? cached : QString());
        if (!candidate)
            return;
        const QJsonObject asset{{"name", QFileInfo(m_deb).fileName()},
                                {"browser_download_url", web.url(QStringLiteral("/pkg.deb"))},
                                {"size", QFileInfo(m_deb).size()},
                                {"id", 9}};
        // Describes the package as a published release: the tag is "v" plus the version, and the
        // body holds the digest of the real file, which is what the cached copy has to match.
        const QJsonArray feed{QJsonObject{{"tag_name", "v" + kVersion}, {"name", "v" + kVersion},
                                          {"prerelease", false}, {"draft", false}, {"id", 5},
                                          {"assets", QJsonArray{asset}},
                                          {"body", "linux-sha256: " + QString::fromLatin1(sha256Of(m_deb))},
                                          {"html_url", "https://example.org/r/v" + kVersion}}};
        // The download address answers 404, so reaching Ready can't be the result of a fresh
        // download.
        QVERIFY(web.setRoutes(
            {{"GET /api/v1/repos/vorlix/vorlix-setup/releases",
              QJsonObject{{"status", 200}, {"body", QString::fromUtf8(QJsonDocument(feed).toJson())}}},
             {"GET /pkg.deb", QJsonObject{{"status", 404}}}}));
        service.checkForUpdates(true);
        QTRY_COMPARE_WITH_TIMEOUT(service.state(), UpdateService::Ready, 20000);
        QCOMPARE(service.availableVersion(), kVersion);
        QCOMPARE(service.downloadedInstallerPath(), cached);
        // The request log shows that the service didn't even try to fetch the package.
        for (const QJsonObject &request : web.requests())
            QVERIFY2(!request.value(QStringLiteral("path")).toString().endsWith(QLatin1String(".deb")),
                     "the package was downloaded again");
    }

    // The package's files registered in a private data folder make the entry the handler
    // of vorlix: links.
    void linkHandlerRegisters()
    {
        const QTemporaryDir data;
        const QTemporaryDir config;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // xdg-mime's own lookup, not a desktop's tool; only the private folders and none
        // of the machine's.
        for (const char *name : {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION",
                                 "GNOME_DESKTOP_SESSION_ID", "MATE_DESKTOP_SESSION_ID", "XDG_SESSION_DESKTOP"})
            env.remove(QString::fromLatin1(name));
        env.insert(QStringLiteral("XDG_DATA_HOME"), data.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
        // Points at a folder that doesn't exist. Leaving the variable unset or empty would bring
        // back the default system folders, and with them a vorlix installed on this machine.
        env.insert(QStringLiteral("XDG_DATA_DIRS"), data.filePath(QStringLiteral("none")));
        const QStringList query{QStringLiteral("query"), QStringLiteral("default"),
                                QStringLiteral("x-scheme-handler/vorlix")};
        // The starting point: without a handler now, the answer at the end can only come from the
        // files copied below.
        const TestSupport::ProcessResult unregistered = run(QStringLiteral("xdg-mime"), query, 30000, env);
        QCOMPARE(QString::fromUtf8(unregistered.out).trimmed(), QString());

        const QString applications = data.filePath(QStringLiteral("applications"));
        QVERIFY(QDir().mkpath(applications));
        QDirIterator files(m_root + QStringLiteral("/usr/share/applications"), QDir::Files);
        while (files.hasNext()) {
            const QFileInfo file(files.next());
            QVERIFY(QFile::copy(file.absoluteFilePath(), QDir(applications).filePath(file.fileName())));
        }
        // Writes the cache that maps MIME types to entries, built from the MimeType lines of the
        // copied files. No default is set explicitly, so the lookup below depends on this cache.
        const TestSupport::ProcessResult registered =
            run(QStringLiteral("update-desktop-database"), {applications}, 30000, env);
        QVERIFY2(registered.exitCode == 0, qPrintable(describe(registered)));
        const TestSupport::ProcessResult answer = run(QStringLiteral("xdg-mime"), query, 30000, env);
        QVERIFY2(answer.exitCode == 0, qPrintable(describe(answer)));
        QCOMPARE(QString::fromUtf8(answer.out).trimmed(), QStringLiteral("vorlix.desktop"));
    }

private:
    // Holds the package and the unpacked tree, and is deleted with its contents when the test
    // object is destroyed.
    QTemporaryDir m_work;
    QString m_deb;
    // Top of the unpacked tree, without a trailing slash: the tests append paths that start with
    // "/usr".
    QString m_root;
};

// The test process itself needs no display. The one window comes from the packaged program, which
// runs as a process of its own.
QTEST_GUILESS_MAIN(TestPackage)
#include "tst_package.moc"
