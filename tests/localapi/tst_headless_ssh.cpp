// The built executable's "install-host", "tunnel" and remote "open" commands: a local host
// install into its version folder, the check of the chain to a host started on a loopback
// sshd, and a folder on that host opened as the workspace.

#include "remote/LocalApiClient.h"
#include "ssh/SshHostInstall.h"
#include "support/SshdFixture.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcessEnvironment>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using TestSupport::ProcessResult;

namespace {

// VORLIX_EXE must be defined by the build as a quoted string, since QStringLiteral accepts a
// literal and not a variable.
const QString kVorlix = QStringLiteral(VORLIX_EXE);

// Output that is not one JSON document, for instance with a stray log line beside it, parses to a
// null document and so to an empty object. Callers then see missing fields, not a parse error.
QJsonObject parsed(const ProcessResult &run)
{
    return QJsonDocument::fromJson(run.out).object();
}

// A missing "error" or "code" turns into an empty object or string along the chain, so a
// successful run yields an empty string.
QString errorCode(const ProcessResult &run)
{
    return parsed(run).value("error").toObject().value("code").toString();
}

// Searches depth first through objects and arrays and stops at the first hit. The whole key must
// match, whatever its case: {"a":[{"Token":1}]} gives true, {"token_required":true} gives false.
// String values are not looked at, so a token stored under another key has to be found by a search
// of the raw output.
bool hasTokenKey(const QJsonValue &value)
{
    if (value.isObject()) {
        const QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it) {
            if (it.key().compare("token", Qt::CaseInsensitive) == 0 || hasTokenKey(it.value()))
                return true;
        }
    } else if (value.isArray()) {
        for (const QJsonValue &item : value.toArray()) {
            if (hasTokenKey(item))
                return true;
        }
    }
    // Reached by scalars, by an undefined value, and by containers in which nothing matched.
    return false;
}

// ssh processes whose arguments mention the text, e.g. a forward's ports.
int sshProcessesWith(const QString &text)
{
    int count = 0;
    // The listing also holds folders that belong to no process. They have no cmdline file, so the
    // open below fails and skips them, as it does for a process that ended since the listing.
    const QStringList pids = QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &pid : pids) {
        QFile file("/proc/" + pid + "/cmdline");
        if (!file.open(QIODevice::ReadOnly))
            continue;
        // The kernel separates the arguments by NUL bytes. A kernel thread has an empty cmdline,
        // which splits into one empty string and is dropped by the name check.
        const QList<QByteArray> args = file.readAll().split('\0');
        // Compares the file name without its folder, so /usr/bin/ssh counts. As a prefix test it
        // also lets through other programs whose names begin with ssh.
        if (args.isEmpty() || !QFileInfo(QString::fromUtf8(args.first())).fileName().startsWith("ssh"))
            continue;
        for (const QByteArray &arg : args) {
            if (arg.contains(text.toUtf8())) {
                ++count;
                // Counts a process once, even if several of its arguments hold the text.
                break;
            }
        }
    }
    return count;
}

} // namespace

// Qt Test runs the slots in the order of their declaration. The first sshd case creates the
// fixture, the next one reuses it, and cleanupTestCase stops the host before the fixture goes
// away.
class TestHeadlessSsh : public QObject
{
    Q_OBJECT
private slots:
    // QStandardPaths and QSettings derive their default locations from these names. They matter
    // here because SshHostInstall also runs inside this test process, not just in the launched
    // executable.
    void initTestCase()
    {
        QCoreApplication::setOrganizationName("Vorlix");
        QCoreApplication::setApplicationName("Vorlix");
    }

    void cleanupTestCase()
    {
        // The kill takes its target from the fixture, so it has to come before the reset. The
        // pointer is null when no sshd case has run.
        if (m_sshd && m_sshd->canStartHosts())
            SshHostInstall::kill(m_sshd->keyTarget(), false, {});
        m_sshd.reset();
    }

