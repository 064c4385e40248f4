// Argument lists of ssh and scp, time-outs, the connection-sharing folder and known-host
// lookups with the real ssh-keygen.

#include "ssh/SshCommand.h"
#include "ssh/SshConfig.h"

#include "support/TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

// Checks the argument lists and helper results of SshCommand against literal expectations, where
// the order of arguments counts as much as their content. The table tests come in pairs: a _data
// slot fills rows and the slot of the same name fetches them by column name, with records passing
// through QVariant, hence the metatype registration. Other tests work on real state, namely the
// sharing folder in the runtime location, PATH, and key and known-host files below the temp
// folder. Some of that state outlives a row, so later rows find the host key that the first one
// made.
Q_DECLARE_METATYPE(SshArgOptions)

namespace {

// Fills a record by hand instead of through SshConfig::resolve. Lists built from it spell out the
// host name and agent setting, while the records in resolvedTargets travel by alias. Alias and
// host name differ, so an expected list shows which of the two was used.
SshHostConfig target(const QString &user = QString(), int port = 22)
{
    SshHostConfig config;
    config.alias = QStringLiteral("devbox");
    config.hostName = QStringLiteral("devbox.example");
    config.user = user;
    config.port = port;
    return config;
}

// The option block every builder appends, for a record with nothing special set.
QStringList baseOptions(const QString &strict = QStringLiteral("yes"), const QString &batch = QStringLiteral("no"))
{
    // Each option takes two list elements, and the order is part of the expectation. The default
    // arguments describe default-constructed SshArgOptions; callers put -T or the forward options
    // in front of this block, and scp lists start with it.
    return {"-o", "BatchMode=" + batch, "-o", "StrictHostKeyChecking=" + strict,
            "-o", "UpdateHostKeys=no", "-o", "ServerAliveInterval=30", "-o", "ConnectTimeout=20"};
}

// Replaces PATH for one scope. Restoring it in the destructor matters because a failing QVERIFY or
// QCOMPARE returns from the test function at once, and later tests still need to find ssh and
// ssh-keygen.
class PathGuard
{
public:
    // The member initialiser runs before the constructor body, so the old PATH is read before it
    // is replaced.
    explicit PathGuard(const QByteArray &value) : m_old(qgetenv("PATH")) { qputenv("PATH", value); }
    ~PathGuard() { qputenv("PATH", m_old); }

private:
    QByteArray m_old;
};

} // namespace

