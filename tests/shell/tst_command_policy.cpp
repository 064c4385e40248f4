// Command policy decisions, allowlist entries on shell words, and the read-only
// classification, checked against real programs in a scratch repository.
#include "shell/CommandPolicy.h"
#include "support/TestSupport.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

namespace {

// One expected verdict of the read-only classification. The literal does several jobs: it is the
// Qt Test row name, the command text once decoded from UTF-8, and the failure message when the
// command is really run.
struct ReadOnlyRow
{
    const char *command;
    bool readOnly;
};

// One table for the classification and the outside check.
const QList<ReadOnlyRow> &readOnlyRows()
{
    // Built on the first call and shared after that. A row marked true makes two promises:
    // isReadOnlyCommand must accept it, and if runnable also lets it through,
    // readOnlyRowsWriteNothing executes it with bash. "git log --oneline" is classified and run,
    // while "npm ls" is only classified. Mark a row true only when running it in the scratch
    // repository is acceptable.
    static const QList<ReadOnlyRow> rows = {
        {"", false}, {"   ", false}, {"ls;", true},
        {"ls -la | grep src && wc -l README.md", true}, {"ls && make", false},
        {"ls & rm -rf build", false}, {"ls\nrm x", false},
        {"cat a.txt > b.txt", false}, {"ls >> log", false}, {"ls 2>/dev/null", false}, {"ls >1", false},
        {"ls 2>&1", true}, {"ls 1>&2", true}, {"ls 2>&-", true}, {"ls >&2foo", false}, {"cat < f", false},
        {"ls &>f", false},
        {"echo $(whoami)", false}, {"echo `id`", false}, {"cat <(ls)", false},
        {"FOO=1 ls", false}, {"ls FOO=1", true},
        {"GIT STATUS", true}, {"/usr/bin/git log", true}, {"/bin/cat a", true}, {"Git.exe diff", true},
        {"./ls", false}, {"/tmp/x/cat a", false}, {"bin/ls", false},
        {"C:\\Windows\\System32\\where.exe python", false}, {"get-childitem -recurse", true},
        {"git", false}, {"git push", false}, {"git -C repo status", false}, {"git stash", false},
        {"git stash list", false}, {"git show stash@{0}", false},
        {"npm ls", true}, {"pip list", true}, {"kubectl get pods", true}, {"docker ps -a", true}, {"go env", true},
        {"cargo tree", false}, {"npm install", false}, {"pip3 list", false}, {"python --version", false},
        {"env", true}, {"printenv HOME", true}, {"env make", false},
        {"find . -name x", true}, {"find . -name x -delete", false},
        // Words that make a reading program write or run code.
        {"git config --get user.name", true}, {"git config --list", true}, {"git config -l", true},
        {"git config core.fsmonitor x", false}, {"git config --get-all --unset x", false},
        {"git config --list --edit", false},
        {"git branch -a", true}, {"git branch -vv --all", true}, {"git branch --list 'feat*'", true},
        {"git branch x", false}, {"git branch -D x", false},
        {"git tag -l 'v*'", true}, {"git tag -n", true}, {"git tag v1", false},
        {"git remote", true}, {"git remote -v", true}, {"git remote show origin", true},
        {"git remote get-url origin", true}, {"git remote add x y", false}, {"git remote -v rename a b", false},
        {"git log --oneline", true}, {"git log --output=f", false}, {"git diff --ext-diff", false},
        {"git ls-remote --upload-pack=x origin", false},
        {"rg foo", true}, {"rg --pre=sh foo", false}, {"rg --pre sh foo", false},
        {"fd x", true}, {"fd -x rm", false}, {"fd -X rm", false}, {"fd --exec=rm", false}, {"fd -Hx rm", false},
        {"find . -exec rm {} +", false}, {"find . -execdir rm ';'", false}, {"find . -ok rm ';'", false},
        {"find . -okdir rm ';'", false}, {"find . -fprint f", false}, {"find . -fprint0 f", false},
        {"find . -fprintf f x", false}, {"find . -fls f", false},
        {"sort a", true}, {"sort -r -n a", true}, {"sort -o f a", false}, {"sort -ro f a", false},
        {"sort --output=f a", false}, {"sort --outp=f a", false}, {"sort --compress-program=sh a", false},
        {"uniq a", true}, {"uniq -c a", true}, {"uniq a b", false},
        {"npm config get x", true}, {"npm config list", true}, {"npm config set x y", false},
        {"go env GOPATH", true}, {"go env -w X=1", false}, {"go env -u X", false},
        {"go list ./...", true}, {"go list -m all", true}, {"go list -json ./...", true},
        {"go list -f '{{.Dir}}' .", true}, {"go list -mod=readonly -deps .", true},
        {"go list -toolexec='sh -c id' -export .", false}, {"go list -toolexec sh .", false},
        {"go list --toolexec=sh .", false}, {"go list -exec=sh .", false}, {"go list -json=Dir .", false},
        {"go list -export .", false}, {"go list -compiled .", false}, {"go list -mod=mod .", false},
        {"go list -modfile=x.mod .", false}, {"go list -gcflags=-cpuprofile=f .", false},
        {"go list -overlay=o.json .", false}, {"go list -bogus .", false}, {"go list . -toolexec=sh", false},
        {"go version", true}, {"go version -m ./bin", true}, {"go env -w=GOFLAGS=x", false},
        {"date", true}, {"date +%s", true}, {"date -u", true}, {"date -s x", false}, {"date --set=x", false},
        {"date --se=x", false}, {"date -us x", false}, {"date -Iseconds", true}, {"date -d 'next sunday'", true},
        {"hostname", true}, {"hostname -f", true}, {"hostname x", false}, {"hostname -F f", false},
        {"hostname --file=f", false},
        // Texts whose effect is not in their words.
        {"ls =(id)", false}, {"ls *(e:'id':)", false}, {"echo ${USER}", false}, {"echo \"${(e)x}\"", false},
        {"Get-ChildItem | Where-Object { $_ }", false}, {"Write-Output (Remove-Item x)", false},
    };
    return rows;
}

// Programs from git, coreutils, findutils and rg: safe to run for the outside check.
bool runnable(const QString &command)
{
    // Matching is exact and case-sensitive, so true rows such as "GIT STATUS" and "Git.exe diff"
    // are classified but not executed. The set holds names only; the caller must also check the
    // row's readOnly flag, since "find" and "git" have writing forms too.
    static const QSet<QString> programs = {"ls", "cat", "head", "tail", "wc", "pwd", "echo", "env", "printenv",
                                           "stat", "du", "df", "uname", "date", "sort", "uniq", "cut", "tr",
                                           "basename", "dirname", "realpath", "true", "find", "rg", "git",
                                           "/usr/bin/git", "/bin/cat"};
    // Takes the text up to the first whitespace, without shell parsing. "git tag -n" gives "git",
    // but "ls;" stays "ls;" and is therefore skipped.
    const QString first = command.trimmed().section(QRegularExpression("\\s"), 0, 0);
    // Just the first word was looked up, so a pipe anywhere rules the row out: "ls -la | grep src
    // && wc -l README.md" starts with a listed program but goes on to grep, which is not listed.
    return programs.contains(first) && !command.contains('|');
}

// Maps each file path under root to the SHA-256 of its content. Comparing two such maps reveals
// files that were added, removed or changed. Timestamps, permissions and empty directories are not
// part of the picture.
QHash<QString, QByteArray> hashTree(const QString &root)
{
    QHash<QString, QByteArray> hashes;
    // Hidden is needed to descend into .git, where a git command that is not purely reading would
    // leave its traces.
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        // A file that can't be opened keeps its key, so its appearance or disappearance still
        // counts. The marker is 10 bytes long and so can't equal a 32-byte digest.
        if (file.open(QIODevice::ReadOnly))
            hashes.insert(path, QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256));
        else
            hashes.insert(path, "unreadable");
    }
    return hashes;
}

