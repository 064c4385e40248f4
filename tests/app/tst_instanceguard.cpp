#include "app/InstanceGuard.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <cstring>
#include <memory>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

const QString kSentinel = QStringLiteral("vorlix://sentinel");

// Where the socket must be, worked out here rather than asked of the guard.
QString expectedSocketPath()
{
    return qEnvironmentVariable("XDG_RUNTIME_DIR") + QStringLiteral("/VorlixGuiOpenUrl-")
           + QString::number(::getuid());
}

QStringList received(const QSignalSpy &spy)
{
    QStringList links;
    for (const QList<QVariant> &args : spy)
        links << args.at(0).toString();
    return links;
}

// Sends a sentinel link on a fresh connection and waits for it, so everything sent
// before has been handled; returns what arrived before it.
QStringList receivedBeforeSentinel(QSignalSpy &spy)
{
    if (!InstanceGuard::forwardOpenUrl(kSentinel))
        return {QStringLiteral("<sentinel not delivered>")};
    if (!TestSupport::waitFor([&] { return received(spy).contains(kSentinel); }, 5000))
        return {QStringLiteral("<sentinel not received>")};
    QCoreApplication::processEvents();
    QStringList links = received(spy);
    links.removeAll(kSentinel);
    return links;
}

// Runs a shell line with SOCK set to the socket path; the event loop keeps running so
// the guard reads while the sender writes.
bool runSender(const QString &script)
{
    QProcess sh;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("SOCK"), expectedSocketPath());
    sh.setProcessEnvironment(env);
    sh.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), script});
    if (!sh.waitForStarted(5000))
        return false;
    const bool done = TestSupport::waitFor([&] { return sh.state() == QProcess::NotRunning; }, 15000);
    if (!done) {
        sh.kill();
        sh.waitForFinished(2000);
    }
    return done;
}

// Starts a listener of user "nobody" at the guard's socket path and waits until it listens:
// it binds as root, then listens as "nobody", whose credentials the socket then carries. It
// takes one connection and prints how many bytes came ("got N"). Empty when it listens, else
// why not; `out` gets what it printed.
QByteArray startAnotherUsersListener(QProcess &listener, QByteArray *out)
{
    const QString script = QStringLiteral(
        "import os, socket, sys\n"
        "s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)\n"
        "s.bind(sys.argv[1])\n"
        "os.setgid(65534)\n"
        "os.setuid(65534)\n"
        "s.listen(1)\n"
        "print('ready', flush=True)\n"
        "s.settimeout(10)\n"
        "c, _ = s.accept()\n"
        "c.settimeout(10)\n"
        "data = b''\n"
        "try:\n"
        "    while True:\n"
        "        chunk = c.recv(65536)\n"
        "        if not chunk:\n"
        "            break\n"
        "        data += chunk\n"
        "except ConnectionResetError:\n"
        "    pass\n"
        "print('got', len(data), flush=True)\n");
    listener.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), script, expectedSocketPath()});
    if (!listener.waitForStarted(5000))
        return "python3 did not start";
    TestSupport::waitFor([&] {
        *out += listener.readAllStandardOutput();
        return out->contains("ready\n") || listener.state() == QProcess::NotRunning;
    }, 10000);
    return out->contains("ready\n") ? QByteArray() : "not listening: " + listener.readAllStandardError();
}

// Child mode: forward the link given after the flag and exit 0 when it was delivered.
int forwardAndExit(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    return argc > 2 && InstanceGuard::forwardOpenUrl(QString::fromUtf8(argv[2])) ? 0 : 3;
}

} // namespace

class TestInstanceGuard : public QObject
{
    Q_OBJECT
private slots:
    void linkFromAnotherProcessArrivesOnce()
    {
        InstanceGuard guard;
        QSignalSpy spy(&guard, &InstanceGuard::openUrlReceived);
        QVERIFY(guard.listen());

        QProcess child;
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--forward-open-url"), QStringLiteral("vorlix://open?id=7\n")});
        QVERIFY(child.waitForStarted(5000));
        QVERIFY(TestSupport::waitFor([&] { return child.state() == QProcess::NotRunning; }, 10000));
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
        QVERIFY(TestSupport::waitForSignals(spy));
        QCOMPARE(receivedBeforeSentinel(spy), QStringList{"vorlix://open?id=7"});
    }

