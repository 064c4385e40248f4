#include "git/GitService.h"
#include "shell/GitReadOptions.h"

#include <QTest>

namespace {

QStringList words(std::initializer_list<const char *> items)
{
    QStringList out;
    for (const char *s : items)
        out << QString::fromUtf8(s);
    return out;
}

// What the desktop puts before every list it sends to a host.
QStringList servicePrefixed(std::initializer_list<const char *> items)
{
    return QStringList{"-c", "core.quotepath=false", "-c", "color.ui=never"} + words(items);
}

} // namespace

class TstGitPolicy : public QObject
{
    Q_OBJECT
private slots:
    void policy_data();
    void policy();
    void argsLine_data();
    void argsLine();
    void writesInAnySpelling_data();
    void writesInAnySpelling();
    void readsStayReads_data();
    void readsStayReads();
    void listingSubcommands_data();
    void listingSubcommands();
    void readPaths_data();
    void readPaths();
};

// Each spelling git accepts for an option that writes or starts a program: a unique prefix
// of a long option, "--opt value" as well as "--opt=value", a letter inside a bundle, and
// values after "--".
void TstGitPolicy::writesInAnySpelling_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::newRow("grep --open-files=") << words({"grep", "--open-files=/tmp/x.sh", "x"});
    QTest::newRow("grep --open=") << words({"grep", "--open=/tmp/x.sh", "x"});
    QTest::newRow("grep --op") << words({"grep", "--op", "x"});
    QTest::newRow("grep -O in a bundle") << words({"grep", "-nOless", "x"});
    QTest::newRow("grep --open-files-in-p=") << words({"grep", "--open-files-in-p=cat", "x"});
    QTest::newRow("config value after --")
        << words({"config", "--", "core.fsmonitor", "/tmp/x.sh", "--get"});
    QTest::newRow("config name and value") << words({"config", "core.pager", "x", "--get-all"});
    QTest::newRow("config --get with a value") << words({"config", "--get", "user.name", "x"});
    QTest::newRow("config --ad") << words({"config", "--ad", "user.name", "x"});
    QTest::newRow("config --unset-a") << words({"config", "--unset-a", "user.name"});
    QTest::newRow("config --repl") << words({"config", "--repl", "user.name", "x"});
    QTest::newRow("config --rename-s") << words({"config", "--rename-s", "a", "b"});
    QTest::newRow("config --ed") << words({"config", "--ed"});
    QTest::newRow("config two actions") << words({"config", "--list", "--unset", "x"});
    QTest::newRow("symbolic-ref two operands") << words({"symbolic-ref", "HEAD", "x"});
    QTest::newRow("symbolic-ref --del") << words({"symbolic-ref", "--del", "HEAD"});
    QTest::newRow("diff --outp=") << words({"diff", "--outp=/tmp/x"});
    QTest::newRow("diff --out value") << words({"diff", "--out", "/tmp/x"});
    QTest::newRow("diff --ext-d") << words({"diff", "--ext-d"});
    QTest::newRow("diff --ext") << words({"diff", "--ext", "HEAD"});
    QTest::newRow("log --outpu=") << words({"log", "--outpu=/tmp/x"});
    QTest::newRow("log -p --output value") << words({"log", "-p", "--output", "/tmp/x"});
    QTest::newRow("log --ext-dif") << words({"log", "-p", "--ext-dif"});
    QTest::newRow("show --ou=") << words({"show", "--ou=/tmp/x", "HEAD"});
    QTest::newRow("show --e") << words({"show", "--e", "HEAD"});
    QTest::newRow("rev-list --output") << words({"rev-list", "--output=/tmp/x", "HEAD"});
    QTest::newRow("help --we") << words({"help", "--we", "log"});
    QTest::newRow("an option git has that we do not know") << words({"log", "--frobnicate"});
    // git's revision walker reads no bundles: "-rn" is refused, and "--output" still opens.
    QTest::newRow("a value letter inside a bundle") << words({"log", "-rn", "--output=/tmp/x"});
    // log, show, rev-list and diff take no prefix of their options: the word is no option,
    // so it takes no value and the "--output" after it opens its file.
    QTest::newRow("diff --src, then --output") << words({"diff", "--src", "--output=/tmp/x"});
    QTest::newRow("log --max-c, then --output") << words({"log", "--max-c", "--output=/tmp/x"});
    QTest::newRow("show --decorate-refs-e, then --output")
        << words({"show", "--decorate-refs-e", "--output=/tmp/x", "HEAD"});
    QTest::newRow("rev-list --en, then --output") << words({"rev-list", "--en", "--output=/tmp/x", "HEAD"});
}

