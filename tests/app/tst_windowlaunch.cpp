/*
 * Checks how a command line becomes a WindowLaunch record and how that record turns back into
 * arguments, into a URL for a running window or into a new process. Most tests are tables that
 * feed a list to parse() and compare the result. Those with relative paths change the working
 * folder around the call and put it back. The binary has a second role: started with --new-window
 * as its first argument, it only writes down its arguments and working folder and exits, which is
 * how the startDetached() test sees what was passed on.
 */
#include "ui/workbench/WindowLaunch.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <cstring>

namespace {

// Names the file in which a started copy of this binary reports its arguments.
constexpr const char *kReportVariable = "VORLIX_TEST_LAUNCH_REPORT";

// Stands in front of most argument lists as the program path. It is a plain path itself, yet it
// must not be taken for a folder to open, as the first row of parse_data() checks.
const QString kProgram = QStringLiteral("/usr/bin/vorlix");

// What a row expects of the record and of its two skip questions. The defaults describe a start
// that asks for nothing, so a row sets only what differs from that.
struct Expected
{
    bool newWindow = false;
    bool connectHost = false;
    QString openFolder;
    QString connectHostTarget;
    QString openUrl;
    bool skipRestore = false;
    bool skipApi = false;
};

// Started by startDetached: report what this process received, then leave.
int reportLaunch(int argc, char **argv)
{
    // Starts at 1 to leave out the program path, since the test compares only the arguments handed
    // over.
    QJsonArray args;
    for (int i = 1; i < argc; ++i)
        args.append(QString::fromLocal8Bit(argv[i]));
    const QJsonObject report{{"args", args}, {"cwd", QDir::currentPath()}};
    // QSaveFile puts the file in place only on commit(). The waiting test takes the existence of
    // the file as its sign, so it must never find one that is half written.
    QSaveFile out(qEnvironmentVariable(kReportVariable));
    if (!out.open(QIODevice::WriteOnly))
        return 1;
    out.write(QJsonDocument(report).toJson());
    return out.commit() ? 0 : 1;
}

} // namespace

// Lets the struct be a column type. It has to stand at global scope, and before the first use in
// addColumn().
Q_DECLARE_METATYPE(Expected)

class TestWindowLaunch : public QObject
{
    Q_OBJECT
private slots:
    void parse_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<Expected>("expected");

        const QString folderUrl = QUrl::fromLocalFile(QStringLiteral("/srv/my project")).toString();

        // One record is reused for the rows and cleared with {} between groups. Where it is not
        // cleared, the row builds on the values of the one before.
        Expected e;
        QTest::newRow("program path only") << QStringList{kProgram} << Expected{};
        QTest::newRow("empty list") << QStringList{} << Expected{};

        e = {};
        e.newWindow = true;
        e.openFolder = QStringLiteral(" /w ");
        // A new window skips both the restore and the Local API. A folder or a host to connect
        // skips only the restore.
        e.skipRestore = e.skipApi = true;
        QTest::newRow("new window with a folder, kept untrimmed")
            << QStringList{kProgram, "--new-window", "--open-folder", " /w "} << e;

        e = {};
        e.newWindow = true;
        e.skipRestore = e.skipApi = true;
        // An option is not taken as the folder. It keeps its own meaning, so the folder stays
        // empty and --new-window still counts.
        QTest::newRow("--open-folder followed by an option")
            << QStringList{kProgram, "--open-folder", "--new-window"} << e;
        QTest::newRow("--open-folder at the end") << QStringList{kProgram, "--open-folder"} << Expected{};

        e = {};
        e.connectHost = true;
        e.skipRestore = true;
        QTest::newRow("--connect-host then an option")
            << QStringList{kProgram, "--connect-host", "-x"} << e;
        // Adds to the record above, so the connect flag and the skipped restore are expected here
        // as well.
        e.connectHostTarget = QStringLiteral("me@box");
        QTest::newRow("--connect-host with a target")
            << QStringList{kProgram, "--connect-host", "me@box"} << e;

        e = {};
        e.openFolder = QStringLiteral("/srv/my project");
        e.skipRestore = true;
        QTest::newRow("file: URL of a folder") << QStringList{kProgram, folderUrl} << e;
        QTest::newRow("file: argument without a local path")
            << QStringList{kProgram, "file:"} << Expected{};

