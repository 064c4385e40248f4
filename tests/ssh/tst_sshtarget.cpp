// Target texts taken apart, and the texts shown for a resolved target.

#include "ssh/SshConfig.h"

#include <QTest>

namespace {

// Builds a config by hand, so the display and endpoint rows don't depend on the parser. A row that
// leaves the port out gets 22; 0 and -1 have to be passed explicitly.
SshHostConfig host(const QString &alias, const QString &hostName, const QString &user = QString(),
                   int port = 22)
{
    SshHostConfig config;
    config.alias = alias;
    config.hostName = hostName;
    config.user = user;
    config.port = port;
    return config;
}

} // namespace

class TestSshTarget : public QObject
{
    Q_OBJECT
private slots:
    // A port of -1 is expected when the text names none or names one that can't be used. An empty
    // user, an empty host and -1 together mean the text was refused.
    void parseTarget_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::newRow("alias") << "devbox" << "" << "devbox" << -1;
        QTest::newRow("url with user and port") << "ssh://dev@host:2222" << "dev" << "host" << 2222;
        // Outer blanks go first, the scheme is matched without regard to case, and the text from
        // the slash after the authority is dropped, which leaves dev@host.
        QTest::newRow("url in upper case, path dropped") << " SSH://dev@host/home/dev " << "dev" << "host" << -1;
        // The brackets separate the address's own colons from the one before the port, and they
        // are not part of the resulting host.
        QTest::newRow("bracketed ipv6 and port") << "dev@[::1]:2200" << "dev" << "::1" << 2200;
        QTest::newRow("url, bracketed ipv6") << "ssh://dev@[fe80::1]:2200" << "dev" << "fe80::1" << 2200;
        // With brackets the host is already settled, so an unusable rest is dropped. Without them
        // it stays in the host, as in devbox:0 below.
        QTest::newRow("bracket, junk after") << "[::1]x" << "" << "::1" << -1;
        QTest::newRow("bracket, bad port") << "[::1]:0" << "" << "::1" << -1;
        QTest::newRow("host and port") << "host:2222" << "" << "host" << 2222;
        QTest::newRow("not a port") << "host:notaport" << "" << "host:notaport" << -1;
        // 99999 is above 65535, the highest TCP port, so the colon and the digits stay in the host
        // and no port is set.
        QTest::newRow("port too large") << "devbox:99999" << "" << "devbox:99999" << -1;
        QTest::newRow("port zero") << "devbox:0" << "" << "devbox:0" << -1;
        QTest::newRow("trailing colon") << "devbox:" << "" << "devbox:" << -1;
        // Nothing stands before the colon that could be a host, so 2222 is not split off as a
        // port.
        QTest::newRow("leading colon") << ":2222" << "" << ":2222" << -1;
        // The last at sign ends the user, so a login name may itself hold one: me@corp on gw.
        QTest::newRow("two at signs") << "me@corp@gw" << "me@corp" << "gw" << -1;
        QTest::newRow("blank") << "   " << "" << "" << -1;
        QTest::newRow("url without authority") << "ssh://" << "" << "" << -1;
        // More than one colon and no brackets: an IPv6 address, kept whole.
        QTest::newRow("bare ipv6") << "fe80::1" << "" << "fe80::1" << -1;
        // The final 2222 could be a port or the last group of the address. It counts as address; a
        // port needs the form [fe80::1]:2222.
        QTest::newRow("bare ipv6 ending in digits") << "fe80::1:2222" << "" << "fe80::1:2222" << -1;
        QTest::newRow("bare ipv6 with letters") << "fe80::abcd" << "" << "fe80::abcd" << -1;
        // Texts ssh would read as options, or that are not one word, name no target.
        QTest::newRow("option as host") << "-oProxyCommand=x" << "" << "" << -1;
        // The text as a whole starts with a letter, so the host has to be checked after the user
        // is split off. The user is dropped as well.
        QTest::newRow("option after user") << "dev@-x" << "" << "" << -1;
        QTest::newRow("option as user") << "-oProxyCommand=x@host" << "" << "" << -1;
        QTest::newRow("blank inside") << "a b" << "" << "" << -1;
        QTest::newRow("tab inside") << "a\tb" << "" << "" << -1;
        // The character is put in through arg() because "\x01b" in a literal would be read as the
        // single character 0x1b: a hex escape takes in the b.
        QTest::newRow("control character") << QString("dev@a%1b").arg(QChar(0x01)) << "" << "" << -1;
        QTest::newRow("blank in user") << "de v@host" << "" << "" << -1;
        QTest::newRow("hop option") << "-J" << "" << "" << -1;
        // The dash shows up once the scheme is gone, so a check of the typed text alone would let
        // this one through. The bracket row below makes the same point.
        QTest::newRow("url hiding an option") << "ssh://-oProxyCommand=x" << "" << "" << -1;
        QTest::newRow("bracket hiding an option") << "[-x]:22" << "" << "" << -1;
    }

    void parseTarget()
    {
        QFETCH(QString, text);
        QFETCH(QString, user);
        // From here to the end of the method this local hides the host() helper of the same name.
        QFETCH(QString, host);
        QFETCH(int, port);
        const SshConfig::Target target = SshConfig::parseTarget(text);
        QCOMPARE(target.user, user);
        QCOMPARE(target.host, host);
        QCOMPARE(target.port, port);
    }

    // "Host *" matches every name, so a refused text that still went through matching would come
    // back with the user star. The empty user shows that no block was applied.
    void refusedTargetResolvesEmpty()
    {
        const SshConfig config = SshConfig::parseText(QStringLiteral("Host *\n  User star\n"), QString());
        const SshHostConfig refused = config.resolve(QStringLiteral("-oProxyCommand=touch x"));
        QVERIFY(refused.alias.isEmpty());
        QVERIFY(refused.hostName.isEmpty());
        QVERIFY(refused.user.isEmpty());
    }

    // The endpoint is the trimmed host name, or the trimmed alias if the host name is blank. A
    // port below 1 is read as 22.
    void endpoints_data()
    {
        QTest::addColumn<SshHostConfig>("config");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::newRow("host name") << host(" devbox ", " real.example ") << "real.example" << 22;
        QTest::newRow("alias when no host name") << host(" devbox ", "  ", "", 2222) << "devbox" << 2222;
        QTest::newRow("port 0 is 22") << host("a", "", "", 0) << "a" << 22;
        QTest::newRow("negative port is 22") << host("a", "", "", -1) << "a" << 22;
    }

    void endpoints()
    {
        QFETCH(SshHostConfig, config);
        QFETCH(QString, host);
        QFETCH(int, port);
        QCOMPARE(SshConfig::endpointHost(config), host);
        QCOMPARE(SshConfig::endpointPort(config), port);
    }

    void sameEndpoint_data()
    {
        QTest::addColumn<SshHostConfig>("a");
        QTest::addColumn<SshHostConfig>("b");
        QTest::addColumn<bool>("same");
        // The aliases devbox and "" play no part once both sides have a host name, and host names
        // are compared without regard to case.
        QTest::newRow("alias and host name") << host("devbox", "h.example") << host("", "H.Example") << true;
        QTest::newRow("users ignored") << host("a", "h", "x") << host("b", "h", "y") << true;
        // Ports are compared after the default is filled in: 0 becomes 22 and so equals 22.
        QTest::newRow("0 and 22") << host("a", "h", "", 0) << host("a", "h", "", 22) << true;
        QTest::newRow("ports differ") << host("a", "h", "", 22) << host("a", "h", "", 2222) << false;
        QTest::newRow("hosts differ") << host("a", "h1") << host("a", "h2") << false;
        // Two configs with no host at all name no endpoint, so they must not count as the same one
        // although their fields are equal.
        QTest::newRow("both empty") << host("", "") << host("", "") << false;
        QTest::newRow("one empty") << host("h", "") << host("", "") << false;
    }

    void sameEndpoint()
    {
        QFETCH(SshHostConfig, a);
        QFETCH(SshHostConfig, b);
        QFETCH(bool, same);
        QCOMPARE(SshConfig::sameEndpoint(a, b), same);
        // The swapped call makes each row check symmetry too, so a row needs writing in one order
        // only.
        QCOMPARE(SshConfig::sameEndpoint(b, a), same);
    }

    // The split column depends on the raw proxyJump text alone, while usesProxy and label are
    // worked out from the whole config, including the command and the resolved hops.
    void proxies_data()
    {
        QTest::addColumn<QString>("proxyJump");
        QTest::addColumn<QString>("proxyCommand");
        QTest::addColumn<int>("hops");
        QTest::addColumn<bool>("usesProxy");
        QTest::addColumn<QStringList>("split");
        QTest::addColumn<QString>("label");
        QTest::newRow("direct") << "" << "" << 0 << false << QStringList() << "";
        QTest::newRow("jump none") << " NONE " << "" << 0 << false << QStringList() << "";
        QTest::newRow("both none") << "none" << "none" << 0 << false << QStringList() << "";
        // The text has four parts. The blank one and "none" fall away, and the label joins the
        // remaining two with a comma and a blank.
        QTest::newRow("raw jump list") << " j1, ,none,dev@j2:2201 " << "" << 0 << true
                                       << QStringList{"j1", "dev@j2:2201"} << "j1, dev@j2:2201";
        // A proxy command has no hop names to show, so the label is the fixed word proxy, not the
        // command text.
        QTest::newRow("command only") << "none" << "nc %h %p" << 0 << true << QStringList() << "proxy";
        // Two resolved hops replace j1 in the label, but the split still gives j1 because it sees
        // just the text.
        QTest::newRow("resolved hops win") << "j1" << "" << 2 << true << QStringList{"j1"} << "hop1, hop2";
    }

    void proxies()
    {
        QFETCH(QString, proxyJump);
        QFETCH(QString, proxyCommand);
        QFETCH(int, hops);
        QFETCH(bool, usesProxy);
        QFETCH(QStringList, split);
        QFETCH(QString, label);
        SshHostConfig config = host("t", "t");
        config.proxyJump = proxyJump;
        config.proxyCommand = proxyCommand;
        // Hop 1 has an alias and a host name, hop 2 has a host name only. The expected "hop1,
        // hop2" therefore covers both the alias and the fallback to the host name.
        for (int i = 1; i <= hops; ++i)
            config.jumpHops.append(i == 2 ? host("", "hop2") : host("hop1", "h1.example"));
        QCOMPARE(SshConfig::usesProxy(config), usesProxy);
        QCOMPARE(SshConfig::splitProxyJump(proxyJump), split);
        QCOMPARE(SshConfig::jumpLabel(config), label);
    }

    void isProxyNone_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("none");
        QTest::newRow("none") << "none" << true;
        QTest::newRow("padded, upper") << "  None " << true;
        // An unset option is not the same as an explicit none, so empty text must give false.
        QTest::newRow("empty") << "" << false;
        // The whole word has to match; a test for a leading "none" would wrongly accept this.
        QTest::newRow("other") << "nonexistent" << false;
    }

    void isProxyNone()
    {
        QFETCH(QString, text);
        QFETCH(bool, none);
        QCOMPARE(SshConfig::isProxyNone(text), none);
    }

    // The authority is the short form and never shows the port. The hop text adds the user, the
    // real host name and a port other than 22.
    void display_data()
    {
        QTest::addColumn<SshHostConfig>("config");
        QTest::addColumn<QString>("authority");
        QTest::addColumn<QString>("hop");
        QTest::newRow("alias") << host("devbox", "devbox.example", "dev") << "devbox" << "devbox (dev@devbox.example)";
        // Alias and host name differ only in case, so the alias tells nothing new: both texts use
        // the host name with the user, and no parentheses follow.
        QTest::newRow("alias in other case") << host("DevBox", "devbox", "dev") << "dev@devbox" << "dev@devbox";
        QTest::newRow("no user") << host("h", "h") << "h" << "h";
        QTest::newRow("port shown") << host("h", "h", "u", 2222) << "u@h" << "u@h:2222";
        QTest::newRow("port 22 hidden") << host("a", "h", "", 22) << "a" << "a (h)";
        QTest::newRow("port 0 hidden") << host("h", "", "", 0) << "h" << "h";
        QTest::newRow("empty") << host("", "") << "" << "";
    }

    void display()
    {
        QFETCH(SshHostConfig, config);
        QFETCH(QString, authority);
        QFETCH(QString, hop);
        QCOMPARE(SshConfig::connectAuthority(config), authority);
        QCOMPARE(SshConfig::hopDisplay(config), hop);
    }

    void aliasWithJumpHost()
    {
        // What the connect step shows: the target's authority and the path it takes.
        const SshConfig config = SshConfig::parseText(
            QStringLiteral("Host devbox\n  HostName 10.0.0.5\n  User dev\n  ProxyJump jump1\n"), QString());
        const SshHostConfig devbox = config.resolve(QStringLiteral("devbox"));
        QCOMPARE(SshConfig::connectAuthority(devbox) + " via " + SshConfig::jumpLabel(devbox),
                 QStringLiteral("devbox via jump1"));
        QCOMPARE(SshConfig::hopDisplay(devbox), QStringLiteral("devbox (dev@10.0.0.5)"));
        // The pattern devbox does not match devbox.example, so the user comes from the target text
        // and no jump host applies.
        const SshHostConfig plain = config.resolve(QStringLiteral("dev@devbox.example"));
        QCOMPARE(SshConfig::connectAuthority(plain), QStringLiteral("dev@devbox.example"));
        QVERIFY(SshConfig::jumpLabel(plain).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestSshTarget)

#include "tst_sshtarget.moc"
