#include "git/GitService.h"

#include <QTest>

class TstGitPolicy : public QObject
{
    Q_OBJECT
private slots:
    void policy_data();
    void policy();
    void argsLine_data();
    void argsLine();
};

void TstGitPolicy::policy_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("verb");
    QTest::addColumn<bool>("safe");
    QTest::addColumn<bool>("readOnly");

    const auto L = [](std::initializer_list<const char *> items) {
        QStringList out;
        for (const char *s : items)
            out << QString::fromLatin1(s);
        return out;
    };
    QTest::newRow("quotepath pair") << L({"-c", "core.quotepath=false", "status"}) << "status" << true << true;
    QTest::newRow("all service pairs")
        << L({"-c", "core.quotepath=false", "-c", "color.ui=never", "-c", "core.fsmonitor=false",
              "-c", "protocol.ext.allow=never", "status"})
        << "status" << true << true;
    QTest::newRow("-C folder") << L({"-C", "/tmp", "status"}) << "/tmp" << false << false;
    QTest::newRow("git-dir value after verb") << L({"log", "--git-dir=/x"}) << "log" << false << false;
    QTest::newRow("work-tree after --") << L({"log", "--", "--work-tree"}) << "log" << false << false;
    QTest::newRow("upload-pack") << L({"fetch", "--upload-pack=evil"}) << "fetch" << false << false;
    QTest::newRow("empty") << QStringList() << "" << false << false;
    QTest::newRow("options only") << L({"--no-pager", "-p"}) << "" << false << false;
    QTest::newRow("lone -c") << L({"-c"}) << "" << false << false;
    QTest::newRow("-c eats verb") << L({"-c", "status"}) << "" << false << false;
    QTest::newRow("config get") << L({"config", "--get", "user.name"}) << "config" << true << true;
    QTest::newRow("config set") << L({"config", "user.name", "x"}) << "config" << true << false;
    QTest::newRow("config list last") << L({"config", "--global", "--list"}) << "config" << true << true;
    QTest::newRow("capital verb") << L({"STATUS"}) << "STATUS" << true << false;
    QTest::newRow("symbolic-ref set") << L({"symbolic-ref", "HEAD", "refs/heads/x"}) << "symbolic-ref" << true << true;
    QTest::newRow("commit") << L({"commit", "-m", "x"}) << "commit" << true << false;
    // Configuration from outside can name programs or leave the workspace.
    QTest::newRow("-c other pair") << L({"-c", "x=y", "status"}) << "status" << false << false;
    QTest::newRow("-c fsmonitor program") << L({"-c", "core.fsmonitor=/bin/sh", "status"}) << "status" << false << false;
    QTest::newRow("-c worktree root") << L({"-c", "core.worktree=/", "status"}) << "status" << false << false;
    QTest::newRow("config-env value") << L({"--config-env=a=b", "status"}) << "status" << false << false;
    QTest::newRow("config-env after verb") << L({"status", "--config-env", "a=b"}) << "status" << false << false;
    QTest::newRow("option before verb") << L({"--no-pager", "status"}) << "status" << false << false;
    // Safe to run, but they write files, read outside, or start programs.
    QTest::newRow("diff output") << L({"diff", "--output=f"}) << "diff" << true << false;
    QTest::newRow("diff output split") << L({"diff", "--output", "f"}) << "diff" << true << false;
    QTest::newRow("diff no-index") << L({"diff", "--no-index", "a", "b"}) << "diff" << true << false;
    QTest::newRow("diff ext-diff") << L({"diff", "--ext-diff"}) << "diff" << true << false;
    QTest::newRow("blame contents") << L({"blame", "--contents", "f", "x"}) << "blame" << true << false;
    QTest::newRow("blame contents value") << L({"blame", "--contents=f", "x"}) << "blame" << true << false;
    QTest::newRow("grep pager") << L({"grep", "-Ocat", "x"}) << "grep" << true << false;
    QTest::newRow("grep open-files") << L({"grep", "--open-files-in-pager=cat", "x"}) << "grep" << true << false;
    QTest::newRow("log exec") << L({"log", "--exec=x"}) << "log" << true << false;
    QTest::newRow("help web") << L({"help", "-w", "log"}) << "help" << true << false;
    QTest::newRow("help man") << L({"help", "--man", "log"}) << "help" << true << false;
    QTest::newRow("help plain") << L({"help", "log"}) << "help" << true << true;
    QTest::newRow("log -m stays read-only") << L({"log", "-m"}) << "log" << true << true;
}

void TstGitPolicy::policy()
{
    QFETCH(QStringList, args);
    QFETCH(QString, verb);
    QFETCH(bool, safe);
    QFETCH(bool, readOnly);
    QCOMPARE(GitService::gitVerb(args), verb);
    QCOMPARE(GitService::gitArgsAreSafe(args), safe);
    QCOMPARE(GitService::gitArgsAreReadOnly(args), readOnly);
}

void TstGitPolicy::argsLine_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("line");
    QTest::newRow("pairs dropped")
        << QStringList{"-c", "core.quotepath=false", "-c", "color.ui=never", "status", "--porcelain"}
        << "status --porcelain";
    QTest::newRow("trailing -c kept") << QStringList{"log", "-c"} << "log -c";
    QTest::newRow("no quoting") << QStringList{"commit", "-m", "two words"} << "commit -m two words";
    QTest::newRow("empty") << QStringList() << "";
}

void TstGitPolicy::argsLine()
{
    QFETCH(QStringList, args);
    QFETCH(QString, line);
    QCOMPARE(GitService::gitArgsLine(args), line);
}

QTEST_GUILESS_MAIN(TstGitPolicy)
#include "tst_git_policy.moc"