// Qt Test runs the slots in declaration order. controlPathRefusesALink clears away the folder that
// controlPathFolder leaves behind, so keep that in mind before moving either of them.
class TestSshCommand : public QObject
{
    Q_OBJECT
private slots:
    void buildArgs_data()
    {
        QTest::addColumn<SshHostConfig>("config");
        QTest::addColumn<QString>("command");
        QTest::addColumn<SshArgOptions>("options");
        QTest::addColumn<QStringList>("args");
        const SshArgOptions plain;
        // ForwardAgent is written out even when it is off, because an option on the ssh command
        // line beats one from a configuration file.
        const QStringList tail{"-o", "ForwardAgent=no"};

        // Port 22 produces no -p here, and the command stays one list element, blank included:
        // "uname -a" is not split into words.
        QTest::newRow("no user, port 22") << target() << "uname -a" << plain
            << QStringList{"-T"} + baseOptions() + tail + QStringList{"--", "devbox.example", "uname -a"};
        QTest::newRow("user") << target(" dev ") << "true" << plain
            << QStringList{"-T"} + baseOptions() + QStringList{"-l", "dev"} + tail
                   + QStringList{"--", "devbox.example", "true"};
        // Port 0 stands for "not set" and gives the same list as 22, so no "-p 0" ever reaches ssh
        // in this case.
        QTest::newRow("port 0") << target("", 0) << "true" << plain
            << QStringList{"-T"} + baseOptions() + tail + QStringList{"--", "devbox.example", "true"};
        QTest::newRow("port 2222") << target("dev", 2222) << "true" << plain
            << QStringList{"-T"} + baseOptions() + QStringList{"-p", "2222", "-l", "dev"} + tail
                   + QStringList{"--", "devbox.example", "true"};
        // A command of blanks counts as none. The list then ends with the host instead of carrying
        // an empty last argument.
        QTest::newRow("blank command left out") << target() << "   " << plain
            << QStringList{"-T"} + baseOptions() + tail + QStringList{"--", "devbox.example"};

        // The blank entry between the two keys must vanish together with its -i, or ssh would take
        // the next argument as the key path. The identity options stand between the base block and
        // ForwardAgent.
        SshHostConfig ids = target();
        ids.identitiesOnly = true;
        ids.identityFiles = QStringList{"/k/one", "  ", "/k/two"};
        ids.forwardAgent = true;
        QTest::newRow("identities, blank skipped") << ids << "true" << plain
            << QStringList{"-T"} + baseOptions()
                   + QStringList{"-o", "IdentitiesOnly=yes", "-i", "/k/one", "-i", "/k/two",
                                 "-o", "ForwardAgent=yes", "--", "devbox.example", "true"};

        // With both proxies set, only the jump is passed, trimmed from " j1,j2 " to "j1,j2". The
        // two records below are copies of this one, so they keep the command unless they replace
        // it.
        SshHostConfig both = target();
        both.proxyJump = QStringLiteral(" j1,j2 ");
        both.proxyCommand = QStringLiteral("nc %h %p");
        QTest::newRow("proxy jump beats command") << both << "true" << plain
            << QStringList{"-T"} + baseOptions() + QStringList{"-o", "ProxyJump=j1,j2"} + tail
                   + QStringList{"--", "devbox.example", "true"};
        SshHostConfig jumpNone = both;
        jumpNone.proxyJump = QStringLiteral("none");
        QTest::newRow("jump none, command passed") << jumpNone << "true" << plain
            << QStringList{"-T"} + baseOptions() + QStringList{"-o", "ProxyCommand=nc %h %p"} + tail
                   + QStringList{"--", "devbox.example", "true"};
        // "none" and "None" both count as no proxy, so the comparison ignores letter case, and
        // neither word shows up in the list.
        SshHostConfig bothNone = both;
        bothNone.proxyJump = QStringLiteral("none");
        bothNone.proxyCommand = QStringLiteral("None");
        QTest::newRow("both none") << bothNone << "true" << plain
            << QStringList{"-T"} + baseOptions() + tail + QStringList{"--", "devbox.example", "true"};

        // Moves every option field away from its default at once to pin the positions: the
        // known-hosts file follows the base block directly, and the three sharing options come
        // after ForwardAgent. %C stays unexpanded in the list, since ssh fills it in.
        SshArgOptions shared;
        shared.controlMaster = true;
        shared.controlPath = QStringLiteral("/run/x/%C");
        shared.strictHostKeyChecking = QStringLiteral("accept-new");
        shared.batchMode = true;
        shared.userKnownHostsFile = QStringLiteral("/tmp/kh");
        QTest::newRow("control master when asked") << target() << "true" << shared
            << QStringList{"-T"} + baseOptions("accept-new", "yes")
                   + QStringList{"-o", "UserKnownHostsFile=/tmp/kh"} + tail
                   + QStringList{"-o", "ControlMaster=auto", "-o", "ControlPath=/run/x/%C",
                                 "-o", "ControlPersist=60", "--", "devbox.example", "true"};

        // A host name of blanks only counts as missing, so the alias takes its place as the
        // destination.
        SshHostConfig aliasOnly = target();
        aliasOnly.hostName = QStringLiteral("  ");
        QTest::newRow("alias when no host name") << aliasOnly << "" << plain
            << QStringList{"-T"} + baseOptions() + tail + QStringList{"--", "devbox"};
    }

    void buildArgs()
    {
        QFETCH(SshHostConfig, config);
        QFETCH(QString, command);
        QFETCH(SshArgOptions, options);
        QFETCH(QStringList, args);
        QCOMPARE(SshCommand::buildArgs(config, command, options), args);
    }

