// The host as Connect to Host uploads it: the build's archive, unpacked as the remote
// install unpacks it, started in a mount namespace where the machine's own Qt libraries and
// plugins, its copies of every other library the archive brings and its fonts are hidden,
// as on a machine without Qt.

#include "remote/LocalApiClient.h"
#include "ssh/SshHostInstall.h"
#include "ssh/SshHostPlatform.h"

#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

namespace {

// Binds /dev/null over every Qt library of the machine and over its copies of the
// libraries the host ($1) brings, and empty folders over Qt's plugin folders and the font
// setup (a bare server has none), then starts the host with what follows: in the
// environment the caller gave, or ($2 = bare) with nothing but PATH and HOME.
const char *const kHideAndStart = R"sh(set -e
host=$1; shift; how=$1; shift
find /lib/ /lib64/ /usr/lib/ /usr/local/lib/ -name 'lib*.so*' 2>/dev/null | while IFS= read -r f; do
  name=${f##*/}
  case "$name" in libQt6*) readlink -f "$f"; continue ;; esac
  if [ -e "$host/lib/$name" ]; then readlink -f "$f"; fi
done | sort -u | while IFS= read -r f; do
  if [ -f "$f" ]; then mount --bind /dev/null "$f"; fi
done
for d in $(find /usr/lib/ /usr/local/lib/ -type d -path '*qt6/plugins' 2>/dev/null) /etc/fonts /usr/share/fonts; do
  if [ -d "$d" ]; then mount -t tmpfs tmpfs "$d"; fi
done
if [ "$how" = bare ]; then exec env -i PATH=/usr/bin:/bin HOME="$HOME" "$host/vorlix-host" "$@"; fi
exec env -u QT_PLUGIN_PATH -u LD_LIBRARY_PATH QT_QPA_PLATFORM=offscreen "$host/vorlix-host" "$@")sh";

// A library whose constructor leaves a mark where its folder is, in place of one the host
// needs but the archive does not bring.
const char *const kStubSource = R"c(#include <fcntl.h>
#include <unistd.h>
__attribute__((constructor)) static void mark(void)
{
    int fd = open(MARK, O_WRONLY | O_CREAT, 0600);
    if (fd >= 0)
        close(fd);
}
)c";

QString hostDir()
{
    return QStringLiteral(VORLIX_HOST_DIR);
}

// The private mount namespace form this machine allows, or empty with the reason.
QStringList unshareForm(QString *refusal)
{
    // unshare -m needs root; a user namespace (-r) lets others in where it is allowed.
    for (const QStringList &form : {QStringList{"-m"}, QStringList{"-r", "-m"}}) {
        const TestSupport::ProcessResult probe = TestSupport::runProcess("unshare", form + QStringList{"true"});
        if (probe.started && probe.exitCode == 0)
            return form;
        *refusal = QString::fromLocal8Bit(probe.err).trimmed();
    }
    return {};
}

// The archive unpacked as the remote install does, away from the build folder.
QString unpackArchive(const QString &folder)
{
    const QString archive = SshHostPlatform::bundledArchive(hostDir() + "/vorlix-host");
    if (archive.isEmpty())
        return QString();
    const QString remote = QDir::tempPath() + "/" + folder + "/bin/" + QStringLiteral(VORLIX_VERSION);
    QDir(remote).removeRecursively();
    if (!QDir().mkpath(remote))
        return QString();
    const TestSupport::ProcessResult unpack =
        TestSupport::runProcess("tar", {"-xf", archive, "-C", remote, "--no-same-owner"}, QByteArray(), 120000);
    return unpack.exitCode == 0 ? remote : QString();
}

} // namespace

class TestSshHostBundle : public QObject
{
    Q_OBJECT
private slots:
    // The upload carries the program stripped, as the package carries the copy beside it:
    // no symbol table (its dynamic symbols stay).
    void uploadedProgramIsStripped()
    {
        const QString remote = unpackArchive("stripped");
        QVERIFY2(!remote.isEmpty(), "the build's host archive could not be unpacked");
        if (QStandardPaths::findExecutable("readelf").isEmpty())
            QSKIP("readelf is missing; install binutils");
        const TestSupport::ProcessResult sections =
            TestSupport::runProcess("readelf", {"-S", "-W", remote + "/vorlix-host"}, QByteArray(), 20000);
        QCOMPARE(sections.exitCode, 0);
        QVERIFY(sections.out.contains(".dynsym"));
        QVERIFY2(!sections.out.contains(".symtab"), sections.out.constData());
        QVERIFY(QFileInfo(remote + "/vorlix-host").size() < QFileInfo(hostDir() + "/vorlix-host").size());
    }