    void installHost()
    {
        QTemporaryDir dir;
        // The temporary folder is new, so the first run finds no earlier install, and HOME for the
        // path check below is read from this same environment.
        const QProcessEnvironment env = TestSupport::privateEnvironment(dir.path());
        const QStringList args{"--headless", "--api-port", "0", "install-host"};
        const ProcessResult first = TestSupport::runProcess(kVorlix, args, env, QByteArray(), 120000);
        QCOMPARE(first.exitCode, 0);
        const QJsonObject installed = parsed(first);
        QCOMPARE(installed.value("ok"), QJsonValue(true));
        QCOMPARE(installed.value("code").toString(), QStringLiteral("installed"));
        // Compared as a QJsonValue so that an absent field fails; toBool() would turn it into
        // false and let it pass.
        QCOMPARE(installed.value("already_installed"), QJsonValue(false));
        const QString version = installed.value("version").toString();
        // With an empty version the prefix check below would accept any path under bin/.
        QVERIFY(!version.isEmpty());
        const QString binary = installed.value("binary_path").toString();
        QVERIFY(QFileInfo(binary).isExecutable());
        QVERIFY(binary.startsWith(env.value("HOME") + "/.vorlix-server/bin/" + version));
        QVERIFY(!installed.contains("message"));

        // The same arguments and environment meet the first run's install. That counts as success:
        // exit code 0, another "code" and the same binary path.
        const ProcessResult second = TestSupport::runProcess(kVorlix, args, env, QByteArray(), 120000);
        QCOMPARE(second.exitCode, 0);
        const QJsonObject again = parsed(second);
        QCOMPARE(again.value("ok"), QJsonValue(true));
        QCOMPARE(again.value("already_installed"), QJsonValue(true));
        QCOMPARE(again.value("code").toString(), QStringLiteral("already_installed"));
        QCOMPARE(again.value("binary_path").toString(), binary);

        // The folder does not exist yet. The given prefix takes the place of HOME/.vorlix-server,
        // so the version folder sits right below its bin/.
        const QString prefix = dir.filePath("elsewhere");
        const ProcessResult moved = TestSupport::runProcess(
            kVorlix, {"--headless", "--api-port", "0", "install-host", "--install-prefix", prefix}, env, QByteArray(),
            120000);
        QCOMPARE(moved.exitCode, 0);
        const QJsonObject there = parsed(moved);
        QCOMPARE(there.value("install_dir").toString(), prefix + "/bin/" + version);
        QVERIFY(there.value("binary_path").toString().startsWith(prefix + "/bin/" + version + "/"));
        QVERIFY(QFileInfo(there.value("binary_path").toString()).isExecutable());
    }

    void invalidTargetStartsNoSsh()
    {
        QTemporaryDir dir;
        QProcessEnvironment env = TestSupport::privateEnvironment(dir.path());
        // An ssh that would leave a trace, had it been started.
        const QString bin = dir.filePath("bin");
        const QString trace = dir.filePath("ssh-ran");
        TestSupport::writeFile(bin + "/ssh", "#!/bin/sh\n: > '" + trace.toUtf8() + "'\n");
        // The owner needs read permission too, as the shell has to open the script to run it.
        QFile::setPermissions(bin + "/ssh", QFile::ReadOwner | QFile::ExeOwner);
        // Put in front, so a PATH lookup meets this script before the system's ssh.
        env.insert("PATH", bin + ":" + env.value("PATH"));
        env.insert("VORLIX_CONNECTION_TOKEN", "some-token");
        const ProcessResult run = TestSupport::runProcess(
            kVorlix, {"--headless", "--api-port", "0", "tunnel", "--path", "-oProxyCommand=x", "--remote-port", "4000"},
            env, QByteArray(), 60000);
        QCOMPARE(run.exitCode, 1);
        QCOMPARE(errorCode(run), QStringLiteral("invalid_target"));
        // The argument is not empty, yet its refusal carries the text for an empty host.
        QCOMPARE(parsed(run).value("error").toObject().value("message").toString(), QStringLiteral("SSH host is empty."));
        QVERIFY(!QFileInfo::exists(trace));
    }

    // Starts a real host through the fixture's sshd from within this process, then lets the
    // executable tunnel to it with the port and token that prepare returned.
    void tunnelToAHost()
    {
        m_sshd = std::make_unique<TestSupport::SshdFixture>();
        VORLIX_REQUIRE_SSHD_HOSTS(m_sshd.get());
        const QString dir = QDir::tempPath() + "/hostbin";
        QDir().mkpath(dir);
        // The result is ignored on purpose of reuse: both sshd cases make this link, and when the
        // name is taken the call fails and leaves the existing link in place.
        QFile::link(kVorlix, dir + "/vorlix-host");
        // Needs a name: an unnamed temporary would be destroyed at the end of this statement,
        // before prepare runs.
        TestSupport::EnvGuard binary("VORLIX_HOST_LINUX_BINARY", QFile::encodeName(dir + "/vorlix-host"));
        const SshHostInstallResult host = SshHostInstall::prepare(m_sshd->keyTarget(), false, QString(), {}, false);
        QVERIFY2(host.ok, qPrintable(host.message));
        const QString hostPort = QString::number(host.localApiPort);

        // The fixture's ~/.ssh/config and ssh wrappers are in this process's environment.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("VORLIX_CONNECTION_TOKEN", host.connectionToken);
        const QStringList args{"--headless", "--api-port", "0", "tunnel", "--path", "fixture", "--remote-port", hostPort};
        const ProcessResult run = TestSupport::runProcess(kVorlix, args, env, QByteArray(), 90000);
        QVERIFY2(run.exitCode == 0, run.out + run.err);
        // Searches the raw bytes, so the token is found under any key or inside a longer text. The
        // key search further down covers "status" alone.
        QVERIFY(!run.out.contains(host.connectionToken.toUtf8()));
        const QJsonObject result = parsed(run);
        QCOMPARE(result.value("ok"), QJsonValue(true));
        QCOMPARE(result.value("mode").toString(), QStringLiteral("host"));
        QCOMPARE(result.value("local_host").toString(), QStringLiteral("127.0.0.1"));
        QVERIFY(result.value("local_port").toInt() > 0);
        QCOMPARE(result.value("remote_port").toInt(), int(host.localApiPort));
        QCOMPARE(result.value("token_required"), QJsonValue(true));
        QVERIFY(!result.value("ssh_host").toString().isEmpty());
        QVERIFY(result.value("status").isObject());
        QVERIFY(!result.value("status").toObject().isEmpty());
        QVERIFY(!hasTokenKey(result.value("status")));
        // Gives the forward's ssh up to three seconds to disappear after the command has ended.
        // The colon ties the match to a port in an address: for port 4000 the text is ":4000".
        QVERIFY(TestSupport::waitFor([&] { return sshProcessesWith(":" + hostPort) == 0; }, 3000));

        // Replaces the good token and leaves the rest alone. A wrong token is reported with the
        // same code as a required one.
        env.insert("VORLIX_CONNECTION_TOKEN", "not-the-token");
        const ProcessResult refused = TestSupport::runProcess(kVorlix, args, env, QByteArray(), 90000);
        QCOMPARE(refused.exitCode, 1);
        QCOMPARE(errorCode(refused), QStringLiteral("token_required"));
        QVERIFY(TestSupport::waitFor([&] { return sshProcessesWith(":" + hostPort) == 0; }, 3000));
    }