void TstGitPolicy::writesInAnySpelling()
{
    QFETCH(QStringList, args);
    QVERIFY(!GitService::gitArgsAreReadOnly(args));
    QVERIFY(!GitService::gitArgsAreReadOnly(servicePrefixed({}) + args));
}

// Lists that read, in the spellings callers use, our own desktop among them.
void TstGitPolicy::readsStayReads_data()
{
    QTest::addColumn<QStringList>("args");
    const auto row = [](const char *name, std::initializer_list<const char *> items) {
        QTest::newRow(name) << words(items);
    };
    row("status", {"status"});
    row("status porcelain", {"status", "--porcelain=v2", "-z", "--branch", "--untracked-files=all"});
    row("status -sb", {"status", "-sb"});
    row("status -uno", {"status", "-uno", "--", "a.txt"});
    row("log oneline", {"log", "--oneline", "-5"});
    row("log -n 3 format", {"log", "-n", "3", "--format=%H%x09%s"});
    row("log max-count value", {"log", "--max-count", "2", "--", "a.txt"});
    row("log graph", {"log", "--graph", "--decorate", "--all"});
    row("log patch range", {"log", "-p", "HEAD~1..HEAD"});
    row("log stat follow", {"log", "--stat", "--follow", "--", "a.txt"});
    row("log since author", {"log", "--since=2.weeks", "--author", "Test", "--no-merges"});
    row("log -25 HEAD", {"log", "-25", "--format=%H%x09%h%x09%s%x09%an%x09%ar", "HEAD"});
    row("log -L", {"log", "-L", "1,2:a.txt"});
    row("show HEAD", {"show", "HEAD"});
    row("show stat", {"show", "--stat", "--format=fuller", "HEAD"});
    row("show blob", {"show", "HEAD:a.txt"});
    row("show no-patch", {"show", "--no-patch", "--pretty=oneline", "HEAD"});
    row("diff", {"diff"});
    row("diff cached", {"diff", "--cached"});
    row("diff staged names", {"diff", "--staged", "--name-only"});
    row("diff stat", {"diff", "--stat", "HEAD~1"});
    row("diff the desktop's way", {"diff", "-U5", "--no-ext-diff", "--no-color", "HEAD", "--", "a.txt"});
    row("diff numstat renames", {"diff", "--numstat", "-M", "HEAD~1", "HEAD"});
    row("diff word-diff", {"diff", "--word-diff=color", "--ignore-all-space"});
    row("rev-parse HEAD", {"rev-parse", "HEAD"});
    row("rev-parse abbrev-ref", {"rev-parse", "--abbrev-ref", "HEAD"});
    row("rev-parse toplevel", {"rev-parse", "--show-toplevel"});
    row("rev-parse verify", {"rev-parse", "--verify", "-q", "refs/heads/main"});
    row("ls-files", {"ls-files"});
    row("ls-files others", {"ls-files", "-z", "--others", "--exclude-standard"});
    row("cat-file -p", {"cat-file", "-p", "HEAD"});
    row("cat-file -t", {"cat-file", "-t", "HEAD"});
    row("cat-file batch", {"cat-file", "--batch-check"});
    row("describe", {"describe", "--tags", "--always"});
    row("rev-list count", {"rev-list", "--count", "HEAD"});
    row("name-rev", {"name-rev", "--name-only", "HEAD"});
    row("blame", {"blame", "a.txt"});
    row("blame range porcelain", {"blame", "-L", "1,2", "--porcelain", "--", "a.txt"});
    row("grep", {"grep", "-n", "one"});
    row("grep -e", {"grep", "-e", "one", "--", "a.txt"});
    row("grep count in a tree", {"grep", "-i", "--count", "one", "HEAD"});
    row("grep context", {"grep", "-3", "--heading", "one"});
    row("version", {"version"});
    row("help all", {"help", "-a"});
    row("help log", {"help", "log"});
    row("config get", {"config", "--get", "user.name"});
    row("config list origin", {"config", "--list", "--show-origin"});
    row("config get-regexp", {"config", "--get-regexp", "^remote\\."});
    row("config global list", {"config", "--global", "-l"});
    row("config typed get", {"config", "--type=bool", "--get", "core.bare"});
    row("symbolic-ref", {"symbolic-ref", "--short", "HEAD"});
}

