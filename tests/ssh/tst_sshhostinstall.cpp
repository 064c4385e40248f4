// Preparing, reusing, replacing and stopping the remote host: the real road against a
// loopback sshd with the build's own host folder (this program's host/ is the build's),
// and the Windows, arm64 and failure roads through a scripted stand-in ssh.

#include "ssh/SshCredentialStore.h"
#include "ssh/SshHostInstall.h"
#include "ssh/SshSession.h"

#include "remote/LocalApiClient.h"
#include "settings/SecureStore.h"
#include "support/SshdFixture.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <signal.h>
#include <unistd.h>

#include <memory>

namespace {

// Folder that FakeRemote puts ahead of the system folders on PATH, so that the ssh and scp the
// install runs are the scripted ones. The macro has to expand to a string literal, because the
// path is joined to it at compile time.
const QByteArray kFakeDir = VORLIX_TEST_SUPPORT_DIR "/ssh-fake";

using TestSupport::EnvGuard;

// Collects the progress lines that prepare and kill report, so a test can check what the user was
// told and that no token was among it.
struct Log
{
    QStringList lines;
    // The function handed out keeps a pointer to this Log, so the Log has to stay in place and
    // outlive the call it is passed to.
    SshHostInstall::LogCallback callback()
    {
        return [this](const QString &line) { lines << line; };
    }
    // Matches inside one line at a time; a text spread over two reported lines is not found.
    bool has(const QString &text) const
    {
        for (const QString &line : lines) {
            if (line.contains(text))
                return true;
        }
        return false;
    }
    // An empty secret counts as not held. Every string contains the empty string, so without that
    // test an empty token would be reported as leaked by any line.
    bool holds(const QString &secret) const { return !secret.isEmpty() && has(secret); }
};

// A file that is missing or cannot be opened reads as empty, so a missing pid file turns into pid
// 0 in the callers, which aliveHost answers with false.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Tells a running process from one that has ended but was not yet reaped. Signal 0 delivers
// nothing and only asks whether the pid can be signalled; a zombie still answers it, so the state
// in /proc decides. Pids of 0 and below are refused first, because kill would take them as process
// groups.
bool aliveHost(int pid)
{
    if (pid <= 0 || ::kill(pid, 0) != 0)
        return false;
    const QByteArray stat = readAll(QString("/proc/%1/stat").arg(pid));
    // The state letter follows the program name, which stands in parentheses and may itself hold
    // spaces or a closing parenthesis, hence the search from the end. In "42 (a) b) Z 1" the last
    // one is at index 8 and the state at index 10, so the process counts as gone.
    const qsizetype close = stat.lastIndexOf(')');
    return !(close > 0 && stat.mid(close + 2, 1) == "Z");
}

// A stand-in ssh whose replies the row scripts.
class FakeRemote
{
public:
    // Each reply row is a piece of the command it answers, the exit code and the output, parted by
    // tabs. Rows are joined by line breaks, so a reply of several lines has to be written with a
    // backslash and an n. The old call log is removed first, so that calls() shows this object's
    // calls alone.
    explicit FakeRemote(const QStringList &replies)
        : m_path("PATH", kFakeDir + ":/usr/bin:/bin")
        , m_replies("FAKE_SSH_REPLIES", QFile::encodeName(QDir::tempPath() + "/fake-replies"))
        , m_log("FAKE_SSH_LOG", QFile::encodeName(QDir::tempPath() + "/fake-log"))
    {
        QFile::remove(QDir::tempPath() + "/fake-log");
        TestSupport::writeFile(QDir::tempPath() + "/fake-replies", replies.join('\n').toUtf8() + '\n');
    }
    // One logged command per line, in the order they ran. With no log file the list is empty,
    // which is how a test proves that the remote was never contacted.
    QStringList calls() const
    {
        return QString::fromUtf8(readAll(QDir::tempPath() + "/fake-log")).split('\n', Qt::SkipEmptyParts);
    }
    // The destination is the last space-separated word of an scp call, so this works for paths
    // without spaces. The order of the copies is kept, and windowsRoad compares it.
    QStringList copies() const
    {
        QStringList destinations;
        for (const QString &call : calls()) {
            if (call.startsWith("scp "))
                destinations << call.section(' ', -1);
        }
        return destinations;
    }

private:
    // The three variables are members so that they stay set as long as the object lives. The reply
    // and log files have fixed names in the temp folder, so two of these objects at a time would
    // overwrite each other's script.
    EnvGuard m_path;
    EnvGuard m_replies;
    EnvGuard m_log;
};

SshHostConfig fakeTarget()
{
    SshHostConfig target;
    target.alias = "winbox";
    target.hostName = "winbox.example";
    target.user = "dev";
    return target;
}

// What a started host prints. The port comes back as the result's localApiPort, and the token is a
// recognisable text that windowsRoad looks for in the log to prove it was not written there.
const QString kBanner = QStringLiteral(
    "{\"host\":\"127.0.0.1\",\"mode\":\"host\",\"ok\":true,\"port\":40999,"
    "\"token\":\"fake-token-xyz\",\"version\":\"3.1.2\"}");

// Writes the smallest file that carries the marks of a Windows program: "MZ" at the start and, at
// offset 60, the little-endian position of the "PE" signature. The bytes after 60 are zero, so the
// position reads as 64. The signature's length is given because it holds two zero bytes; taken as
// a plain C string it would be 2 bytes long and the replace would shrink the image to 126.
QString peImage(const QString &path)
{
    QByteArray pe(128, '\0');
    pe[0] = 'M';
    pe[1] = 'Z';
    pe[60] = char(64);
    pe.replace(64, 4, QByteArray("PE\0\0", 4));
    return TestSupport::writeFile(path, pe);
}

} // namespace