    void openSshFolder()
    {
        // The fixture is there if the tunnel case ran before; when this case is run by itself, it
        // has to create its own.
        if (!m_sshd)
            m_sshd = std::make_unique<TestSupport::SshdFixture>();
        VORLIX_REQUIRE_SSHD_HOSTS(m_sshd.get());
        const QString root = QStringLiteral("/srv/app");
        QVERIFY(TestSupport::acquireSharedFolder(root));
        // A failing QVERIFY or QCOMPARE returns from the function at once, so the release hangs on
        // the scope. The lambda refers to root, which is declared earlier and therefore outlives
        // it.
        const auto release = qScopeGuard([&] { TestSupport::releaseSharedFolder(root); });
        const QString dir = QDir::tempPath() + "/hostbin";
        QDir().mkpath(dir);
        QFile::link(kVorlix, dir + "/vorlix-host");
        TestSupport::EnvGuard binary("VORLIX_HOST_LINUX_BINARY", QFile::encodeName(dir + "/vorlix-host"));
        const SshHostInstallResult host = SshHostInstall::prepare(m_sshd->keyTarget(), false, QString(), {}, false);
        QVERIFY2(host.ok, qPrintable(host.message));
        const QString hostPort = QString::number(host.localApiPort);

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("VORLIX_CONNECTION_TOKEN", host.connectionToken);
        const ProcessResult run = TestSupport::runProcess(
            kVorlix, {"--headless", "--api-port", "0", "open", "--path", "ssh+fixture:///srv/app", "--remote-port", hostPort},
            env, QByteArray(), 90000);
        QVERIFY2(run.exitCode == 0, run.out + run.err);
        QVERIFY(!run.out.contains(host.connectionToken.toUtf8()));
        const QJsonObject result = parsed(run);
        QCOMPARE(result.value("ok"), QJsonValue(true));
        const QJsonObject workspace = result.value("workspace").toObject();
        QCOMPARE(workspace.value("open"), QJsonValue(true));
        // The root is the bare path on the host, while "uri" keeps the scheme that names the
        // connection.
        QCOMPARE(workspace.value("root").toString(), root);
        QCOMPARE(workspace.value("uri").toString(), QStringLiteral("ssh+fixture:///srv/app"));
        // Nothing of the remote open outlives the command.
        QVERIFY(TestSupport::waitFor([&] { return sshProcessesWith(":" + hostPort) == 0; }, 3000));

        // The URI names the connection but has no path. Token and port are still the good ones,
        // which leaves the URI as the reason for the refusal.
        const ProcessResult invalid = TestSupport::runProcess(
            kVorlix, {"--headless", "--api-port", "0", "open", "--path", "ssh+fixture:", "--remote-port", hostPort}, env,
            QByteArray(), 60000);
        QCOMPARE(invalid.exitCode, 1);
        QCOMPARE(errorCode(invalid), QStringLiteral("invalid_uri"));
        QVERIFY(TestSupport::waitFor([&] { return sshProcessesWith(":" + hostPort) == 0; }, 3000));
    }

private:
    // Null until an sshd case needs it, then kept for the later cases and cleanupTestCase.
    std::unique_ptr<TestSupport::SshdFixture> m_sshd;
};

QTEST_GUILESS_MAIN(TestHeadlessSsh)

#include "tst_headless_ssh.moc"