        e = {};
        // A link by itself leaves both skip questions at no, unlike a folder.
        e.openUrl = QStringLiteral("vorlix://auth?code=1");
        QTest::newRow("app link first, no program path")
            << QStringList{"vorlix://auth?code=1"} << e;
        QTest::newRow("app link after program path")
            << QStringList{kProgram, "vorlix://auth?code=1"} << e;
        // A scheme is compared without letter case; the later link wins.
        e = {};
        e.openUrl = QStringLiteral("VORLIX:x");
        QTest::newRow("app link in other letter cases")
            << QStringList{kProgram, "Vorlix://auth", "VORLIX:x"} << e;

        e = {};
        e.openUrl = QStringLiteral("  vorlix://x  ");
        QTest::newRow("--open-url value kept untrimmed")
            << QStringList{kProgram, "--open-url", "  vorlix://x  "} << e;
        // Differs from --open-folder: the argument after --open-url is taken whatever it looks
        // like, so newWindow stays false here.
        e.openUrl = QStringLiteral("--new-window");
        QTest::newRow("--open-url takes any following argument")
            << QStringList{kProgram, "--open-url", "--new-window"} << e;

        e = {};
        e.openFolder = QStringLiteral("/b");
        e.skipRestore = true;
        QTest::newRow("a later option overwrites an earlier one")
            << QStringList{kProgram, "--open-folder", "/a", "--open-folder", "/b"} << e;