    // The loader looks for libraries in the host's own lib/ only: no empty or relative
    // entry that would make the folder it was started in a library folder.
    void runPathIsOwnLibFolder()
    {
        const QString remote = unpackArchive("runpath");
        QVERIFY2(!remote.isEmpty(), "the build's host archive could not be unpacked");
        if (QStandardPaths::findExecutable("readelf").isEmpty())
            QSKIP("readelf is missing; install binutils");
        const TestSupport::ProcessResult dynamic =
            TestSupport::runProcess("readelf", {"-d", remote + "/vorlix-host"}, QByteArray(), 20000);
        QCOMPARE(dynamic.exitCode, 0);
        QStringList paths;
        for (const QByteArray &line : dynamic.out.split('\n')) {
            if (!line.contains("(RPATH)") && !line.contains("(RUNPATH)"))
                continue;
            const qsizetype open = line.indexOf('[');
            const qsizetype close = line.lastIndexOf(']');
            QVERIFY(open > 0 && close > open);
            paths << QString::fromUtf8(line.mid(open + 1, close - open - 1));
        }
        QCOMPARE(paths, QStringList{QStringLiteral("$ORIGIN/lib")});
    }

    // Started from a folder that holds a library the archive does not bring (in the
    // folder itself and in the subfolders the loader tries for this machine), the host
    // loads the machine's own.
    void libraryInWorkingFolderNotLoaded()
    {
        const QString remote = unpackArchive("cwdlib");
        QVERIFY2(!remote.isEmpty(), "the build's host archive could not be unpacked");
        const QString cwd = QDir::tempPath() + "/cwdlib/home";
        const QString mark = cwd + "/loaded";
        QVERIFY(QDir().mkpath(cwd));
        QFile source(cwd + "/stub.c");
        QVERIFY(source.open(QIODevice::WriteOnly));
        source.write(kStubSource);
        source.close();
        for (const QString &sub : {QString("."), QString("x86_64"), QString("tls")}) {
            QVERIFY(QDir().mkpath(cwd + "/" + sub));
            const TestSupport::ProcessResult built = TestSupport::runProcess(
                "cc", {"-shared", "-fPIC", "-DMARK=\"" + mark + "\"", "-o", cwd + "/" + sub + "/libz.so.1",
                       "-Wl,-soname,libz.so.1", source.fileName()}, QByteArray(), 60000);
            if (!built.started)
                QSKIP("no C compiler to build the stub library");
            QVERIFY2(built.exitCode == 0, built.err.constData());
        }
        QProcess host;
        host.setWorkingDirectory(cwd);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove("LD_LIBRARY_PATH");
        env.insert("LD_DEBUG", "libs");
        host.setProcessEnvironment(env);
        host.start(remote + "/vorlix-host", {"--help"});
        QVERIFY(host.waitForFinished(60000));
        const QByteArray out = host.readAllStandardOutput();
        const QByteArray trace = host.readAllStandardError();
        QCOMPARE(host.exitCode(), 0);
        QVERIFY(out.contains("--headless"));
        QVERIFY2(!QFileInfo::exists(mark), "a library from the working folder ran inside the host");
        // Every file the loader tried is named by an absolute path outside that folder.
        int tried = 0;
        for (const QByteArray &line : trace.split('\n')) {
            const qsizetype at = line.indexOf("trying file=");
            if (at < 0)
                continue;
            ++tried;
            const QString file = QString::fromLocal8Bit(line.mid(at + 12).trimmed());
            QVERIFY2(file.startsWith('/') && !file.startsWith(cwd + "/"), qPrintable(file));
        }
        QVERIFY2(tried > 0, trace.left(2000).constData());
    }

