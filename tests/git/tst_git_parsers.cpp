#include "git/GitParsers.h"

#include <QTest>

namespace {

const QString kRoot = QStringLiteral("/w");

QStringList paths(const QList<GitFileEntry> &entries)
{
    QStringList out;
    for (const GitFileEntry &e : entries)
        out << e.path;
    return out;
}

QByteArray records(const QList<QByteArray> &items)
{
    QByteArray out;
    for (const QByteArray &item : items)
        out += item + '\0';
    return out;
}

} // namespace

class TstGitParsers : public QObject
{
    Q_OBJECT
private slots:
    void statusLists_data();
    void statusLists();
    void renameAndCopy();
    void limits();
    void header_data();
    void header();
    void branchList();
    void commitLog_data();
    void commitLog();
    void names();
    void userInfo_data();
    void userInfo();
    void urlCredentialsInText();
};

void TstGitParsers::statusLists_data()
{
    QTest::addColumn<QByteArray>("record");
    QTest::addColumn<QStringList>("staged");
    QTest::addColumn<QStringList>("unstaged");
    QTest::addColumn<QStringList>("untracked");
    QTest::addColumn<QStringList>("conflicts");
    const QStringList f{QStringLiteral("f")};
    const QStringList none;
    QTest::newRow("AA") << QByteArray("AA f") << none << none << none << f;
    QTest::newRow("UU") << QByteArray("UU f") << none << none << none << f;
    QTest::newRow("DD") << QByteArray("DD f") << none << none << none << f;
    QTest::newRow("?U") << QByteArray("?U f") << none << none << none << f;
    QTest::newRow("AU") << QByteArray("AU f") << none << none << none << f;
    QTest::newRow("AM") << QByteArray("AM f") << f << f << none << none;
    QTest::newRow(" M") << QByteArray(" M f") << none << f << none << none;
    QTest::newRow("M ") << QByteArray("M  f") << f << none << none << none;
    QTest::newRow("??") << QByteArray("?? f") << none << none << f << none;
    QTest::newRow("two bytes") << QByteArray("M ") << none << none << none << none;
}

void TstGitParsers::statusLists()
{
    QFETCH(QByteArray, record);
    QFETCH(QStringList, staged);
    QFETCH(QStringList, unstaged);
    QFETCH(QStringList, untracked);
    QFETCH(QStringList, conflicts);
    GitSnapshot s;
    GitParsers::parseStatus(records({"## main", record}), kRoot, &s);
    QCOMPARE(paths(s.staged), staged);
    QCOMPARE(paths(s.unstaged), unstaged);
    QCOMPARE(paths(s.untracked), untracked);
    QCOMPARE(paths(s.conflicts), conflicts);
    for (const GitFileEntry &e : s.conflicts)
        QVERIFY(e.conflict);
    for (const GitFileEntry &e : s.untracked) {
        QVERIFY(e.untracked);
        QCOMPARE(e.absolutePath, QStringLiteral("/w/f"));
    }
}

void TstGitParsers::renameAndCopy()
{
    GitSnapshot s;
    GitParsers::parseStatus(records({"R  new.txt", "old.txt", "C  copy.txt", "orig.txt", " M after"}),
                            kRoot, &s);
    QCOMPARE(paths(s.staged), (QStringList{"new.txt", "copy.txt"}));
    QCOMPARE(s.staged.at(0).fromPath, QStringLiteral("old.txt"));
    QVERIFY(s.staged.at(0).hasFromPath);
    QCOMPARE(s.staged.at(1).fromPath, QStringLiteral("orig.txt"));
    QCOMPARE(s.staged.at(0).absolutePath, QStringLiteral("/w/new.txt"));
    QCOMPARE(paths(s.unstaged), QStringList{"after"});
}

void TstGitParsers::limits()
{
    QList<QByteArray> recs{"## main"};
    for (int i = 0; i < 300; ++i)
        recs << "?? u" + QByteArray::number(i);
    for (int i = 0; i < 500; ++i)
        recs << " M m" + QByteArray::number(i);
    for (int i = 0; i < 450; ++i)
        recs << "UU c" + QByteArray::number(i);
    GitSnapshot s;
    GitParsers::parseStatus(records(recs), kRoot, &s);
    QCOMPARE(s.untracked.size(), 250);
    QCOMPARE(s.unstaged.size(), 400);
    QCOMPARE(s.conflicts.size(), 450);
    QCOMPARE(s.untracked.last().path, QStringLiteral("u249"));
}

void TstGitParsers::header_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("branch");
    QTest::addColumn<QString>("upstream");
    QTest::addColumn<int>("ahead");
    QTest::addColumn<int>("behind");
    QTest::newRow("ahead and behind") << "## main...origin/main [ahead 2, behind 1]" << "main"
                                      << "origin/main" << 2 << 1;
    QTest::newRow("tracking, even") << "## main...origin/main" << "main" << "origin/main" << 0 << 0;
    QTest::newRow("unborn") << "## No commits yet on main" << "main" << "" << 0 << 0;
    QTest::newRow("detached") << "## HEAD (no branch)" << "HEAD (no branch)" << "" << 0 << 0;
    QTest::newRow("gone upstream") << "## topic...origin/topic [gone]" << "topic" << "origin/topic"
                                   << 0 << 0;
    QTest::newRow("count too big") << "## main...o/main [ahead 99999999999]" << "main" << "o/main"
                                   << 0 << 0;
}

