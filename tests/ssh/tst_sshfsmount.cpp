// sshfs side mounts: the real sshfs against a loopback sshd (mount, read, unmount, a
// missing remote folder, a busy mount), and a scripted sshfs for the argument list, the
// refusals and the ways a run can end.

#include "ssh/SshFsMountService.h"

#include "core/AppLog.h"
#include "core/EventBus.h"
#include "core/EventTypes.h"
#include "ssh/SshCommand.h"

#include "support/SshdFixture.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <unistd.h>

#include <memory>

namespace {

// The directory macro has to expand to a string literal, because it is joined with the file name
// at compile time. A byte array fits the environment guards that pass it on.
const QByteArray kFakeSshfs = VORLIX_TEST_SOURCE_DIR "/fake-sshfs";

using TestSupport::EnvGuard;

// Collects bus events and log lines for later checks. Both connections capture this object but end
// with the bus, so a test declares the bus first, then the recorder, then the service. Destruction
// runs the other way round: the service can still publish while it goes away, and the recorder is
// alive to receive it.
struct Recorder
{
    QList<BusEvent> events;
    QStringList logLines;

    explicit Recorder(EventBus *bus)
    {
        QObject::connect(bus, &EventBus::eventPublished, bus, [this](const BusEvent &event) { events << event; });
        // AppLog is shared by the whole process and outlives a test. Using the bus as context ends
        // this connection with the bus, so later lines do not reach a recorder that is gone.
        QObject::connect(AppLog::instance(), &AppLog::lineAppended, bus,
                         [this](const QString &, const QString &line) { logLines << line; });
    }
    // Keeps the order of publication, so first() on the result is the earliest event of that type.
    QList<BusEvent> ofType(const char *type) const
    {
        QList<BusEvent> list;
        for (const BusEvent &event : events) {
            if (event.type == QLatin1String(type))
                list << event;
        }
        return list;
    }
    bool logged(const QString &text) const
    {
        for (const QString &line : logLines) {
            if (line.contains(text))
                return true;
        }
        return false;
    }
};

// A file that cannot be opened and an empty file both give an empty array, so callers compare with
// content that is not empty.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

SshHostConfig target(const QString &host, int port)
{
    SshHostConfig config;
    config.alias = config.hostName = host;
    config.user = "dev";
    config.port = port;
    return config;
}

// Why the real sshfs cannot mount here; empty when it can.
QString realSshfsMissing()
{
    if (QStandardPaths::findExecutable("sshfs").isEmpty())
        return "sshfs is missing (Debian package sshfs)";
    // Opens the device instead of checking that it exists, since it can be present and still be
    // denied to this user or container. O_CLOEXEC keeps the descriptor out of child processes.
    const int fd = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return QString("/dev/fuse does not open for reading and writing: %1").arg(QString::fromLocal8Bit(strerror(errno)));
    ::close(fd);
    return QString();
}

} // namespace

// Skips the calling row when the real sshfs or the sshd cannot serve it.
#define REQUIRE_REAL_SSHFS()                                                                  \
    do {                                                                                     \
        if (!m_realMissing.isEmpty())                                                        \
            QSKIP(qPrintable(m_realMissing));                                                \
        VORLIX_REQUIRE_SSHD(m_sshd.get());                                                   \
    } while (false)