void TstGitPolicy::readsStayReads()
{
    QFETCH(QStringList, args);
    QVERIFY(GitService::gitArgsAreReadOnly(args));
    QVERIFY(GitService::gitArgsAreReadOnly(servicePrefixed({}) + args));
}

// Subcommands the shell's classification admits beside the git service's: the same facts
// decide them.
void TstGitPolicy::listingSubcommands_data()
{
    QTest::addColumn<QString>("subcommand");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("readOnly");
    QTest::newRow("branch") << "branch" << QStringList() << true;
    QTest::newRow("branch -vv -a") << "branch" << words({"-vv", "-a"}) << true;
    QTest::newRow("branch --list pattern") << "branch" << words({"--list", "feat*"}) << true;
    QTest::newRow("branch --contains") << "branch" << words({"--contains", "HEAD"}) << true;
    QTest::newRow("branch makes one") << "branch" << words({"feature"}) << false;
    QTest::newRow("branch --delet") << "branch" << words({"--delet", "x"}) << false;
    QTest::newRow("branch --mo") << "branch" << words({"--mo", "a", "b"}) << false;
    QTest::newRow("branch --set-up=") << "branch" << words({"--set-up=origin/x"}) << false;
    QTest::newRow("branch -D in a bundle") << "branch" << words({"-vD", "x"}) << false;
    QTest::newRow("tag") << "tag" << QStringList() << true;
    QTest::newRow("tag -l") << "tag" << words({"-l", "v*", "--sort=-v:refname"}) << true;
    QTest::newRow("tag makes one") << "tag" << words({"v9"}) << false;
    QTest::newRow("tag --del") << "tag" << words({"--del", "v1"}) << false;
    QTest::newRow("tag --ann") << "tag" << words({"--ann", "-mx", "v2"}) << false;
    QTest::newRow("tag -afm bundle") << "tag" << words({"-lafm", "x", "v3"}) << false;
    QTest::newRow("remote") << "remote" << QStringList() << true;
    QTest::newRow("remote -v") << "remote" << words({"-v"}) << true;
    QTest::newRow("remote get-url") << "remote" << words({"get-url", "--push", "origin"}) << true;
    QTest::newRow("remote show -n") << "remote" << words({"show", "-n", "origin"}) << true;
    QTest::newRow("remote add") << "remote" << words({"add", "x", "https://example.com/x"}) << false;
    QTest::newRow("remote set-url") << "remote" << words({"set-url", "origin", "x"}) << false;
    QTest::newRow("remote -v rm") << "remote" << words({"-v", "rm", "origin"}) << false;
    QTest::newRow("ls-remote") << "ls-remote" << words({"--heads", "origin"}) << true;
    QTest::newRow("ls-remote --exec=") << "ls-remote" << words({"--exec=/tmp/x", "."}) << false;
    QTest::newRow("ls-remote --upload-pa=") << "ls-remote" << words({"--upload-pa=/tmp/x", "."}) << false;
    QTest::newRow("ls-remote --upload-pack value") << "ls-remote" << words({"--upload-pack", "x", "."}) << false;
    QTest::newRow("shortlog -sn") << "shortlog" << words({"-sn", "HEAD"}) << true;
    QTest::newRow("shortlog --output") << "shortlog" << words({"-s", "--output=x"}) << false;
    QTest::newRow("ls-tree") << "ls-tree" << words({"-r", "--name-only", "HEAD"}) << true;
    QTest::newRow("count-objects") << "count-objects" << words({"-vH"}) << true;
    QTest::newRow("whatchanged") << "whatchanged" << words({"--oneline", "-3"}) << true;
    QTest::newRow("no table: stash") << "stash" << words({"list"}) << false;
}