    void socatSender_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QStringList>("expected");

        const QString send = QStringLiteral(" | socat - UNIX-CONNECT:\"$SOCK\"");
        QTest::newRow("split across two writes")
            << "(printf 'vorlix://a'; sleep 0.2; printf 'bc\\n')" + send
            << QStringList{"vorlix://abc"};
        QTest::newRow("blank") << "printf '  \\n\\t '" + send << QStringList{};
        QTest::newRow("70 KiB")
            << "{ printf 'vorlix://'; head -c 71680 /dev/zero | tr '\\0' a; }" + send
            << QStringList{};
        QTest::newRow("exactly 64 KiB")
            << "{ printf 'vorlix://'; head -c 65527 /dev/zero | tr '\\0' a; }" + send
            << QStringList{QStringLiteral("vorlix://") + QString(65527, u'a')};
        QTest::newRow("embedded line feed") << "printf 'vorlix://a\\nb'" + send << QStringList{};
        QTest::newRow("other control character")
            << "printf 'vorlix://a\\033b'" + send << QStringList{};
        QTest::newRow("invalid UTF-8") << "printf 'vorlix://\\377x'" + send << QStringList{};
        QTest::newRow("UTF-8 cut short at the end") << "printf 'vorlix://\\303'" + send << QStringList{};
        QTest::newRow("UTF-8 text")
            << "printf 'vorlix://caf\\303\\251 '" + send << QStringList{QStringLiteral("vorlix://café")};
        QTest::newRow("two links on two connections")
            << "printf 'vorlix://one'" + send + "; printf 'vorlix://two'" + send
            << QStringList{"vorlix://one", "vorlix://two"};
    }

    void socatSender()
    {
        QFETCH(QString, script);
        QFETCH(QStringList, expected);
        InstanceGuard guard;
        QSignalSpy spy(&guard, &InstanceGuard::openUrlReceived);
        QVERIFY(guard.listen());
        QVERIFY2(runSender(script), qPrintable(script));
        QCOMPARE(receivedBeforeSentinel(spy), expected);
    }

    void idleConnectionIsAborted()
    {
        InstanceGuard guard;
        QSignalSpy spy(&guard, &InstanceGuard::openUrlReceived);
        QVERIFY(guard.listen());
        QLocalSocket slow;
        QSignalSpy closed(&slow, &QLocalSocket::disconnected);
        slow.connectToServer(InstanceGuard::socketName());
        QVERIFY(slow.waitForConnected(2000));
        slow.write("vorlix://slow");
        slow.flush();
        // Never disconnects by itself: the guard must give up on it.
        QVERIFY(TestSupport::waitForSignals(closed, 1, InstanceGuard::kConnectionTimeoutMs + 3000));
        QCOMPARE(receivedBeforeSentinel(spy), QStringList{});
    }

    // Who holds a taken port is told by this probe: this process's own guard is no other window.
    void otherWindowListensIsNotThisProcess()
    {
        QVERIFY(!InstanceGuard::otherWindowListens());
        InstanceGuard guard;
        QVERIFY(guard.listen());
        QVERIFY(!InstanceGuard::otherWindowListens());
    }

    void forwardWithNobodyListening()
    {
        QVERIFY(!QFileInfo::exists(expectedSocketPath()));
        QVERIFY(!InstanceGuard::forwardOpenUrl(QStringLiteral("vorlix://x")));
    }

    void forwardBlankIsRefused()
    {
        InstanceGuard guard;
        QVERIFY(guard.listen());
        QVERIFY(!InstanceGuard::forwardOpenUrl(QStringLiteral(" \n ")));
    }

    void forwardToListenerThatNeverReads()
    {
        QLocalServer server;
        QVERIFY(server.listen(expectedSocketPath()));
        // A small link fits the socket's buffer and counts as written ...
        QVERIFY(InstanceGuard::forwardOpenUrl(QStringLiteral("vorlix://small")));
        // ... 4 MiB does not, and must not be reported as delivered.
        const QString huge = QStringLiteral("vorlix://") + QString(4 * 1024 * 1024, u'a');
        QVERIFY(!InstanceGuard::forwardOpenUrl(huge));
    }

    void socketIsPrivate()
    {
        InstanceGuard guard;
        QVERIFY(guard.listen());
        QVERIFY(guard.listen()); // already listening
        const QString path = expectedSocketPath();
        QCOMPARE(InstanceGuard::socketName(), path);
        struct stat st = {};
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &st), 0);
        QVERIFY(S_ISSOCK(st.st_mode));
        QCOMPARE(st.st_mode & 077, 0u);
        QCOMPARE(st.st_uid, ::getuid());
    }

    // Without XDG_RUNTIME_DIR the socket lives in a folder of this user alone, never in the
    // shared temporary folder itself; a folder of that name that someone else made is not used.
    void privateFolderWithoutRuntimeDir()
    {
        const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
        qunsetenv("XDG_RUNTIME_DIR");
        const std::shared_ptr<void> restore(nullptr, [saved](void *) { qputenv("XDG_RUNTIME_DIR", saved); });
        const QString folder = QDir::tempPath() + QStringLiteral("/vorlix-%1").arg(::geteuid());
        const QString name = InstanceGuard::socketName();
        QCOMPARE(name, folder + QStringLiteral("/VorlixGuiOpenUrl-%1").arg(::getuid()));
        {
            InstanceGuard guard;
            QSignalSpy spy(&guard, &InstanceGuard::openUrlReceived);
            QVERIFY(guard.listen());
            struct stat st = {};
            QCOMPARE(::lstat(QFile::encodeName(folder).constData(), &st), 0);
            QVERIFY(S_ISDIR(st.st_mode));
            QCOMPARE(st.st_mode & 07777, 0700u);
            QCOMPARE(st.st_uid, ::geteuid());
            QVERIFY(QFileInfo::exists(name));
            QVERIFY(InstanceGuard::forwardOpenUrl(QStringLiteral("vorlix://private-folder")));
            QCOMPARE(receivedBeforeSentinel(spy), QStringList{"vorlix://private-folder"});
        }
        // A folder left open to others is narrowed again.
        QVERIFY(QFile::setPermissions(folder, QFileDevice::Permissions(0x7777)));
        QCOMPARE(InstanceGuard::socketName(), name);
        QCOMPARE(QFileInfo(folder).permissions() & QFileDevice::Permissions(0x0077), QFileDevice::Permissions());
        QVERIFY(QDir(folder).removeRecursively());

        // A link in its place, or a folder of another user, is never used.
        const QString elsewhere = QDir::tempPath() + QStringLiteral("/elsewhere-folder");
        QVERIFY(QDir().mkpath(elsewhere));
        QVERIFY(QFile::link(elsewhere, folder));
        QCOMPARE(InstanceGuard::socketName(), QString());
        InstanceGuard refused;
        QVERIFY(!refused.listen());
        QVERIFY(!InstanceGuard::forwardOpenUrl(QStringLiteral("vorlix://x")));
        QVERIFY(QFile::remove(folder));
        if (::geteuid() == 0) {
            QVERIFY(QDir().mkdir(folder));
            QCOMPARE(::chown(QFile::encodeName(folder).constData(), 65534, 65534), 0);
            QCOMPARE(InstanceGuard::socketName(), QString());
            QVERIFY(QDir().rmdir(folder));
        }
    }

    // A second window never takes the name from a running one: links keep going to the
    // first, and the second gets the name once the first has ended.
    void runningGuardKeepsTheName()
    {
        auto first = std::make_unique<InstanceGuard>();
        QSignalSpy firstSpy(first.get(), &InstanceGuard::openUrlReceived);
        QVERIFY(first->listen());
        InstanceGuard second;
        QSignalSpy secondSpy(&second, &InstanceGuard::openUrlReceived);
        QVERIFY(!second.listen());

        QVERIFY(InstanceGuard::forwardOpenUrl(QStringLiteral("vorlix://first")));
        QCOMPARE(receivedBeforeSentinel(firstSpy), QStringList{"vorlix://first"});
        QCOMPARE(secondSpy.count(), 0);

        first.reset();
        QVERIFY(second.listen());
        QVERIFY(InstanceGuard::forwardOpenUrl(QStringLiteral("vorlix://second")));
        QCOMPARE(receivedBeforeSentinel(secondSpy), QStringList{"vorlix://second"});
    }

    // A socket left behind by a window that ended without closing it answers nobody: the
    // next window takes its name.
    void staleSocketIsTaken()
    {
        const QByteArray path = QFile::encodeName(expectedSocketPath());
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        QVERIFY(fd >= 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        QVERIFY(size_t(path.size()) < sizeof address.sun_path);
        std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
        QCOMPARE(::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
        ::close(fd);
        QVERIFY(QFileInfo::exists(expectedSocketPath()));

        InstanceGuard guard;
        QSignalSpy spy(&guard, &InstanceGuard::openUrlReceived);
        QVERIFY(guard.listen());
        QVERIFY(InstanceGuard::forwardOpenUrl(QStringLiteral("vorlix://fresh")));
        QCOMPARE(receivedBeforeSentinel(spy), QStringList{"vorlix://fresh"});
    }

    void destroyedGuardFreesTheName()
    {
        {
            InstanceGuard guard;
            QVERIFY(guard.listen());
            QVERIFY(QFileInfo::exists(expectedSocketPath()));
        }
        QVERIFY(!QFileInfo::exists(expectedSocketPath()));
        QVERIFY(!InstanceGuard::forwardOpenUrl(QStringLiteral("vorlix://x")));

        InstanceGuard again;
        QSignalSpy spy(&again, &InstanceGuard::openUrlReceived);
        QVERIFY(again.listen());
        QVERIFY(InstanceGuard::forwardOpenUrl(QStringLiteral("vorlix://again")));
        QCOMPARE(receivedBeforeSentinel(spy), QStringList{"vorlix://again"});
    }

    void guardDestroyedWithOpenConnection()
    {
        QLocalSocket sender;
        {
            InstanceGuard guard;
            QVERIFY(guard.listen());
            sender.connectToServer(InstanceGuard::socketName());
            QVERIFY(sender.waitForConnected(2000));
            sender.write("vorlix://pending");
            sender.flush();
            // Let the guard accept and read, but keep the connection open.
            QVERIFY(TestSupport::waitFor(
                [&] { return guard.findChildren<QLocalSocket *>().size() == 1; }, 5000));
        }
        QVERIFY(TestSupport::waitFor(
            [&] { return sender.state() == QLocalSocket::UnconnectedState; }, 5000));
    }

    // A listener of another user at the name is no window of this user: the guard takes the
    // name, and links reach it.
    void anotherUsersListenerIsNotAWindow()
    {
        if (::getuid() != 0)
            QSKIP("needs root to listen as another user");
        QProcess listener;
        QByteArray out;
        const QByteArray failed = startAnotherUsersListener(listener, &out);
        QVERIFY2(failed.isEmpty(), failed.constData());

        InstanceGuard guard;
        QSignalSpy spy(&guard, &InstanceGuard::openUrlReceived);
        QVERIFY(guard.listen());
        QVERIFY(InstanceGuard::forwardOpenUrl(QStringLiteral("vorlix://mine")));
        QCOMPARE(receivedBeforeSentinel(spy), QStringList{"vorlix://mine"});
        listener.kill();
        listener.waitForFinished(5000);
    }

    void linkIsNotSentToAnotherUsersListener()
    {
        if (::getuid() != 0)
            QSKIP("needs root to listen as another user");
        QProcess listener;
        QByteArray out;
        const QByteArray failed = startAnotherUsersListener(listener, &out);
        QVERIFY2(failed.isEmpty(), failed.constData());

        QVERIFY(!InstanceGuard::forwardOpenUrl(QStringLiteral("vorlix://private")));
        QVERIFY(TestSupport::waitFor([&] { return listener.state() == QProcess::NotRunning; },
                                     15000));
        out += listener.readAllStandardOutput();
        QVERIFY2(out.contains("got 0\n"), out.constData());
        QFile::remove(expectedSocketPath());
    }
};

int main(int argc, char **argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--forward-open-url") == 0)
        return forwardAndExit(argc, argv);
    QCoreApplication app(argc, argv);
    TestInstanceGuard test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_instanceguard.moc"