    // A windowless command run by hand on a machine without Qt, with no platform chosen
    // in the environment, answers from the plugins the archive brings.
    void windowlessCommandsWithBareEnvironment_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("status") << QStringList{"--headless", "status"} << QByteArray("\"version\"");
        QTest::newRow("help") << QStringList{"--help"} << QByteArray("--headless");
    }

    void windowlessCommandsWithBareEnvironment()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, expected);
        QString refusal;
        const QStringList unshare = unshareForm(&refusal);
        if (unshare.isEmpty())
            QSKIP(qPrintable("a private mount namespace is not permitted here (unshare -m): " + refusal));
        const QString remote = unpackArchive("bare");
        QVERIFY2(!remote.isEmpty(), "the build's host archive could not be unpacked");
        const TestSupport::ProcessResult run = TestSupport::runProcess(
            "unshare", unshare + QStringList{"sh", "-c", kHideAndStart, "sh", remote, "bare"} + arguments,
            QByteArray(), 60000);
        QVERIFY2(run.exitCode == 0, (run.out + "\n" + run.err).left(4000).constData());
        QVERIFY2(run.out.contains(expected), run.out.left(2000).constData());
        QVERIFY2(!run.err.contains("platform plugin"), run.err.left(2000).constData());
    }

    void startsWithoutSystemQt()
    {
        QString refusal;
        const QStringList unshare = unshareForm(&refusal);
        if (unshare.isEmpty())
            QSKIP(qPrintable("a private mount namespace is not permitted here (unshare -m): " + refusal));
        const QString remote = unpackArchive("remote");
        QVERIFY2(!remote.isEmpty(), "the build's host archive could not be unpacked");

        QProcess host;
        host.setProcessChannelMode(QProcess::SeparateChannels);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("VORLIX_CONNECTION_TOKEN", "bundle-token");
        host.setProcessEnvironment(env);
        host.start("unshare", unshare + QStringList{"sh", "-c", kHideAndStart, "sh", remote, "env",
                                                    "--headless", "--host", "--api-port", "0"});
        QVERIFY(host.waitForStarted(10000));
        QByteArray out;
        SshHostBanner banner;
        QVERIFY2(TestSupport::waitFor([&] {
                     host.waitForReadyRead(100);
                     out += host.readAllStandardOutput();
                     banner = SshHostInstall::parseHostBanner(QString::fromUtf8(out));
                     return banner.ok || host.state() == QProcess::NotRunning;
                 }, 60000),
                 "the host printed no banner within a minute");
        const QByteArray err = host.readAllStandardError();
        QVERIFY2(banner.ok, (out + "\n" + err).left(4000).constData());
        QCOMPARE(banner.mode, QStringLiteral("host"));
        QCOMPARE(banner.version, QStringLiteral(VORLIX_VERSION));
        // Given its token, the host does not print it.
        QCOMPARE(banner.token, QString());
        QVERIFY(!out.contains("bundle-token"));
        QVERIFY(LocalApiClient::getStatus("127.0.0.1", banner.port, QStringLiteral("bundle-token"), 20000).ok);

        // Every Qt piece it runs on came out of the archive.
        QFile maps(QString("/proc/%1/maps").arg(host.processId()));
        QVERIFY(maps.open(QIODevice::ReadOnly));
        QStringList qtFiles;
        for (const QByteArray &line : maps.readAll().split('\n')) {
            const qsizetype slash = line.indexOf('/');
            if (slash < 0)
                continue;
            const QString path = QString::fromUtf8(line.mid(slash));
            if (path.contains("libQt6") || path.contains("/platforms/"))
                qtFiles << path;
        }
        QVERIFY(!qtFiles.isEmpty());
        QVERIFY(qtFiles.contains(remote + "/lib/libQt6Core.so.6"));
        QVERIFY(qtFiles.contains(remote + "/plugins/platforms/libqoffscreen.so"));
        for (const QString &path : std::as_const(qtFiles))
            QVERIFY2(path.startsWith(remote + "/"), qPrintable(path));

        host.terminate();
        if (!host.waitForFinished(15000)) {
            host.kill();
            host.waitForFinished(5000);
        }
    }
};

QTEST_GUILESS_MAIN(TestSshHostBundle)

#include "tst_sshhostbundle.moc"
