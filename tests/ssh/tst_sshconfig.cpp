// Reading the user's OpenSSH configuration: tokens, blocks, matching, resolution, includes
// and jump hops, with ssh -G as the oracle for a fixture configuration.

#include "ssh/SshConfig.h"

#include "support/TestSupport.h"

#include <QDir>
#include <QStandardPaths>
#include <QTest>

namespace {

QString home()
{
    return QDir::homePath();
}

QString writeHome(const QString &relative, const QByteArray &content)
{
    return TestSupport::writeFile(home() + QLatin1Char('/') + relative, content);
}

// One value per keyword of ssh -G's output; identityfile values joined by "|".
QMap<QString, QString> sshG(const QString &configPath, const QString &target)
{
    QMap<QString, QString> values;
    const QString ssh = QStandardPaths::findExecutable(QStringLiteral("ssh"));
    if (ssh.isEmpty())
        return values;
    const TestSupport::ProcessResult run = TestSupport::runProcess(
        ssh, {QStringLiteral("-G"), QStringLiteral("-F"), configPath, QStringLiteral("--"), target},
        QByteArray(), 10000);
    if (!run.started || run.timedOut || run.exitCode != 0)
        return values;
    for (const QByteArray &raw : run.out.split('\n')) {
        const QString line = QString::fromUtf8(raw);
        const qsizetype space = line.indexOf(QLatin1Char(' '));
        if (space <= 0)
            continue;
        const QString key = line.left(space);
        QString value = line.mid(space + 1);
        if (key == QLatin1String("identityfile")) {
            if (value.startsWith(QLatin1String("~/")))
                value = home() + value.mid(1);
            values[key] = values.contains(key) ? values[key] + QLatin1Char('|') + value : value;
        } else {
            values[key] = value;
        }
    }
    return values;
}

} // namespace