// Tests whose names begin with "real" mount through the sshd fixture and are skipped when the
// machine cannot serve them. The others point VORLIX_SSHFS_BINARY at the scripted sshfs and steer
// it by environment variables, so they run without FUSE. initTestCase() fills the three members
// that the real tests share.
class TestSshFsMount : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QCoreApplication::setOrganizationName("Vorlix");
        QCoreApplication::setApplicationName("Vorlix");
        // Checked before the fixture is built, so no sshd is started on a machine that could not
        // mount anyway. On these early returns the real tests skip and the scripted ones still
        // run.
        m_realMissing = realSshfsMissing();
        if (!m_realMissing.isEmpty())
            return;
        m_sshd = std::make_unique<TestSupport::SshdFixture>();
        if (!m_sshd->error().isEmpty())
            return;
        // sshfs passes no identity: the user's configuration names it for the host.
        QFile config(QDir::homePath() + "/.ssh/config");
        // Appending keeps whatever the configuration already holds. IdentitiesOnly restricts ssh
        // to the named key, so keys from an agent are not offered before it.
        QVERIFY(config.open(QIODevice::Append));
        config.write(QString("Host 127.0.0.1\n  IdentityFile %1\n  IdentitiesOnly yes\n").arg(m_sshd->keyPath()).toUtf8());
        // Closing flushes the text; the ssh process started by a later mount reads the file from
        // disk.
        config.close();
        m_remote = m_sshd->home() + "/shared";
        // writeFile() returns the path it wrote, and an empty result is taken as failure.
        QVERIFY(!TestSupport::writeFile(m_remote + "/hello.txt", "hello from the host\n").isEmpty());
    }

    // The pointer is still null when initTestCase() returned before creating the fixture, and
    // reset() accepts that.
    void cleanupTestCase() { m_sshd.reset(); }

    void realMount()
    {
        // QSKIP returns from the function it stands in, so the macro has to be used directly in
        // the test body; in a helper it would leave only the helper.
        REQUIRE_REAL_SSHFS();
        QTemporaryDir local;
        // The folder does not exist yet. The service creates it as part of the mount.
        const QString point = local.filePath("mnt");
        EventBus bus;
        Recorder recorder(&bus);
        SshFsMountService service(&bus);
        QSignalSpy changed(&service, &SshFsMountService::changed);

        const SshFsMountResult result = service.mount(m_sshd->keyTarget(), m_remote, point, false);
        QVERIFY2(result.ok, qPrintable(result.errorCode + ": " + result.message));
        QVERIFY(SshFsMountService::isSshfsMounted(point));
        // Reading a known file through the mount point shows that data really arrives from the
        // host, which the mount table alone would not.
        QCOMPARE(readAll(point + "/hello.txt"), QByteArray("hello from the host\n"));
        QVERIFY(service.hasMounts());
        // One signal for the whole mount; the unmount below must add exactly one more.
        QCOMPARE(changed.count(), 1);
        const QList<BusEvent> mounted = recorder.ofType(EventTypes::SshSshfsMounted);
        QCOMPARE(mounted.size(), 1);
        QCOMPARE(mounted.first().payload.value("mountPoint").toString(), point);
        QCOMPARE(mounted.first().payload.value("remotePath").toString(), m_remote);
        QVERIFY(recorder.logged(QString("SSHFS mounted %1:%2 at %3 (optional; workbench still uses host API)")
                                    .arg(result.mount.authority, m_remote, point)));

        QVERIFY(service.unmount(point));
        QVERIFY(!SshFsMountService::isSshfsMounted(point));
        QVERIFY(!service.hasMounts());
        QCOMPARE(changed.count(), 2);
        const QList<BusEvent> unmounted = recorder.ofType(EventTypes::SshSshfsUnmounted);
        QCOMPARE(unmounted.size(), 1);
        // The payload is compared whole. An unmount event carries the two paths and no authority,
        // unlike the mount event.
        QCOMPARE(unmounted.first().payload,
                 (QJsonObject{{"mountPoint", point}, {"remotePath", m_remote}}));
        // The entry went with the first call, so a repeated unmount has nothing to act on and
        // reports false.
        QVERIFY(!service.unmount(point));
    }

    void realMissingRemoteFolder()
    {
        REQUIRE_REAL_SSHFS();
        QTemporaryDir local;
        const QString point = local.filePath("mnt");
        EventBus bus;
        Recorder recorder(&bus);
        SshFsMountService service(&bus);
        // The host and the login are good and only the folder is absent, so the error has to come
        // from sshfs after it was started, hence sshfs_failed and not sshfs_start_failed.
        const SshFsMountResult result = service.mount(m_sshd->keyTarget(), m_remote + "/no-such-folder", point, false);
        QVERIFY(!result.ok);
        QCOMPARE(result.errorCode, QString("sshfs_failed"));
        QVERIFY(!result.message.isEmpty());
        QVERIFY(!result.mount.running);
        // A failed mount publishes nothing and leaves no entry, so listeners need not undo
        // anything.
        QVERIFY(recorder.events.isEmpty());
        QVERIFY(!service.hasMounts());
        QVERIFY(!SshFsMountService::isSshfsMounted(point));
    }

    void realBusyUnmount()
    {
        REQUIRE_REAL_SSHFS();
        QTemporaryDir local;
        const QString point = local.filePath("mnt");
        EventBus bus;
        Recorder recorder(&bus);
        SshFsMountService service(&bus);
        const SshFsMountResult result = service.mount(m_sshd->keyTarget(), m_remote, point, false);
        QVERIFY2(result.ok, qPrintable(result.errorCode + ": " + result.message));

        // An open file keeps the file system busy. It lives on the heap so that the test can close
        // it at a chosen point.
        auto open = std::make_unique<QFile>(point + "/hello.txt");
        QVERIFY(open->open(QIODevice::ReadOnly));
        QVERIFY(!service.unmount(point));
        QVERIFY(SshFsMountService::isSshfsMounted(point));
        QVERIFY(service.hasMounts());
        QCOMPARE(service.mounts().size(), 1);
        // After a refused unmount the entry stays listed but no longer counts as running. Code
        // that needs a live mount therefore cannot rely on hasMounts() alone.
        QVERIFY(!service.mounts().first().running);
        QVERIFY(recorder.logged("SSHFS unmount failed: "));
        QVERIFY(recorder.ofType(EventTypes::SshSshfsUnmounted).isEmpty());

        // Closes the file. The same unmount call must now succeed, which is possible only because
        // the failed attempt kept the entry.
        open.reset();
        QVERIFY(service.unmount(point));
        QVERIFY(!SshFsMountService::isSshfsMounted(point));
        QCOMPARE(recorder.ofType(EventTypes::SshSshfsUnmounted).size(), 1);
    }

    void arguments_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("remotePath");
        QTest::addColumn<QStringList>("expected"); // "%ssh" stands for the ssh program
        // The blanks around the remote path are trimmed, and port 22 adds no -p option. Each list
        // element is one argument of the process.
        QTest::newRow("port 22") << "box.example" << 22 << " /srv/app "
                                 << QStringList{"dev@box.example:/srv/app", "%mnt", "-o", "reconnect", "-o",
                                                "ssh_command=%ssh"};
        // Port 0 means that none was given, so it is left out like 22 and ssh settles the port
        // itself.
        QTest::newRow("no port") << "box.example" << 0 << "/srv"
                                 << QStringList{"dev@box.example:/srv", "%mnt", "-o", "reconnect", "-o",
                                                "ssh_command=%ssh"};
        QTest::newRow("port 2222") << "box.example" << 2222 << "/srv"
                                   << QStringList{"dev@box.example:/srv", "%mnt", "-o", "reconnect", "-o",
                                                  "ssh_command=%ssh", "-p", "2222"};
        // The path stays a single argument with its blank inside and gets no quotes; added quotes
        // would become part of the remote name.
        QTest::newRow("spaces") << "box.example" << 22 << "/srv/my project"
                                << QStringList{"dev@box.example:/srv/my project", "%mnt", "-o", "reconnect", "-o",
                                               "ssh_command=%ssh"};
        // The address is bracketed because sshfs splits host and path at a colon: in fd00::5:/srv
        // the split would fall inside the address.
        QTest::newRow("ipv6") << "fd00::5" << 22 << "/srv"
                              << QStringList{"dev@[fd00::5]:/srv", "%mnt", "-o", "reconnect", "-o",
                                             "ssh_command=%ssh"};
    }

    void arguments()
    {
        QFETCH(QString, host);
        QFETCH(int, port);
        QFETCH(QString, remotePath);
        QFETCH(QStringList, expected);
        QTemporaryDir dir;
        const QString log = dir.filePath("args");
        EnvGuard binary("VORLIX_SSHFS_BINARY", kFakeSshfs);
        EnvGuard logs("FAKE_SSHFS_LOG", log.toUtf8());
        // Exit code 1 ends the run at once, so this test looks at the arguments without waiting
        // for a mount to settle.
        EnvGuard exit("FAKE_SSHFS_EXIT", "1");
        EnvGuard err("FAKE_SSHFS_STDERR", "read: Connection reset by peer");
        EventBus bus;
        Recorder recorder(&bus);
        SshFsMountService service(&bus);
        const QString point = dir.filePath("mount point");
        // The mount point is padded with a blank on each side. The expected list holds the bare
        // path, so the padding must be trimmed while the blank inside "mount point" survives.
        const SshFsMountResult result = service.mount(target(host, port), remotePath, " " + point + " ", false);
        // A run that ends in error is a failure, with sshfs's own words.
        QVERIFY(!result.ok);
        QCOMPARE(result.errorCode, QString("sshfs_failed"));
        QCOMPARE(result.message, QString("read: Connection reset by peer"));
        QVERIFY(recorder.events.isEmpty());
        // The folder is created before sshfs runs and is still there after the failed run.
        QVERIFY(QFileInfo(point).isDir());
        // The temporary path and the ssh program are known only at run time, so the rows carry
        // placeholders. QFETCH made a local copy, and the row itself is not changed.
        expected.replaceInStrings("%mnt", point);
        expected.replaceInStrings("%ssh", SshCommand::findSshBinary());
        const QString written = QString::fromUtf8(readAll(log));
        // The script logs one argument per line, so an argument split at a blank would show up as
        // an extra element. Skipping empty parts drops the piece after the last line break.
        QCOMPARE(written.split('\n', Qt::SkipEmptyParts), expected);
    }

    void finishedRuns_data()
    {
        QTest::addColumn<QByteArray>("exitCode");
        QTest::addColumn<QByteArray>("stderrText");
        QTest::addColumn<bool>("crash");
        QTest::addColumn<QString>("message");
        // A zero exit code is not enough. With nothing mounted at the folder the run is a failure,
        // and as sshfs printed nothing the service supplies the message.
        QTest::newRow("zero exit, nothing mounted")
            << QByteArray("0") << QByteArray() << false << "SSHFS exited without mounting the folder.";
        QTest::newRow("error without words") << QByteArray("1") << QByteArray() << false << "SSHFS mount failed.";
        // The exit code given here is 0, but a crash counts as a failure all the same, and text
        // already written to stderr is kept as the message.
        QTest::newRow("crash") << QByteArray("0") << QByteArray("bad things") << true << "bad things";
    }

    void finishedRuns()
    {
        QFETCH(QByteArray, exitCode);
        QFETCH(QByteArray, stderrText);
        QFETCH(bool, crash);
        QFETCH(QString, message);
        QTemporaryDir dir;
        EnvGuard binary("VORLIX_SSHFS_BINARY", kFakeSshfs);
        EnvGuard exit("FAKE_SSHFS_EXIT", exitCode);
        EnvGuard err("FAKE_SSHFS_STDERR", stderrText);
        EnvGuard crashes("FAKE_SSHFS_CRASH", crash ? "1" : "");
        EventBus bus;
        Recorder recorder(&bus);
        SshFsMountService service(&bus);
        QSignalSpy changed(&service, &SshFsMountService::changed);
        const SshFsMountResult result = service.mount(target("box.example", 22), "/srv", dir.filePath("m"), false);
        QVERIFY(!result.ok);
        QCOMPARE(result.errorCode, QString("sshfs_failed"));
        QCOMPARE(result.message, message);
        QVERIFY(recorder.events.isEmpty());
        QCOMPARE(changed.count(), 0);
        QVERIFY(!service.hasMounts());
    }

    void stillRunningCountsAsMade()
    {
        QTemporaryDir dir;
        EnvGuard binary("VORLIX_SSHFS_BINARY", kFakeSshfs);
        // The sleep lasts longer than mount() waits for an outcome. A process still alive by then
        // is taken as a working mount, although nothing is mounted here.
        EnvGuard sleep("FAKE_SSHFS_SLEEP", "30");
        EventBus bus;
        Recorder recorder(&bus);
        SshFsMountService service(&bus);
        QSignalSpy changed(&service, &SshFsMountService::changed);
        const QString point = dir.filePath("m");
        const SshFsMountResult result = service.mount(target("box.example", 2222), "/srv", point, false);
        QVERIFY2(result.ok, qPrintable(result.message));
        QVERIFY(result.mount.running);
        // The authority is user and host only; port 2222 is not part of it.
        QCOMPARE(result.mount.authority, QString("dev@box.example"));
        QCOMPARE(recorder.ofType(EventTypes::SshSshfsMounted).first().payload,
                 (QJsonObject{{"mountPoint", point}, {"remotePath", "/srv"}, {"authority", "dev@box.example"}}));
        QCOMPARE(service.mounts().size(), 1);
        QVERIFY(service.mounts().first().running);
        QCOMPARE(changed.count(), 1);

        // fusermount finds nothing mounted there: the entry still goes.
        QVERIFY(service.unmount(point));
        QVERIFY(!service.hasMounts());
        QCOMPARE(changed.count(), 2);
        QCOMPARE(recorder.ofType(EventTypes::SshSshfsUnmounted).first().payload,
                 (QJsonObject{{"mountPoint", point}, {"remotePath", "/srv"}}));
    }

    // The mount without waiting: the same outcomes as mount(), delivered later; one ended by
    // unmountAll() while it starts is never answered and never listed.
    void mountAsyncOutcomes_data()
    {
        QTest::addColumn<QByteArray>("exitCode");
        QTest::addColumn<QByteArray>("sleep");
        QTest::addColumn<bool>("unmountWhileStarting");
        // The third state matters: an empty outcome stands for a callback that must not come at
        // all, so it cannot be checked by waiting for an answer.
        QTest::addColumn<QString>("outcome"); // "made", an error message, or "" for no answer
        QTest::newRow("still running counts as made") << QByteArray("0") << QByteArray("30") << false << "made";
        QTest::newRow("error") << QByteArray("1") << QByteArray() << false << "SSHFS mount failed.";
        QTest::newRow("unmounted while starting") << QByteArray("0") << QByteArray("30") << true << "";
    }

    void mountAsyncOutcomes()
    {
        QFETCH(QByteArray, exitCode);
        QFETCH(QByteArray, sleep);
        QFETCH(bool, unmountWhileStarting);
        QFETCH(QString, outcome);
        QTemporaryDir dir;
        EnvGuard binary("VORLIX_SSHFS_BINARY", kFakeSshfs);
        EnvGuard exit("FAKE_SSHFS_EXIT", exitCode);
        EnvGuard sleeps("FAKE_SSHFS_SLEEP", sleep);
        EventBus bus;
        SshFsMountService service(&bus);
        QObject receiver;
        QList<SshFsMountResult> answers;
        const QString point = dir.filePath("m");
        service.mountAsync(target("box.example", 22), "/srv", point, false, &receiver,
                           [&answers](const SshFsMountResult &result) { answers << result; });
        // The callback must not run inside the call itself, so a caller can finish its own setup
        // before an answer arrives.
        QVERIFY(answers.isEmpty());
        if (unmountWhileStarting) {
            // Nothing has been answered yet, so this ends a mount that is still starting and is
            // not listed.
            service.unmountAll();
            // A later mount's answer marks the point where the first one would have come.
            service.mountAsync(target("box.example", 22), "/other", dir.filePath("n"), false, &receiver,
                               [&answers](const SshFsMountResult &result) { answers << result; });
            QVERIFY(TestSupport::waitFor([&] { return !answers.isEmpty(); }, 20000));
            // Exactly one answer, and it belongs to /other: the cancelled mount stayed silent, and
            // the list below shows that it was not added later either.
            QCOMPARE(answers.size(), 1);
            QCOMPARE(answers.first().mount.remotePath, QString("/other"));
            QCOMPARE(service.mounts().size(), 1);
            QCOMPARE(service.mounts().first().remotePath, QString("/other"));
            QVERIFY(service.unmount(dir.filePath("n")));
            return;
        }
        // The 20 seconds are only an upper limit; the wait ends with the first answer. The
        // scripted sleep of 30 seconds is longer, so "made" cannot result from the process
        // finishing.
        QVERIFY(TestSupport::waitFor([&] { return !answers.isEmpty(); }, 20000));
        QCOMPARE(answers.size(), 1);
        if (outcome == QLatin1String("made")) {
            QVERIFY2(answers.first().ok, qPrintable(answers.first().message));
            QVERIFY(answers.first().mount.running);
            QCOMPARE(service.mounts().size(), 1);
            QVERIFY(service.unmount(point));
        } else {
            QVERIFY(!answers.first().ok);
            QCOMPARE(answers.first().message, outcome);
            QVERIFY(!service.hasMounts());
        }
    }

    void refusals()
    {
        QTemporaryDir dir;
        EventBus bus;
        Recorder recorder(&bus);
        SshFsMountService service(&bus);
        QSignalSpy changed(&service, &SshFsMountService::changed);
        {
            // A directory is not a usable program, and the empty PATH removes the ordinary lookup,
            // so sshfs counts as missing even on a machine that has it installed.
            EnvGuard binary("VORLIX_SSHFS_BINARY", dir.path().toUtf8());
            EnvGuard path("PATH", "");
            QVERIFY(SshFsMountService::candidateBinaries().size() <= 1);
            QVERIFY(!SshFsMountService::isAvailable());
            // Both paths are empty as well, yet the result is sshfs_missing: the program is looked
            // for before the paths are checked.
            const SshFsMountResult missing = service.mount(target("box.example", 22), "", "", false);
            QCOMPARE(missing.errorCode, QString("sshfs_missing"));
            QCOMPARE(missing.message, QString("SSHFS was not found. Install SSHFS-Win / WinFsp (Windows) or sshfs, or "
                                              "set VORLIX_SSHFS_BINARY. The remote workbench does not require SSHFS."));
        }
        EnvGuard binary("VORLIX_SSHFS_BINARY", kFakeSshfs);
        QCOMPARE(SshFsMountService::findSshfsBinary(), QString::fromUtf8(kFakeSshfs));
        // Blank paths are trimmed to nothing and refused, here for the remote folder and next for
        // the mount point.
        QCOMPARE(service.mount(target("box.example", 22), "  ", dir.filePath("m"), false).errorCode,
                 QString("invalid_mount"));
        QCOMPARE(service.mount(target("box.example", 22), "/srv", " ", false).errorCode, QString("invalid_mount"));
        // Nothing a host or a mount point holds may reach sshfs as an option.
        QCOMPARE(service.mount(target("-oProxyCommand=touch x", 22), "/srv", dir.filePath("m"), false).errorCode,
                 QString("invalid_mount"));
        QCOMPARE(service.mount(target("box.example", 22), "/srv", "-oallow_other", false).errorCode,
                 QString("invalid_mount"));

        const QString unrunnable = TestSupport::writeFile(dir.filePath("sshfs"), "#!/bin/sh\nexit 0\n");
        // Without the execute permission the file is still picked as the program, but the process
        // cannot start. That separates sshfs_start_failed from sshfs_missing.
        QFile::setPermissions(unrunnable, QFile::ReadOwner | QFile::WriteOwner);
        {
            EnvGuard plain("VORLIX_SSHFS_BINARY", unrunnable.toUtf8());
            const SshFsMountResult failed = service.mount(target("box.example", 22), "/srv", dir.filePath("m"), false);
            QCOMPARE(failed.errorCode, QString("sshfs_start_failed"));
            QCOMPARE(failed.message, QString("Unable to start SSHFS."));
        }
        // Covers all refusals above at once: not one of them may publish an event, emit changed or
        // leave an entry.
        QVERIFY(recorder.events.isEmpty());
        QCOMPARE(changed.count(), 0);
        QVERIFY(!service.hasMounts());
        QVERIFY(!service.unmount(dir.filePath("m")));
        // With an empty list this has to stay silent; a changed signal here would announce a
        // change that did not happen.
        service.unmountAll();
        QCOMPARE(changed.count(), 0);
    }

    void alreadyMounted()
    {
        QTemporaryDir dir;
        const QString previous = QDir::currentPath();
        // The first mount uses a relative path, so the working directory must be the temporary
        // one, or the folder would be created wherever the test was started.
        QVERIFY(QDir::setCurrent(dir.path()));
        EnvGuard binary("VORLIX_SSHFS_BINARY", kFakeSshfs);
        EnvGuard sleep("FAKE_SSHFS_SLEEP", "30");
        EventBus bus;
        Recorder recorder(&bus);
        auto service = std::make_unique<SshFsMountService>(&bus);
        QVERIFY(service->mount(target("box.example", 22), "/srv", "mnt/m", false).ok);
        // Three spellings of one folder: a trailing slash, a dot segment and the absolute path.
        // Each must be reduced to the same form as "mnt/m" before the comparison, or a second
        // sshfs would be started on top of the first.
        for (const QString &again : {QString("mnt/m/"), QString("mnt/./m"), dir.filePath("mnt/m")}) {
            const SshFsMountResult result = service->mount(target("box.example", 22), "/other", again, false);
            QCOMPARE(result.errorCode, QString("already_mounted"));
            QCOMPARE(result.message, QString("That mount point is already in use."));
        }
        // Letter case is significant in a mount point, so this is another folder and makes a
        // second entry.
        QVERIFY(service->mount(target("box.example", 22), "/srv", "mnt/M", false).ok);
        QCOMPARE(service->mounts().size(), 2);

        // Going away unmounts everything.
        service.reset();
        // One event for each of the two mounts. They are published from the destructor, which
        // works because the bus and the recorder are still alive.
        QCOMPARE(recorder.ofType(EventTypes::SshSshfsUnmounted).size(), 2);
        // Goes back before the temporary directory is deleted, so that later tests do not run in a
        // folder that is gone.
        QDir::setCurrent(previous);
    }

private:
    // Null when the real sshfs is unavailable, so m_realMissing has to be checked before this is
    // used, which is the order in REQUIRE_REAL_SSHFS.
    std::unique_ptr<TestSupport::SshdFixture> m_sshd;
    // Doubles as the skip text shown for the real tests; empty means they may run.
    QString m_realMissing;
    // Set only once the fixture is up without an error, so only tests behind the macro may use it.
    QString m_remote;
};

QTEST_GUILESS_MAIN(TestSshFsMount)
#include "tst_sshfsmount.moc"