        e = {};
        // The blank text is kept in the record but counts as no folder when it comes to the
        // restore.
        e.openFolder = QStringLiteral("  ");
        QTest::newRow("blank folder does not skip the restore")
            << QStringList{kProgram, "--open-folder", "  "} << e;
    }

    void parse()
    {
        QFETCH(QStringList, args);
        QFETCH(Expected, expected);
        const WindowLaunch launch = WindowLaunch::parse(args);
        QCOMPARE(launch.newWindow, expected.newWindow);
        QCOMPARE(launch.connectHost, expected.connectHost);
        QCOMPARE(launch.openFolder, expected.openFolder);
        QCOMPARE(launch.connectHostTarget, expected.connectHostTarget);
        QCOMPARE(launch.openUrl, expected.openUrl);
        QCOMPARE(launch.skipRestoreLastWorkspace(), expected.skipRestore);
        QCOMPARE(launch.skipLocalApi(), expected.skipApi);
    }

    // What a file manager or a shell hands over: a folder opens as the workspace, a file in
    // its folder; relative paths are taken from the working folder.
    void paths_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("folder"); // relative to the fixture
        QTest::addColumn<QString>("file");   // relative to the fixture; empty: none

        QVERIFY(m_fixture.isValid());
        // Creates the folders and an empty file on disk. They have to exist, because a path that
        // is not there is treated as a folder, as the row for "gone" shows.
        QVERIFY(QDir(m_fixture.path()).mkpath(QStringLiteral("proj/src")));
        QFile file(m_fixture.filePath(QStringLiteral("proj/src/main.cpp")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        const QString root = m_fixture.path();

        QTest::newRow("folder path") << QStringList{kProgram, root + "/proj"} << "proj" << QString();
        QTest::newRow("folder path with a trailing slash and dots")
            << QStringList{kProgram, root + "/proj/src/../"} << "proj" << QString();
        // A file fills two fields: its parent becomes the folder, and the file itself is kept for
        // opening.
        QTest::newRow("file path") << QStringList{kProgram, root + "/proj/src/main.cpp"} << "proj/src"
                                   << "proj/src/main.cpp";
        QTest::newRow("file: URL of a file")
            << QStringList{kProgram, QUrl::fromLocalFile(root + "/proj/src/main.cpp").toString()}
            << "proj/src" << "proj/src/main.cpp";
        QTest::newRow("relative folder") << QStringList{kProgram, "proj"} << "proj" << QString();
        QTest::newRow("relative file") << QStringList{kProgram, "./proj/src/main.cpp"} << "proj/src"
                                       << "proj/src/main.cpp";
        QTest::newRow("missing path is handed on for the window to report")
            << QStringList{kProgram, "gone"} << "gone" << QString();
        QTest::newRow("after -- a dash starts a path")
            << QStringList{kProgram, "--", "-odd"} << "-odd" << QString();
        QTest::newRow("option values are no paths")
            << QStringList{kProgram, "proj", "--api-port", "17388", "--api-host", "127.0.0.1",
                           "-style", "fusion", "--connect-host", "me@box"}
            << "proj" << QString();
        // The later folder must also clear the file, or the window would open a file from an
        // earlier request.
        QTest::newRow("a later folder replaces an earlier file")
            << QStringList{kProgram, "proj/src/main.cpp", "--open-folder", root + "/proj"} << "proj"
            << QString();
    }

    void paths()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, folder);
        QFETCH(QString, file);
        const QString previous = QDir::currentPath();
        // The working folder belongs to the whole process. It is put back straight after the parse
        // and before the comparisons, which return early when they fail.
        QVERIFY(QDir::setCurrent(m_fixture.path()));
        const WindowLaunch launch = WindowLaunch::parse(args);
        QDir::setCurrent(previous);
        // The fixture path is added to the expected name, so "proj" stands for an absolute path; a
        // relative argument has to come out absolute too.
        QCOMPARE(launch.openFolder, QDir::cleanPath(m_fixture.filePath(folder)));
        QCOMPARE(launch.openFile, file.isEmpty() ? QString() : m_fixture.filePath(file));
        QVERIFY(launch.skipRestoreLastWorkspace());
        // A further window started with these options opens the same.
        if (!file.isEmpty()) {
            // The working folder has been put back by now, so the round trip works only if the
            // arguments carry absolute paths.
            const WindowLaunch again = WindowLaunch::parse(QStringList{kProgram} + launch.toArgs());
            QCOMPARE(again.openFolder, launch.openFolder);
            QCOMPARE(again.openFile, launch.openFile);
        }
    }

    // What a start hands to a window that already runs: a local folder or file as an
    // absolute file: URL (the window does not share this process's working folder), nothing
    // when the start asks for more than a place.
    void handOverUrl_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("path"); // relative to the fixture; empty: nothing handed over

        QVERIFY(m_fixture.isValid());
        // The name contains a blank on purpose: it has to be encoded in the URL and come back when
        // the URL is read as a path.
        QVERIFY(QDir(m_fixture.path()).mkpath(QStringLiteral("my proj/src")));
        QFile file(m_fixture.filePath(QStringLiteral("my proj/src/main.cpp")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        const QString root = m_fixture.path();

        QTest::newRow("relative folder") << QStringList{kProgram, "my proj"} << "my proj";
        QTest::newRow("file") << QStringList{kProgram, "my proj/src/main.cpp"} << "my proj/src/main.cpp";
        QTest::newRow("--open-folder relative") << QStringList{kProgram, "--open-folder", "my proj"} << "my proj";
        // The %20 in the URI has to be decoded before the path is built; otherwise the folder name
        // would not match the one on disk.
        QTest::newRow("local: URI") << QStringList{kProgram, "--open-folder", "local://" + root + "/my%20proj"}
                                    << "my proj";
        QTest::newRow("missing path, for the window to report") << QStringList{kProgram, "gone"} << "gone";
        QTest::newRow("nothing asked") << QStringList{kProgram} << QString();
        // This row and those after it name a place that could be handed over, but with something
        // more or with a remote folder. The answer then has to be empty.
        QTest::newRow("new window") << QStringList{kProgram, "--new-window", "my proj"} << QString();
        QTest::newRow("remote folder") << QStringList{kProgram, "--open-folder", "ssh+me@box:///srv"} << QString();
        QTest::newRow("with a host to connect") << QStringList{kProgram, "my proj", "--connect-host"} << QString();
        QTest::newRow("with a link") << QStringList{kProgram, "my proj", "vorlix://chat"} << QString();
    }

    void handOverUrl()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, path);
        const QString previous = QDir::currentPath();
        QVERIFY(QDir::setCurrent(m_fixture.path()));
        // In the working folder of the start, as main asks.
        const QString url = WindowLaunch::parse(args).handOverUrl();
        QDir::setCurrent(previous);
        if (path.isEmpty()) {
            QCOMPARE(url, QString());
            return;
        }
        // The URL is turned back into a path for the comparison, so the test does not depend on
        // how the URL is spelled.
        QCOMPARE(QUrl(url).toLocalFile(), QDir::cleanPath(m_fixture.filePath(path)));
        // The guard passes on no blank or control character: the URL carries none.
        QVERIFY(!url.contains(QLatin1Char(' ')));
    }

    // The rules differ from those of parse(): here the value is trimmed and the first link wins,
    // while parse() keeps the blanks and lets a later link overwrite an earlier one.
    void extractOpenUrl_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("url");
        QTest::newRow("none") << QStringList{kProgram, "--new-window"} << QString();
        QTest::newRow("--open-url value trimmed")
            << QStringList{kProgram, "--open-url", "  vorlix://x \n"} << QStringLiteral("vorlix://x");
        QTest::newRow("app link argument") << QStringList{kProgram, "vorlix://y "}
                                           << QStringLiteral("vorlix://y");
        QTest::newRow("first one wins")
            << QStringList{kProgram, "vorlix://first", "--open-url", "vorlix://second"}
            << QStringLiteral("vorlix://first");
        QTest::newRow("--open-url without a value") << QStringList{kProgram, "--open-url"} << QString();
        QTest::newRow("other letter cases") << QStringList{kProgram, "VORLIX://x"} << QStringLiteral("VORLIX://x");
    }

    void extractOpenUrl()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, url);
        QCOMPARE(WindowLaunch::extractOpenUrl(args), url);
    }

    void toArgs_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("empty") << QStringList{kProgram} << QStringList{};
        // The input is in nearly the reverse order. The output always runs new window, folder,
        // host, link, wherever the options stood.
        QTest::newRow("everything, in order")
            << QStringList{kProgram, "vorlix://x", "--connect-host", "me@box", "--open-folder", "/w",
                           "--new-window"}
            << QStringList{"--new-window", "--open-folder", "/w", "--connect-host", "me@box",
                           "--open-url", "vorlix://x"};
        QTest::newRow("blank folder left out")
            << QStringList{kProgram, "--open-folder", " ", "--new-window"}
            << QStringList{"--new-window"};
        QTest::newRow("connect-host without a target")
            << QStringList{kProgram, "--connect-host"} << QStringList{"--connect-host"};
    }

    void toArgs()
    {
        QFETCH(QStringList, args);
        QFETCH(QStringList, expected);
        // The list parsed again below has no program path in front, so parse() must also read a
        // list that begins with an option, or an empty one.
        const WindowLaunch launch = WindowLaunch::parse(args);
        QCOMPARE(launch.toArgs(), expected);
        // The arguments reproduce the record.
        QCOMPARE(WindowLaunch::parse(launch.toArgs()).toArgs(), expected);
    }

    void toArgsBlankTargetAndLink()
    {
        // Filled in by hand. A blank target is left out while its option stays, because connecting
        // was asked for; a blank link disappears together with its option.
        WindowLaunch launch;
        launch.connectHost = true;
        launch.connectHostTarget = QStringLiteral("  ");
        launch.openUrl = QStringLiteral(" ");
        QCOMPARE(launch.toArgs(), QStringList{"--connect-host"});
    }

    void startDetachedPassesNewWindowFirst()
    {
        TestSupport::TempWorkspace dir;
        const QString report = dir.path(QStringLiteral("report.json"));
        // The started process inherits the environment, so the variable has to be set before the
        // start.
        qputenv(kReportVariable, report.toLocal8Bit());

        WindowLaunch launch;
        launch.openFolder = QStringLiteral("/some folder");
        launch.openUrl = QStringLiteral("vorlix://x");
        // The text shows whether a successful start writes to the error string; it has to stay as
        // it is.
        QString error = QStringLiteral("untouched");
        QVERIFY(WindowLaunch::startDetached(launch, &error));
        QCOMPARE(error, QStringLiteral("untouched"));
        // The process is detached and gives nothing to wait on, so the report file is polled for
        // up to ten seconds.
        QVERIFY2(TestSupport::waitFor([&] { return QFileInfo::exists(report); }, 10000),
                 "the started process did not report");

        QFile file(report);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QJsonObject got = QJsonDocument::fromJson(file.readAll()).object();
        QStringList args;
        for (const QJsonValue &v : got.value("args").toArray())
            args << v.toString();
        // The record does not ask for a new window; startDetached() adds that option and puts it
        // first. main() depends on this place when it recognises a started copy. The blank in the
        // folder name shows that each argument arrives in one piece.
        QCOMPARE(args, (QStringList{"--new-window", "--open-folder", "/some folder", "--open-url",
                                    "vorlix://x"}));
        // The new process is expected to run in the folder of the program and not in the caller's.
        // Both sides are made canonical, since either may lead through a symbolic link.
        QCOMPARE(QFileInfo(got.value("cwd").toString()).canonicalFilePath(),
                 QFileInfo(QCoreApplication::applicationDirPath()).canonicalFilePath());
    }

private:
    // Shared by paths() and handOverUrl(), whose data functions each create their own tree in it:
    // "proj" and "my proj". It is removed together with the test object.
    QTemporaryDir m_fixture;
};

int main(int argc, char **argv)
{
    // Has to come before Qt Test sees the arguments: a started copy must report and leave, not run
    // the tests. Only the first argument counts, so ordinary test options pass through.
    if (argc > 1 && std::strcmp(argv[1], "--new-window") == 0)
        return reportLaunch(argc, argv);
    QCoreApplication app(argc, argv);
    TestWindowLaunch test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_windowlaunch.moc"