void TstGitParsers::header()
{
    QFETCH(QString, line);
    QFETCH(QString, branch);
    QFETCH(QString, upstream);
    QFETCH(int, ahead);
    QFETCH(int, behind);
    GitSnapshot s;
    GitParsers::parseStatus(records({line.toUtf8()}), kRoot, &s);
    QCOMPARE(s.branch, branch);
    QCOMPARE(s.upstream, upstream);
    QCOMPARE(s.ahead, ahead);
    QCOMPARE(s.behind, behind);
}

void TstGitParsers::branchList()
{
    GitSnapshot s;
    GitParsers::parseBranchList(QStringLiteral("refs/heads/main\nrefs/heads/topic\n\n"
                                               "refs/remotes/origin/HEAD\nrefs/remotes/origin/main\n"
                                               "refs/tags/v1\n"),
                                &s);
    QCOMPARE(s.localBranches, (QStringList{"main", "topic"}));
    QCOMPARE(s.remoteBranches, QStringList{"origin/main"});
}

void TstGitParsers::commitLog_data()
{
    QTest::addColumn<QString>("out");
    QTest::addColumn<QStringList>("subjects");
    QTest::newRow("plain") << "0123456789ab\t0123456\tFix it\tAnn\t2 days ago\n" << QStringList{"Fix it"};
    QTest::newRow("tab in subject") << "0123456789ab\t0123456\tA\tB\tAnn\t2 days ago\n"
                                    << QStringList{"A\tB"};
    QTest::newRow("unit separator")
        << QStringList{"0123456789ab", "0123456", "Sub", "Ann", "now\n"}.join(QChar(31)) << QStringList{"Sub"};
    QTest::newRow("six-character hash") << "012345\t01234\tShort\tAnn\tnow\n" << QStringList();
    QTest::newRow("four fields") << "0123456789ab\t0123456\tAnn\tnow\n" << QStringList();
    QTest::newRow("placeholder subject") << "0123456789ab\t0123456\t%s\tAnn\tnow\n" << QStringList();
}

void TstGitParsers::commitLog()
{
    QFETCH(QString, out);
    QFETCH(QStringList, subjects);
    const QList<GitCommitInfo> commits = GitParsers::parseCommitLog(out);
    QStringList got;
    for (const GitCommitInfo &c : commits) {
        got << c.subject;
        QCOMPARE(c.author, QStringLiteral("Ann"));
    }
    QCOMPARE(got, subjects);
}

void TstGitParsers::names()
{
    QCOMPARE(GitParsers::remoteNameFromUpstream("upstream/main"), QStringLiteral("upstream"));
    QCOMPARE(GitParsers::remoteNameFromUpstream("main"), QStringLiteral("origin"));
    QCOMPARE(GitParsers::remoteNameFromUpstream("/x"), QStringLiteral("origin"));
    QCOMPARE(GitParsers::localNameFromRemoteBranch("origin/feat/x"), QStringLiteral("feat/x"));
    QCOMPARE(GitParsers::localNameFromRemoteBranch("origin/"), QStringLiteral("origin/"));
}

void TstGitParsers::userInfo_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("shown");
    QTest::newRow("user and token") << "https://user:tok3n@host/x.git" << "https://host/x.git";
    QTest::newRow("@ in password") << "https://u:p@ss@host:1/x" << "https://host:1/x";
    QTest::newRow("@ in path kept") << "https://host/a@b" << "https://host/a@b";
    QTest::newRow("scp form") << "git@host:org/x.git" << "host:org/x.git";
    QTest::newRow("local path") << "/srv/a@b:c" << "/srv/a@b:c";
    QTest::newRow("plain") << "https://host/x.git" << "https://host/x.git";
}

void TstGitParsers::userInfo()
{
    QFETCH(QString, url);
    QFETCH(QString, shown);
    QCOMPARE(GitParsers::withoutUserInfo(url), shown);
}

void TstGitParsers::urlCredentialsInText()
{
    QCOMPARE(GitParsers::withoutUrlCredentials(
                 "fatal: unable to access 'https://user:tok3n@127.0.0.1:1/x.git/': refused"),
             QStringLiteral("fatal: unable to access 'https://127.0.0.1:1/x.git/': refused"));
    QCOMPARE(GitParsers::withoutUrlCredentials("see https://host/a@b and ssh://me@h/x"),
             QStringLiteral("see https://host/a@b and ssh://h/x"));
}

QTEST_GUILESS_MAIN(TstGitParsers)
#include "tst_git_parsers.moc"