class TestSshConfig : public QObject
{
    Q_OBJECT
private slots:
    void tokens_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QStringList>("tokens");
        QTest::newRow("blanks") << "HostName  example.com" << QStringList{"HostName", "example.com"};
        QTest::newRow("equals") << "Port=2222" << QStringList{"Port", "2222"};
        QTest::newRow("equals with blanks") << "Port = 2222" << QStringList{"Port", "2222"};
        QTest::newRow("tab") << "User\tdev" << QStringList{"User", "dev"};
        QTest::newRow("quoted stretch keeps blanks")
            << "IdentityFile \"/keys/my key\"" << QStringList{"IdentityFile", "/keys/my key"};
        QTest::newRow("quote inside a token stays")
            << "User a\"b c\"" << QStringList{"User", "a\"b c\""};
        QTest::newRow("equals inside a command splits")
            << "ProxyCommand nc -X 5 -x=proxy %h" << QStringList{"ProxyCommand", "nc", "-X", "5", "-x", "proxy", "%h"};
        QTest::newRow("no-break space separates") << QString("User%1dev").arg(QChar(0x00A0))
                                                 << QStringList{"User", "dev"};
    }

    void tokens()
    {
        QFETCH(QString, line);
        QFETCH(QStringList, tokens);
        QCOMPARE(SshConfig::splitConfigTokens(line), tokens);
    }

    void lines_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("hostName");
        QTest::addColumn<QString>("user");
        QTest::addColumn<int>("port");
        QTest::newRow("keywords in any case")
            << "hOsT devbox\n  HOSTNAME real.example\n  uSeR dev\n  PORT 2200\n" << "real.example" << "dev" << 2200;
        QTest::newRow("equals forms")
            << "Host devbox\nHostName=a.example\nUser = dev\nPort =2201\n" << "a.example" << "dev" << 2201;
        QTest::newRow("crlf lines") << "Host devbox\r\nUser dev\r\nPort 2202\r\n" << "devbox" << "dev" << 2202;
        QTest::newRow("hash inside quotes kept")
            << "Host devbox\n  HostName \"a#b\"\n" << "a#b" << "" << 22;
        QTest::newRow("hash mid-word cuts")
            << "Host devbox\n  HostName real#comment\n  User dev # trailing\n" << "real" << "dev" << 22;
        QTest::newRow("hash line") << "# Host devbox\nHost devbox\n#User x\n" << "devbox" << "" << 22;
        QTest::newRow("options above the first Host ignored")
            << "User early\nPort 2000\nHost devbox\n  HostName h\n" << "h" << "" << 22;
        QTest::newRow("unrecognised keyword ignored")
            << "Host devbox\n  Compression yes\n  FooBar 1\n  User dev\n" << "devbox" << "dev" << 22;
        QTest::newRow("port 0 ignored") << "Host devbox\n  Port 2300\n  Port 0\n" << "devbox" << "" << 2300;
        QTest::newRow("port 70000 ignored") << "Host devbox\n  Port 70000\n" << "devbox" << "" << 22;
        QTest::newRow("port with letters ignored") << "Host devbox\n  Port 2301\n  Port 22x\n" << "devbox" << "" << 2301;
        QTest::newRow("later line of a block replaces")
            << "Host devbox\n  User one\n  User two\n" << "devbox" << "two" << 22;
        QTest::newRow("include without argument ignored")
            << "Host devbox\n  Include\n  User dev\n" << "devbox" << "dev" << 22;
    }

    void lines()
    {
        QFETCH(QString, text);
        QFETCH(QString, hostName);
        QFETCH(QString, user);
        QFETCH(int, port);
        const SshHostConfig config = SshConfig::parseText(text, home()).resolve(QStringLiteral("devbox"));
        QCOMPARE(config.hostName, hostName);
        QCOMPARE(config.user, user);
        QCOMPARE(config.port, port);
    }

    void flags_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("identitiesOnly");
        QTest::addColumn<bool>("forwardAgent");
        QTest::newRow("yes and true") << "Host devbox\n IdentitiesOnly yes\n ForwardAgent true\n" << true << true;
        QTest::newRow("first block decides")
            << "Host devbox\n IdentitiesOnly no\nHost *\n IdentitiesOnly yes\n ForwardAgent 1\n" << false << true;
        QTest::newRow("unrecognised value unsets")
            << "Host devbox\n IdentitiesOnly yes\n IdentitiesOnly maybe\nHost *\n IdentitiesOnly no\n" << false << false;
        QTest::newRow("unset falls through")
            << "Host devbox\n IdentitiesOnly maybe\nHost *\n IdentitiesOnly yes\n" << true << false;
    }

    void flags()
    {
        QFETCH(QString, text);
        QFETCH(bool, identitiesOnly);
        QFETCH(bool, forwardAgent);
        const SshHostConfig config = SshConfig::parseText(text, home()).resolve(QStringLiteral("devbox"));
        QCOMPARE(config.identitiesOnly, identitiesOnly);
        QCOMPARE(config.forwardAgent, forwardAgent);
    }

    void patterns_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("matches");
        QTest::newRow("star") << "*.example.com" << "a.example.com" << true;
        QTest::newRow("star matches none") << "web*" << "web" << true;
        QTest::newRow("star anchored") << "*.example.com" << "example.com.evil" << false;
        QTest::newRow("question one") << "web?" << "web1" << true;
        QTest::newRow("question not two") << "web?" << "web12" << false;
        QTest::newRow("dot is literal") << "a.b" << "axb" << false;
        QTest::newRow("letter case ignored") << "DevBox" << "devbox" << true;
        QTest::newRow("negated inverts") << "!build" << "build" << false;
        QTest::newRow("negated other") << "!build" << "other" << true;
        QTest::newRow("empty pattern") << "" << "x" << false;
        QTest::newRow("empty host") << "*" << "" << false;
    }

    void patterns()
    {
        QFETCH(QString, pattern);
        QFETCH(QString, host);
        QFETCH(bool, matches);
        QCOMPARE(SshConfig::hostPatternMatches(pattern, host), matches);
    }

    void blockMatching_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("user");
        QTest::newRow("positive then matching negation rejects")
            << "Host * !build\n User star\n" << "build" << "";
        QTest::newRow("positive and other negation") << "Host * !build\n User star\n" << "web" << "star";
        QTest::newRow("negation first rejects") << "Host !build *\n User star\n" << "build" << "";
        // ssh chooses a block only through a positive pattern.
        QTest::newRow("only negated patterns match nothing") << "Host !build\n User neg\n" << "web" << "";
        QTest::newRow("only negated patterns, named host") << "Host !build\n User neg\n" << "build" << "";
        QTest::newRow("match section ignored up to the next Host")
            << "Match host web\n User matched\nHost web\n Port 2222\nHost *\n User later\n" << "web" << "later";
        QTest::newRow("host line without patterns") << "Host\n User none\nHost *\n User star\n" << "web" << "star";
    }

    void blockMatching()
    {
        QFETCH(QString, text);
        QFETCH(QString, host);
        QFETCH(QString, user);
        QCOMPARE(SshConfig::parseText(text, home()).resolve(host).user, user);
    }

    void matchSectionSkipsOptions()
    {
        const SshConfig config = SshConfig::parseText(
            QStringLiteral("Match host web\n User matched\nHost web\n Port 2222\n"), home());
        QCOMPARE(config.blocks.size(), 2);
        QVERIFY(config.blocks.at(0).isMatch);
        QVERIFY(config.blocks.at(0).user.isEmpty());
        QVERIFY(!config.hostMatchesBlock(config.blocks.at(0), QStringLiteral("web")));
        QCOMPARE(config.resolve(QStringLiteral("web")).port, 2222);
    }

    void resolution()
    {
        const QString text = QStringLiteral(
            "Host dev*\n"
            "  HostName first.example\n"
            "  IdentityFile ~/.ssh/first\n"
            "Host devbox\n"
            "  HostName second.example\n"
            "  User second\n"
            "  Port 2200\n"
            "  IdentityFile /keys/second\n"
            "  ProxyCommand none\n"
            "Host *\n"
            "  User fallback\n"
            "  ProxyJump gw\n"
            "  IdentityFile ~/.ssh/all\n");
        const SshConfig config = SshConfig::parseText(text, home());

        const SshHostConfig devbox = config.resolve(QStringLiteral("devbox"));
        QCOMPARE(devbox.alias, QStringLiteral("devbox"));
        QCOMPARE(devbox.hostName, QStringLiteral("first.example"));
        QCOMPARE(devbox.user, QStringLiteral("second"));
        QCOMPARE(devbox.port, 2200);
        QCOMPARE(devbox.identityFiles,
                 (QStringList{home() + "/.ssh/first", "/keys/second", home() + "/.ssh/all"}));
        QCOMPARE(devbox.proxyCommand, QStringLiteral("none"));
        // The trailing "Host *" fills only what the earlier blocks left unset.
        QCOMPARE(devbox.proxyJump, QStringLiteral("gw"));
        QCOMPARE(devbox.matchedPatterns, (QStringList{"dev*", "devbox", "*"}));

        // The target's own user and port beat every block.
        const SshHostConfig given = config.resolve(QStringLiteral("me@devbox:2022"));
        QCOMPARE(given.user, QStringLiteral("me"));
        QCOMPARE(given.port, 2022);

        const SshHostConfig other = config.resolve(QStringLiteral("other"));
        QCOMPARE(other.hostName, QStringLiteral("other"));
        QCOMPARE(other.user, QStringLiteral("fallback"));
        QCOMPARE(other.port, 22);
        QCOMPARE(other.matchedPatterns, QStringList{"*"});

        for (const QString &blank : {QString(), QStringLiteral("   ")}) {
            const SshHostConfig none = config.resolve(blank);
            QVERIFY(none.alias.isEmpty());
            QVERIFY(none.hostName.isEmpty());
            QVERIFY(none.matchedPatterns.isEmpty());
            QVERIFY(none.jumpHops.isEmpty());
        }
    }

    void starAtTopDecides()
    {
        const SshConfig config = SshConfig::parseText(
            QStringLiteral("Host *\n User star\nHost devbox\n User dev\n"), home());
        QCOMPARE(config.resolve(QStringLiteral("devbox")).user, QStringLiteral("star"));
    }

    void expandUserPath_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("expanded");
        QTest::newRow("tilde slash") << " ~/.ssh//id_a/../id_b " << home() + "/.ssh/id_b";
        QTest::newRow("tilde alone") << "~" << home();
        QTest::newRow("other user untouched") << "~bob/key" << "~bob/key";
        QTest::newRow("variables untouched") << "$HOME/key" << "$HOME/key";
        QTest::newRow("absolute trimmed") << " /keys/a " << "/keys/a";
    }

    void expandUserPath()
    {
        QFETCH(QString, path);
        QFETCH(QString, expanded);
        QCOMPARE(SshConfig::expandUserPath(path), expanded);
    }

    void includeWildcardSorted()
    {
        writeHome(".ssh/conf.d/b.conf", "Host devbox\n  User from-b\n  IdentityFile /keys/b\n");
        writeHome(".ssh/conf.d/a.conf", "Host devbox\n  User from-a\n  IdentityFile /keys/a\n");
        writeHome(".ssh/conf.d/.hidden.conf", "Host devbox\n  IdentityFile /keys/hidden\n");
        writeHome(".ssh/conf.d/c.txt", "Host devbox\n  IdentityFile /keys/txt\n");
        writeHome(".ssh/config",
                  "Host devbox\n  HostName h\n  Include conf.d/*.conf\n  Include missing.conf\n"
                  "  IdentityFile /keys/own\n");
        const SshConfig config = SshConfig::loadUserConfig();
        const SshHostConfig devbox = config.resolve(QStringLiteral("devbox"));
        // Included blocks come before the section that held the Include line.
        QCOMPARE(devbox.identityFiles, (QStringList{"/keys/a", "/keys/b", "/keys/own"}));
        QCOMPARE(devbox.user, QStringLiteral("from-a"));
        QCOMPARE(devbox.hostName, QStringLiteral("h"));
    }

    void includeSelfStopsAtDepth()
    {
        writeHome(".ssh/config", "Include config\nHost loop\n  IdentityFile /keys/x\n");
        const SshConfig config = SshConfig::loadUserConfig();
        // The user file and eight levels below it.
        QCOMPARE(config.blocks.size(), 9);
    }

    void includeRelativeAgainstSshFolder()
    {
        // A relative Include inside a file of another folder still resolves against
        // ~/.ssh, as ssh resolves it.
        writeHome("elsewhere/inc.conf", "Include leaf.conf\n");
        writeHome("elsewhere/leaf.conf", "Host devbox\n  User wrong-folder\n");
        writeHome(".ssh/leaf.conf", "Host devbox\n  User ssh-folder\n");
        writeHome(".ssh/config", "Include " + (home() + "/elsewhere/inc.conf").toUtf8() + "\n");
        QCOMPARE(SshConfig::loadUserConfig().resolve(QStringLiteral("devbox")).user,
                 QStringLiteral("ssh-folder"));
    }

    void unreadableFile()
    {
        const QString path = writeHome("dir-as-config/.keep", "");
        Q_UNUSED(path);
        QString error;
        const SshConfig missing = SshConfig::loadFromPath(home() + "/nope", &error);
        QVERIFY(missing.blocks.isEmpty());
        QVERIFY(error.isEmpty());
        const SshConfig folder = SshConfig::loadFromPath(home() + "/dir-as-config", &error);
        QVERIFY(folder.blocks.isEmpty());
        QCOMPARE(error, "Unable to read SSH config: " + home() + "/dir-as-config");
    }

    void hops()
    {
        const QString text = QStringLiteral(
            "Host target\n  ProxyJump a,b\n"
            "Host a\n  HostName a.example\n  ProxyJump x\n"
            "Host b\n  ProxyJump target\n"
            "Host x\n  User xu\n  ProxyJump a\n"
            "Host loop\n  ProxyJump l1,l1, L1 ,none,,\n"
            "Host l1\n  ProxyJump loop\n"
            "Host direct\n  ProxyJump none\n");
        const SshConfig config = SshConfig::parseText(text, home());

        const SshHostConfig target = config.resolve(QStringLiteral("target"));
        QStringList aliases;
        for (const SshHostConfig &hop : target.jumpHops) {
            aliases << hop.alias;
            QVERIFY(hop.jumpHops.isEmpty());
        }
        QCOMPARE(aliases, (QStringList{"x", "a", "b"}));
        // Each hop keeps its own ProxyJump text; x's "a" and b's "target" were already seen.
        QCOMPARE(target.jumpHops.at(0).proxyJump, QStringLiteral("a"));
        QCOMPARE(target.jumpHops.at(0).user, QStringLiteral("xu"));
        QCOMPARE(target.jumpHops.at(1).hostName, QStringLiteral("a.example"));
        QCOMPARE(target.jumpHops.at(2).proxyJump, QStringLiteral("target"));

        const SshHostConfig loop = config.resolve(QStringLiteral("loop"));
        // Repeats and the hop leading back to the target are skipped.
        QCOMPARE(loop.jumpHops.size(), 1);
        QCOMPARE(loop.jumpHops.at(0).alias, QStringLiteral("l1"));

        QVERIFY(config.resolve(QStringLiteral("direct")).jumpHops.isEmpty());
        QVERIFY(config.resolveCore(QStringLiteral("target")).jumpHops.isEmpty());

        QList<SshHostConfig> out;
        config.collectJumpHops(QStringLiteral("a"), &out, nullptr, 0);
        QVERIFY(out.isEmpty());
    }

    void hopOfOptionTextSkipped()
    {
        const SshConfig config = SshConfig::parseText(
            QStringLiteral("Host t\n  ProxyJump -oProxyCommand=x,gw\n"), home());
        const SshHostConfig t = config.resolve(QStringLiteral("t"));
        QCOMPARE(t.jumpHops.size(), 1);
        QCOMPARE(t.jumpHops.at(0).alias, QStringLiteral("gw"));
    }

    void aliases()
    {
        const SshConfig config = SshConfig::parseText(QStringLiteral(
            "Host devbox Web *.corp web?\n"
            "Match host x\n"
            "Host !build devbox build\n"
            "Host web devbox\n"), home());
        QCOMPARE(config.literalHostAliases(), (QStringList{"devbox", "Web", "build", "web"}));
    }

    void oracle_data()
    {
        QTest::addColumn<QString>("target");
        // ssh's own defaults stand where the configuration sets nothing: the local user,
        // its default identity list. Host patterns here are lower case (ssh matches them
        // case-sensitively, this reader does not), no "%" tokens are used, and Match
        // sections never apply to these targets.
        QTest::newRow("alias") << "devbox";
        QTest::newRow("target user and port") << "ssh://dev@devbox:2200";
        QTest::newRow("ssh url") << "ssh://root@devbox";
        QTest::newRow("wildcard pattern") << "web1";
        QTest::newRow("negated pattern") << "build";
        QTest::newRow("jump host") << "jumped";
        QTest::newRow("proxy command") << "proxied";
        QTest::newRow("nested relative include") << "nested";
        QTest::newRow("unknown host") << "plain.example";
    }

    void oracle()
    {
        QFETCH(QString, target);
        if (QStandardPaths::findExecutable(QStringLiteral("ssh")).isEmpty())
            QSKIP("ssh is not installed (openssh-client)");
        writeHome(".ssh/leaf.conf", "Host nested\n  User leaf-user\n  Port 2400\n");
        writeHome("fixture/sub/leaf.conf", "Host nested\n  User wrong\n");
        writeHome("fixture/sub/inc.conf", "Include leaf.conf\n");
        const QString path = writeHome("fixture/config",
            "Host devbox\n"
            "  HostName devbox.example\n"
            "  User alice\n"
            "  Port 2222\n"
            "  IdentityFile ~/.ssh/devbox_key\n"
            "  IdentityFile /keys/second\n"
            "Match host nomatch\n"
            "  User matched\n"
            "Host web?\n"
            "  HostName web.example\n"
            "  User web\n"
            "Host * !build\n"
            "  IdentitiesOnly yes\n"
            "Host !build\n"
            "  User negated\n"
            "Host build\n"
            "  HostName build.example\n"
            "Host jumped\n"
            "  ProxyJump j1,dev@j2:2201\n"
            "Host proxied\n"
            "  ProxyCommand nc proxy.example 22\n"
            "Host nested\n"
            "  Include " + (home() + "/fixture/sub/inc.conf").toUtf8() + "\n"
            "Host *\n"
            "  IdentityFile /keys/all\n");
        const QMap<QString, QString> ssh = sshG(path, target);
        QVERIFY2(!ssh.isEmpty(), "ssh -G gave no output");
        const SshHostConfig ours = SshConfig::loadFromPath(path).resolve(target);

        QCOMPARE(ours.hostName.toLower(), ssh.value("hostname"));
        QCOMPARE(QString::number(ours.port), ssh.value("port"));
        if (ours.user.isEmpty())
            QVERIFY(!ssh.value("user").isEmpty());
        else
            QCOMPARE(ours.user, ssh.value("user"));
        if (!ours.identityFiles.isEmpty())
            QCOMPARE(ours.identityFiles.join('|'), ssh.value("identityfile"));
        QCOMPARE(ours.proxyJump, ssh.value("proxyjump"));
        QCOMPARE(ours.proxyCommand, ssh.value("proxycommand"));
    }
};

QTEST_GUILESS_MAIN(TestSshConfig)

#include "tst_sshconfig.moc"
