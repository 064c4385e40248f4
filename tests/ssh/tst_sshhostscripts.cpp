// The remote host scripts: golden texts of every builder, the POSIX forms run for real on
// a loopback sshd under dash and bash with a stand-in host (a copy of the built
// executable), and the parsers of their replies.

#include "ssh/SshCredentialStore.h"
#include "ssh/SshHostInstall.h"
#include "ssh/SshSession.h"

#include "settings/SecureStore.h"
#include "support/SshdFixture.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTest>

#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

namespace {

using Kind = SshHostPlatform::Kind;

// Reads GOLDEN_FILE, where each line is a key, a tab and the expected script text. Only the first
// tab splits, so a text may hold tabs itself, but it must fit on one line. A file that cannot be
// opened gives an empty map, and golden() then fails on each row with "no golden text" rather than
// comparing against nothing.
QMap<QString, QString> goldens()
{
    QMap<QString, QString> texts;
    QFile file(QStringLiteral(GOLDEN_FILE));
    if (!file.open(QIODevice::ReadOnly))
        return texts;
    for (const QByteArray &line : file.readAll().split('\n')) {
        const qsizetype tab = line.indexOf('\t');
        // Drops lines without a tab (indexOf gives -1) and lines with an empty key (0). The empty
        // piece that split() leaves after a final line feed goes the same way.
        if (tab > 0)
            texts.insert(QString::fromUtf8(line.left(tab)), QString::fromUtf8(line.mid(tab + 1)));
    }
    return texts;
}

// SHA-256 of a file's content as lower-case hex, the form the install script is given and the
// manifest records. A file that cannot be opened gives an empty string.
QString fileSha256(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // The device overload reads the file in pieces up to its end, so the built executable need not
    // be held in memory as a whole.
    hash.addData(&file);
    return QString::fromLatin1(hash.result().toHex());
}

// Permission bits of a path. The mask drops the file type and the setuid, setgid and sticky bits,
// so results compare directly with 0700 or 0600. A missing path gives -1, which equals no mode, so
// a mode check also proves that the file exists.
int modeOf(const QString &path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    return int(info.st_mode & 0777);
}

// Signal 0 delivers nothing and just asks whether the process can be signalled. The test for a
// positive pid matters because kill() takes 0 and negative numbers as process groups, and
// readPid() returns 0 for a missing pid file. A process that has ended but was not yet reaped
// still counts as alive here, which is why callers pair this with isZombie().
bool alive(int pid)
{
    return pid > 0 && ::kill(pid, 0) == 0;
}

// JSON texts kept out of the class body, where the meta-object compiler would read them.
const char *const kText0 = "{\"host\":\"127.0.0.1\",\"mode\":\"host\",\"ok\":true,\"port\":41234,\"token\":\"abc\",\"version\":\"3.1.2\"}";
// The token is a"}{b once unescaped. A parser that counts braces without following strings and
// escapes would cut the object short at the brace inside the token, and one that takes the last
// brace of the text would run into "trailing }".
const char *const kText1 = "log line {\"ok\":true,\"port\":5,\"token\":\"a\\\"}{b\",\"version\":\"v}\"} trailing }";
// Has neither "ok" nor "version": a missing "ok" does not make the banner fail, and the version is
// then empty.
const char *const kText2 = "REUSED {\"port\":7,\"token\":\"t\"}";
const char *const kText3 = "{\"ok\":false,\"port\":7,\"token\":\"t\"}";
// "ok" is a string here, not a boolean, and the row expects it to be passed over instead of being
// read as false.
const char *const kText4 = "{\"ok\":\"no\",\"port\":7,\"token\":\"t\"}";
const char *const kText5 = "{\"port\":0,\"token\":\"t\"}";
// 7.5 must come out as port 0 and a failed banner, not be cut down to 7.
const char *const kText6 = "{\"port\":7.5,\"token\":\"t\"}";
const char *const kText7 = "{\"port\":7,\"token\":\"\"}";
// The closing brace is missing, so nothing is taken from the text, not even the port that can be
// read in it.
const char *const kText8 = "{\"port\":7,\"token\":\"t\"";
const char *const kText9 = "{\"port\":9,\"token\":\"t\",\"version\":\"3.1.2\"}";
// The odd spacing around the colon is part of the case: kText11, the masked form, has none, so the
// mask rewrites key, colon and value together.
const char *const kText10 = "{\"port\":5,\"token\" :  \"abc\",\"version\":\"1\"}";
const char *const kText11 = "{\"port\":5,\"token\":\"[redacted]\",\"version\":\"1\"}";
// An upper-case key is masked as well, and kText13 shows that it comes out in lower case.
const char *const kText12 = "\"TOKEN\":\"x\"";
const char *const kText13 = "\"token\":\"[redacted]\"";
// The stored session, compared byte for byte in persistSession(): compact JSON with its keys in
// alphabetical order.
const char *const kText14 = "{\"port\":4100,\"token\":\"tok\",\"version\":\"3.1.2\"}";

} // namespace