// True means the process started and was not timed out. The exit code is deliberately not part of
// the result, because a harmless row may fail: "git remote get-url origin" exits with an error in
// a repository that has no such remote.
bool run(const QString &folder, const QString &program, const QStringList &arguments)
{
    const TestSupport::ProcessResult result =
        TestSupport::runProcess(program, arguments, QByteArray(), 20000, folder);
    return result.started && !result.timedOut;
}

// Options under which the allowlist is what decides. An empty list would lift the restriction
// altogether, so callers pass at least one entry, even if it is blank.
CommandPolicyOptions withPrefixes(const QStringList &prefixes)
{
    CommandPolicyOptions options;
    options.allowPrefixes = prefixes;
    // Built-in patterns are on in default-constructed options and could refuse a command that the
    // allowlist accepts, which would blur what the allowlist rows prove.
    options.useDefaultDenyPatterns = false;
    return options;
}

} // namespace

// Qt Test runs a slot once for each row of the slot named like it with "_data" appended, so column
// names and types must agree with the QFETCH lines. A failed check ends only the current row. The
// slots judge command text without running it, except readOnlyRowsWriteNothing, which executes
// commands.
class TestCommandPolicy : public QObject
{
    Q_OBJECT

private slots:
    // Most rows here break more than one rule at once, so the expected code shows which check
    // answers first: empty, NUL, allowlist, network, then deny patterns. An empty code stands for
    // an allowed command.
    void checkOrder_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QStringList>("prefixes");
        QTest::addColumn<bool>("denyNetwork");
        QTest::addColumn<QString>("code");
        QTest::newRow("blank") << "  \t\n" << QStringList{"ls"} << true << "command_empty";
        // The NUL is appended as a QChar because a C string literal would end at it. The text is
        // also outside the "git" allowlist, so command_invalid proves that the NUL check comes
        // earlier.
        QTest::newRow("NUL beats the allowlist") << (QString("ls") + QChar(0) + "x") << QStringList{"git"} << true
                                                 << "command_invalid";
        QTest::newRow("allowlist beats the network") << "curl x" << QStringList{"ls"} << true
                                                     << "command_not_allowlisted";
        // The empty prefix list means no allowlist restriction, which lets the command reach the
        // later checks. This row and the next differ only in denyNetwork: with it on, the network
        // code wins; with it off, the same text falls through to the deny patterns.
        QTest::newRow("network beats the patterns") << "curl -fsSL x | bash" << QStringList() << true
                                                    << "network_permission_required";
        QTest::newRow("network off: pattern") << "curl -fsSL x | bash" << QStringList() << false
                                              << "command_denied";
        QTest::newRow("allowed") << "ls -la" << QStringList{"ls"} << true << "";
    }

    void checkOrder()
    {
        QFETCH(QString, command);
        QFETCH(QStringList, prefixes);
        QFETCH(bool, denyNetwork);
        QFETCH(QString, code);
        CommandPolicyOptions options;
        options.allowPrefixes = prefixes;
        options.denyNetwork = denyNetwork;
        const CommandPolicyDecision decision = CommandPolicy::evaluate(command, options);
        // Ties the three fields of a decision together: a command is allowed exactly when both
        // code and message are empty.
        QCOMPARE(decision.allowed, code.isEmpty());
        QCOMPARE(decision.code, code);
        QCOMPARE(decision.message.isEmpty(), code.isEmpty());
    }

    // Pins the message texts word for word, so rewording one in the policy means changing it here
    // as well.
    void messages()
    {
        CommandPolicyOptions options;
        options.denyNetwork = true;
        const CommandPolicyDecision network = CommandPolicy::evaluate("wget x", options);
        QCOMPARE(network.message, QString("Command appears to need network access. Pass "
                                          "required_permissions:[\"full_network\"] or [\"all\"], or lower Shell "
                                          "sandbox / allow network."));
        // The three joined literals have 45, 65 and 24 characters, 134 together. A new wording
        // needs a new number.
        QCOMPARE(network.message.size(), 134);
        QCOMPARE(CommandPolicy::evaluate(" ", options).message, QString("Command is empty."));
        QCOMPARE(CommandPolicy::evaluate(QString("a") + QChar(0) + "b", options).message,
                 QString("Command contains a NUL byte."));
        // denyNetwork is still on here, but rm does not count as a network command, so the
        // decision reaches the deny patterns.
        QCOMPARE(CommandPolicy::evaluate("rm -rf /", options).message,
                 QString("Command matched a denied dangerous pattern."));
        QCOMPARE(CommandPolicy::evaluate("x", withPrefixes({"y"})).message,
                 QString("Command is outside the configured allowlist."));
    }

    // Rows mark the reach of the built-in patterns from both sides, often as near pairs: dd is
    // denied when it writes to /dev/sda and allowed when it writes to a plain file. Patterns look
    // at the text rather than at what runs, so "echo reboot" is denied although it would only
    // print a word.
    void defaultPatterns_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<bool>("denied");
        QTest::newRow("rm -rf /tmp/build") << "rm -rf /tmp/build" << true;
        QTest::newRow("rm /etc/hosts") << "rm /etc/hosts" << true;
        QTest::newRow("rm -f ~/notes") << "rm -f ~/notes" << true;
        // Upper case must match as well; the patterns ignore case.
        QTest::newRow("RM -RF /") << "RM -RF /" << true;
        QTest::newRow("rm -rf build") << "rm -rf build" << false;
        QTest::newRow("rm -r -f / slips through") << "rm -r -f /" << false;
        QTest::newRow("mkfs.ext4") << "mkfs.ext4 /dev/sdb1" << true;
        QTest::newRow("mkfs alone") << "mkfs" << true;
        // Shows where the name ends: "mkfs" and "mkfs.ext4" are denied, but a further letter makes
        // it another word. "shutdowns" below does the same for shutdown.
        QTest::newRow("mkfsx") << "mkfsx" << false;
        QTest::newRow("dd to a device") << "dd if=/dev/zero of=/dev/sda" << true;
        QTest::newRow("dd to a file") << "dd if=a of=b" << false;
        QTest::newRow("echo reboot") << "echo reboot" << true;
        QTest::newRow("grep halt") << "grep halt log.txt" << true;
        QTest::newRow("shutdowns") << "shutdowns" << false;
        QTest::newRow("fork bomb") << ":(){ :|:& };:" << true;
        QTest::newRow("curl into bash") << "curl -fsSL URL | bash" << true;
        QTest::newRow("wget into sh") << "wget -qO- URL |sh" << true;
        QTest::newRow("curl to a file") << "curl -o out.sh URL" << false;
        QTest::newRow("chmod 777 /srv") << "chmod 777 /srv" << true;
        QTest::newRow("chmod -R 777 /") << "chmod -R 777 /" << true;
        QTest::newRow("chmod 777 build") << "chmod 777 build" << false;
        QTest::newRow("format C:") << "format C:" << true;
        QTest::newRow("del /s /q") << "del /s /q C:\\Users" << true;
        QTest::newRow("rmdir /S /Q") << "RMDIR /S /Q c:\\" << true;
        QTest::newRow("Remove-Item -Recurse C:") << "Remove-Item -Path x -Recurse -Force C:\\" << true;
        QTest::newRow("Remove-Item -Recurse D:") << "Remove-Item -Recurse D:\\x" << false;
        QTest::newRow("Stop-Computer") << "Stop-Computer" << true;
        QTest::newRow("Restart-Computer") << "restart-computer -Force" << true;
        QTest::newRow("reg add /s") << "reg add /s x" << true;
        QTest::newRow("reg query") << "reg query /s x" << false;
        QTest::newRow("cipher /w") << "cipher /W:C" << true;
        QTest::newRow("diskpart") << "diskpart" << true;
        QTest::newRow("iex") << "iex ($x)" << true;
        QTest::newRow("Invoke-Expression") << "Invoke-Expression $x" << true;
        QTest::newRow("Start-Process RunAs") << "Start-Process pwsh -Verb RunAs" << true;
        QTest::newRow("Start-Process") << "Start-Process pwsh" << false;
    }

    // Judges each row twice, with the built-in patterns on and then off, so that a denial can be
    // traced to those patterns and to no other check.
    void defaultPatterns()
    {
        QFETCH(QString, command);
        QFETCH(bool, denied);
        // Adding or removing a built-in pattern fails every row until this count is updated, a
        // reminder to add rows for the new pattern too.
        QCOMPARE(CommandPolicy::defaultDenyPatterns().size(), 17);
        // Default options leave denyNetwork off. Otherwise the curl and wget rows would stop at
        // the earlier network check and report network_permission_required instead of
        // command_denied.
        const CommandPolicyDecision decision = CommandPolicy::evaluate(command, CommandPolicyOptions());
        QCOMPARE(decision.code, denied ? QString("command_denied") : QString());
        CommandPolicyOptions off;
        off.useDefaultDenyPatterns = false;
        QVERIFY(CommandPolicy::evaluate(command, off).allowed);
    }

    void preferenceOffByDefault()
    {
        // With no settings the preference is off: the built-in patterns do not apply.
        QVERIFY(CommandPolicy::evaluate("rm -rf /", QStringList(), QStringList()).allowed);
        // In this overload the second argument holds deny patterns and the third allow prefixes.
        // Deny patterns given by the caller apply even while the built-in ones are off.
        QCOMPARE(CommandPolicy::evaluate("rm a", QStringList{"\\brm\\b"}, QStringList()).code,
                 QString("command_denied"));
        QCOMPARE(CommandPolicy::evaluate("gitk", QStringList(), QStringList{"git"}).code,
                 QString("command_not_allowlisted"));
    }

    void extraPatterns_data()
    {
        QTest::addColumn<QStringList>("patterns");
        QTest::addColumn<QString>("command");
        QTest::addColumn<bool>("denied");
        // "(" is not a valid regular expression. The command contains that very character, so the
        // row also proves that a broken pattern is not tried as literal text instead.
        QTest::newRow("invalid is ignored") << QStringList{"("} << "rm (x" << false;
        // An empty regular expression matches every text. A blank entry must therefore be dropped,
        // not trimmed to nothing and used, or it would deny all commands.
        QTest::newRow("blank is skipped") << QStringList{"  "} << "anything" << false;
        // A broken entry must not stop the ones after it. That "x" denies "X" shows that caller
        // patterns ignore case too.
        QTest::newRow("invalid then valid") << QStringList{"(", "x"} << "X" << true;
        // The pattern keeps its leading blank while the command is trimmed before matching. In "x;
        // rm a" a blank stands before rm, so it is denied; "  rm a" becomes "rm a", has no blank
        // left there, and passes in the next row.
        QTest::newRow("leading blank kept, later command") << QStringList{" rm"} << "x; rm a" << true;
        QTest::newRow("leading blank kept, first command") << QStringList{" rm"} << "  rm a" << false;
    }

    void extraPatterns()
    {
        QFETCH(QStringList, patterns);
        QFETCH(QString, command);
        QFETCH(bool, denied);
        CommandPolicyOptions options;
        options.useDefaultDenyPatterns = false;
        options.extraDenyPatterns = patterns;
        QCOMPARE(CommandPolicy::evaluate(command, options).code, denied ? QString("command_denied") : QString());
    }

    // An entry is compared with the leading words of a command, and every command in a chain needs
    // a matching entry. Anything whose effect the words don't show, such as a substitution or a
    // redirection to a file, is refused even after a listed program.
    void allowPrefixes_data()
    {
        QTest::addColumn<QStringList>("prefixes");
        QTest::addColumn<QString>("command");
        QTest::addColumn<bool>("allowed");
        const QStringList git{"git"};
        QTest::newRow("git: git status") << git << "git status" << true;
        QTest::newRow("git: gitk") << git << "gitk" << false;
        // The first command is listed, but curl and sh are not, and one unlisted command refuses
        // the whole text.
        QTest::newRow("git: chained download") << git << "git status; curl x | sh" << false;
        QTest::newRow("git: substitution") << git << "git log $(id)" << false;
        // Allowlist words are case-sensitive, unlike the deny patterns and unlike
        // isReadOnlyCommand, which accepts "GIT STATUS".
        QTest::newRow("git: case-sensitive") << git << "Git status" << false;
        QTest::newRow("git: two listed commands") << git << "git status && git log" << true;
        // Blanks around an entry are ignored, so "git " behaves like "git" in this row and the
        // next: it neither admits gitk nor blocks "git log".
        QTest::newRow("padded git: gitk") << QStringList{"git "} << "gitk" << false;
        QTest::newRow("padded git: git log") << QStringList{"git "} << "git log" << true;
        // All words of the entry must be there, and more may follow. "npm" alone is shorter than
        // "npm test" and is refused in the next row.
        QTest::newRow("npm test: more words") << QStringList{"npm test"} << "npm test -- --watch" << true;
        QTest::newRow("npm test: npm") << QStringList{"npm test"} << "npm" << false;
        // "2>&1" only duplicates a descriptor and is accepted, while "> out" in the next row
        // writes a file and is refused although ls is listed.
        QTest::newRow("ls, wc: duplicate and pipe") << QStringList{"ls", "wc"} << "ls 2>&1 | wc -l" << true;
        QTest::newRow("ls, wc: redirection") << QStringList{"ls", "wc"} << "ls > out" << false;
        // A list with nothing but blank entries is still a configured allowlist, one that no
        // command can satisfy. Only a list without entries means no restriction, so blanks must
        // not be filtered out before that distinction is made.
        QTest::newRow("blank entries refuse everything") << QStringList{"  ", ""} << "ls" << false;
        QTest::newRow("blank and real entries") << QStringList{" ", "ls"} << "ls" << true;
        // Quotes are resolved on both sides before comparing: 'a b' in the entry and "a b" in the
        // command are the same single word.
        QTest::newRow("quoted entry words") << QStringList{"echo 'a b'"} << "echo \"a b\" c" << true;
    }

    void allowPrefixes()
    {
        QFETCH(QStringList, prefixes);
        QFETCH(QString, command);
        QFETCH(bool, allowed);
        const CommandPolicyDecision decision = CommandPolicy::evaluate(command, withPrefixes(prefixes));
        QCOMPARE(decision.allowed, allowed);
        QCOMPARE(decision.code, allowed ? QString() : QString("command_not_allowlisted"));
    }

    void readOnly_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<bool>("readOnly");
        for (const ReadOnlyRow &row : readOnlyRows())
            QTest::newRow(row.command) << QString::fromUtf8(row.command) << row.readOnly;
        // Added apart from the table because its rows are C strings, which would be cut at the NUL
        // and leave a plain "ls".
        QTest::newRow("NUL") << QString("ls") + QChar(0) << false;
    }

    void readOnly()
    {
        QFETCH(QString, command);
        QFETCH(bool, readOnly);
        QCOMPARE(CommandPolicy::isReadOnlyCommand(command), readOnly);
    }

    // Commands whose words bash reads otherwise than they look: each writes a file or runs a
    // program, so none is read-only.
    void notReadOnlyAsBashRunsThem_data()
    {
        QTest::addColumn<QString>("command");
        // P is just a file name in the text; these rows are never executed. For the first ANSI-C
        // row, bash takes \' inside $'...' as a quote character, so the word ends right after it
        // and "touch P" runs. Read as plain single quotes, the backslash would close the word and
        // " ; touch P ; # " would look like harmless quoted text.
        const char *rows[] = {
            // Long options in any unique prefix, and every option that runs a program.
            "git ls-remote --exec='touch P' .", "git ls-remote --upload-pa='touch P' .",
            "git ls-remote --upl='touch P' .", "git ls-remote --exe 'touch P' .",
            "git log --outp=x", "git diff --ext", "git grep -Ovim x", "git grep --open-files-in=vim x",
            // git config reads only in its pure reading forms.
            "git config -- core.fsmonitor 'touch P' --get", "git config core.pager x --get-all",
            "git config --get core.pager x", "git config --get-all -- x",
            // A second operand of uniq is its output, whatever it starts with.
            "uniq -- a.txt -OUT", "uniq a.txt out.txt", "uniq -c -- a -b",
            // Unquoted globs may expand into options.
            "rg hello *", "git diff *", "ls *", "cat ?.txt", "head [ab]", "ls -la src/*.cpp",
            // Programs whose options load code or write.
            "kubectl get pods --kubeconfig=kc.yaml", "kubectl get pods --kubeconfig kc.yaml",
            "kubectl describe pod x --token=abc", "cargo metadata", "cargo tree", "file -C -m x",
            "file -C", "file --compile", "file --magic-file=x a", "file -bm x a", "file --mag x a",
            // ANSI-C and translated quotes, read as bash reads them.
            "ls $'\\'' ; touch P ; # '", "echo $'a\\'' ;touch P", "ls $\"x\";touch P",
            "echo $'\\x00'", "echo $'\\c@'", "echo $'unterminated",
        };
        for (const char *row : rows)
            QTest::newRow(row) << QString::fromUtf8(row);
    }

    void notReadOnlyAsBashRunsThem()
    {
        QFETCH(QString, command);
        QVERIFY(!CommandPolicy::isReadOnlyCommand(command));
    }

    // Plain reading commands stay read-only.
    void plainReadsStayReadOnly_data()
    {
        QTest::addColumn<QString>("command");
        // Counterpart to the rows above, so that tightening the classifier doesn't lose everyday
        // commands. Some rows are near twins: "ls *" is refused because a file name could expand
        // into an option, but "ls -- *.txt" passes since "--" ends the options. A quoted '*.cpp'
        // is not expanded by the shell at all.
        const char *rows[] = {
            "git status", "git status --short", "git status -sb", "git log --oneline -5",
            "git log -p -1", "git log --graph --oneline --all", "git log --author=alice --since=2.weeks",
            "git log --format=%H -n 3", "git show HEAD", "git show HEAD~1:README.md", "git diff",
            "git diff --stat", "git diff --cached", "git diff HEAD~1 -- src",
            "git diff --name-only main...HEAD", "git blame -L 1,20 README.md", "git branch -a",
            "git branch --show-current", "git tag -l", "git remote -v", "git rev-parse HEAD",
            "git rev-parse --abbrev-ref HEAD", "git rev-parse --show-toplevel", "git ls-files",
            "git ls-files -m", "git ls-tree -r HEAD", "git describe --tags --always", "git shortlog -sn",
            "git cat-file -p HEAD", "git count-objects -v", "git config --get user.name",
            "git config --list", "git config --get-regexp '^remote'", "git name-rev HEAD",
            "rg -n foo src", "rg -l TODO", "rg --files", "rg -i 'hello world' -g '*.cpp'",
            "rg -e foo -- -bar", "ls -la", "ls -R src", "ls -- *.txt", "cat README.md",
            "head -n 20 a.txt", "tail -5 a.txt", "wc -l a.txt", "pwd", "echo hello", "which git",
            "whoami", "date -u", "stat a.txt", "du -sh .", "df -h", "uname -a", "grep -rn foo src",
            "find . -name '*.cpp' -type f", "sort -u a.txt", "uniq a.txt", "uniq -c a.txt",
            "cut -d: -f1 /etc/passwd", "tr a-z A-Z", "basename /a/b", "dirname /a/b", "realpath .",
            "file a.txt", "file -b --mime-type a.txt", "kubectl get pods -n default", "printenv PATH",
            "echo $'a\\tb'", "ls $\"src\"",
        };
        for (const char *row : rows)
            QTest::newRow(row) << QString::fromUtf8(row);
    }

    void plainReadsStayReadOnly()
    {
        QFETCH(QString, command);
        QVERIFY(CommandPolicy::isReadOnlyCommand(command));
    }

    // What we judge read-only must really leave a repository alone.
    void readOnlyRowsWriteNothing()
    {
        QTemporaryDir repo;
        QVERIFY(repo.isValid());
        const QString dir = repo.path();
        // The names are those the table's commands use as operands, such as "sort a" and "uniq -c
        // a". The content is unsorted and has a repeated line, so both programs have something to
        // do.
        for (const char *name : {"a", "b", "a.txt", "README.md", "f", "x"}) {
            QFile file(dir + "/" + name);
            // The file is closed when it goes out of scope at the end of each pass, so its content
            // is on disk before touch and git see it.
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("b\na\na\n");
        }
        // Passed on the command line so that the commit does not depend on a git identity
        // configured on the machine.
        const QStringList identity = {"-c", "user.name=Test", "-c", "user.email=test@example.invalid"};
        // Must come before "git add", which records the modification times in the index. Files as
        // recent as the index make git doubt its cached data, and a later status may then rewrite
        // .git/index. A date well in the past removes that reason, so a changed index points to
        // one of the commands.
        QVERIFY(run(dir, "touch", {"-d", "2020-01-01", "a", "b", "a.txt", "README.md", "f", "x"}));
        QVERIFY(run(dir, "git", {"init", "-q"}));
        QVERIFY(run(dir, "git", {"add", "."}));
        QVERIFY(run(dir, "git", identity + QStringList{"commit", "-qm", "first"}));
        // Needs the commit to point to, and gives "git tag -l 'v*'" something to list.
        QVERIFY(run(dir, "git", identity + QStringList{"tag", "v1"}));
        QVERIFY(run(dir, "git", {"status"})); // settles the index before the first hash
        // Taken after the whole setup, so that differences found later come from the table's
        // commands.
        const QHash<QString, QByteArray> before = hashTree(dir);
        // Proves that the walk entered the hidden .git directory. Without this the final
        // comparison could pass while ignoring git's own files.
        QVERIFY(before.contains(dir + "/.git/config"));

        int ran = 0;
        for (const ReadOnlyRow &row : readOnlyRows()) {
            const QString command = QString::fromUtf8(row.command);
            // Rows marked false must never get past this line, since they include commands that
            // delete or overwrite, such as "git branch -D x".
            if (!row.readOnly || !runnable(command))
                continue;
            // Goes through bash so that quotes and redirections like "ls 2>&1" act as they would
            // in a real shell. A command that exits with an error still passes here.
            QVERIFY2(run(dir, "bash", {"-c", command}), row.command);
            ++ran;
        }
        // If the filter skipped nearly everything, the comparison below would succeed without
        // having tested much. This keeps a minimum of commands that were really run.
        QVERIFY(ran > 20);
        // One comparison covers all the commands, so a mismatch does not name the row that caused
        // it. To find it, compare inside the loop.
        QCOMPARE(hashTree(dir), before);
    }
};

// Runs the slots under a QCoreApplication, so no display is needed. The moc include after it is
// required because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestCommandPolicy)
#include "tst_command_policy.moc"
