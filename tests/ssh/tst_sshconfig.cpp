// Reading the user's OpenSSH configuration: tokens, blocks, matching, resolution, includes
// and jump hops, with ssh -G as the oracle for a fixture configuration.

#include "ssh/SshCommand.h"
#include "ssh/SshConfig.h"

#include "support/TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTest>

namespace {

// Qt takes this from $HOME, so expected paths and written files follow the environment of the run.
// Tests below overwrite .ssh/config and other files there, so HOME has to point at a scratch
// folder.
QString home()
{
    return QDir::homePath();
}

// Returns the path of the file, which callers hand to ssh as -F or to the loader. Files stay in
// place after a test, so each test rewrites the ones it depends on.
QString writeHome(const QString &relative, const QByteArray &content)
{
    return TestSupport::writeFile(home() + QLatin1Char('/') + relative, content);
}

// One value per keyword of ssh -G's output; identityfile values joined by "|".
QMap<QString, QString> sshG(const QString &configPath, const QString &target)
{
    QMap<QString, QString> values;
    const QString ssh = QStandardPaths::findExecutable(QStringLiteral("ssh"));
    // An empty map stands for "no answer", be it a missing program, a time-out or a failed run.
    // Callers check for it before comparing, since missing keywords would otherwise read as empty
    // values.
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
        // Skips the empty piece after the last newline and any keyword printed without a value.
        if (space <= 0)
            continue;
        const QString key = line.left(space);
        QString value = line.mid(space + 1);
        if (key == QLatin1String("identityfile")) {
            // ssh -G may print the path with its tilde, while resolve gives full paths. Dropping
            // one character keeps the slash: "~/.ssh/k" becomes the home folder followed by
            // "/.ssh/k".
            if (value.startsWith(QLatin1String("~/")))
                value = home() + value.mid(1);
            // Identities add up instead of replacing each other, and the joined text keeps ssh's
            // order so that a comparison covers the order too.
            values[key] = values.contains(key) ? values[key] + QLatin1Char('|') + value : value;
        } else {
            values[key] = value;
        }
    }
    return values;
}

// Every value ssh -G prints, by keyword, in its order.
QMap<QString, QStringList> sshGAll(const QString &configPath, const QStringList &args)
{
    // Unlike sshG, this leaves tildes as printed, as it mostly serves to compare two outputs of
    // ssh with each other. The caller supplies the whole tail of the command line, including the
    // "--" before the host.
    QMap<QString, QStringList> values;
    const QString ssh = QStandardPaths::findExecutable(QStringLiteral("ssh"));
    if (ssh.isEmpty())
        return values;
    const TestSupport::ProcessResult run = TestSupport::runProcess(
        ssh, QStringList{QStringLiteral("-G"), QStringLiteral("-F"), configPath} + args, QByteArray(), 10000);
    if (!run.started || run.timedOut || run.exitCode != 0)
        return values;
    for (const QByteArray &raw : run.out.split('\n')) {
        const QString line = QString::fromUtf8(raw);
        const qsizetype space = line.indexOf(QLatin1Char(' '));
        if (space > 0)
            values[line.left(space)].append(line.mid(space + 1));
    }
    return values;
}

// The account's login name, which ssh falls back on when neither the command line nor the
// configuration names a user.
QString localUser()
{
    const TestSupport::ProcessResult run =
        TestSupport::runProcess(QStringLiteral("id"), {QStringLiteral("-un")}, QByteArray(), 10000);
    return QString::fromUtf8(run.out).trimmed();
}

// What scp and sshfs hand their ssh: their options, the user of "user@host:path" as -l and
// the host as the destination.
QStringList asSshArgs(const QStringList &args, const QString &destination)
{
    QStringList out;
    for (qsizetype i = 0; i < args.size(); ++i) {
        // What follows "--" are operands and not options. The host comes from the destination
        // argument instead.
        if (args.at(i) == QLatin1String("--"))
            break;
        // scp and ssh spell the port option differently, -P against -p.
        out << (args.at(i) == QLatin1String("-P") ? QStringLiteral("-p") : args.at(i));
    }
    // Cuts at the last colon, because an IPv6 host has colons of its own: "[fe80::1]:y" leaves
    // "[fe80::1]". This relies on a remote path without a colon, as the callers here pass.
    QString host = destination.left(destination.lastIndexOf(QLatin1Char(':')));
    const qsizetype at = host.lastIndexOf(QLatin1Char('@'));
    if (at >= 0) {
        out << QStringLiteral("-l") << host.left(at);
        host = host.mid(at + 1);
    }
    // ssh wants the bare address, so "[fe80::1]" turns into "fe80::1".
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    out << QStringLiteral("--") << host;
    return out;
}

} // namespace