    // A target resolved from the configuration goes to ssh by its alias; only what the
    // target text gave travels on the command line, ssh reads the rest from the file.
    void resolvedTargets_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("ssh");
        QTest::addColumn<QStringList>("scp");
        QTest::addColumn<QString>("destination");
        // Copies get ControlPath=none even with default options, which keeps scp from joining a
        // shared connection that the user's own configuration may set up.
        const QStringList noSharing{"-o", "ControlPath=none"};
        QTest::newRow("alias") << "devbox" << QStringList{"-T"} + baseOptions() + QStringList{"--", "devbox", "true"}
                               << baseOptions() + noSharing + QStringList{"--", "/l", "devbox:/r"} << "devbox";
        // scp takes the user inside the remote operand and the port as a capital -P, since its
        // small -p means something else. The destination text carries the user but not the port.
        QTest::newRow("typed user and port")
            << "bob@devbox:2022"
            << QStringList{"-T"} + baseOptions() + QStringList{"-p", "2022", "-l", "bob", "--", "devbox", "true"}
            << baseOptions() + QStringList{"-P", "2022"} + noSharing + QStringList{"--", "/l", "bob@devbox:/r"}
            << "bob@devbox";
        // Unlike the hand-made records above, a typed 22 must be passed on: the fixture block says
        // Port 2222, and without -p 22 ssh would connect there.
        QTest::newRow("typed port 22 beats the file")
            << "devbox:22" << QStringList{"-T"} + baseOptions() + QStringList{"-p", "22", "--", "devbox", "true"}
            << baseOptions() + QStringList{"-P", "22"} + noSharing + QStringList{"--", "/l", "devbox:/r"} << "devbox";
        QTest::newRow("host of no block") << "10.0.0.7"
            << QStringList{"-T"} + baseOptions() + QStringList{"--", "10.0.0.7", "true"}
            << baseOptions() + noSharing + QStringList{"--", "/l", "10.0.0.7:/r"} << "10.0.0.7";
        // The brackets in the typed text only part the address from the port. ssh gets the bare
        // address, while scp needs the brackets back because it ends the host at a colon.
        QTest::newRow("ipv6 bracketed for scp") << "[fe80::1]:2200"
            << QStringList{"-T"} + baseOptions() + QStringList{"-p", "2200", "--", "fe80::1", "true"}
            << baseOptions() + QStringList{"-P", "2200"} + noSharing + QStringList{"--", "/l", "[fe80::1]:/r"}
            << "[fe80::1]";
    }

    void resolvedTargets()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, ssh);
        QFETCH(QStringList, scp);
        QFETCH(QString, destination);
        // The block sets user, port, identity, jump and agent so that any of them leaking into a
        // list would show. None may appear, as ssh reads them itself under the alias.
        const SshConfig config = SshConfig::parseText(
            QStringLiteral("Host devbox\n  HostName devbox.example\n  User alice\n  Port 2222\n"
                           "  IdentityFile /keys/a\n  IdentitiesOnly yes\n  ProxyJump gw\n  ForwardAgent yes\n"),
            QString());
        const SshHostConfig target = config.resolve(text);
        // Must hold for the target without a matching block too, as the expected lists of all rows
        // leave the details to ssh.
        QVERIFY(target.sshReadsConfig);
        QCOMPARE(SshCommand::buildArgs(target, QStringLiteral("true"), SshArgOptions()), ssh);
        QCOMPARE(SshCommand::buildScpArgs(target, QStringLiteral("/l"), QStringLiteral("/r"), SshArgOptions()), scp);
        QCOMPARE(SshCommand::destination(target), destination);
    }

    // With sharing on and no controlPath given, the builder fills in the default path. The test
    // looks for that one element, as the path depends on the machine's runtime folder.
    void defaultControlPathInArgs()
    {
        SshArgOptions options;
        options.controlMaster = true;
        const QStringList args = SshCommand::buildArgs(target(), QString(), options);
        QVERIFY(args.contains("ControlPath=" + SshCommand::defaultControlPath()));
    }

    // The call passes 40001 as the local port and 17300 as the remote one. Local listens on 40001
    // and leads to 17300 on the far side, remote swaps the two, and dynamic uses 40001 alone. The
    // mode is stored as int, which also allows the out-of-range 7.
    void forwardArgs_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QStringList>("forward");
        QTest::newRow("local") << int(SshCommand::ForwardMode::Local)
                               << QStringList{"-L", "127.0.0.1:40001:127.0.0.1:17300"};
        QTest::newRow("remote") << int(SshCommand::ForwardMode::Remote)
                                << QStringList{"-R", "127.0.0.1:17300:127.0.0.1:40001"};
        QTest::newRow("dynamic") << int(SshCommand::ForwardMode::Dynamic)
                                 << QStringList{"-D", "127.0.0.1:40001"};
        QTest::newRow("other value is local") << 7 << QStringList{"-L", "127.0.0.1:40001:127.0.0.1:17300"};
    }

    void forwardArgs()
    {
        QFETCH(int, mode);
        QFETCH(QStringList, forward);
        SshArgOptions options;
        options.controlMaster = true; // never honoured by forwards
        // -N runs no remote command, and ExitOnForwardFailure makes ssh quit when the port cannot
        // be bound, so a running process is not mistaken for a working forward.
        const QStringList expected = QStringList{"-N", "-o", "ExitOnForwardFailure=yes"} + forward
            + baseOptions() + QStringList{"-p", "2222", "-l", "dev", "-o", "ForwardAgent=no",
                                          "-o", "ControlPath=none", "--", "devbox.example"};
        QCOMPARE(SshCommand::buildForwardArgs(target("dev", 2222), SshCommand::ForwardMode(mode),
                                              40001, 17300, options),
                 expected);
        // buildTunnelArgs is the local forward under another name and must give the identical
        // list.
        if (mode == int(SshCommand::ForwardMode::Local))
            QCOMPARE(SshCommand::buildTunnelArgs(target("dev", 2222), 40001, 17300, options), expected);
    }

    void scpArgs_data()
    {
        QTest::addColumn<SshHostConfig>("config");
        QTest::addColumn<QStringList>("args");
        QTest::newRow("user and port") << target("dev", 2222)
            << baseOptions() + QStringList{"-P", "2222", "-o", "ForwardAgent=no", "-o", "ControlPath=none",
                                           "--", "/tmp/vorlix-host", "dev@devbox.example:.vorlix-server/bin/x"};
        SshHostConfig v6 = target();
        v6.hostName = QStringLiteral("fe80::1");
        QTest::newRow("ipv6 bracketed") << v6
            << baseOptions() + QStringList{"-o", "ForwardAgent=no", "-o", "ControlPath=none",
                                           "--", "/tmp/vorlix-host", "[fe80::1]:.vorlix-server/bin/x"};
    }

    // Asks for sharing on purpose: the expected lists still say ControlPath=none, so copies ignore
    // controlMaster just as forwards do.
    void scpArgs()
    {
        QFETCH(SshHostConfig, config);
        QFETCH(QStringList, args);
        SshArgOptions options;
        options.controlMaster = true;
        QCOMPARE(SshCommand::buildScpArgs(config, "/tmp/vorlix-host", ".vorlix-server/bin/x", options), args);
    }

    // The destination is the trimmed user, an @ and the host, without the port. An empty host name
    // falls back to the alias, and an address with colons gets brackets, as in dev@[::1].
    void destination_data()
    {
        QTest::addColumn<SshHostConfig>("config");
        QTest::addColumn<QString>("destination");
        QTest::newRow("user") << target(" dev ") << "dev@devbox.example";
        QTest::newRow("no user") << target() << "devbox.example";
        SshHostConfig alias = target("dev");
        alias.hostName.clear();
        QTest::newRow("alias") << alias << "dev@devbox";
        SshHostConfig v6 = target("dev");
        v6.hostName = QStringLiteral("::1");
        QTest::newRow("ipv6") << v6 << "dev@[::1]";
    }

    void destination()
    {
        QFETCH(SshHostConfig, config);
        QFETCH(QString, destination);
        QCOMPARE(SshCommand::destination(config), destination);
    }

    void ipv6HostArgumentStaysBare()
    {
        SshHostConfig v6 = target();
        v6.hostName = QStringLiteral("fe80::1");
        // With an empty command nothing follows the host, so the last element is the host argument
        // itself.
        QCOMPARE(SshCommand::buildArgs(v6, QString(), SshArgOptions()).last(), QStringLiteral("fe80::1"));
    }

    void controlPathFolder()
    {
        // Asking for the path also prepares the folder: lstat below has to find it right after
        // this call.
        const QString path = SshCommand::defaultControlPath();
        const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
        QCOMPARE(path, runtime + "/vorlix-ssh/%C");
        // lstat does not follow links, so a link in the folder's place would fail the directory
        // check instead of passing for its target.
        struct stat info {};
        QCOMPARE(::lstat(QFile::encodeName(runtime + "/vorlix-ssh").constData(), &info), 0);
        QVERIFY(S_ISDIR(info.st_mode));
        QCOMPARE(info.st_mode & 0777, 0700u);
        QCOMPARE(info.st_uid, ::geteuid());

        // A loosened folder, or one without the owner's write bit, is set to 0700 again.
        for (const mode_t mode : {mode_t(0755), mode_t(0500)}) {
            ::chmod(QFile::encodeName(runtime + "/vorlix-ssh").constData(), mode);
            // The same call repairs the mode as a side effect, while the returned path stays the
            // same.
            QCOMPARE(SshCommand::defaultControlPath(), path);
            ::lstat(QFile::encodeName(runtime + "/vorlix-ssh").constData(), &info);
            QCOMPARE(info.st_mode & 0777, 0700u);
        }
    }

    void controlPathRefusesALink()
    {
        const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
        // The real folder from the preceding test has to go first, since QFile::link does not
        // replace an existing entry.
        QDir(runtime + "/vorlix-ssh").removeRecursively();
        const QString elsewhere = QDir::tempPath() + "/someone-elses";
        QVERIFY(QDir().mkpath(elsewhere));
        QVERIFY(QFile::link(elsewhere, runtime + "/vorlix-ssh"));
        // The link leads to an existing, usable folder, so a check that followed it would be
        // satisfied. The answer "none" is the value with which ssh turns connection sharing off.
        QCOMPARE(SshCommand::defaultControlPath(), QStringLiteral("none"));
        // Removes the link itself and not the folder behind it, so later callers can set up a real
        // folder again.
        QFile::remove(runtime + "/vorlix-ssh");
    }

    // The rows fit 30000 ms added for each hop: 45000 + 30000 = 75000 with a proxy command and
    // 45000 + 3 * 30000 = 135000 with three jumps. For 100000 the sum would be 190000, which is
    // held at 180000. A direct connection keeps its 200000, and zero or less means the default of
    // 45000.
    void timeouts_data()
    {
        QTest::addColumn<int>("requested");
        QTest::addColumn<int>("hops");
        QTest::addColumn<bool>("proxyCommand");
        QTest::addColumn<int>("expected");
        QTest::newRow("default direct") << 0 << 0 << false << 45000;
        QTest::newRow("default through a proxy command") << 0 << 0 << true << 75000;
        QTest::newRow("three hops") << 45000 << 3 << false << 135000;
        QTest::newRow("three hops capped") << 100000 << 3 << false << 180000;
        QTest::newRow("direct not capped") << 200000 << 0 << false << 200000;
        QTest::newRow("negative is default") << -5 << 0 << false << 45000;
    }

    void timeouts()
    {
        QFETCH(int, requested);
        QFETCH(int, hops);
        QFETCH(bool, proxyCommand);
        QFETCH(int, expected);
        SshHostConfig config = target();
        for (int i = 0; i < hops; ++i)
            config.jumpHops.append(target());
        if (proxyCommand)
            config.proxyCommand = QStringLiteral("nc %h %p");
        QCOMPARE(SshCommand::effectiveTimeoutMs(config, requested), expected);
    }

    void programs()
    {
        const QString ssh = QStandardPaths::findExecutable("ssh");
        if (ssh.isEmpty())
            QSKIP("ssh is not installed (openssh-client)");
        QCOMPARE(SshCommand::findSshBinary(), ssh);
        // ssh-keygen is expected from the same folder as ssh, so both programs come from one
        // installation.
        QCOMPARE(SshCommand::findSshKeygenBinary(), QFileInfo(ssh).absolutePath() + "/ssh-keygen");
        QVERIFY(!SshCommand::findScpBinary().isEmpty());
        // Stays in force until the function returns. The finders have to look at PATH again on
        // each call; a result remembered from the checks above would fail the next two.
        PathGuard noPath("/nonexistent");
        QVERIFY(SshCommand::findSshBinary().isEmpty());
        QVERIFY(SshCommand::findSshKeygenBinary().isEmpty());
    }

    void knownHosts_data()
    {
        QTest::addColumn<bool>("hashed");
        QTest::addColumn<bool>("keygenOnPath");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::addColumn<bool>("known");
        // Runs the same lookups on a readable and a hashed file, both with ssh-keygen on PATH. The
        // kind in the row name keeps the two sets apart.
        for (const bool hashed : {false, true}) {
            const char *kind = hashed ? "hashed" : "plain";
            QTest::addRow("%s: plain host", kind) << hashed << true << "devbox.example" << 22 << true;
            QTest::addRow("%s: second name of a line", kind) << hashed << true << "10.0.0.5" << 22 << true;
            QTest::addRow("%s: port 0 is 22", kind) << hashed << true << "devbox.example" << 0 << true;
            QTest::addRow("%s: listed with its port", kind) << hashed << true << "alt.example" << 2222 << true;
            // ssh looks up only [host]:port for another port.
            QTest::addRow("%s: plain entry, other port", kind) << hashed << true << "devbox.example" << 2222 << false;
            QTest::addRow("%s: port entry, port 22", kind) << hashed << true << "alt.example" << 22 << false;
            QTest::addRow("%s: unknown", kind) << hashed << true << "other.example" << 22 << false;
        }
        QTest::newRow("keygen: letter case") << false << true << "DEVBOX.example" << 22 << true;
        // From here on ssh-keygen is out of reach, so the answer comes from reading the file's
        // lines directly. Letter case must not matter there either.
        QTest::newRow("scan: plain host") << false << false << "devbox.example" << 22 << true;
        QTest::newRow("scan: letter case") << false << false << "DevBox.Example" << 22 << true;
        QTest::newRow("scan: with port") << false << false << "alt.example" << 2222 << true;
        QTest::newRow("scan: plain entry, other port") << false << false << "devbox.example" << 2222 << false;
        QTest::newRow("scan: commented") << false << false << "commented.example" << 22 << false;
        // A hashed line holds no readable name to compare, so without ssh-keygen the host counts
        // as unknown, although the file does list it.
        QTest::newRow("scan: hashed lines skipped") << true << false << "devbox.example" << 22 << false;
        QTest::newRow("scan: blank host") << false << false << "  " << 22 << false;
    }

    void knownHosts()
    {
        QFETCH(bool, hashed);
        QFETCH(bool, keygenOnPath);
        QFETCH(QString, host);
        QFETCH(int, port);
        QFETCH(bool, known);
        const QString keygen = QStandardPaths::findExecutable("ssh-keygen");
        if (keygen.isEmpty())
            QSKIP("ssh-keygen is not installed (openssh-client)");

        const QString keyDir = QDir::tempPath() + "/hostkey";
        QDir().mkpath(keyDir);
        const QString key = keyDir + "/key";
        // Only the first row makes the key pair. Later rows reuse it, as ssh-keygen would ask
        // before overwriting an existing key file.
        if (!QFileInfo::exists(key + ".pub")) {
            const TestSupport::ProcessResult made = TestSupport::runProcess(
                keygen, {"-q", "-t", "ed25519", "-N", "", "-f", key}, QByteArray(), 20000);
            QCOMPARE(made.exitCode, 0);
        }
        QFile pub(key + ".pub");
        QVERIFY(pub.open(QIODevice::ReadOnly));
        // A public key file holds type, key and comment, separated by blanks. Known-host lines
        // need the first two fields, and cutting there also drops the trailing newline.
        const QByteArray keyText = pub.readAll().split(' ').mid(0, 2).join(' ');
        const QString file = QDir::tempPath() + (hashed ? "/known_hashed" : "/known_plain");
        // Written anew for each row, because ssh-keygen -H below rewrites the file in place.
        TestSupport::writeFile(file,
            "# commented.example " + keyText + "\n"
            "\n"
            "devbox.example,10.0.0.5 " + keyText + "\n"
            "[alt.example]:2222 " + keyText + "\n");
        if (hashed) {
            const TestSupport::ProcessResult run = TestSupport::runProcess(
                keygen, {"-H", "-f", file}, QByteArray(), 20000);
            QCOMPARE(run.exitCode, 0);
            QFile check(file);
            QVERIFY(check.open(QIODevice::ReadOnly));
            // Proves that the names were really hashed; otherwise the hashed rows would repeat the
            // plain ones unnoticed.
            QVERIFY(!check.readAll().contains("devbox.example"));
        }

        if (keygenOnPath) {
            QCOMPARE(SshCommand::knownHostsContains(host, port, file), known);
        } else {
            PathGuard noKeygen("/nonexistent");
            // Makes sure the guard took effect, so that the comparison below exercises the direct
            // reading of the file.
            QVERIFY(SshCommand::findSshKeygenBinary().isEmpty());
            QCOMPARE(SshCommand::knownHostsContains(host, port, file), known);
        }
    }

    // A file that does not exist means an unknown host, whether its path is given or left to the
    // default.
    void knownHostsMissingFile()
    {
        QVERIFY(!SshCommand::knownHostsContains("devbox.example", 22, QDir::tempPath() + "/none"));
        // The default file lives in the test's private home, which has none.
        QVERIFY(!SshCommand::knownHostsContains("devbox.example", 22));
    }
};

QTEST_GUILESS_MAIN(TestSshCommand)

#include "tst_sshcommand.moc"
