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
#include <QTest>

namespace {

// Binds /dev/null over every Qt library of the machine and over its copies of the
// libraries the host ($1) brings, and empty folders over Qt's plugin folders and the font
// setup (a bare server has none), then starts the host with what follows.
const char *const kHideAndStart = R"sh(set -e
host=$1; shift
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
exec env -u QT_PLUGIN_PATH -u LD_LIBRARY_PATH QT_QPA_PLATFORM=offscreen "$host/vorlix-host" "$@")sh";

QString hostDir()
{
    return QStringLiteral(VORLIX_HOST_DIR);
}

} // namespace

class TestSshHostBundle : public QObject
{
    Q_OBJECT
private slots:
    void startsWithoutSystemQt()
    {
        const QString archive = SshHostPlatform::bundledArchive(hostDir() + "/vorlix-host");
        QVERIFY2(!archive.isEmpty(), "the build made no host archive");

        // unshare -m needs root; a user namespace (-r) lets others in where it is allowed.
        QStringList unshare;
        QString refusal;
        for (const QStringList &form : {QStringList{"-m"}, QStringList{"-r", "-m"}}) {
            const TestSupport::ProcessResult probe = TestSupport::runProcess("unshare", form + QStringList{"true"});
            if (probe.started && probe.exitCode == 0) {
                unshare = form;
                break;
            }
            refusal = QString::fromLocal8Bit(probe.err).trimmed();
        }
        if (unshare.isEmpty())
            QSKIP(qPrintable("a private mount namespace is not permitted here (unshare -m): " + refusal));

        // Unpacked as the remote install does, away from the build folder.
        const QString remote = QDir::tempPath() + "/remote/bin/" + QStringLiteral(VORLIX_VERSION);
        QDir(remote).removeRecursively();
        QVERIFY(QDir().mkpath(remote));
        const TestSupport::ProcessResult unpack =
            TestSupport::runProcess("tar", {"-xf", archive, "-C", remote, "--no-same-owner"}, QByteArray(), 120000);
        QVERIFY2(unpack.exitCode == 0, unpack.err.constData());

        QProcess host;
        host.setProcessChannelMode(QProcess::SeparateChannels);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("VORLIX_CONNECTION_TOKEN", "bundle-token");
        host.setProcessEnvironment(env);
        host.start("unshare", unshare + QStringList{"sh", "-c", kHideAndStart, "sh", remote,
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
        QCOMPARE(banner.token, QStringLiteral("bundle-token"));
        QVERIFY(LocalApiClient::getStatus("127.0.0.1", banner.port, banner.token, 20000).ok);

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