// Tests SshConfig from the inside out: first token splitting, single lines and pattern matching on
// text held in memory, then files with their includes, then jump hops and refused values. The last
// three table tests run the real ssh -G on the same configuration and treat its output as the
// truth. Most rows look at one resolved record, because that is where parsing, block matching and
// merging come together; the file-based tests depend on the private home folder that writeHome
// fills.
class TestSshConfig : public QObject
{
    Q_OBJECT
private slots:
    // Blanks, tabs and an equals sign all separate tokens, and a run such as " = " counts as one
    // separator. Quotes group only when they open a token, where they are removed; inside a token
    // they are ordinary characters.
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
        // The equals sign separates further along the line too, so "-x=proxy" comes out as two
        // tokens. The token list is therefore no faithful copy of a command.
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
        // The carriage return has to go with the line end, or the user would come out as "dev"
        // plus a stray character and the port would not parse.
        QTest::newRow("crlf lines") << "Host devbox\r\nUser dev\r\nPort 2202\r\n" << "devbox" << "dev" << 2202;
        // A hash starts a comment unless it stands inside quotes. The row below shows that it does
        // so in mid-word as well: "real#comment" leaves "real".
        QTest::newRow("hash inside quotes kept")
            << "Host devbox\n  HostName \"a#b\"\n" << "a#b" << "" << 22;
        QTest::newRow("hash mid-word cuts")
            << "Host devbox\n  HostName real#comment\n  User dev # trailing\n" << "real" << "dev" << 22;
        QTest::newRow("hash line") << "# Host devbox\nHost devbox\n#User x\n" << "devbox" << "" << 22;
        // Lines before the first Host act as a block for all hosts, and standing first they win:
        // "early" and 2000 are already set when the devbox block offers "late".
        QTest::newRow("options above the first Host apply to every host")
            << "User early\nPort 2000\nHost devbox\n  HostName h\n  User late\n" << "h" << "early" << 2000;
        // Match user is tested against the user collected up to that point. The first block sets
        // bob, so the second applies and gives port 2345, while "!user bob" fails and its host
        // name is not taken.
        QTest::newRow("match user sees the user so far")
            << "Host devbox\n User bob\nMatch user bob\n Port 2345\nMatch !user bob\n HostName no\n"
            << "devbox" << "bob" << 2345;
        // The included file holds a bare User line, which belongs to the section around the
        // Include. That section is for another host, so the user stays empty.
        QTest::newRow("include in a section applies only there")
            << "Host other\n Include @INC@/inc-user.conf\nHost devbox\n Port 2400\n" << "devbox" << "" << 2400;
        QTest::newRow("include in a section, then its own lines")
            << "Host devbox\n Include @INC@/inc-user.conf\n Port 2401\n" << "devbox" << "inc" << 2401;
        QTest::newRow("include with a bracket set")
            << "Include @INC@/inc-[u]ser.conf\nHost devbox\n Port 2402\n" << "devbox" << "inc" << 2402;
        // The included file opens a section for "nomatch". If that section ran on past the end of
        // the file, the User line after the Include would belong to it and be lost.
        QTest::newRow("included section ends with its file")
            << "Host devbox\n Include @INC@/inc-other.conf\n User after\n" << "devbox" << "after" << 22;
        // An Include inside a section carries that section's condition with it: "Host devbox" in
        // the included file cannot apply while "zz" does not match, so the port stays 22. In the
        // next row the outer "dev*" matches and port 9 comes through.
        QTest::newRow("included host line of an unmatched section never matches")
            << "Host zz\n Include @INC@/inc-devbox.conf\n" << "devbox" << "" << 22;
        QTest::newRow("included host line of a matched section")
            << "Host dev*\n Include @INC@/inc-devbox.conf\n" << "devbox" << "" << 9;
        // %h becomes the name that was asked for and %% a single percent sign, which gives
        // "devbox.%.example".
        QTest::newRow("host name with %h and %%")
            << "Host devbox\n  HostName %h.%%.example\n" << "devbox.%.example" << "" << 22;
        QTest::newRow("unrecognised keyword ignored")
            << "Host devbox\n  Compression yes\n  FooBar 1\n  User dev\n" << "devbox" << "dev" << 22;
        // A port outside 1 to 65535 or with letters in it is dropped as if the line were absent,
        // so an earlier valid value such as 2300 survives.
        QTest::newRow("port 0 ignored") << "Host devbox\n  Port 2300\n  Port 0\n" << "devbox" << "" << 2300;
        QTest::newRow("port 70000 ignored") << "Host devbox\n  Port 70000\n" << "devbox" << "" << 22;
        QTest::newRow("port with letters ignored") << "Host devbox\n  Port 2301\n  Port 22x\n" << "devbox" << "" << 2301;
        // Within one block the later line wins, whereas between blocks the first one to set a
        // value wins.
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
        // The included files lie below the home folder, whose path is known only at run time. That
        // is why the rows carry @INC@ and the text is patched here before parsing.
        writeHome("inc/inc-user.conf", "User inc\n");
        writeHome("inc/inc-other.conf", "Host nomatch\n Port 8\n");
        writeHome("inc/inc-devbox.conf", "Host devbox\n Port 9\n");
        text.replace(QStringLiteral("@INC@"), home() + QStringLiteral("/inc"));
        const SshHostConfig config = SshConfig::parseText(text, home()).resolve(QStringLiteral("devbox"));
        QCOMPARE(config.hostName, hostName);
        QCOMPARE(config.user, user);
        QCOMPARE(config.port, port);
    }

    // A flag has three states: yes, no and unset. An explicit "no" in the first block stops a
    // later "yes", while an unrecognised word such as "maybe" puts the flag back to unset, so that
    // the next matching block decides.
    void flags_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("identitiesOnly");
        QTest::addColumn<bool>("forwardAgent");
        QTest::newRow("yes and true") << "Host devbox\n IdentitiesOnly yes\n ForwardAgent true\n" << true << true;
        QTest::newRow("first block decides")
            << "Host devbox\n IdentitiesOnly no\nHost *\n IdentitiesOnly yes\n ForwardAgent 1\n" << false << true;
        // "maybe" wipes out the "yes" one line above it, and the value then comes from the later
        // block. Had the word been ignored, the result would be true.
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

    // Judges one pattern on its own. It has to cover the whole name, a dot is no wildcard, and a
    // leading "!" simply inverts the answer. How several patterns on a Host line combine is the
    // subject of blockMatching.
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
        QTest::newRow("letter case counts") << "DevBox" << "devbox" << false;
        QTest::newRow("negated inverts") << "!build" << "build" << false;
        QTest::newRow("negated other") << "!build" << "other" << true;
        // Emptiness on either side means no match, even for "*", so an empty target cannot pick up
        // the options of a catch-all block.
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
        // For "build" the star matches but the negated entry vetoes the whole line. The veto holds
        // wherever the entry stands, as the row with the negation first shows.
        QTest::newRow("positive then matching negation rejects")
            << "Host * !build\n User star\n" << "build" << "";
        QTest::newRow("positive and other negation") << "Host * !build\n User star\n" << "web" << "star";
        QTest::newRow("negation first rejects") << "Host !build *\n User star\n" << "build" << "";
        // ssh chooses a block only through a positive pattern.
        QTest::newRow("only negated patterns match nothing") << "Host !build\n User neg\n" << "web" << "";
        QTest::newRow("only negated patterns, named host") << "Host !build\n User neg\n" << "build" << "";
        QTest::newRow("match host applies")
            << "Match host web\n User matched\nHost web\n Port 2222\nHost *\n User later\n" << "web" << "matched";
        // Match host looks at the host name resolved so far and not at the typed alias: "web" has
        // become "real.example", which "REAL.*" matches because letter case does not count here,
        // unlike on Host lines.
        QTest::newRow("match host sees the host name so far")
            << "Host web\n HostName real.example\nMatch host REAL.*\n User real\n" << "web" << "real";
        QTest::newRow("match originalhost ignores case")
            << "Match originalhost WEB\n User orig\n" << "web" << "orig";
        QTest::newRow("match all") << "Match all\n User all\n" << "web" << "all";
        // A criterion that is not evaluated makes the section fail. The command is not run to find
        // out, so the user stays empty.
        QTest::newRow("match with an unjudged criterion") << "Match exec true\n User exec\n" << "web" << "";
        // All criteria of a Match line must hold. The first section fails on its second criterion,
        // which leaves the next one to set the user.
        QTest::newRow("match criteria all hold")
            << "Match host web originalhost other\n User both\nMatch host web\n User one\n" << "web" << "one";
        QTest::newRow("match negated list entry vetoes")
            << "Match host w*,!web\n User veto\n" << "web" << "";
        QTest::newRow("host patterns case-sensitive") << "Host WEB\n User upper\n" << "web" << "";
        // A Host line without patterns still begins a new block, one that matches nothing. Its
        // User line therefore reaches no target.
        QTest::newRow("host line without patterns") << "Host\n User none\nHost *\n User star\n" << "web" << "star";
    }

    void blockMatching()
    {
        QFETCH(QString, text);
        QFETCH(QString, host);
        QFETCH(QString, user);
        QCOMPARE(SshConfig::parseText(text, home()).resolve(host).user, user);
    }

    // A Match section is kept as a block of its own in file order, marked by isMatch, and goes
    // through the same hostMatchesBlock as a Host block.
    void matchSectionOptions()
    {
        const SshConfig config = SshConfig::parseText(
            QStringLiteral("Match host web\n User matched\nHost web\n Port 2222\n"), home());
        QCOMPARE(config.blocks.size(), 2);
        QVERIFY(config.blocks.at(0).isMatch);
        QCOMPARE(config.blocks.at(0).user, QStringLiteral("matched"));
        QVERIFY(config.hostMatchesBlock(config.blocks.at(0), QStringLiteral("web")));
        QCOMPARE(config.resolve(QStringLiteral("web")).port, 2222);
        QCOMPARE(config.resolve(QStringLiteral("web")).user, QStringLiteral("matched"));
        QVERIFY(config.resolve(QStringLiteral("other")).user.isEmpty());
    }

    void resolution()
    {
        // Three blocks match devbox, and the first to set a value keeps it: the host name comes
        // from "dev*", user and port from "devbox". Identity files are the exception, as they pile
        // up in block order.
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
        // "none" is kept as text instead of being emptied, which is how it can block a proxy
        // command from a later block.
        QCOMPARE(devbox.proxyCommand, QStringLiteral("none"));
        // The trailing "Host *" fills only what the earlier blocks left unset.
        QCOMPARE(devbox.proxyJump, QStringLiteral("gw"));
        // Lists the patterns that let a block in, in file order, so a reader can tell where the
        // values came from.
        QCOMPARE(devbox.matchedPatterns, (QStringList{"dev*", "devbox", "*"}));

        // The target's own user and port beat every block.
        const SshHostConfig given = config.resolve(QStringLiteral("me@devbox:2022"));
        QCOMPARE(given.user, QStringLiteral("me"));
        QCOMPARE(given.port, 2022);

        // Without a HostName line the typed name serves as the host name, and a port that nobody
        // set is reported as 22.
        const SshHostConfig other = config.resolve(QStringLiteral("other"));
        QCOMPARE(other.hostName, QStringLiteral("other"));
        QCOMPARE(other.user, QStringLiteral("fallback"));
        QCOMPARE(other.port, 22);
        QCOMPARE(other.matchedPatterns, QStringList{"*"});

        // A blank target must not fall into the "Host *" block. The record comes back empty, which
        // is also the form that refused targets take further down.
        for (const QString &blank : {QString(), QStringLiteral("   ")}) {
            const SshHostConfig none = config.resolve(blank);
            QVERIFY(none.alias.isEmpty());
            QVERIFY(none.hostName.isEmpty());
            QVERIFY(none.matchedPatterns.isEmpty());
            QVERIFY(none.jumpHops.isEmpty());
        }
    }

    // Order decides and not how specific a pattern is: a catch-all at the top keeps its user even
    // against the block that names the host.
    void starAtTopDecides()
    {
        const SshConfig config = SshConfig::parseText(
            QStringLiteral("Host *\n User star\nHost devbox\n User dev\n"), home());
        QCOMPARE(config.resolve(QStringLiteral("devbox")).user, QStringLiteral("star"));
    }

    // Only "~" alone or "~/" at the start is expanded. The path is also trimmed and tidied, so
    // "~/.ssh//id_a/../id_b" ends as ".ssh/id_b" below the home folder.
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
        // b.conf is written before a.conf, so the expected order a, b must come from sorting the
        // names and not from the order of creation. The hidden file and c.txt must stay out, as
        // "*.conf" covers neither.
        writeHome(".ssh/conf.d/b.conf", "Host devbox\n  User from-b\n  IdentityFile /keys/b\n");
        writeHome(".ssh/conf.d/a.conf", "Host devbox\n  User from-a\n  IdentityFile /keys/a\n");
        writeHome(".ssh/conf.d/.hidden.conf", "Host devbox\n  IdentityFile /keys/hidden\n");
        writeHome(".ssh/conf.d/c.txt", "Host devbox\n  IdentityFile /keys/txt\n");
        // The second Include matches no file and is passed over. The IdentityFile after it still
        // belongs to the devbox block, hence "/keys/own" at the end of the list.
        writeHome(".ssh/config",
                  "Host devbox\n  HostName h\n  Include conf.d/*.conf\n  Include missing.conf\n"
                  "  IdentityFile /keys/own\n");
        const SshConfig config = SshConfig::loadUserConfig();
        const SshHostConfig devbox = config.resolve(QStringLiteral("devbox"));
        // Included blocks stand where the Include line stands.
        QCOMPARE(devbox.identityFiles, (QStringList{"/keys/a", "/keys/b", "/keys/own"}));
        QCOMPARE(devbox.user, QStringLiteral("from-a"));
        QCOMPARE(devbox.hostName, QStringLiteral("h"));
    }

    void includeSelfStopsAtDepth()
    {
        // The file includes itself through a relative name. Each reading adds one "Host loop"
        // block, so the number of blocks counts how deep the reader went: 1 + 8 = 9.
        writeHome(".ssh/config", "Include config\nHost loop\n  IdentityFile /keys/x\n");
        // The user's file alone (the system-wide one adds its own blocks after it).
        const SshConfig config = SshConfig::loadConfigFiles(SshConfig::defaultConfigPath(), QString());
        // The user file and eight levels below it.
        QCOMPARE(config.blocks.size(), 9);
    }

    void includeRelativeAgainstSshFolder()
    {
        // A relative Include inside a file of another folder still resolves against
        // ~/.ssh, as ssh resolves it.
        writeHome("elsewhere/inc.conf", "Include leaf.conf\n");
        // A decoy next to the including file. Resolving against that file's own folder would give
        // "wrong-folder".
        writeHome("elsewhere/leaf.conf", "Host devbox\n  User wrong-folder\n");
        writeHome(".ssh/leaf.conf", "Host devbox\n  User ssh-folder\n");
        writeHome(".ssh/config", "Include " + (home() + "/elsewhere/inc.conf").toUtf8() + "\n");
        QCOMPARE(SshConfig::loadUserConfig().resolve(QStringLiteral("devbox")).user,
                 QStringLiteral("ssh-folder"));
    }

    void unreadableFile()
    {
        // Writing a file inside creates the folder that later stands in the place of a
        // configuration file.
        const QString path = writeHome("dir-as-config/.keep", "");
        Q_UNUSED(path);
        QString error;
        // A missing file is a normal state: no blocks and no error text. Only something that
        // exists but cannot be read, here a folder, reports an error.
        const SshConfig missing = SshConfig::loadFromPath(home() + "/nope", &error);
        QVERIFY(missing.blocks.isEmpty());
        QVERIFY(error.isEmpty());
        const SshConfig folder = SshConfig::loadFromPath(home() + "/dir-as-config", &error);
        QVERIFY(folder.blocks.isEmpty());
        QCOMPARE(error, "Unable to read SSH config: " + home() + "/dir-as-config");
    }

    void hops()
    {
        // Resolving "target" visits a first, and a is reached through x, so x comes before a; b
        // follows last. The references back to a and to the target are skipped, which is what ends
        // the walk on such circular settings.
        const QString text = QStringLiteral(
            "Host target\n  ProxyJump a,b\n"
            "Host a\n  HostName a.example\n  ProxyJump x\n"
            "Host b\n  ProxyJump target\n"
            "Host x\n  User xu\n  ProxyJump a\n"
            "Host loop\n  ProxyJump l1,l1,L1,none,,\n"
            "Host l1\n  ProxyJump loop\n"
            "Host direct\n  ProxyJump none\n");
        const SshConfig config = SshConfig::parseText(text, home());

        const SshHostConfig target = config.resolve(QStringLiteral("target"));
        QStringList aliases;
        // The hops form one flat list in connection order, so a hop must not carry hops of its
        // own.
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

        // Of "l1,l1,L1,none,," one hop is left: repeats are found without regard to letter case,
        // "none" and empty entries name no host, and l1's own jump leads back to the start.
        const SshHostConfig loop = config.resolve(QStringLiteral("loop"));
        // Repeats and the hop leading back to the target are skipped.
        QCOMPARE(loop.jumpHops.size(), 1);
        QCOMPARE(loop.jumpHops.at(0).alias, QStringLiteral("l1"));

        QVERIFY(config.resolve(QStringLiteral("direct")).jumpHops.isEmpty());
        // resolveCore yields the merged record without following jumps.
        QVERIFY(config.resolveCore(QStringLiteral("target")).jumpHops.isEmpty());

        QList<SshHostConfig> out;
        // Without a set of visited names, passed here as null, nothing is collected, as there
        // would be nothing to stop a circle.
        config.collectJumpHops(QStringLiteral("a"), &out, nullptr, 0);
        QVERIFY(out.isEmpty());
    }

    // Host t fails on its own ProxyJump text. Host u names a harmless-looking hop, but that hop
    // resolves to a host name starting with a hyphen, and the refusal carries over to the target
    // that needs it.
    void hopOfOptionTextRefusesTarget()
    {
        const SshConfig config = SshConfig::parseText(
            QStringLiteral("Host t\n  ProxyJump -oProxyCommand=x,gw\nHost u\n  ProxyJump gw,bad\n"
                           "Host bad\n  HostName -oProxyCommand=x\n"), home());
        for (const QString &alias : {QStringLiteral("t"), QStringLiteral("u")}) {
            const SshHostConfig refused = config.resolve(alias);
            QVERIFY2(refused.alias.isEmpty() && refused.hostName.isEmpty(), qPrintable(alias));
        }
    }

    // Values of the file that could read as options or split into several words refuse
    // the target, as an unsafe typed target is refused.
    void unsafeValues_data()
    {
        // The text column is parsed and "t" resolved from it; a refused target comes back with
        // alias and host name both empty. Quoted values are used where the blank has to survive
        // token splitting and arrive as part of the value.
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("refused");
        QTest::newRow("host name option") << "Host t\n HostName -oProxyCommand=touch /tmp/x\n" << true;
        QTest::newRow("host name quoted blank") << "Host t\n HostName \"a b\"\n" << true;
        QTest::newRow("host name tab") << QString("Host t\n HostName \"a%1b\"\n").arg(QChar('\t')) << true;
        QTest::newRow("host name control") << QString("Host t\n HostName a%1b\n").arg(QChar(0x07)) << true;
        QTest::newRow("user option") << "Host t\n User -lroot\n" << true;
        QTest::newRow("user blank") << "Host t\n User \"a b\"\n" << true;
        QTest::newRow("proxy jump option") << "Host t\n ProxyJump -oProxyCommand=x\n" << true;
        QTest::newRow("proxy jump blank") << "Host t\n ProxyJump \"gw x\"\n" << true;
        QTest::newRow("identity option") << "Host t\n IdentityFile -oProxyCommand=x\n" << true;
        // A path travels as one argument: its blanks are no danger, ssh takes them too.
        QTest::newRow("identity quoted blank") << "Host t\n IdentityFile \"/keys/my key\"\n" << false;
        // A tab is a control character and refuses the path, while the plain blank in the row
        // above is accepted.
        QTest::newRow("identity control") << QString("Host t\n IdentityFile \"/keys/a%1b\"\n").arg(QChar('\t'))
                                          << true;
        QTest::newRow("identity quoted option") << "Host t\n IdentityFile \"-oProxyCommand=x y\"\n" << true;
        // The check covers the values that end up in the record, whichever block they come from.
        // Here t sets no user, so "-x" from the catch-all is taken and refuses the target.
        QTest::newRow("from a later block") << "Host t\n HostName ok\nHost *\n User -x\n" << true;
        QTest::newRow("hyphen inside is fine") << "Host t\n HostName my-host\n User a-b\n IdentityFile /k/a-b\n"
                                                  " ProxyJump gw-1\n" << false;
        // The same "-x" does no harm in this row: the first block has already set the user, so the
        // later value never enters the record.
        QTest::newRow("unset later value not taken") << "Host t\n User ok\nHost *\n User -x\n" << false;
    }

    void unsafeValues()
    {
        QFETCH(QString, text);
        QFETCH(bool, refused);
        const SshHostConfig config = SshConfig::parseText(text, home()).resolve(QStringLiteral("t"));
        QCOMPARE(config.alias.isEmpty(), refused);
        QCOMPARE(config.hostName.isEmpty(), refused);
    }

    void aliases()
    {
        const SshConfig config = SshConfig::parseText(QStringLiteral(
            "Host devbox Web *.corp web?\n"
            "Match host x\n"
            "Host !build devbox build\n"
            "Host web devbox\n"), home());
        // Names with wildcards or a "!" and Match lines give no alias to choose from. Duplicates
        // are told apart by letter case, so "Web" and "web" both stay while the second "devbox" is
        // dropped. "build" counts, even though "!build" stands on the same line.
        QCOMPARE(config.literalHostAliases(), (QStringList{"devbox", "Web", "build", "web"}));
    }

    // The command lines this program runs resolve, in ssh's own reading, to what
    // "ssh -G <alias>" resolves; and what the window shows of a target is what ssh resolves.
    void commandLinesAgreeWithSsh_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("target");
        // Shared by the first rows. The closing "Host *" offers a second user, so a wrong order of
        // precedence would show up as "star".
        const QString devbox = QStringLiteral("Host devbox\n  HostName devbox.example\n  User alice\n  Port 2222\n"
                                              "Host *\n  User star\n");
        QTest::newRow("alias block") << devbox << "devbox";
        QTest::newRow("typed user beats the file") << devbox << "bob@devbox";
        QTest::newRow("typed port beats the file") << devbox << "devbox:2022";
        QTest::newRow("typed port 22 beats the file") << devbox << "devbox:22";
        QTest::newRow("ssh url") << devbox << "ssh://root@devbox";
        QTest::newRow("host of no block") << devbox << "plain.example";
        QTest::newRow("star suffix") << "Host web*\n  HostName %h.example\n" << "web1";
        QTest::newRow("question mark") << "Host db?\n  Port 2345\n" << "db1";
        QTest::newRow("question mark is one character") << "Host db?\n  Port 2345\n" << "db12";
        QTest::newRow("negation vetoes") << "Host * !build\n  User star\n" << "build";
        QTest::newRow("negation of another host") << "Host * !build\n  User star\n" << "web";
        QTest::newRow("only negated patterns") << "Host !build\n  User neg\n" << "web";
        QTest::newRow("first obtained value wins") << "Host devbox\n  User first\nHost *\n  User second\n" << "devbox";
        QTest::newRow("star at the top decides") << "Host *\n  User star\nHost devbox\n  User dev\n" << "devbox";
        QTest::newRow("options above the first host")
            << "User early\nPort 2000\nHost devbox\n  HostName h.example\n  User late\n" << "devbox";
        // Host patterns respect letter case, so "DevBox" does not apply to "devbox" but does to
        // the same spelling in the next row.
        QTest::newRow("host pattern letter case, other case") << "Host DevBox\n  User upper\n" << "devbox";
        QTest::newRow("host pattern letter case, same case") << "Host DevBox\n  User upper\n" << "DevBox";
        QTest::newRow("identities of every block")
            << "Host devbox\n  IdentityFile /keys/a\nHost *\n  IdentityFile /keys/b\n" << "devbox";
        QTest::newRow("identity under the home") << "Host devbox\n  IdentityFile ~/.ssh/id_devbox\n" << "devbox";
        QTest::newRow("identities only") << "Host devbox\n  IdentitiesOnly yes\n  IdentityFile /keys/a\n" << "devbox";
        QTest::newRow("quoted identity with a blank") << "Host qi\n  IdentityFile \"/keys/with space/key\"\n" << "qi";
        QTest::newRow("quoted identity after an equals sign")
            << "Host qi\n  IdentityFile=\"/keys/with space/key\"\n  User q\n" << "qi";
        QTest::newRow("quoted identity, typed user and port")
            << "Host qi\n  HostName qi.example\n  IdentityFile \"/keys/with space/key\"\n"
               "  IdentityFile /keys/plain\n" << "bob@qi:2022";
        QTest::newRow("quoted identity of a wildcard block")
            << "Host *.corp\n  IdentityFile \"~/.ssh/corp key\"\n" << "box.corp";
        // Certificates have no counterpart among the fields compared directly. These rows check
        // that they still take effect through the command lines, because ssh reads the file itself
        // under the alias.
        QTest::newRow("certificate file")
            << "Host devbox\n  IdentityFile /keys/a\n  CertificateFile /keys/a-cert.pub\n" << "devbox";
        QTest::newRow("certificate in a wildcard block") << "Host *.corp\n  CertificateFile /keys/corp-cert.pub\n"
                                                         << "box.corp";
        QTest::newRow("host key alias")
            << "Host devbox\n  HostName 10.0.0.5\n  HostKeyAlias shared-key\n  SetEnv LANG=C\n" << "devbox";
        QTest::newRow("proxy jump") << "Host devbox\n  ProxyJump j1,dev@j2:2201\n" << "devbox";
        QTest::newRow("proxy jump none beats a later one")
            << "Host devbox\n  ProxyJump none\nHost *\n  ProxyJump gw\n" << "devbox";
        QTest::newRow("proxy command") << "Host proxied\n  ProxyCommand nc proxy.example 22\n" << "proxied";
        QTest::newRow("host name with %h") << "Host *.lan\n  HostName %h.example.com\n" << "box.lan";
        QTest::newRow("host name with %%") << "Host devbox\n  HostName 100%%.example\n" << "devbox";
        QTest::newRow("match host sees the host name")
            << "Host devbox\n  HostName real.example\nMatch host real.example\n  User matched\n" << "devbox";
        QTest::newRow("match originalhost") << "Match originalhost devbox\n  Port 2500\n" << "devbox";
        QTest::newRow("match user") << "Host devbox\n  User bob\nMatch user bob\n  IdentityFile /keys/bob\n" << "devbox";
        QTest::newRow("match user of the typed target") << "Match user carol\n  Port 2700\n" << "carol@devbox";
        QTest::newRow("match all") << "Match all\n  CertificateFile /keys/all-cert.pub\n  User all\n" << "devbox";
        QTest::newRow("match negated") << "Match !host devbox\n  User other\nHost *\n  User star\n" << "devbox";
        QTest::newRow("match exec that fails") << "Match exec false\n  User exec\n" << "devbox";
        // A "final" criterion makes ssh go through the configuration a second time with the
        // resolved host name in place of the alias. That is the pass in which this section
        // applies.
        QTest::newRow("match final sees the host name")
            << "Host devbox\n  HostName real.example\nMatch final host real.example\n  User fin\n" << "devbox";
        // Although the section stands first, it does not apply in the first pass. By the second
        // pass "dev" is already set, so the section adds the port alone.
        QTest::newRow("match final fills only what is unset")
            << "Match final\n  User fin\n  Port 2800\nHost devbox\n  User dev\n" << "devbox";
        // In the second pass Host lines are compared with real.example instead of devbox, which
        // lets a block for the real name supply the user.
        QTest::newRow("final pass matches host lines by the host name")
            << "Host devbox\n  HostName real.example\nMatch final\n  Port 2801\nHost real.example\n  User viareal\n"
            << "devbox";
        QTest::newRow("match not final") << "Host devbox\n  HostName real.example\nMatch !final\n  Port 2802\n" << "devbox";
        // The same path from two blocks is kept once, at its first position.
        QTest::newRow("identity named twice listed once")
            << "Host devbox\n  IdentityFile /keys/a\nHost *\n  IdentityFile /keys/a\n  IdentityFile /keys/b\n"
            << "devbox";
        QTest::newRow("include") << "Include @DIR@/inc/one.conf\nHost *\n  User star\n" << "devbox";
        QTest::newRow("include glob in order") << "Include @DIR@/inc/glob/*.conf\n" << "devbox";
        QTest::newRow("include bracket set") << "Include @DIR@/inc/glob/[b].conf\n" << "devbox";
        QTest::newRow("include inside another host's block")
            << "Host other\n  Include @DIR@/inc/user.conf\nHost devbox\n  Port 2600\n" << "devbox";
        QTest::newRow("include inside the alias's block")
            << "Host devbox\n  Include @DIR@/inc/user.conf\n  Port 2601\n" << "devbox";
        QTest::newRow("options above the first host of an included file")
            << "Include @DIR@/inc/top.conf\nHost devbox\n  HostName h.example\n" << "devbox";
        QTest::newRow("an included section ends with its file")
            << "Host devbox\n  Include @DIR@/inc/nomatch.conf\n  User after\n" << "devbox";
        QTest::newRow("jump host for a typed target") << "Host *\n  ProxyJump gw.example\n" << "dev@10.0.0.9:2200";
    }

    void commandLinesAgreeWithSsh()
    {
        QFETCH(QString, text);
        QFETCH(QString, target);
        if (QStandardPaths::findExecutable(QStringLiteral("ssh")).isEmpty())
            QSKIP("ssh is not installed (openssh-client)");
        // The included files are written for each row, whether it uses them or not. Their folder
        // replaces @DIR@ in the text, as in the lines test.
        const QString dir = home() + QStringLiteral("/table");
        writeHome("table/inc/one.conf", "Host devbox\n  User inc\n  Port 2100\n");
        writeHome("table/inc/glob/a.conf", "Host devbox\n  User from-a\n  IdentityFile /keys/a\n");
        writeHome("table/inc/glob/b.conf", "Host devbox\n  User from-b\n  IdentityFile /keys/b\n");
        writeHome("table/inc/glob/.hidden.conf", "Host devbox\n  User hidden\n");
        writeHome("table/inc/user.conf", "User inc-user\n");
        writeHome("table/inc/top.conf", "User top-inc\nHost elsewhere\n  Port 1\n");
        writeHome("table/inc/nomatch.conf", "Host nomatch\n  Port 1\n");
        text.replace(QStringLiteral("@DIR@"), dir);
        const QString path = writeHome("table/config", text.toUtf8());

        // ssh itself takes no "host:port": the typed user and port go as -l and -p.
        const SshConfig::Target typed = SshConfig::parseTarget(target);
        QStringList reference;
        if (!typed.user.isEmpty())
            reference << QStringLiteral("-l") << typed.user;
        if (typed.port > 0)
            reference << QStringLiteral("-p") << QString::number(typed.port);
        reference << QStringLiteral("--") << typed.host;
        const QMap<QString, QStringList> ssh = sshGAll(path, reference);
        QVERIFY2(!ssh.isEmpty(), "ssh -G gave no output");
        // Loads this one file alone. That matches the reference run, as ssh given -F leaves out
        // the system-wide configuration.
        const SshHostConfig ours = SshConfig::loadFromPath(path).resolve(target);
        QVERIFY(!ours.alias.isEmpty());

        // What the window shows and uses.
        QCOMPARE(ours.hostName.toLower(), ssh.value("hostname").value(0).toLower());
        // The record leaves the user empty when nothing sets it, while ssh prints the name of the
        // local account.
        QCOMPARE(ours.user.isEmpty() ? localUser() : ours.user, ssh.value("user").value(0));
        QCOMPARE(QString::number(ours.port), ssh.value("port").value(0));
        QStringList identities = ssh.value("identityfile");
        for (QString &identity : identities) {
            if (identity.startsWith(QLatin1String("~/")))
                identity = home() + identity.mid(1);
        }
        // With no identity configured ssh prints its built-in list, which varies with the
        // installation. It is enough that each entry is one of the default names below ~/.ssh.
        if (ours.identityFiles.isEmpty()) {
            for (const QString &identity : std::as_const(identities))
                QVERIFY2(identity.startsWith(home() + "/.ssh/id_"), qPrintable(identity));
        } else {
            QCOMPARE(ours.identityFiles, identities);
        }
        const QString jump = ssh.value("proxyjump").value(0);
        // The record keeps the word "none", whereas the output is expected to show no jump at all,
        // so both are brought to an empty text.
        QCOMPARE(SshConfig::isProxyNone(ours.proxyJump) ? QString() : ours.proxyJump, jump);

        // What ssh makes of the command lines this program runs.
        const QStringList keys{"hostname", "user", "port", "identityfile", "certificatefile", "identitiesonly",
                               "proxyjump", "proxycommand", "hostkeyalias", "forwardagent", "setenv"};
        SshArgOptions options;
        options.controlMaster = true;
        const QStringList remote = SshCommand::buildArgs(ours, QStringLiteral("uname -a"), options);
        const QStringList forward = SshCommand::buildForwardArgs(ours, SshCommand::ForwardMode::Local, 40001, 17300, options);
        const QStringList scp = SshCommand::buildScpArgs(ours, QStringLiteral("/tmp/x"), QStringLiteral("y"), options);
        // Put together by hand from portOption and destination. portOption gives 0 or less when
        // the port should be left to the configuration file, and then no -p may appear.
        QStringList sshfs;
        if (SshCommand::portOption(ours) > 0)
            sshfs << QStringLiteral("-p") << QString::number(SshCommand::portOption(ours));
        // The "-" is a mere filler for the operand: asSshArgs stops reading at "--" and takes the
        // host from its second argument.
        sshfs << QStringLiteral("--") << QStringLiteral("-");
        const QList<std::pair<const char *, QStringList>> lines{
            {"ssh", remote},
            {"forward", forward},
            {"scp", asSshArgs(scp, scp.last())},
            {"sshfs", asSshArgs(sshfs, SshCommand::destination(ours) + QStringLiteral(":/srv"))}};
        for (const auto &[name, args] : lines) {
            const QMap<QString, QStringList> run = sshGAll(path, args);
            QVERIFY2(!run.isEmpty(), name);
            // Compares the complete list of values for each keyword, so a value given twice or in
            // another order counts as a difference, not just a missing one.
            for (const QString &key : keys) {
                if (run.value(key) != ssh.value(key))
                    QFAIL(qPrintable(QStringLiteral("%1: %2 is \"%3\", ssh -G %4 gives \"%5\"")
                                         .arg(QLatin1String(name), key, run.value(key).join(' '), target,
                                              ssh.value(key).join(' '))));
            }
        }
    }

    void oracle_data()
    {
        QTest::addColumn<QString>("target");
        // ssh's own defaults stand where the configuration sets nothing: the local user,
        // its default identity list.
        QTest::newRow("alias") << "devbox";
        QTest::newRow("target user and port") << "ssh://dev@devbox:2200";
        QTest::newRow("ssh url") << "ssh://root@devbox";
        QTest::newRow("wildcard pattern") << "web1";
        QTest::newRow("negated pattern") << "build";
        QTest::newRow("jump host") << "jumped";
        QTest::newRow("proxy command") << "proxied";
        QTest::newRow("nested relative include") << "nested";
        QTest::newRow("unknown host") << "plain.example";
        QTest::newRow("quoted identity") << "qi";
    }

    void oracle()
    {
        QFETCH(QString, target);
        if (QStandardPaths::findExecutable(QStringLiteral("ssh")).isEmpty())
            QSKIP("ssh is not installed (openssh-client)");
        // The nested row depends on this file being chosen over the one of the same name beside
        // inc.conf, which sets a different user.
        writeHome(".ssh/leaf.conf", "Host nested\n  User leaf-user\n  Port 2400\n");
        writeHome("fixture/sub/leaf.conf", "Host nested\n  User wrong\n");
        writeHome("fixture/sub/inc.conf", "Include leaf.conf\n");
        // One file serves all rows, so each target also has to pass by the blocks meant for the
        // others. The catch-all at the end adds "/keys/all" behind a target's own identities, and
        // "Host !build" must apply to nobody.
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
            "Host qi\n"
            "  IdentityFile \"/keys/with space/key\"\n"
            "Host *\n"
            "  IdentityFile /keys/all\n");
        const QMap<QString, QString> ssh = sshG(path, target);
        QVERIFY2(!ssh.isEmpty(), "ssh -G gave no output");
        const SshHostConfig ours = SshConfig::loadFromPath(path).resolve(target);

        QCOMPARE(ours.hostName.toLower(), ssh.value("hostname"));
        QCOMPARE(QString::number(ours.port), ssh.value("port"));
        // An empty user means that no block set one. ssh then prints the local account, which is
        // only checked for being there.
        if (ours.user.isEmpty())
            QVERIFY(!ssh.value("user").isEmpty());
        else
            QCOMPARE(ours.user, ssh.value("user"));
        if (!ours.identityFiles.isEmpty())
            QCOMPARE(ours.identityFiles.join('|'), ssh.value("identityfile"));
        // Keywords that ssh does not print come out of the map as empty text, which equals the
        // empty field of a record without a proxy.
        QCOMPARE(ours.proxyJump, ssh.value("proxyjump"));
        QCOMPARE(ours.proxyCommand, ssh.value("proxycommand"));
    }

    // ssh reads /etc/ssh/ssh_config after the user's file: run without -F in a mount
    // namespace where that file is a fixture and the user's home folder is the test's, it
    // agrees with what the two files give here.
    void systemFileAfterUserFile_data()
    {
        QTest::addColumn<QString>("target");
        QTest::newRow("user's file sets the user") << "devbox";
        QTest::newRow("only the system file") << "sysonly";
        QTest::newRow("unknown host") << "plain.example";
    }

    void systemFileAfterUserFile()
    {
        QFETCH(QString, target);
        const QString ssh = QStandardPaths::findExecutable(QStringLiteral("ssh"));
        if (ssh.isEmpty())
            QSKIP("ssh is not installed (openssh-client)");
        // A bind mount needs an existing file to cover, and the test must not create one in /etc.
        if (!QFileInfo(SshConfig::systemConfigPath()).isFile())
            QSKIP("this machine has no system-wide ssh configuration to stand in for");
        QStringList unshare;
        // Tries a plain mount namespace first, which needs privileges, then one inside a user
        // namespace that maps the caller to root. The first form able to run "true" is kept for
        // the real command.
        for (const QStringList &form : {QStringList{"-m"}, QStringList{"-r", "-m"}}) {
            const TestSupport::ProcessResult probe = TestSupport::runProcess("unshare", form + QStringList{"true"});
            if (probe.started && probe.exitCode == 0) {
                unshare = form;
                break;
            }
        }
        if (unshare.isEmpty())
            QSKIP("a private mount namespace is not permitted here (unshare -m)");
        // Sets the user and one identity but neither host name nor port. Those have to come from
        // the system file, whose own "system-user" must lose against alice.
        const QString user = writeHome(".ssh/config",
            "Host devbox\n"
            "  User alice\n"
            "  IdentityFile ~/.ssh/devbox_key\n");
        const QString system = writeHome("system/ssh_config",
            "Host devbox\n"
            "  User system-user\n"
            "  HostName devbox.example\n"
            "  Port 2201\n"
            "Host sysonly\n"
            "  ProxyJump hop.example\n"
            "Host *\n"
            "  IdentityFile /keys/system\n");
        // ssh finds ~/.ssh in the account's home folder, not in $HOME: the test's home is
        // put there too.
        const QString accountHome = QString::fromLocal8Bit(
            TestSupport::runProcess("sh", {"-c", "getent passwd \"$(id -u)\" | cut -d: -f6"}).out).trimmed();
        // An empty answer would leave the second mount without a place to go, so the test stops
        // here.
        QVERIFY(!accountHome.isEmpty());
        // The words after the script become $0 to $4: "sh", the system fixture, the test's home,
        // the account's home and the target. Passed this way they need no quoting inside the
        // script. The mounts live in the private namespace and vanish with the process, so the
        // machine's own files stay as they are.
        const TestSupport::ProcessResult run = TestSupport::runProcess(
            "unshare", unshare + QStringList{"sh", "-c",
                                            "mount --bind \"$1\" /etc/ssh/ssh_config && mount --bind \"$2\" \"$3\" "
                                            "&& exec ssh -G -- \"$4\"",
                                            "sh", system, home(), accountHome, target},
            QByteArray(), 20000);
        // The script's steps are joined by &&, so a failed mount also ends up here instead of ssh
        // reading the machine's real configuration.
        QVERIFY2(run.exitCode == 0, run.err.constData());
        QMap<QString, QString> values;
        // Reads the output the way sshG does, with tildes expanded and identities joined. sshG
        // itself cannot be used, as it passes -F and would make ssh skip the system file.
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
        // The order of the arguments is the order of precedence: the user's file is read first, so
        // its values win, and the system file fills the gaps.
        const SshHostConfig ours = SshConfig::loadConfigFiles(user, system).resolve(target);
        QCOMPARE(ours.hostName.toLower(), values.value("hostname"));
        QCOMPARE(QString::number(ours.port), values.value("port"));
        // For the targets without a configured user there is nothing of ours to compare with ssh's
        // own default.
        if (!ours.user.isEmpty())
            QCOMPARE(ours.user, values.value("user"));
        // Can be compared for every row, because "Host *" in the system fixture gives each target
        // at least "/keys/system" and ssh then leaves out its built-in list. For devbox the user's
        // key comes first.
        QCOMPARE(ours.identityFiles.join('|'), values.value("identityfile"));
        QCOMPARE(ours.proxyJump, values.value("proxyjump"));
    }
};

QTEST_GUILESS_MAIN(TestSshConfig)

#include "tst_sshconfig.moc"