// Qt Test runs the private slots in the order they are declared, with each _data slot supplying
// the rows of the slot it is named after. The slots that use the server share one sshd and one
// remote home, so what one row leaves there is seen by the next. The three that install or start
// hosts for the key user therefore begin by removing .vorlix-server.
class TestSshHostScripts : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // Qt builds its default settings and data locations from these two names, so they are set
        // before any test can ask for such a location.
        QCoreApplication::setOrganizationName("Vorlix");
        QCoreApplication::setApplicationName("Vorlix");
        m_sshd = std::make_unique<TestSupport::SshdFixture>();
    }

    // Ends the fixture as soon as the last test is done instead of leaving it to the destruction
    // of the test object.
    void cleanupTestCase() { m_sshd.reset(); }

    // Each row calls one builder and names the golden text that its result must equal. The calls
    // mix the overloads that take a platform with those that do not. A change to a script's
    // wording fails here, and the golden file has to change along with it.
    void golden_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("text");
        // The apostrophe would end a single-quoted shell word, so the start scripts come out right
        // only if the path is quoted as shellQuote() does it.
        const QString bin = QStringLiteral("/opt/it's/vorlix-host");
        const QString winBin = QStringLiteral("%USERPROFILE%\\.vorlix-server\\bin\\3.1.2\\vorlix-host.exe");
        QTest::newRow("running posix") << "running.posix" << SshHostInstall::probeRunningCommand();
        QTest::newRow("running windows") << "running.windows" << SshHostInstall::probeRunningCommand(SshHostPlatform::WindowsX64);
        QTest::newRow("install probe posix") << "install_probe.posix" << SshHostInstall::probeInstallCommand("  ");
        QTest::newRow("install probe windows") << "install_probe.windows"
                                               << SshHostInstall::probeInstallCommand(SshHostPlatform::WindowsX64, "3.1.2");
        // The last argument separates the two start forms: false accepts a host that already runs,
        // true replaces it. posixOnServer() shows the first one answering with REUSED.
        QTest::newRow("start posix reuse") << "start.posix.reuse" << SshHostInstall::startHostCommand(bin, "TOKEN-abc", false);
        QTest::newRow("start posix replace") << "start.posix.replace"
                                             << SshHostInstall::startHostCommand(SshHostPlatform::LinuxArm64, bin, "TOKEN-abc", true);
        QTest::newRow("start windows reuse") << "start.windows.reuse"
                                             << SshHostInstall::startHostCommand(SshHostPlatform::WindowsX64, winBin, "TOKEN-abc", false);
        QTest::newRow("start windows replace") << "start.windows.replace"
                                               << SshHostInstall::startHostCommand(SshHostPlatform::WindowsX64, winBin, "TOKEN-abc", true);
        QTest::newRow("kill posix") << "kill.posix" << SshHostInstall::killHostCommand();
        QTest::newRow("kill windows") << "kill.windows" << SshHostInstall::killHostCommand(SshHostPlatform::WindowsArm64);
        QTest::newRow("cleanup posix") << "cleanup.posix" << SshHostInstall::leftoverCleanupCommand(" 3.1.2 ");
        QTest::newRow("cleanup windows") << "cleanup.windows" << SshHostInstall::leftoverCleanupCommand(SshHostPlatform::WindowsX64, "3.1.2");
        // This row and the next share one key: with a blank version the POSIX and the Windows
        // cleanup must be the same text.
        QTest::newRow("cleanup blank posix") << "cleanup.empty" << SshHostInstall::leftoverCleanupCommand("  ");
        QTest::newRow("cleanup blank windows") << "cleanup.empty" << SshHostInstall::leftoverCleanupCommand(SshHostPlatform::WindowsX64, "");
        // Blanks at both ends and an apostrophe, characters that a Unix folder name may hold.
        QTest::newRow("list posix") << "list.posix" << SshHostInstall::listDirectoriesCommand(" /srv/it's here ");
        QTest::newRow("list windows") << "list.windows" << SshHostInstall::listDirectoriesCommand(SshHostPlatform::WindowsX64, "C:\\it's here");
        QTest::newRow("install posix") << "install.posix"
            << SshHostInstall::posixInstallCommand("3.1.2", SshHostInstall::remoteScpInstallPath(SshHostPlatform::LinuxX64, ""),
                                                   "vorlix-host", "AB12");
        QTest::newRow("install folder windows") << "install_folder.windows" << SshHostInstall::windowsInstallFolderCommand("3.1.2");
        QTest::newRow("plugin folder windows") << "plugin_folder.windows" << SshHostInstall::windowsPluginFolderCommand("3.1.2", "platforms");
        QTest::newRow("installed path windows") << "installed_path.windows"
                                                << SshHostInstall::windowsInstalledPathCommand("3.1.2", "vorlix-host.exe");
    }

    // Compares one builder's text with its golden one. The map is static, so the file is read once
    // for the whole run, and a key without an entry is reported by name before any comparison.
    void golden()
    {
        QFETCH(QString, key);
        QFETCH(QString, text);
        static const QMap<QString, QString> expected = goldens();
        QVERIFY2(expected.contains(key), qPrintable("no golden text " + key));
        QCOMPARE(text, expected.value(key));
    }

    // Other users of a machine can often read command lines in its process list, so a token must
    // not be part of one. The builder receives the token but may put neither its value nor the
    // option that would carry it into the script; run() sends it on standard input instead. Both
    // platforms are checked, each with and without replacing.
    void noTokenInStartCommands()
    {
        for (const Kind kind : {SshHostPlatform::LinuxX64, SshHostPlatform::WindowsX64}) {
            for (const bool replace : {false, true}) {
                const QString command = SshHostInstall::startHostCommand(kind, "/b", "TOKEN-secret-1", replace);
                QVERIFY(!command.contains("TOKEN-secret-1"));
                QVERIFY(!command.contains("--connection-token"));
                QVERIFY(!command.contains("'--connection-token'"));
            }
        }
    }

    // Three notations for the same folders. Upload paths are relative to the login folder and use
    // forward slashes, even for Windows; POSIX script paths start with $HOME for the remote shell
    // to expand; Windows ones start with %USERPROFILE% and use backslashes. A blank version gives
    // the 3.1.2 folder.
    void paths()
    {
        // On Linux the upload is an archive that goes to tmp and is unpacked from there; the
        // Windows path below is the program itself, already in its version folder.
        QCOMPARE(SshHostInstall::remoteScpInstallPath(SshHostPlatform::LinuxX64, " "),
                 QStringLiteral(".vorlix-server/tmp/vorlix-host-3.1.2.tar"));
        QCOMPARE(SshHostInstall::remoteScpInstallPath(SshHostPlatform::WindowsX64, "2.0"),
                 QStringLiteral(".vorlix-server/bin/2.0/vorlix-host.exe"));
        QCOMPARE(SshHostInstall::remoteInstallDir(""), QStringLiteral("$HOME/.vorlix-server/bin/3.1.2"));
        QCOMPARE(SshHostInstall::remoteBinaryPath("2.0"), QStringLiteral("$HOME/.vorlix-server/bin/2.0/vorlix-host"));
        QCOMPARE(SshHostInstall::defaultBinaryPath(SshHostPlatform::WindowsX64, "2.0", "vorlix-host.exe"),
                 QStringLiteral("%USERPROFILE%\\.vorlix-server\\bin\\2.0\\vorlix-host.exe"));
        QCOMPARE(SshHostInstall::defaultBinaryPath(SshHostPlatform::LinuxX64, "2.0", "vorlix-host"),
                 QStringLiteral("$HOME/.vorlix-server/bin/2.0/vorlix-host"));
        QCOMPARE(SshHostInstall::windowsUploadFolder("2.0"), QStringLiteral(".vorlix-server/bin/2.0"));
        // An apostrophe cannot be escaped inside single quotes, so the quoting closes them, adds
        // the apostrophe in double quotes and opens them again: 'it' then "'" then 's', which the
        // shell joins into it's.
        QCOMPARE(SshHostInstall::shellQuote("it's"), QStringLiteral("'it'\"'\"'s'"));
        // Empty text must still give a word; without the quotes the argument would vanish and the
        // ones after it would move up.
        QCOMPARE(SshHostInstall::shellQuote(""), QStringLiteral("''"));
    }

    // A banner is good when a complete JSON object with a usable port is found and its "ok" is not
    // false. The token and the version may be empty without making it fail.
    void banners_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("version");
        QTest::newRow("banner") << kText0
                                << true << 41234 << "abc" << "3.1.2";
        QTest::newRow("braces and quotes in strings")
            << kText1 << true << 5 << "a\"}{b" << "v}";
        QTest::newRow("REUSED prefix") << kText2 << true << 7 << "t" << "";
        // A refused banner still hands over its port and token, so callers must look at ok before
        // using them.
        QTest::newRow("ok false") << kText3 << false << 7 << "t" << "";
        QTest::newRow("ok not a boolean") << kText4 << true << 7 << "t" << "";
        QTest::newRow("port 0") << kText5 << false << 0 << "t" << "";
        QTest::newRow("port not whole") << kText6 << false << 0 << "t" << "";
        // A host given its token does not print it.
        QTest::newRow("empty token") << kText7 << true << 7 << "" << "";
        QTest::newRow("never closed") << kText8 << false << 0 << "" << "";
        QTest::newRow("no object") << "ERR start_aborted" << false << 0 << "" << "";
        QTest::newRow("not json") << "{port:7}" << false << 0 << "" << "";
    }

    void banners()
    {
        QFETCH(QString, text);
        QFETCH(bool, ok);
        QFETCH(int, port);
        QFETCH(QString, token);
        QFETCH(QString, version);
        const SshHostBanner banner = SshHostInstall::parseHostBanner(text);
        QCOMPARE(banner.ok, ok);
        QCOMPARE(int(banner.port), port);
        QCOMPARE(banner.token, token);
        QCOMPARE(banner.version, version);
    }

    // A running host and a readable banner are two separate facts: "RUNNING" with nothing after it
    // still means that a host runs, while its banner stays not ok.
    void runningReplies()
    {
        const SshHostRunningProbe empty = SshHostInstall::parseRunningProbe("RUNNING \n");
        QVERIFY(empty.running);
        QVERIFY(!empty.banner.ok);
        const SshHostRunningProbe banner = SshHostInstall::parseRunningProbe("RUNNING {\"port\":9,\"token\":\"t\",\"mode\":\"host\"}\n");
        QVERIFY(banner.running);
        QVERIFY(banner.banner.ok);
        QCOMPARE(banner.banner.mode, QStringLiteral("host"));
        // Any other reply counts as not running, whether it is the script's own STOPPED or text
        // that nobody expected.
        QVERIFY(!SshHostInstall::parseRunningProbe("STOPPED\n").running);
        QVERIFY(!SshHostInstall::parseRunningProbe("whatever").running);
    }

    // fromPath tells a vorlix found on the search path from the versioned copy that the install
    // script puts in place.
    void installReplies_data()
    {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<bool>("found");
        QTest::addColumn<bool>("fromPath");
        QTest::addColumn<QString>("path");
        // The line feeds around the record and the blank at its end must not become part of the
        // path.
        QTest::newRow("installed") << "\nINSTALLED /home/u/.vorlix-server/bin/3.1.2/vorlix-host \n" << true << false
                                   << "/home/u/.vorlix-server/bin/3.1.2/vorlix-host";
        QTest::newRow("path") << "PATH /usr/bin/vorlix" << true << true << "/usr/bin/vorlix";
        // The first record wins, even when an INSTALLED line follows.
        QTest::newRow("path first decides") << "PATH /a/vorlix\nINSTALLED /b" << true << true << "/a/vorlix";
        QTest::newRow("missing") << "MISSING" << false << false << "";
        QTest::newRow("case sensitive") << "installed /x" << false << false << "";
        QTest::newRow("digest mismatch") << "ERR digest_mismatch" << false << false << "";
    }

    void installReplies()
    {
        QFETCH(QString, reply);
        QFETCH(bool, found);
        QFETCH(bool, fromPath);
        QFETCH(QString, path);
        const SshHostInstallProbe probe = SshHostInstall::parseInstallProbe(reply);
        QCOMPARE(probe.found, found);
        QCOMPARE(probe.fromPath, fromPath);
        QCOMPARE(probe.path, path);
    }

    // The form with one record per line. Of the seven lines after DIR, two give entries: "." and
    // ".." are dropped, "other" is no record and "d " has no name. The name is whatever follows "d
    // ", so " spaced" keeps its own leading blank.
    void listingReplies()
    {
        const SshRemoteDirList list = SshHostInstall::parseDirListing(
            "HOME /home/u\nDIR /home/u/src \nd .\nd ..\nd  spaced\nother\nd \nd .git\n");
        QVERIFY(list.ok);
        QCOMPARE(list.home, QStringLiteral("/home/u"));
        // In this form the blank at the end of the DIR line is not kept, unlike in the NUL form,
        // where it belongs to the name.
        QCOMPARE(list.directory, QStringLiteral("/home/u/src"));
        QCOMPARE(list.entries.size(), 2);
        QCOMPARE(list.entries.at(0).name, QStringLiteral(" spaced"));
        QVERIFY(list.entries.at(0).isDirectory);
        QCOMPARE(list.entries.at(1).name, QStringLiteral(".git"));

        // Without a DIR record the listing fails, even if a home and an entry were read. An empty
        // reply is treated the same way.
        for (const QString &reply : {QString(), QStringLiteral("HOME /h\nd a\n")}) {
            const SshRemoteDirList empty = SshHostInstall::parseDirListing(reply);
            QVERIFY(!empty.ok);
            QCOMPARE(empty.errorCode, QStringLiteral("list_failed"));
            QCOMPARE(empty.errorMessage, QStringLiteral("Remote directory listing was empty."));
        }
        // An ERR record decides although a DIR record follows it, and its code also serves as the
        // message.
        const SshRemoteDirList notDir = SshHostInstall::parseDirListing("HOME /h\nERR not_a_directory\nDIR /x\n");
        QVERIFY(!notDir.ok);
        QCOMPARE(notDir.errorCode, QStringLiteral("not_a_directory"));
        QCOMPARE(notDir.errorMessage, QStringLiteral("not_a_directory"));
    }

    // The form in which each record ends with a NUL, the one character that no Unix path can hold.
    // Line feeds and blanks at either end of a name therefore come through unchanged.
    void nulListingReplies_data()
    {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<QString>("home");
        QTest::addColumn<QString>("directory");
        QTest::addColumn<QStringList>("names");
        // Put in through arg(), which replaces every %1 in the text. A NUL written straight into
        // the literal would end the string there.
        const QChar nul(0);
        QTest::newRow("names kept as they are")
            << QString("HOME /h%1DIR /h/a b %1d new\nline%1d  lead%1d trail %1d .hidden%1").arg(nul)
            << "/h" << "/h/a b " << QStringList{"new\nline", " lead", "trail ", ".hidden"};
        QTest::newRow("folder holding a line feed")
            << QString("HOME /h%1DIR /h/x\ny%1d z%1").arg(nul) << "/h" << "/h/x\ny" << QStringList{"z"};
        // The greeting and the first record arrive as one piece, because no NUL parts them. The
        // parser has to find HOME at the start of a line within that piece and drop what comes
        // before it.
        QTest::newRow("login script words before the first record")
            << QString("welcome\nto the box\nHOME /h%1DIR /h%1d src%1").arg(nul) << "/h" << "/h"
            << QStringList{"src"};
        QTest::newRow("empty folder") << QString("HOME /h%1DIR /h/e%1").arg(nul) << "/h" << "/h/e"
                                      << QStringList();
        // The home is a record like the others: its blanks are part of it.
        QTest::newRow("home ending in a blank")
            << QString("HOME /home/a %1DIR /home/a %1d src%1").arg(nul) << "/home/a " << "/home/a "
            << QStringList{"src"};
        // One blank separates the keyword from the value; the second belongs to the path.
        QTest::newRow("home beginning with a blank")
            << QString("HOME  /srv/h%1DIR /x%1").arg(nul) << " /srv/h" << "/x" << QStringList();
        QTest::newRow("home holding a line feed")
            << QString("HOME /h/a\nb%1DIR /h%1").arg(nul) << "/h/a\nb" << "/h" << QStringList();
    }

    // The names are compared in the order of the reply, without sorting, so the parser must keep
    // that order.
    void nulListingReplies()
    {
        QFETCH(QString, reply);
        QFETCH(QString, home);
        QFETCH(QString, directory);
        QFETCH(QStringList, names);
        const SshRemoteDirList list = SshHostInstall::parseDirListing(reply);
        QVERIFY(list.ok);
        QCOMPARE(list.home, home);
        QCOMPARE(list.directory, directory);
        QStringList seen;
        for (const SshRemoteDirEntry &entry : list.entries)
            seen << entry.name;
        QCOMPARE(seen, names);
    }

    // The listing run for real: paths that are not absolute are under the remote home, and
    // every folder name comes back whole.
    void listingOnServer_data()
    {
        QTest::addColumn<QString>("shell");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("directory"); // under the home
        // The server is on this machine, so looking a shell up locally tells whether the remote
        // side has it, and rows for a missing shell are not made. zsh is worth its rows because
        // its defaults differ from the other two: it does not split unquoted variables, and a
        // pattern without a match is an error.
        for (const char *shell : {"dash", "bash", "zsh"}) {
            if (QStandardPaths::findExecutable(QString::fromLatin1(shell)).isEmpty())
                continue;
            const QByteArray at = QByteArray(shell) + ": ";
            QTest::newRow(at + "relative") << shell << "names" << "/names";
            QTest::newRow(at + "relative below") << shell << "names/sub dir" << "/names/sub dir";
            QTest::newRow(at + "tilde slash") << shell << "~/names" << "/names";
            // The expected folder is the home plus nothing, that is the home itself.
            QTest::newRow(at + "tilde") << shell << "~" << "";
            // The leading HOME is a marker that listingOnServer() replaces with the real remote
            // home.
            QTest::newRow(at + "absolute") << shell << "HOME/names" << "/names";
        }
    }

    // Builds a folder of awkward names in the remote home, lists it through the real script and
    // shell, and parses the reply. Each row starts with a fresh folder.
    void listingOnServer()
    {
        QFETCH(QString, shell);
        QFETCH(QString, path);
        QFETCH(QString, directory);
        VORLIX_REQUIRE_SSHD_HOSTS(m_sshd.get());
        const QString home = m_sshd->home();
        const QString root = home + "/names";
        QDir(root).removeRecursively();
        // Each name breaks a careless script in its own way: a line feed splits a record, a
        // trailing blank gets trimmed, "..dots" looks like the parent folder, and an unquoted "*"
        // expands into the other names.
        for (const QString &name : {QStringLiteral("sub dir"), QStringLiteral("new\nline"),
                                    QStringLiteral("trail "), QStringLiteral(".hidden"),
                                    QStringLiteral("..dots"), QStringLiteral("*")})
            QVERIFY(QDir().mkpath(root + "/" + name));
        // A plain file must stay out of the listing, while the link to a folder on the next line
        // must be in it.
        TestSupport::writeFile(root + "/file.txt", "x");
        QVERIFY(QFile::link(root + "/sub dir", root + "/link"));
        // "HOME/names" loses its first four characters and becomes the home followed by "/names".
        // Other paths are sent as they are.
        const QString asked = path.startsWith("HOME") ? home + path.mid(4) : path;
        // As the window sends it: the home alone is asked for as an empty path.
        const SshRemoteDirList list = SshHostInstall::parseDirListing(
            run(shell, SshHostInstall::listDirectoriesCommand(asked == "~" ? QString() : asked)));
        QVERIFY(list.ok);
        QCOMPARE(list.home, home);
        QCOMPARE(list.directory, home + directory);
        // The rows for the sub folder and for the home itself end here: the names below belong to
        // the names folder.
        if (directory != "/names")
            return;
        QStringList names;
        for (const SshRemoteDirEntry &entry : list.entries)
            names << entry.name;
        // Sorted on both sides because the order in which a shell lists names can depend on its
        // locale. By code point "*" comes before ".", and "..dots" before ".hidden".
        names.sort();
        QCOMPARE(names, (QStringList{"*", "..dots", ".hidden", "link", "new\nline", "sub dir", "trail "}));
        // The script's own "~" form too.
        if (path == "~/names") {
            // The plain "~" row was sent as an empty path above, so the literal tilde is tried
            // here, once for each shell.
            const SshRemoteDirList tilde
                = SshHostInstall::parseDirListing(run(shell, SshHostInstall::listDirectoriesCommand("~")));
            QCOMPARE(tilde.directory, home);
        }
    }

    // The small decisions around a session: when two versions are equal, when a running host may
    // be reused and which ssh options are used.
    void policies()
    {
        QVERIFY(SshHostInstall::versionsMatch(" 3.1.2 ", "3.1.2"));
        // Two unknown versions do not match; otherwise a host that reports no version could pass
        // for the wanted one.
        QVERIFY(!SshHostInstall::versionsMatch("", ""));
        QVERIFY(!SshHostInstall::versionsMatch("3.1.2", "3.1.3"));
        QVERIFY(!SshHostInstall::versionsMatch("V1", "v1"));
        SshHostBanner banner = SshHostInstall::parseHostBanner(kText9);
        // Reuse needs a good banner as well as an equal version. The lines below take away first
        // the one, then the other.
        QVERIFY(SshHostInstall::shouldReuseRunningHost(banner, "3.1.2"));
        QVERIFY(!SshHostInstall::shouldReuseRunningHost(banner, "3.1.3"));
        banner.ok = false;
        QVERIFY(!SshHostInstall::shouldReuseRunningHost(banner, "3.1.2"));
        const SshArgOptions accept = SshHostInstall::sessionOptions(true);
        QVERIFY(accept.controlMaster);
        // With accept-new, ssh records the key of a host it does not know yet but still refuses a
        // changed key. With "yes", the value for false, it refuses unknown hosts too.
        QCOMPARE(accept.strictHostKeyChecking, QStringLiteral("accept-new"));
        // ssh asks for nothing in batch mode, so it has to be off for a password or passphrase
        // prompt to appear.
        QVERIFY(!accept.batchMode);
        QVERIFY(accept.controlPath.isEmpty());
        QCOMPARE(SshHostInstall::sessionOptions(false).strictHostKeyChecking, QStringLiteral("yes"));
    }

    // Each row holds the whole expected line, so the text around a secret is checked as well as
    // the secret itself.
    void redaction_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("masked");
        // The option comes out in one fixed form, so the equals sign turns into a blank. The next
        // row shows upper case and a run of blanks ending in that same form.
        QTest::newRow("equals") << "vorlix --connection-token=abc123 --api-port 0"
                                << "vorlix --connection-token [redacted] --api-port 0";
        QTest::newRow("blank") << "--CONNECTION-TOKEN   abc" << "--connection-token [redacted]";
        // A quoted value is masked up to its closing quote. Stopping at the first blank would
        // leave "b c'" in the log.
        QTest::newRow("single quotes") << "--connection-token 'a b c' rest" << "--connection-token [redacted] rest";
        QTest::newRow("double quotes") << "--connection-token=\"a b\" rest" << "--connection-token [redacted] rest";
        QTest::newRow("json") << kText10 << kText11;
        QTest::newRow("json upper") << kText12 << kText13;
        QTest::newRow("token in the environment") << "env VORLIX_CONNECTION_TOKEN=9f8e7d6c5b4a vorlix --host"
                                                  << "env VORLIX_CONNECTION_TOKEN=[redacted] vorlix --host";
        QTest::newRow("quoted token in the environment") << "export VORLIX_CONNECTION_TOKEN='a b'; x"
                                                         << "export VORLIX_CONNECTION_TOKEN=[redacted]; x";
        // The scheme word is masked together with the credential, and the mask ends with the line,
        // so the status on the next line stays readable.
        QTest::newRow("bearer header") << "> Authorization: Bearer eyJhbGciOi.abc9\n< 401"
                                       << "> Authorization: [redacted]\n< 401";
        QTest::newRow("token header") << "x-vorlix-token: abc123" << "x-vorlix-token: [redacted]";
        // An unquoted value ends at the blank, which keeps the rest of the message.
        QTest::newRow("password") << "login failed: password=hunter2-Xy9 (user dev)"
                                  << "login failed: password=[redacted] (user dev)";
        QTest::newRow("password label") << "Password: 'p w'" << "Password: [redacted]";
        QTest::newRow("nothing") << "Host binary installed." << "Host binary installed.";
    }

    void redaction()
    {
        QFETCH(QString, text);
        QFETCH(QString, masked);
        QCOMPARE(SshHostInstall::redactSecrets(text), masked);
        QStringList lines;
        // emitLog() has to mask by itself: it is given the raw text, and its sink must receive
        // exactly one line, already masked.
        SshHostInstall::emitLog([&lines](const QString &line) { lines << line; }, text);
        QCOMPARE(lines, QStringList{masked});
        // An empty sink is allowed; the call just has to return.
        SshHostInstall::emitLog({}, text);
    }

    // A prepared session is stored under user@host:port, with port 22 when the target sets none.
    // It is stored only if the result is ok and its token is not blank.
    void persistSession()
    {
        SshHostConfig target;
        target.hostName = "box";
        target.user = "dev";
        SshHostInstallResult result;
        result.localApiPort = 4100;
        result.connectionToken = "tok";
        result.hostVersion = "3.1.2";
        SshHostInstall::persistPreparedSession(target, result);
        // The result is not ok unless set so, and nothing may be stored although port, token and
        // version are filled in.
        QVERIFY(SecureStore::read("ssh/session/dev@box:22").isEmpty());
        result.ok = true;
        SshHostInstall::persistPreparedSession(target, result);
        QCOMPARE(SecureStore::read("ssh/session/dev@box:22"), QByteArray(kText14));
        // Clears the record so that the last check can tell "not stored" from "still there".
        SecureStore::remove("ssh/session/dev@box:22");
        result.connectionToken = "  ";
        SshHostInstall::persistPreparedSession(target, result);
        QVERIFY(SecureStore::read("ssh/session/dev@box:22").isEmpty());
    }

    // Without a check for either shell, unlike the listing rows: dash stands for a plain POSIX sh,
    // bash for the common login shell.
    void posixOnServer_data()
    {
        QTest::addColumn<QString>("shell");
        QTest::newRow("dash") << "dash";
        QTest::newRow("bash") << "bash";
    }

    // One host's whole life on a real server: probe, upload, install, start, reuse, stop, clean
    // up, and a listing at the end. Each step builds on what the one before it left, so the order
    // cannot be changed freely.
    void posixOnServer()
    {
        QFETCH(QString, shell);
        VORLIX_REQUIRE_SSHD_HOSTS(m_sshd.get());
        const QString home = m_sshd->home();
        // The row before this one left an installed copy, and with it the first probe would not
        // answer MISSING.
        QDir(home + "/.vorlix-server").removeRecursively();
        QDir(home + "/pbin").removeRecursively();

        // Install probe: nothing yet, then vorlix on the search path, then the versioned copy.
        QCOMPARE(run(shell, SshHostInstall::probeInstallCommand("")).trimmed(), QStringLiteral("MISSING"));
        QVERIFY(QDir().mkpath(home + "/pbin"));
        writeExecutable(home + "/pbin/vorlix", "#!/bin/sh\nexit 0\n");
        // The prefix stands in front of the shell's name, so the changed search path holds for
        // this one command; the login shell expands $HOME in it.
        QCOMPARE(run(shell, SshHostInstall::probeInstallCommand(""), "PATH=\"$HOME/pbin:$PATH\" ").trimmed(),
                 "PATH " + home + "/pbin/vorlix");
        QDir(home + "/pbin").removeRecursively();

        // Upload an archive into the private folder; a wrong digest is refused before
        // anything is unpacked, and so is an archive tar cannot read.
        const QString upload = SshHostInstall::remoteScpInstallPath(SshHostPlatform::LinuxX64, "");
        // scp does not create missing folders, so this script has to run before the first upload.
        QCOMPARE(run(shell, SshHostInstall::posixUploadFolderCommand()).trimmed(), QStringLiteral("OK"));
        QCOMPARE(modeOf(home + "/.vorlix-server/tmp"), 0700);
        const QString archive = packHost();
        QVERIFY(!archive.isEmpty());
        const SshExecResult copy = SshSession::scp(m_sshd->keyTarget(), archive, upload, SshArgOptions(), 120000);
        QVERIFY2(copy.ok, qPrintable(copy.message));
        // A well-formed digest of 64 digits that is not the archive's.
        QCOMPARE(run(shell, SshHostInstall::posixInstallCommand("", upload, "vorlix-host", QString(64, '0'))).trimmed(),
                 QStringLiteral("ERR digest_mismatch"));
        // A refused install also deletes the upload, which is why the archive has to be copied
        // again before each further attempt.
        QVERIFY(!QFileInfo::exists(home + "/" + upload));
        QVERIFY(!QFileInfo::exists(home + "/.vorlix-server/bin/3.1.2"));
        const QString garbage = TestSupport::writeFile(QDir::tempPath() + "/not-a-tar", "not an archive");
        QVERIFY(SshSession::scp(m_sshd->keyTarget(), garbage, upload, SshArgOptions(), 120000).ok);
        // The digest given is the garbage file's own, so that check passes and it is tar that
        // fails. An error reply is the expected result, hence the false for mustSucceed.
        QCOMPARE(run(shell, SshHostInstall::posixInstallCommand("", upload, "vorlix-host", fileSha256(garbage)), QString(),
                     QByteArray(), false).trimmed(),
                 QStringLiteral("ERR unpack_failed"));
        QVERIFY(!QFileInfo::exists(home + "/" + upload));
        QVERIFY(!QFileInfo::exists(home + "/.vorlix-server/bin/3.1.2"));
        // Nothing half unpacked may stay behind. Hidden has to be named, or isEmpty() would
        // overlook dot files.
        QVERIFY(QDir(home + "/.vorlix-server/tmp").isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
        QVERIFY(SshSession::scp(m_sshd->keyTarget(), archive, upload, SshArgOptions(), 120000).ok);
        const QString installed = run(shell, SshHostInstall::posixInstallCommand("", upload, "vorlix-host", fileSha256(archive)));
        const QString binary = home + "/.vorlix-server/bin/3.1.2/vorlix-host";
        QCOMPARE(SshHostInstall::parseInstallProbe(installed).path, binary);
        QCOMPARE(modeOf(binary), 0755);
        // The installed program must be the built executable byte for byte, not the link that
        // packHost() puts into its folder.
        QCOMPARE(fileSha256(binary), fileSha256(VORLIX_EXE));
        QVERIFY(!QFileInfo::exists(home + "/" + upload));
        QVERIFY(QDir(home + "/.vorlix-server/tmp").isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
        const SshHostInstallProbe probe = SshHostInstall::parseInstallProbe(run(shell, SshHostInstall::probeInstallCommand("")));
        QVERIFY(probe.found);
        QVERIFY(!probe.fromPath);
        QCOMPARE(probe.path, binary);

        // Start: the banner comes back, the token having travelled on standard input.
        QCOMPARE(run(shell, SshHostInstall::probeRunningCommand()).trimmed(), QStringLiteral("STOPPED"));
        // The shell's name in the token keeps the rows apart: one saved by the dash run cannot
        // satisfy the bash run.
        const QString token = QStringLiteral("tok-%1").arg(shell);
        // The token goes in as one line on standard input. The builder is given it too but keeps
        // it out of the script, as noTokenInStartCommands() checks.
        const QString started = run(shell, SshHostInstall::startHostCommand(binary, token, false), QString(), token.toUtf8() + '\n');
        const SshHostBanner banner = SshHostInstall::parseHostBanner(started);
        QVERIFY2(banner.ok, qPrintable(started));
        // The token it was given is in neither its banner nor its log.
        QCOMPARE(banner.token, QString());
        QVERIFY(!started.contains(token));
        QVERIFY(!readAll(home + "/.vorlix-server/run/3.1.2/host.log").contains(token.toUtf8()));
        QCOMPARE(banner.version, QStringLiteral("3.1.2"));
        QCOMPARE(banner.mode, QStringLiteral("host"));
        QCOMPARE(modeOf(home + "/.vorlix-server"), 0700);
        QCOMPARE(modeOf(home + "/.vorlix-server/run/3.1.2/host.log"), 0600);
        QCOMPARE(modeOf(home + "/.vorlix-server/run/3.1.2/host.pid"), 0600);
        // The token waits in the host's state folder for the next desktop, for its user only.
        QCOMPARE(modeOf(home + "/.vorlix-server/run/3.1.2/host.token"), 0600);
        QCOMPARE(readAll(home + "/.vorlix-server/run/3.1.2/host.token").trimmed(), token.toUtf8());
        const int hostPid = readPid(home + "/.vorlix-server/run/3.1.2/host.pid");
        QVERIFY(alive(hostPid));
        // The host's own command line must not show the token either. Where there is no /proc the
        // first half of the condition is true, and the check passes without looking.
        QVERIFY(!QFile(QString("/proc/%1/cmdline").arg(hostPid)).exists()
                || !readAll(QString("/proc/%1/cmdline").arg(hostPid)).contains(token.toUtf8()));

        // A later log line with a brace does not hide the banner.
        appendTo(home + "/.vorlix-server/run/3.1.2/host.log", "warning: unexpected { in a log line\n");
        // The probe finds the running host again: the same port from the banner in its log, and
        // the token that the host itself did not print.
        const SshHostRunningProbe running = SshHostInstall::parseRunningProbe(run(shell, SshHostInstall::probeRunningCommand()));
        QVERIFY(running.running);
        QVERIFY(running.banner.ok);
        QCOMPARE(running.banner.port, banner.port);
        QCOMPARE(running.token, token);

        // A second start without replacing, with another token. The reply must carry the running
        // host's port and its first token; "other" takes no effect, and a client has to go on with
        // the token it gets back.
        const QString reused = run(shell, SshHostInstall::startHostCommand(binary, "other", false), QString(), "other\n");
        QVERIFY2(reused.startsWith("REUSED "), qPrintable(reused));
        QCOMPARE(SshHostInstall::parseHostBanner(reused).port, banner.port);
        QCOMPARE(SshHostInstall::parseHostToken(reused), token);
        // The token line never reaches a log unmasked.
        QVERIFY(!SshHostInstall::redactSecrets(reused).contains(token));

        // Stop, then clean up the other versions.
        QCOMPARE(run(shell, SshHostInstall::killHostCommand()).trimmed(), QStringLiteral("KILLED"));
        // KILLED may arrive a moment before the process is gone, so this waits up to five seconds.
        // A host that has ended but was not reaped by its parent still answers signal 0, hence the
        // zombie test.
        QVERIFY(TestSupport::waitFor([&] { return !alive(hostPid) || isZombie(hostPid); }, 5000));
        QVERIFY(!QFileInfo::exists(home + "/.vorlix-server/run/3.1.2/host.pid"));
        QCOMPARE(run(shell, SshHostInstall::probeRunningCommand()).trimmed(), QStringLiteral("STOPPED"));
        // A version folder with no host running from it, which the cleanup removes while it keeps
        // the 3.1.2 folder named in the command.
        QVERIFY(QDir().mkpath(home + "/.vorlix-server/bin/1.0.0"));
        QCOMPARE(run(shell, SshHostInstall::leftoverCleanupCommand("3.1.2")).trimmed(), QStringLiteral("CLEANED"));
        QVERIFY(!QFileInfo::exists(home + "/.vorlix-server/bin/1.0.0"));
        QVERIFY(QFileInfo::exists(binary));

        // A binary that ends at once.
        writeExecutable(home + "/quits", "#!/bin/sh\necho bye\nexit 3\n");
        // The start must notice that the program ended without a banner, and its reply must carry
        // what the program printed, so that the user can see why.
        const QString aborted = run(shell, SshHostInstall::startHostCommand(home + "/quits", "t", true), QString(), "t\n");
        QVERIFY2(aborted.contains("ERR start_aborted"), qPrintable(aborted));
        QVERIFY(aborted.contains("bye"));

        // Listing: folders only, hidden ones too.
        QVERIFY(QDir().mkpath(home + "/tree/.hidden"));
        QVERIFY(QDir().mkpath(home + "/tree/sub dir"));
        TestSupport::writeFile(home + "/tree/file.txt", "x");
        const SshRemoteDirList list = SshHostInstall::parseDirListing(run(shell, SshHostInstall::listDirectoriesCommand(home + "/tree")));
        QVERIFY(list.ok);
        QCOMPARE(list.home, home);
        QCOMPARE(list.directory, home + "/tree");
        QStringList names;
        for (const SshRemoteDirEntry &entry : list.entries)
            names << entry.name;
        names.sort();
        QCOMPARE(names, (QStringList{".hidden", "sub dir"}));
        const SshRemoteDirList homeList = SshHostInstall::parseDirListing(run(shell, SshHostInstall::listDirectoriesCommand("")));
        QCOMPARE(homeList.directory, home);
        // A path that names a file gives an ERR record and no listing. The failure is wanted, so
        // run() is told not to warn.
        const SshRemoteDirList notDir = SshHostInstall::parseDirListing(
            run(shell, SshHostInstall::listDirectoriesCommand(home + "/tree/file.txt"), QString(), QByteArray(), false));
        QCOMPARE(notDir.errorCode, QStringLiteral("not_a_directory"));
    }

    // The install records every file it unpacked (digest, size, name), last; the probe takes
    // the folder only while it matches, and the next install replaces a folder that does not.
    void installRecordsWhatItUnpacked_data()
    {
        // "damage" is what is done to the folder after the install; "intact" is whether the probe
        // must still accept it.
        QTest::addColumn<QString>("damage");
        QTest::addColumn<bool>("intact");
        QTest::newRow("as installed") << "" << true;
        QTest::newRow("manifest missing") << "manifest" << false;
        QTest::newRow("library removed") << "remove" << false;
        QTest::newRow("library emptied") << "empty" << false;
        // The size alone cannot show this change, so the row fails unless the probe compares
        // digests too.
        QTest::newRow("same size, other bytes") << "flip" << false;
        // The manifest lists what was unpacked, and a file it does not name is no damage.
        QTest::newRow("a file added") << "add" << true;
    }

    // Installs a small package, compares its manifest, damages the folder as the row says, probes
    // it, then installs again and checks the outcome.
    void installRecordsWhatItUnpacked()
    {
        QFETCH(QString, damage);
        QFETCH(bool, intact);
        VORLIX_REQUIRE_SSHD_HOSTS(m_sshd.get());
        const QString home = m_sshd->home();
        const QString dir = home + "/.vorlix-server/bin/3.1.2";
        QDir(home + "/.vorlix-server").removeRecursively();
        // A small program with a library beside it, packed as a build packs its host.
        const QString pack = QDir::tempPath() + "/small-pack";
        QDir(pack).removeRecursively();
        TestSupport::writeFile(pack + "/vorlix-host", "#!/bin/sh\nexit 0\n");
        // The archive carries the file modes, so the program has to be executable before it is
        // packed.
        QFile::setPermissions(pack + "/vorlix-host", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        TestSupport::writeFile(pack + "/lib/libx.so.1", "library bytes\n");
        TestSupport::writeFile(pack + "/qt.conf", "[Paths]\n");
        // -C makes the stored names relative to the package folder, and they become the names in
        // the manifest. The archive lies beside that folder, not in it.
        const TestSupport::ProcessResult tar = TestSupport::runProcess(
            "tar", {"-cf", pack + ".tar", "-C", pack, "vorlix-host", "lib", "qt.conf"}, QByteArray(), 60000);
        QCOMPARE(tar.exitCode, 0);
        const QString upload = SshHostInstall::remoteScpInstallPath(SshHostPlatform::LinuxX64, "");
        QCOMPARE(run("dash", SshHostInstall::posixUploadFolderCommand()).trimmed(), QStringLiteral("OK"));
        QVERIFY(SshSession::scp(m_sshd->keyTarget(), pack + ".tar", upload, SshArgOptions(), 120000).ok);
        const QString installed = run("dash", SshHostInstall::posixInstallCommand("", upload, "vorlix-host", fileSha256(pack + ".tar")));
        QCOMPARE(installed.trimmed(), "INSTALLED " + dir + "/vorlix-host");
        // Sorted on both sides because the order of the records is not part of the rule. The
        // manifest does not list itself.
        QStringList recorded = QString::fromUtf8(readAll(dir + "/manifest")).split('\n', Qt::SkipEmptyParts);
        recorded.sort();
        // Digest, size in bytes and relative name. "library bytes" with its line feed is 14 bytes,
        // "[Paths]" with one is 8, and the two-line script is 10 + 7 = 17.
        QStringList expected{fileSha256(pack + "/lib/libx.so.1") + " 14 lib/libx.so.1",
                             fileSha256(pack + "/qt.conf") + " 8 qt.conf",
                             fileSha256(pack + "/vorlix-host") + " 17 vorlix-host"};
        expected.sort();
        QCOMPARE(recorded, expected);

        if (damage == "manifest")
            QVERIFY(QFile::remove(dir + "/manifest"));
        else if (damage == "remove")
            QVERIFY(QFile::remove(dir + "/lib/libx.so.1"));
        else if (damage == "empty")
            QVERIFY(QFile::resize(dir + "/lib/libx.so.1", 0));
        else if (damage == "flip")
            TestSupport::writeFile(dir + "/lib/libx.so.1", "LIBRARY BYTES\n");
        else if (damage == "add")
            TestSupport::writeFile(dir + "/lib/extra", "x");
        const QString probe = run("dash", SshHostInstall::probeInstallCommand(""));
        // A damaged folder is reported first and then counts as not installed: no other vorlix is
        // found, so MISSING follows.
        QCOMPARE(probe.trimmed(), intact ? "INSTALLED " + dir + "/vorlix-host" : "DAMAGED " + dir + "\nMISSING");

        // The next install puts a damaged folder right, and keeps an intact one.
        QVERIFY(SshSession::scp(m_sshd->keyTarget(), pack + ".tar", upload, SshArgOptions(), 120000).ok);
        QCOMPARE(run("dash", SshHostInstall::posixInstallCommand("", upload, "vorlix-host", fileSha256(pack + ".tar"))).trimmed(),
                 "INSTALLED " + dir + "/vorlix-host");
        // In the damaged rows this shows that the folder was really replaced.
        QCOMPARE(readAll(dir + "/lib/libx.so.1"), QByteArray("library bytes\n"));
        // In the "add" row the extra file must survive the second install, which proves that an
        // intact folder is left alone and not unpacked anew.
        QCOMPARE(QFileInfo::exists(dir + "/lib/extra"), damage == "add");
        QCOMPARE(run("dash", SshHostInstall::probeInstallCommand("")).trimmed(), "INSTALLED " + dir + "/vorlix-host");
        // The upload is used up in each case, even when the installed folder was kept.
        QVERIFY(QDir(home + "/.vorlix-server/tmp").isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
    }

    // The stop ends only the host its own version's run folder records, and only while that
    // is a host running from this version's folder; a pid file of an older layout is not
    // read. Every other host is named as kept.
    void stopSparesWhatItDidNotStart_data()
    {
        // "sleeper" is a process that is no vorlix host at all; "host" is a real one of version
        // 9.9.9.
        QTest::addColumn<QString>("what");
        QTest::addColumn<QString>("pidFile"); // under the state folder
        QTest::newRow("a sleeper in the old pid file") << "sleeper" << "host.pid";
        QTest::newRow("a sleeper in this version's pid file") << "sleeper" << "run/3.1.2/host.pid";
        QTest::newRow("another version's host in the old pid file") << "host" << "host.pid";
        QTest::newRow("another version's host in this version's pid file") << "host" << "run/3.1.2/host.pid";
    }

    // Starts a process that the stop must spare, writes its pid into the file the row names, runs
    // the stop and the cleanup of 3.1.2, and checks that the process and its folders are still
    // there.
    void stopSparesWhatItDidNotStart()
    {
        QFETCH(QString, what);
        QFETCH(QString, pidFile);
        VORLIX_REQUIRE_SSHD_HOSTS(m_sshd.get());
        const QString home = m_sshd->home();
        const QString state = home + "/.vorlix-server";
        QDir(state).removeRecursively();
        // Made by the remote user, as the scripts make them.
        run("dash", "mkdir -p \"$HOME/.vorlix-server/run/3.1.2\" \"$HOME/.vorlix-server/bin/9.9.9\"");
        // run() only warns when a script fails, so the folder is checked before the test relies on
        // it.
        QVERIFY(QFileInfo(state + "/run/3.1.2").isDir());
        int pid = 0;
        if (what == "sleeper") {
            // setsid gives the sleeper a session of its own, and the redirections let go of the
            // ssh channel, so the command returns at once instead of after a minute. $! is the pid
            // it prints.
            pid = run("dash", "setsid sleep 60 > /dev/null 2>&1 < /dev/null & echo $!").trimmed().toInt();
        } else {
            // A host of version 9.9.9, started as a desktop of that version starts it.
            const QString binary = state + "/bin/9.9.9/vorlix-host";
            QVERIFY(QFile::copy(VORLIX_EXE, binary));
            // The copy belongs to whoever runs the tests, while the remote user has to be able to
            // run it.
            chownToKeyUser(binary);
            const QString version = QCoreApplication::applicationVersion();
            // The start script takes its run folder from the application version, as the pid file
            // read below from run/9.9.9 shows. The version is changed just while the text is built
            // and put back at once, since the stop further down must be that of 3.1.2.
            QCoreApplication::setApplicationVersion("9.9.9");
            const QString command = SshHostInstall::startHostCommand(binary, "t-other", false);
            QCoreApplication::setApplicationVersion(version);
            const QString started = run("dash", command, QString(), "t-other\n");
            QVERIFY2(SshHostInstall::parseHostBanner(started).ok, qPrintable(started));
            pid = readPid(state + "/run/9.9.9/host.pid");
        }
        // The checks below return from the function when they fail, so a guard, not a last line,
        // ends the process. It keeps its own copy of the pid.
        const auto stop = qScopeGuard([pid] { ::kill(pid, SIGKILL); });
        QVERIFY(alive(pid));
        // Makes the file point at a process it should not name. In the last row that is this
        // version's own pid file naming the host of another version.
        TestSupport::writeFile(state + "/" + pidFile, QByteArray::number(pid) + '\n');
        const QString reply = run("dash", SshHostInstall::killHostCommand());
        // KILLED ends the reply even though nothing was stopped. Only a real host is named as
        // kept; the sleeper is passed over without a word.
        QCOMPARE(reply.trimmed(), what == "host" ? QStringLiteral("KEPT 9.9.9\nKILLED") : QStringLiteral("KILLED"));
        QVERIFY(alive(pid));
        // Signal 0 also succeeds for a process that was killed but not reaped, so alive() alone
        // would not prove that it was spared.
        QVERIFY(!isZombie(pid));
        // The cleanup keeps the folder of a host that runs, whoever started it.
        QCOMPARE(run("dash", SshHostInstall::leftoverCleanupCommand("3.1.2")).trimmed(), QStringLiteral("CLEANED"));
        if (what == "host") {
            QVERIFY(QFileInfo(state + "/bin/9.9.9/vorlix-host").isExecutable());
            QVERIFY(QFileInfo(state + "/run/9.9.9/host.pid").isFile());
        }
    }

    // Runs a host as a second account and checks that the key user's scripts neither report nor
    // stop it. Changing the owner of the copy and the user of the child takes root, so the test is
    // skipped if the fixture has no such account.
    void otherAccountsHostIgnored()
    {
        VORLIX_REQUIRE_SSHD_HOSTS(m_sshd.get());
        if (m_sshd->passwordUser().isEmpty())
            QSKIP("needs a second account (root)");
        // A host of another account runs on the same machine.
        const QString otherHome = m_sshd->passwordHome();
        const QString binary = otherHome + "/vorlix-host";
        // QFile::copy() does not overwrite, so a copy left by an earlier run would make it fail.
        QFile::remove(binary);
        QVERIFY(QFile::copy(VORLIX_EXE, binary));
        const struct passwd *other = ::getpwnam(m_sshd->passwordUser().toLocal8Bit().constData());
        QVERIFY(other);
        // Copied out because getpwnam() returns storage that a later call may overwrite, and
        // because the child's code below should not look up accounts between fork and exec.
        const uid_t uid = other->pw_uid;
        const gid_t gid = other->pw_gid;
        QVERIFY(::chown(QFile::encodeName(binary).constData(), uid, gid) == 0);
        QProcess host;
        // Starts out empty, so the host inherits nothing from the test's environment: neither its
        // home nor a display.
        QProcessEnvironment env;
        env.insert("HOME", otherHome);
        env.insert("PATH", "/usr/bin:/bin");
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("VORLIX_CONNECTION_TOKEN", "other-token");
        host.setProcessEnvironment(env);
        host.setWorkingDirectory(otherHome);
        // Runs in the child between fork and exec. The order matters: the groups have to be
        // dropped while the child is still root, because after setuid() it no longer may. On
        // failure _exit() leaves without running the parent's exit handlers.
        host.setChildProcessModifier([uid, gid]() {
            ::setgroups(0, nullptr);
            if (::setgid(gid) != 0 || ::setuid(uid) != 0)
                ::_exit(127);
        });
        // Port 0 lets the system pick a free one, so the test cannot collide with another host.
        host.start(binary, {"--headless", "--host", "--api-port", "0"});
        QVERIFY(host.waitForStarted(5000));
        // waitForReadyRead() is what moves the child's output into the buffer here; canReadLine()
        // alone would not see new data. Waiting for the whole banner line makes sure that the host
        // is up before the scripts look for one.
        QVERIFY(TestSupport::waitFor([&] { host.waitForReadyRead(50); return host.canReadLine(); }, 15000));
        QVERIFY(host.readLine().contains("\"mode\":\"host\""));

        QCOMPARE(run("dash", SshHostInstall::probeRunningCommand()).trimmed(), QStringLiteral("STOPPED"));
        // With no host of its own to stop, the script still answers KILLED, so that reply alone
        // does not tell whether anything was ended.
        QCOMPARE(run("dash", SshHostInstall::killHostCommand()).trimmed(), QStringLiteral("KILLED"));
        QVERIFY(host.state() == QProcess::Running);
        // state() changes only once QProcess has noticed the exit. Half a second of waiting that
        // must time out shows that the host really goes on running.
        QVERIFY(!host.waitForFinished(500));
        host.kill();
        host.waitForFinished(3000);
    }

private:

    // The built executable as the install uploads a host program of its own: one tar
    // holding it as vorlix-host.
    QString packHost()
    {
        const QString dir = QDir::tempPath() + "/pack";
        QDir(dir).removeRecursively();
        // A link saves copying the executable. The empty string returned on failure is what the
        // caller checks before it uploads anything.
        if (!QDir().mkpath(dir) || !QFile::link(VORLIX_EXE, dir + "/vorlix-host"))
            return QString();
        // -h makes tar follow the link and store the program itself. Without it the archive would
        // hold a link to a path of the build machine.
        const TestSupport::ProcessResult tar = TestSupport::runProcess(
            "tar", {"-chf", dir + "/host.tar", "-C", dir, "vorlix-host"}, QByteArray(), 60000);
        return tar.exitCode == 0 ? dir + "/host.tar" : QString();
    }

    // Runs a script as the key user under the named shell; its standard output.
    QString run(const QString &shell, const QString &script, const QString &prefix = QString(),
                const QByteArray &input = QByteArray(), bool mustSucceed = true)
    {
        // The login shell sees the prefix, the shell's name and one quoted word, so the script
        // reaches the named shell unchanged whatever quotes or line feeds it holds.
        const QString command = prefix + shell + " -c " + SshHostInstall::shellQuote(script);
        SshArgOptions options;
        const SshExecResult result = SshSession::exec(m_sshd->keyTarget(), command, options, 60000, input);
        // A reply that starts with ERR is a script's own answer, not a surprise. Other failures
        // are just logged, and the caller's comparison of the returned text decides the test.
        if (mustSucceed && !result.ok && !result.stdoutText.startsWith("ERR "))
            qWarning("remote script failed: %s / %s", qPrintable(result.message), qPrintable(result.stderrText));
        return result.stdoutText;
    }

    // Writes a script that the remote user can run. Mode and owner are set afterwards because both
    // need the file to exist.
    void writeExecutable(const QString &path, const QByteArray &content)
    {
        TestSupport::writeFile(path, content);
        ::chmod(QFile::encodeName(path).constData(), 0755);
        chownToKeyUser(path);
    }

    // Hands a file to the account the scripts run under. The result is dropped on purpose: without
    // root the change may be refused, and an unknown account leaves the file as it is.
    void chownToKeyUser(const QString &path)
    {
        const struct passwd *user = ::getpwnam(m_sshd->keyUser().toLocal8Bit().constData());
        if (user)
            [[maybe_unused]] int ignored = ::chown(QFile::encodeName(path).constData(), user->pw_uid, user->pw_gid);
    }

    // Whole content of a file, or nothing if it cannot be opened, so a missing file looks the same
    // as an empty one.
    static QByteArray readAll(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Gives 0 when the file is missing or holds no number, which alive() treats as not running.
    static int readPid(const QString &path) { return readAll(path).trimmed().toInt(); }

    // Reads the state letter from /proc, as in "1234 (vorlix-host) Z 1". The name in parentheses
    // may itself hold blanks or a closing parenthesis, so the search runs from the end, and the
    // letter stands two characters after the last one. Without /proc the answer is false.
    static bool isZombie(int pid)
    {
        const QByteArray stat = readAll(QString("/proc/%1/stat").arg(pid));
        const qsizetype close = stat.lastIndexOf(')');
        return close > 0 && stat.mid(close + 2, 1) == "Z";
    }

    // Adds to the end, so the banner already in the host's log stays in place before the new line.
    static void appendTo(const QString &path, const QByteArray &text)
    {
        QFile file(path);
        if (file.open(QIODevice::Append))
            file.write(text);
    }

    // Set in initTestCase() and null again after cleanupTestCase(). The server tests pass it to
    // VORLIX_REQUIRE_SSHD_HOSTS before they use it.
    std::unique_ptr<TestSupport::SshdFixture> m_sshd;
};

// Runs the tests under a QCoreApplication, so no display is needed. The class is defined in this
// source file, which is why the generated moc file has to be included after it.
QTEST_GUILESS_MAIN(TestSshHostScripts)

#include "tst_sshhostscripts.moc"