// The tests come in two kinds. Those on the shared loopback sshd really install and start hosts,
// and clear the remote .vorlix-server folder first where its state matters; the others give
// prepare or kill a FakeRemote and judge the result, the log lines and the recorded calls.
class TestSshHostInstall : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // Qt builds its per-application data and settings paths from these two names, so they are
        // set before any test stores or looks up a host session.
        QCoreApplication::setOrganizationName("Vorlix");
        QCoreApplication::setApplicationName("Vorlix");
        // The local host build: the built executable under the host binary's name.
        const QString dir = QDir::tempPath() + "/hostbin";
        QDir().mkpath(dir);
        // This is a symbolic link, not a copy: the install finds a file of the expected name while
        // its contents are those of the built program.
        QFile::link(QStringLiteral(VORLIX_EXE), dir + "/vorlix-host");
        m_localBinary = dir + "/vorlix-host";
        m_sshd = std::make_unique<TestSupport::SshdFixture>();
    }

    void cleanupTestCase() { m_sshd.reset(); }

    // One sequence in which each step needs the state the one before left: install, reuse, replace
    // after a refused token, replace after a version mismatch, stop. The steps cannot be reordered
    // or run alone, and the pids read along the way show whether the process was kept or replaced.
    void realRoad()
    {
        VORLIX_REQUIRE_SSHD_HOSTS(m_sshd.get());
#ifdef VORLIX_HOST_DIR
        // No variable: the install takes the host the build put beside the program.
        EnvGuard noBinary("VORLIX_HOST_LINUX_BINARY", QByteArray());
        EnvGuard noAnyBinary("VORLIX_HOST_BINARY", QByteArray());
        // A canonical path has its symbolic links resolved and is empty when the file does not
        // exist, so the next check catches a missing build before the comparison.
        const QString built = QFileInfo(QStringLiteral(VORLIX_HOST_DIR "/vorlix-host")).canonicalFilePath();
        QVERIFY2(!built.isEmpty(), "the build made no host folder");
        QCOMPARE(SshHostInstall::findHostBinary(SshHostPlatform::LinuxX64), built);
        QCOMPARE(SshHostPlatform::bundledArchive(built), QStringLiteral(VORLIX_HOST_DIR "/vorlix-host.tar.gz"));
#else
        EnvGuard binary("VORLIX_HOST_LINUX_BINARY", QFile::encodeName(m_localBinary));
#endif
        const SshHostConfig target = m_sshd->keyTarget();
        const QString home = m_sshd->home();
        // An installed runtime or run files left from an earlier run could turn the first prepare
        // into a reuse, and the checks for a fresh install would fail.
        QDir(home + "/.vorlix-server").removeRecursively();
        const QString identity = SshCredentialStore::identityFor(target);
        // Gathers the token of each host started here, so that the loop at the end can look for
        // all of them in all five logs.
        QStringList tokens;

        // First: install, start, record, clean up.
        Log first;
        // The platform text is left empty, and the result still has to name Linux x64. The last
        // argument says whether the known token was refused; the third call sets it.
        const SshHostInstallResult installed = SshHostInstall::prepare(target, false, QString(), first.callback(), false);
        QVERIFY2(installed.ok, qPrintable(installed.message + " / " + first.lines.join(" | ")));
        tokens << installed.connectionToken;
        QVERIFY(!installed.reused);
        QCOMPARE(installed.platformKind, SshHostPlatform::LinuxX64);
        QCOMPARE(installed.remoteBinary, home + "/.vorlix-server/bin/3.1.2/vorlix-host");
        QVERIFY(QFileInfo(installed.remoteBinary).isExecutable());
        QCOMPARE(installed.connectionToken.size(), 36);
        QVERIFY(first.has(QStringLiteral("Copying Vorlix host runtime to the remote machine") + QChar(0x2026)));
        QVERIFY(first.has("Removed leftover Vorlix host versions (kept 3.1.2)."));
        // The record kept on this side pairs the local port with the token. Both have to equal
        // what prepare returned.
        const QJsonObject record = QJsonDocument::fromJson(SecureStore::read(SshCredentialStore::hostSessionStoreKey(identity))).object();
        QCOMPARE(record.value("port").toInt(), int(installed.localApiPort));
        QCOMPARE(record.value("token").toString(), installed.connectionToken);
        QVERIFY(LocalApiClient::getStatus("127.0.0.1", installed.localApiPort, installed.connectionToken, 10000).ok);
        // The loopback remote lives on this machine, so its pid file, its log and the process's
        // /proc entries can be read directly instead of over ssh.
        const int firstPid = readAll(home + "/.vorlix-server/run/3.1.2/host.pid").trimmed().toInt();
        // The host's log holds no token.
        QVERIFY(!readAll(home + "/.vorlix-server/run/3.1.2/host.log").contains(installed.connectionToken.toUtf8()));
        // The host runs in its own version folder, not in the remote home.
        QCOMPARE(QFileInfo(QString("/proc/%1/cwd").arg(firstPid)).symLinkTarget(),
                 home + "/.vorlix-server/bin/3.1.2");
        // Hidden entries are listed too, so a dot file left by the upload would be noticed. The
        // entries for the folder itself and its parent are left out, as with them the list would
        // not be empty.
        QVERIFY(QDir(home + "/.vorlix-server/tmp").entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
#ifdef VORLIX_HOST_DIR
        // The whole folder arrived, and the host runs on the Qt it brought.
        const QString installDir = home + "/.vorlix-server/bin/3.1.2";
        for (const char *part : {"qt.conf", "lib/libQt6Core.so.6", "lib/libQt6Widgets.so.6",
                                    "plugins/platforms/libqoffscreen.so"})
            QVERIFY2(QFileInfo(installDir + "/" + part).isFile(), qPrintable(part));
        // Files in the install folder do not show that they are used. The memory map lists the
        // files the process really loaded, with their full paths, so a Qt taken from the system
        // would not satisfy the check.
        const QByteArray maps = readAll(QString("/proc/%1/maps").arg(firstPid));
        QVERIFY2(maps.contains(QFile::encodeName(installDir + "/lib/libQt6Core.so.6")), maps.left(2000).constData());
        QVERIFY(maps.contains(QFile::encodeName(installDir + "/plugins/platforms/libqoffscreen.so")));
#endif

        // Second: the running host is reused.
        Log second;
        const SshHostInstallResult reused = SshHostInstall::prepare(target, false, QString(), second.callback(), false);
        QVERIFY(reused.ok);
        QVERIFY(reused.reused);
        QCOMPARE(reused.localApiPort, installed.localApiPort);
        QCOMPARE(reused.connectionToken, installed.connectionToken);
        QVERIFY(!second.has("Copying"));
        QVERIFY(second.has("Reusing the Vorlix host already listening on 127.0.0.1:"));

        // A refused token: the host is replaced and the old token no longer opens it.
        Log third;
        // The first host is still running and its token still works, so the true at the end is the
        // one reason to replace it.
        const SshHostInstallResult restarted = SshHostInstall::prepare(target, false, QString(), third.callback(), true);
        QVERIFY2(restarted.ok, qPrintable(restarted.message));
        tokens << restarted.connectionToken;
        QVERIFY(restarted.connectionToken != installed.connectionToken);
        const int secondPid = readAll(home + "/.vorlix-server/run/3.1.2/host.pid").trimmed().toInt();
        // Either difference is enough: the system may give the new process the old pid, and the
        // new host may get the old port.
        QVERIFY(secondPid != firstPid || restarted.localApiPort != installed.localApiPort);
        // The old process may need a moment to end, so this polls for up to 5 seconds.
        QVERIFY(TestSupport::waitFor([&] { return !aliveHost(firstPid); }, 5000));
        QVERIFY(LocalApiClient::getStatus("127.0.0.1", restarted.localApiPort, restarted.connectionToken, 10000).ok);
        const LocalApiHandshake refused = LocalApiClient::getStatus("127.0.0.1", restarted.localApiPort,
                                                                    installed.connectionToken, 10000);
        QVERIFY(!refused.ok);
        // Status 401 shows that the new host answered and turned the old token down; a failed
        // connection would also make ok false.
        QCOMPARE(refused.httpStatus, 401);

        // A running host of another version is replaced.
        const QString logPath = home + "/.vorlix-server/run/3.1.2/host.log";
        // The running host is still 3.1.2. Only the banner in its log is edited, and that is where
        // prepare reads the running version from, so it sees 9.9.9. The check before the edit
        // matters: if the text were written differently, the replace would change nothing and the
        // test would no longer exercise a mismatch.
        QByteArray hostLog = readAll(logPath);
        QVERIFY(hostLog.contains("\"version\":\"3.1.2\""));
        hostLog.replace("\"version\":\"3.1.2\"", "\"version\":\"9.9.9\"");
        TestSupport::writeFile(logPath, hostLog);
        Log fourth;
        // The last argument is false again, so the version alone causes the replacement.
        const SshHostInstallResult updated = SshHostInstall::prepare(target, false, QString(), fourth.callback(), false);
        QVERIFY2(updated.ok, qPrintable(updated.message));
        tokens << updated.connectionToken;
        QVERIFY(updated.updated);
        QVERIFY(fourth.has("Remote host version 9.9.9 does not match client 3.1.2. Installing the client version "
                           "alongside and replacing the leftover process."));
        const int thirdPid = readAll(home + "/.vorlix-server/run/3.1.2/host.pid").trimmed().toInt();
        QVERIFY(thirdPid != secondPid);
        QVERIFY(TestSupport::waitFor([&] { return !aliveHost(secondPid); }, 5000));

        // Stop, and old versions go.
        QVERIFY(QDir().mkpath(home + "/.vorlix-server/bin/1.0.0"));
        Log fifth;
        // The 1.0.0 folder is made after the last prepare, whose own cleanup would have taken it.
        // The message expected from kill names no kept version, unlike the one after an install.
        const SshHostKillResult killed = SshHostInstall::kill(target, false, fifth.callback());
        QVERIFY2(killed.ok, qPrintable(killed.message));
        QVERIFY(TestSupport::waitFor([&] { return !aliveHost(thirdPid); }, 5000));
        QVERIFY(fifth.has("Removed leftover Vorlix host versions."));
        QVERIFY(fifth.has("Remote Vorlix host was stopped."));
        QVERIFY(!QFileInfo::exists(home + "/.vorlix-server/bin/1.0.0"));

        // Done at the end so that each log is checked against tokens issued before and after it; a
        // replaced token must not turn up in a later log either.
        for (const Log *log : {&first, &second, &third, &fourth, &fifth}) {
            for (const QString &token : std::as_const(tokens))
                QVERIFY2(!log->holds(token), qPrintable(log->lines.join(" | ")));
        }
        // desktopsShareTheHost uses the same target and so the same identity; it should not start
        // with this record.
        SshCredentialStore::removeHostSession(identity);
    }

    // Desktops of one remote user share its host: one that does not know the token (another
    // HOME, another computer) reads it over its own login and reuses the host; a desktop of
    // another version runs its own host beside, and neither stops the other's.
    void desktopsShareTheHost()
    {
        VORLIX_REQUIRE_SSHD_HOSTS(m_sshd.get());
#ifndef VORLIX_HOST_DIR
        EnvGuard binary("VORLIX_HOST_LINUX_BINARY", QFile::encodeName(m_localBinary));
#endif
        const SshHostConfig target = m_sshd->keyTarget();
        const QString home = m_sshd->home();
        QDir(home + "/.vorlix-server").removeRecursively();
        const QString identity = SshCredentialStore::identityFor(target);
        const QString version = QCoreApplication::applicationVersion();
        // Runs on each way out of the test, a failed check included, since the paths the other
        // tests expect are built from 3.1.2. Guards run in reverse order, so this one acts after
        // stop.
        const auto restoreVersion = qScopeGuard([version] { QCoreApplication::setApplicationVersion(version); });
        // Stops the host even when a check fails halfway. It refers to target and identity, which
        // are declared earlier and therefore still exist when it runs.
        const auto stop = qScopeGuard([&] {
            SshHostInstall::kill(target, false, {});
            SshCredentialStore::removeHostSession(identity);
        });

        Log first;
        const SshHostInstallResult a = SshHostInstall::prepare(target, false, QString(), first.callback(), false);
        QVERIFY2(a.ok, qPrintable(a.message + " / " + first.lines.join(" | ")));
        const QString run = home + "/.vorlix-server/run/3.1.2";
        const int pid = readAll(run + "/host.pid").trimmed().toInt();
        QVERIFY(aliveHost(pid));
        // The token waits for the next desktop in a file only the remote user reads.
        QCOMPARE(readAll(run + "/host.token").trimmed(), a.connectionToken.toUtf8());
        // Qt reports the owner's rights and, separately, those of the user running this program,
        // so both pairs are masked out. Mode 0600 then leaves nothing, while 0640 would leave
        // ReadGroup and fail.
        QCOMPARE(QFileInfo(run + "/host.token").permissions() & ~(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser),
                 QFileDevice::Permissions());
        // Mode 0700 passes; 0755 would leave the group's and others' read rights and others' right
        // to enter.
        QCOMPARE(QFileInfo(home + "/.vorlix-server").permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::ExeOther),
                 QFileDevice::Permissions());

        // A desktop of another HOME (another computer of the user) that never started it: no
        // record of the host there; its own SSH configuration reaches the same account.
        SshHostInstallResult b;
        // Declared outside the block, like the result, because both are checked after the second
        // desktop's environment is gone.
        Log second;
        {
            QTemporaryDir otherHome;
            QVERIFY(otherHome.isValid());
            QVERIFY(QDir().mkpath(otherHome.filePath(".ssh")));
            // QDir::homePath() follows HOME, so the files have to be copied before the guard below
            // points HOME at the new folder.
            for (const QString &name : QDir(QDir::homePath() + "/.ssh").entryList(QDir::Files | QDir::Hidden))
                QVERIFY(QFile::copy(QDir::homePath() + "/.ssh/" + name, otherHome.filePath(".ssh/" + name)));
            // The XDG variables take precedence over HOME for Qt's data and config folders, so all
            // three have to move together. The guards are declared after the temporary folder and
            // so end before it is deleted.
            EnvGuard home("HOME", QFile::encodeName(otherHome.path()));
            EnvGuard data("XDG_DATA_HOME", QFile::encodeName(otherHome.filePath("data")));
            EnvGuard config("XDG_CONFIG_HOME", QFile::encodeName(otherHome.filePath("config")));
            // Shows that the second desktop really starts without the token. If it found a record
            // here, the reuse below would prove nothing about reading the token from the remote.
            QVERIFY(SshCredentialStore::hostSessionToken(identity, a.localApiPort).isEmpty());
            b = SshHostInstall::prepare(target, false, QString(), second.callback(), false);
            // Has to run inside the block: there it removes the record of the second desktop,
            // whereas after the block it would remove that of the first.
            SshCredentialStore::removeHostSession(identity);
        }
        QVERIFY2(b.ok, qPrintable(b.message + " / " + second.lines.join(" | ")));
        QVERIFY(b.reused);
        QCOMPARE(b.localApiPort, a.localApiPort);
        QCOMPARE(b.connectionToken, a.connectionToken);
        // The same pid as before: the host was neither restarted nor replaced for the second
        // desktop.
        QCOMPARE(readAll(run + "/host.pid").trimmed().toInt(), pid);
        QVERIFY(!second.has("Restarting"));
        QVERIFY(!second.holds(a.connectionToken));

        // Each desktop saves in a folder of its own on the one host.
        const QString folderA = home + "/share-a";
        const QString folderB = home + "/share-b";
        for (const QString &folder : {folderA, folderB}) {
            QVERIFY(QDir().mkpath(folder));
            // The host writes as the remote user, who may not be the user running this test, so
            // the folder is handed over to that user. A group of -1 leaves the group unchanged.
            QVERIFY(::chown(QFile::encodeName(folder).constData(), m_sshd->keyUid(), gid_t(-1)) == 0);
        }
        // Gives the token a window on that folder has to use: the workspace's own if the host
        // returned one, else the connection token. A failed request gives an empty string, which
        // the check after both calls catches.
        const auto openFolder = [&](const QString &folder) {
            const LocalApiResponse opened = LocalApiClient::request(
                "127.0.0.1", a.localApiPort, a.connectionToken, "POST", "/v1/projects/open",
                QJsonObject{{"path", folder}, {"own_workspace", true}}, 15000);
            const QString own = opened.json.value("workspace_token").toString();
            return opened.ok ? (own.isEmpty() ? a.connectionToken : own) : QString();
        };
        // Tells only whether the host accepted the write; the contents are then read back from
        // disk.
        const auto save = [&](const QString &windowToken, const QString &path, const QByteArray &bytes) {
            return LocalApiClient::request("127.0.0.1", a.localApiPort, windowToken, "POST", "/v1/files/write",
                                           QJsonObject{{"path", path}, {"content", QString::fromUtf8(bytes)}, {"apply", true}}, 15000)
                .ok;
        };
        // Both windows are open before either saves, so the first save also shows that opening the
        // second folder did not take the first one's place.
        const QString windowA = openFolder(folderA);
        const QString windowB = openFolder(folderB);
        QVERIFY(!windowA.isEmpty() && !windowB.isEmpty());
        QVERIFY(save(windowA, folderA + "/a.txt", "from A\n"));
        QVERIFY(save(windowB, folderB + "/b.txt", "from B\n"));
        QCOMPARE(readAll(folderA + "/a.txt"), QByteArray("from A\n"));
        QCOMPARE(readAll(folderB + "/b.txt"), QByteArray("from B\n"));

        // A desktop of another version: its own host beside, the first one untouched and
        // its folder kept by the cleanup while it runs.
        QCoreApplication::setApplicationVersion(QStringLiteral("3.1.2-beside"));
        // The new version begins with the text of the old one, so code that matched folders or
        // processes by prefix would confuse the two hosts, and the checks on the first pid and
        // folder would fail.
        Log third;
        const SshHostInstallResult c = SshHostInstall::prepare(target, false, QString(), third.callback(), false);
        QVERIFY2(c.ok, qPrintable(c.message + " / " + third.lines.join(" | ")));
        QVERIFY(!c.reused);
        const int besidePid = readAll(home + "/.vorlix-server/run/3.1.2-beside/host.pid").trimmed().toInt();
        QVERIFY(aliveHost(besidePid));
        QVERIFY(besidePid != pid);
        QVERIFY(aliveHost(pid));
        QCOMPARE(readAll(run + "/host.pid").trimmed().toInt(), pid);
        QVERIFY(QFileInfo::exists(home + "/.vorlix-server/bin/3.1.2/vorlix-host"));
        // A window opened before the second host came can still save with its old token, so the
        // first host kept its workspaces and not just its process.
        QVERIFY(save(windowA, folderA + "/a.txt", "from A again\n"));
        QCOMPARE(readAll(folderA + "/a.txt"), QByteArray("from A again\n"));
        QVERIFY(LocalApiClient::getStatus("127.0.0.1", c.localApiPort, c.connectionToken, 10000).ok);

        // Once no host runs from a version's folder, the next cleanup takes it.
        QCoreApplication::setApplicationVersion(version);
        ::kill(besidePid, SIGTERM);
        // The cleanup keeps the folder of a host that still runs, so it must not start before this
        // process is gone.
        QVERIFY(TestSupport::waitFor([&] { return !aliveHost(besidePid); }, 10000));
        // Runs the cleanup command by itself, naming 3.1.2 as the version to keep, so that no
        // prepare or kill in between affects the result.
        const SshExecResult cleaned = SshSession::exec(target, SshHostInstall::leftoverCleanupCommand("3.1.2"),
                                                       SshHostInstall::sessionOptions(false), 20000);
        QVERIFY2(cleaned.stdoutText.contains("CLEANED"), qPrintable(cleaned.stdoutText + cleaned.stderrText));
        QVERIFY(!QFileInfo::exists(home + "/.vorlix-server/bin/3.1.2-beside"));
        QVERIFY(QFileInfo::exists(home + "/.vorlix-server/bin/3.1.2/vorlix-host"));
        QVERIFY(aliveHost(pid));
    }

    // Listing "~" has to report the resolved home path and leave plain files out. Asking for a
    // file instead of a folder is an error with a code of its own, not an empty list.
    void listing()
    {
        VORLIX_REQUIRE_SSHD(m_sshd.get());
        const QString home = m_sshd->home();
        QVERIFY(QDir().mkpath(home + "/projects/.cache"));
        TestSupport::writeFile(home + "/notes.txt", "x");
        const SshRemoteDirList list = SshHostInstall::listDirectories(m_sshd->keyTarget(), "~", false);
        QVERIFY2(list.ok, qPrintable(list.errorMessage));
        QCOMPARE(list.directory, home);
        QStringList names;
        for (const SshRemoteDirEntry &entry : list.entries)
            names << entry.name;
        QVERIFY(names.contains("projects"));
        QVERIFY(!names.contains("notes.txt"));
        const SshRemoteDirList file = SshHostInstall::listDirectories(m_sshd->keyTarget(), home + "/notes.txt", false);
        QVERIFY(!file.ok);
        QCOMPARE(file.errorCode, QStringLiteral("not_a_directory"));
    }

    void windowsRoad()
    {
        const QString dir = QDir::tempPath() + "/win";
        QDir(dir).removeRecursively();
        const QString exe = peImage(dir + "/vorlix-host.exe");
        // Written in the order b, a, while the copies are expected as a, b, so the order of the
        // upload does not hang on creation order. The readme.txt beside them has to stay behind.
        TestSupport::writeFile(dir + "/b.dll", "b");
        TestSupport::writeFile(dir + "/a.dll", "a");
        TestSupport::writeFile(dir + "/readme.txt", "r");
        TestSupport::writeFile(dir + "/platforms/qwindows.dll", "p");
        TestSupport::writeFile(dir + "/tls/qschannelbackend.dll", "t");
        EnvGuard binary("VORLIX_HOST_WINDOWS_BINARY", QFile::encodeName(exe));
        // The rows follow the steps of an install: look for a host, stop the old one, make
        // folders, check the copy, start, clean up. The doubled quotes are PowerShell's way of
        // writing a quote inside a single-quoted string, and the rows have to repeat the commands
        // as they are sent.
        FakeRemote remote({"Get-Command vorlix\t0\tMISSING",
                           "Write-Output ''STOPPED''\t0\tSTOPPED",
                           "New-Item -ItemType Directory -Force -Path $dir\t0\tOK dir",
                           "''INSTALLED '' + $p\t0\tINSTALLED C:/Users/dev/.vorlix-server/bin/3.1.2/vorlix-host.exe",
                           "Start-Process\t0\t" + kBanner,
                           "Get-ChildItem -LiteralPath $root -Directory\t0\tCLEANED"});
        Log log;
        const SshHostInstallResult result = SshHostInstall::prepare(
            fakeTarget(), true, "Windows_NT Microsoft Windows NT 10.0.19045.0 AMD64", log.callback(), false);
        QVERIFY2(result.ok, qPrintable(result.message + " / " + log.lines.join(" | ")));
        QCOMPARE(result.platformKind, SshHostPlatform::WindowsX64);
        QCOMPARE(result.localApiPort, quint16(40999));
        // This is the path from the INSTALLED reply, taken over as the remote reported it.
        QCOMPARE(result.remoteBinary, QStringLiteral("C:/Users/dev/.vorlix-server/bin/3.1.2/vorlix-host.exe"));
        QCOMPARE(remote.copies(), (QStringList{"dev@winbox.example:.vorlix-server/bin/3.1.2/vorlix-host.exe",
                                               "dev@winbox.example:.vorlix-server/bin/3.1.2/a.dll",
                                               "dev@winbox.example:.vorlix-server/bin/3.1.2/b.dll",
                                               "dev@winbox.example:.vorlix-server/bin/3.1.2/platforms/qwindows.dll",
                                               "dev@winbox.example:.vorlix-server/bin/3.1.2/tls/qschannelbackend.dll"}));
        QVERIFY(log.has("Remote platform: Windows x64 (OpenSSH Server)"));
        // The four are a.dll, b.dll, qwindows.dll and qschannelbackend.dll; the program itself is
        // not counted.
        QVERIFY(log.has("Copied 4 runtime files beside the host binary."));
        QVERIFY(log.has("Removed leftover Vorlix host versions (kept 3.1.2)."));
        QVERIFY(!log.holds("fake-token-xyz"));
        // Both plugin folders are made before their files go.
        const QStringList calls = remote.calls();
        // One call for the version folder and one each for platforms and tls. scp does not create
        // missing parent folders for a single file.
        QCOMPARE(calls.filter("New-Item -ItemType Directory -Force -Path $dir").size(), 3);
    }

    // A program without DLLs beside it is still installed and started; the user gets a warning
    // instead of a refusal, since the remote may have them on its PATH.
    void windowsWithoutDlls()
    {
        const QString dir = QDir::tempPath() + "/win-bare";
        QDir(dir).removeRecursively();
        const QString exe = peImage(dir + "/vorlix-host.exe");
        EnvGuard binary("VORLIX_HOST_WINDOWS_BINARY", QFile::encodeName(exe));
        FakeRemote remote({"Get-Command vorlix\t0\tMISSING", "Write-Output ''STOPPED''\t0\tSTOPPED",
                           "New-Item -ItemType Directory -Force -Path $dir\t0\tOK dir", "Start-Process\t0\t" + kBanner});
        Log log;
        const SshHostInstallResult result = SshHostInstall::prepare(fakeTarget(), false, "Windows_NT AMD64", log.callback(), false);
        QVERIFY(result.ok);
        QVERIFY(log.has("Warning: no Qt/MinGW DLLs found next to " + exe
                        + "; remote host may fail to start without them on PATH."));
        // No row answers with INSTALLED here, so the result carries the path written with
        // %USERPROFILE% instead of a resolved one.
        QCOMPARE(result.remoteBinary, QStringLiteral("%USERPROFILE%\\.vorlix-server\\bin\\3.1.2\\vorlix-host.exe"));
    }

    void unsupportedPlatforms_data()
    {
        QTest::addColumn<QString>("platform");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("message");
        QTest::newRow("windows arm64") << "Windows_NT Microsoft Windows NT 10.0.22631.0 ARM64" << "platform_unsupported"
                                       << "Windows arm64 OpenSSH hosts are detected but not supported yet. Use Windows x64 or Linux.";
        QTest::newRow("macos") << "Darwin mac 23.2.0 arm64" << "platform_unsupported"
                               << "Vorlix host installs on Linux x64, Linux arm64, or Windows x64 OpenSSH Server.";
    }

    void unsupportedPlatforms()
    {
        QFETCH(QString, platform);
        QFETCH(QString, code);
        QFETCH(QString, message);
        // No reply is scripted, but the object is needed all the same: it would record an ssh call
        // if one were made.
        FakeRemote remote({});
        Log log;
        const SshHostInstallResult result = SshHostInstall::prepare(fakeTarget(), false, platform, log.callback(), false);
        QVERIFY(!result.ok);
        QCOMPARE(result.errorCode, code);
        QCOMPARE(result.message, message);
        // The whole log is this one line. The platform text alone decides, before anything is sent
        // to the remote.
        QCOMPARE(log.lines, QStringList{message});
        QVERIFY(remote.calls().isEmpty());
    }

    // The probe finds no host on the remote, so one has to come from this side, and there is none
    // for arm64. The result still names the platform, which is read from "aarch64" in the system
    // text.
    void arm64WithoutBinary()
    {
        FakeRemote remote({"for cand in\t0\tMISSING", "printf 'STOPPED\t0\tSTOPPED"});
        Log log;
        const SshHostInstallResult result = SshHostInstall::prepare(
            fakeTarget(), false, "Linux pi 6.1.21-v8+ #1 SMP aarch64 GNU/Linux", log.callback(), false);
        QVERIFY(!result.ok);
        QCOMPARE(result.errorCode, QStringLiteral("host_binary_missing"));
        const QString message = "Host binary for Linux arm64 was not found on this laptop. Place vorlix-host next to "
                                "the app in host/linux-arm64/, or set the matching VORLIX_HOST_*_BINARY env var.";
        QCOMPARE(result.message, message);
        QCOMPARE(log.lines.last(), message);
        QCOMPARE(result.platformKind, SshHostPlatform::LinuxArm64);
    }

    void startFailures_data()
    {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("message");
        // The box says why in the host's own words: its first line that reads as an error, or
        // its first line.
        QTest::newRow("timeout") << "ERR start_timeout\\nstill starting" << 1 << "start_timeout"
                                 << "Vorlix host did not publish a listening port in time: still starting";
        QTest::newRow("timeout, silent") << "ERR start_timeout" << 1 << "start_timeout"
                                         << "Vorlix host did not publish a listening port in time.";
        QTest::newRow("aborted") << "ERR start_aborted\\nbye" << 1 << "start_aborted" << "Vorlix host process aborted while starting: bye";
        // The first line, "starting", is passed over for the second, which reads as an error and
        // is quoted whole.
        QTest::newRow("a library missing")
            << "ERR start_aborted\\nstarting\\n/h/.vorlix-server/bin/3.1.2/vorlix-host: error while loading shared libraries: "
               "libQt6Core.so.6: cannot open shared object file: No such file or directory"
            << 1 << "start_aborted"
            << "Vorlix host process aborted while starting: /h/.vorlix-server/bin/3.1.2/vorlix-host: error while loading "
               "shared libraries: libQt6Core.so.6: cannot open shared object file: No such file or directory";
        QTest::newRow("no display") << "ERR start_aborted\\nqt.qpa.xcb: could not connect to display" << 1 << "start_aborted"
                                    << "Vorlix host aborted because this server has no graphical display.";
        // This reply has no ERR mark, so the crash has to be recognised from its text or its exit
        // code; 139 is what a shell reports for a process ended by signal 11.
        QTest::newRow("core dumped") << "Segmentation fault (core dumped)" << 139 << "start_aborted"
                                     << "Vorlix host process aborted while starting: Segmentation fault (core dumped)";
        QTest::newRow("no banner") << "started, somehow" << 0 << "host_banner_invalid"
                                   << "Vorlix host started but did not print a valid bootstrap banner.";
        // Neither an ERR mark nor a crash, so the code is the general one and the output becomes
        // the message, with the token's value replaced.
        QTest::newRow("other failure") << "--connection-token=leaky went wrong" << 2 << "ssh_failed" << "--connection-token [redacted] went wrong";
        // The log tail a failed start sends back may quote what the host was given.
        QTest::newRow("secrets in the log tail")
            << "ERR start_aborted\\nVORLIX_CONNECTION_TOKEN=leaky1\\nAuthorization: Bearer leaky2\\npassword=leaky3"
            << 1 << "start_aborted" << "Vorlix host process aborted while starting: VORLIX_CONNECTION_TOKEN=[redacted]";
    }

    void startFailures()
    {
        QFETCH(QString, reply);
        QFETCH(int, exitCode);
        QFETCH(QString, code);
        QFETCH(QString, message);
        // The probe answers INSTALLED, so nothing is copied and the start is the step that fails.
        // The scripted exit code and reply belong to the command holding "setsid env".
        FakeRemote remote({"for cand in\t0\tINSTALLED /home/dev/.vorlix-server/bin/3.1.2/vorlix-host",
                           "printf 'STOPPED\t0\tSTOPPED", "setsid env\t" + QString::number(exitCode) + "\t" + reply});
        Log log;
        const SshHostInstallResult result = SshHostInstall::prepare(fakeTarget(), false, "", log.callback(), false);
        QVERIFY(!result.ok);
        QCOMPARE(result.errorCode, code);
        QCOMPARE(result.message, message);
        // reusedInstall speaks of the files found on the remote, not of a running host; it is set
        // even though the start failed.
        QVERIFY(result.reusedInstall);
        QVERIFY(log.has("Reusing installed host runtime. Skipping copy and install."));
        // One check covers all the planted secrets, as leaky1, leaky2 and leaky3 contain the same
        // word.
        QVERIFY(!log.has("leaky"));
        // The row left out is the one whose start command ended with 0: it did not fail to start,
        // it only printed no usable banner.
        if (code != "host_banner_invalid")
            QVERIFY(log.has("Host failed to start: " + message));
    }

    // Crosses the two refusals with the two sources of a host: the archive the build made and a
    // single program that has to be packed first. The first pair exists only in builds that have a
    // host folder.
    void installRefusals_data()
    {
        QTest::addColumn<bool>("bundle");
        QTest::addColumn<QString>("reply");
        QTest::addColumn<QString>("message");
        const QString mismatch = "The uploaded host binary did not match this laptop's copy.";
        const QString unpack = "The uploaded host archive could not be unpacked on the remote machine.";
#ifdef VORLIX_HOST_DIR
        QTest::newRow("built host, digest mismatch") << true << "ERR digest_mismatch" << mismatch;
        QTest::newRow("built host, unpack fails") << true << "ERR unpack_failed" << unpack;
#endif
        QTest::newRow("program alone, digest mismatch") << false << "ERR digest_mismatch" << mismatch;
        QTest::newRow("program alone, unpack fails") << false << "ERR unpack_failed" << unpack;
    }

    void installRefusals()
    {
        QFETCH(bool, bundle);
        QFETCH(QString, reply);
        QFETCH(QString, message);
        // An empty value lets the install fall back to the host the build put beside the program;
        // otherwise it is pointed at the single program.
        EnvGuard binary("VORLIX_HOST_LINUX_BINARY", bundle ? QByteArray() : QFile::encodeName(m_localBinary));
        FakeRemote remote({"ControlPath=none\t0\t", "for cand in\t0\tMISSING", "printf 'STOPPED\t0\tSTOPPED",
                           "mkdir -p \"$HOME/.vorlix-server/tmp\"\t0\tOK",
                           "sha256sum\t1\t" + reply});
        Log log;
        const SshHostInstallResult result = SshHostInstall::prepare(fakeTarget(), false, "", log.callback(), false);
        QVERIFY(!result.ok);
        QCOMPARE(result.errorCode, QStringLiteral("install_failed"));
        QCOMPARE(result.message, message);
        QCOMPARE(log.lines.last(), "Install failed: " + message);
        // Nothing starts after a refused install.
        QVERIFY(remote.calls().filter("setsid env").isEmpty());
        // Both sources arrive under the same remote name, whether the local file is the build's
        // .tar.gz or a freshly packed .tar.
        QCOMPARE(remote.copies(), QStringList{"dev@winbox.example:.vorlix-server/tmp/vorlix-host-3.1.2.tar"});
        // Anchored at the start, so that only calls of scp itself count and not commands that
        // mention it.
        const QStringList scp = remote.calls().filter(QRegularExpression("^scp "));
        QCOMPARE(scp.size(), 1);
        // The source is the word before the destination, the last but one in the call.
        const QString source = scp.first().section(' ', -2, -2);
        const QStringList installs = remote.calls().filter("sha256sum < \"$UP\"");
        QCOMPARE(installs.size(), 1);
        if (bundle) {
#ifdef VORLIX_HOST_DIR
            // The build's archive goes as it is, with its digest.
            QCOMPARE(source, QStringLiteral(VORLIX_HOST_DIR "/vorlix-host.tar.gz"));
            QVERIFY(installs.first().contains("'" + fileSha256(source) + "'"));
#endif
        } else {
            // The program alone is packed for the trip; the packing is gone afterwards.
            QVERIFY2(source.endsWith("/vorlix-host.tar"), qPrintable(source));
            QVERIFY(!QFileInfo::exists(source));
            // The packed file is already deleted, so its digest cannot be computed again; only the
            // form is checked, 64 hex digits for the 32 bytes of SHA-256. The next check makes
            // sure that it is the digest of the packing and not of the program inside.
            QVERIFY(installs.first().contains(QRegularExpression("'[0-9a-f]{64}'")));
            QVERIFY(!installs.first().contains(fileSha256(m_localBinary)));
        }
    }

    void killFailures()
    {
        SshHostConfig empty;
        // A target without a host is refused with a code of its own. No callback is given, so kill
        // has to cope with an empty one.
        const SshHostKillResult blank = SshHostInstall::kill(empty, false, {});
        QCOMPARE(blank.errorCode, QStringLiteral("invalid_target"));
        // ssh uses exit code 255 for its own errors, such as a lost connection. The output already
        // says KILLED, so the stop counts as done and the cleanup still follows.
        FakeRemote remote({"printf 'KILLED\t255\tKILLED", "KEEP=\t0\tCLEANED"});
        Log log;
        const SshHostKillResult killed = SshHostInstall::kill(fakeTarget(), false, log.callback());
        QVERIFY(killed.ok);
        QVERIFY(log.has("Removed leftover Vorlix host versions."));
    }

private:
    // Reads the file through the hash instead of loading it whole, and gives lowercase hex, the
    // form the install command carries. An unreadable file gives an empty string, with which the
    // check that the program's digest is absent would fail, as every text contains it.
    static QString fileSha256(const QString &path)
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return QString();
        QCryptographicHash hash(QCryptographicHash::Sha256);
        hash.addData(&file);
        return QString::fromLatin1(hash.result().toHex());
    }

    // One server for all tests that need a real login, made in initTestCase. Those tests pass it
    // to a VORLIX_REQUIRE macro before they use it.
    std::unique_ptr<TestSupport::SshdFixture> m_sshd;
    // The single program without its libraries, used by installRefusals and, in builds without a
    // host folder, by the tests on the real sshd.
    QString m_localBinary;
};

// Creates a QCoreApplication and no GUI, so the tests need no display. It exists before
// initTestCase runs, which sets the names on it.
QTEST_GUILESS_MAIN(TestSshHostInstall)

#include "tst_sshhostinstall.moc"