void TstGitPolicy::listingSubcommands()
{
    QFETCH(QString, subcommand);
    QFETCH(QStringList, args);
    QFETCH(bool, readOnly);
    QCOMPARE(GitReadOptions::judge(subcommand, args).readOnly, readOnly);
}

// The words a caller must keep inside the workspace: every operand but a pattern or a
// configuration name, and the value of every option that names a file.
void TstGitPolicy::readPaths_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QStringList>("paths");
    QTest::newRow("diff of two files") << words({"diff", "/etc/passwd", "/dev/null"})
                                       << words({"/etc/passwd", "/dev/null"});
    QTest::newRow("no-index") << words({"diff", "--no-index", "--", "a", "../b"}) << words({"a", "../b"});
    QTest::newRow("blame --conte=") << words({"blame", "--conte=/etc/passwd", "x"})
                                    << words({"x", "/etc/passwd"});
    QTest::newRow("blame --contents value") << words({"blame", "--contents", "/etc/hosts", "x"})
                                            << words({"x", "/etc/hosts"});
    QTest::newRow("blame revs file") << words({"blame", "-S", "/etc/revs", "x"}) << words({"x", "/etc/revs"});
    QTest::newRow("grep pattern is no path") << words({"grep", "/usr", "--", "a.txt"}) << words({"a.txt"});
    QTest::newRow("grep -f file") << words({"grep", "-f", "/etc/pats", "HEAD"}) << words({"HEAD", "/etc/pats"});
    QTest::newRow("grep -e keeps operands") << words({"grep", "-e", "x", "/etc"}) << words({"/etc"});
    QTest::newRow("log pathspec") << words({"log", "--", "../x"}) << words({"../x"});
    QTest::newRow("log value is no path") << words({"log", "--grep", "/x", "HEAD"}) << words({"HEAD"});
    QTest::newRow("diff orderfile") << words({"diff", "-O/etc/order"}) << words({"/etc/order"});
    QTest::newRow("config names are no paths") << words({"config", "--get", "/x"}) << QStringList();
    QTest::newRow("config --file") << words({"config", "--file", "/etc/gitconfig", "-l"})
                                   << words({"/etc/gitconfig"});
    QTest::newRow("ls-files exclude-from") << words({"ls-files", "--exclude-from=/etc/x"}) << words({"/etc/x"});
    QTest::newRow("after the service pairs") << servicePrefixed({"diff", "/etc/a", "b"}) << words({"/etc/a", "b"});
    QTest::newRow("write verbs are not judged") << words({"add", "/etc/passwd"}) << QStringList();
}

void TstGitPolicy::readPaths()
{
    QFETCH(QStringList, args);
    QFETCH(QStringList, paths);
    QCOMPARE(GitService::gitArgsReadPaths(args), paths);
}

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
    QTest::newRow("symbolic-ref set") << L({"symbolic-ref", "HEAD", "refs/heads/x"}) << "symbolic-ref" << true << false;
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
    // Reads files, which the caller keeps inside the workspace (gitArgsReadPaths).
    QTest::newRow("diff no-index") << L({"diff", "--no-index", "a", "b"}) << "diff" << true << true;
    QTest::newRow("diff ext-diff") << L({"diff", "--ext-diff"}) << "diff" << true << false;
    QTest::newRow("blame contents") << L({"blame", "--contents", "f", "x"}) << "blame" << true << true;
    QTest::newRow("blame contents value") << L({"blame", "--contents=f", "x"}) << "blame" << true << true;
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
