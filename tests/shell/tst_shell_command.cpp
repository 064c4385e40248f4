// Wrapped shell commands: plans per shell kind, state capture through real shells, the
// private state files and the wrapper texts.
#include "shell/ShellCommand.h"
#include "shell/ShellProfile.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

namespace {

using TestSupport::ProcessResult;

// Runs a plan with nothing but what the plan itself carries, so a wrong program, folder or
// variable in it shows up in the result. Callers check started and timedOut as well as exitCode,
// since the code means little for a shell that never ran to its end.
ProcessResult runPlan(const ShellSpawnPlan &plan)
{
    // runProcess is handed a plain string map, so the plan's environment is copied key by key.
    QMap<QString, QString> env;
    for (const QString &key : plan.environment.keys())
        env.insert(key, plan.environment.value(key));
    return TestSupport::runProcess(plan.program, plan.arguments, QByteArray(), 30000, plan.workingDirectory, env);
}

// Gives an empty array when the file can't be opened, which is also what an unset
// VORLIX_SOURCE_DIR leads to. A test that compares against the result has to rule out the empty
// case first, or two empty texts could match.
QByteArray dataFile(const QString &name)
{
    QFile file(qEnvironmentVariable("VORLIX_SOURCE_DIR") + QStringLiteral("/tests/shell/data/") + name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Keeps only the nine permission bits, so a regular file with mode 0600 gives 0600 without its
// file type bits. A failed stat gives -1, which no real mode equals, so a missing file fails the
// comparison.
int modeOf(const QString &path)
{
    struct stat st = {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return int(st.st_mode & 0777);
}

// Fills a profile by hand instead of detecting one. That lets a test pair any kind with any
// program path, even one that doesn't exist, as long as the plan isn't run.
ShellProfile profileOf(ShellProfile::Kind kind, const QString &program)
{
    ShellProfile profile;
    profile.kind = kind;
    profile.program = program;
    profile.displayName = ShellProfile::displayNameFor(kind, program);
    return profile;
}

// Reads the variable on each call, so the answer follows a test that has redirected
// XDG_RUNTIME_DIR.
QString stateFolder()
{
    return qEnvironmentVariable("XDG_RUNTIME_DIR") + QStringLiteral("/vorlix-shell");
}

} // namespace

// Tests come in two sorts: some run the built plan through an installed shell, others only inspect
// the plan and its files. They share the state folder below XDG_RUNTIME_DIR, and buildErrors
// expects that folder to be missing or empty, so a test that builds a plan there must also call
// cleanupTemps.
class TestShellCommand : public QObject
{
    Q_OBJECT

    QTemporaryDir m_tmp;
    // Stays empty when busybox isn't installed, which makes its rows skip.
    QString m_busyboxSh;

    // Redirects the state folder for one test; restored by cleanup().
    QByteArray m_runtime;

    // Rows shared by the tests that run real shells. A shell that isn't found gives an empty
    // program, so its row still appears and is reported as skipped. dash and busybox both use the
    // Sh kind, which puts the same wrapper through two different shells.
    void addShells()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("program");
        QTest::newRow("bash") << int(ShellProfile::Bash) << QStandardPaths::findExecutable("bash");
        QTest::newRow("zsh") << int(ShellProfile::Zsh) << QStandardPaths::findExecutable("zsh");
        QTest::newRow("dash") << int(ShellProfile::Sh) << QStandardPaths::findExecutable("dash");
        QTest::newRow("busybox sh") << int(ShellProfile::Sh) << m_busyboxSh;
    }

    // Works only inside a test whose data function called addShells(), because QFETCH looks up the
    // columns of the current row by name and type.
    ShellProfile fetchShell()
    {
        QFETCH(int, kind);
        QFETCH(QString, program);
        return profileOf(ShellProfile::Kind(kind), program);
    }

private slots:
    // Runs once before all tests and their data functions, so m_busyboxSh is set by the time
    // addShells() reads it. A failed check here keeps the other tests from running.
    void initTestCase()
    {
        QVERIFY(m_tmp.isValid());
        m_runtime = qgetenv("XDG_RUNTIME_DIR");
        QVERIFY(!m_runtime.isEmpty());
        const QString busybox = QStandardPaths::findExecutable("busybox");
        if (!busybox.isEmpty()) {
            // busybox picks the tool to act as from the name it is called by, so the link has to
            // be named sh.
            m_busyboxSh = m_tmp.filePath("sh");
            QVERIFY(QFile::link(busybox, m_busyboxSh));
        }
    }

    // Runs after each test row, also after a failed or skipped one, so a redirected state folder
    // can't leak into the next test.
    void cleanup() { qputenv("XDG_RUNTIME_DIR", m_runtime); }

    void carriesFolderAndExports_data() { addShells(); }
    // Chains two calls: the folder and snapshot read back from the first are the input of the
    // second. Both start from the same system environment, so FOO can reach the second shell only
    // through the snapshot.
    void carriesFolderAndExports()
    {
        const ShellProfile profile = fetchShell();
        if (profile.program.isEmpty())
            QSKIP("shell not installed");
        const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The value 'a b' holds a space, so it survives only if the snapshot quotes it. The other
        // two exports are ones that must not be carried over.
        const ShellSpawnPlan first = ShellCommand::build(
            profile, "cd /usr/share && export FOO='a b' && export http_proxy=x && export My_Ide_Agent_X=1",
            m_tmp.path(), env, QString());
        QVERIFY2(first.ok, qPrintable(first.error));
        const ProcessResult firstRun = runPlan(first);
        QVERIFY(firstRun.started && !firstRun.timedOut);
        QCOMPARE(firstRun.exitCode, 0);
        // The state has to be read before cleanupTemps, which deletes the file.
        const TerminalCapturedState state = ShellCommand::readStateFile(first.stateOutPath);
        ShellCommand::cleanupTemps(first);
        QCOMPARE(state.cwd, QString("/usr/share"));
        QVERIFY(state.snapshot.contains("FOO"));
        QVERIFY(!state.snapshot.contains("http_proxy"));
        // Compared without regard to case, because the exported name is written in mixed case.
        QVERIFY(!state.snapshot.contains("ide_agent", Qt::CaseInsensitive));

        // printf adds no line feed, so the output can be compared byte for byte. The brackets
        // would show a value that was split or padded.
        const ShellSpawnPlan second =
            ShellCommand::build(profile, "printf 'FOO=[%s] %s' \"$FOO\" \"$PWD\"", state.cwd, env, state.snapshot);
        QVERIFY2(second.ok, qPrintable(second.error));
        const ProcessResult secondRun = runPlan(second);
        ShellCommand::cleanupTemps(second);
        QVERIFY(secondRun.started && !secondRun.timedOut);
        QCOMPARE(secondRun.exitCode, 0);
        QCOMPARE(secondRun.out, QByteArray("FOO=[a b] /usr/share"));
    }

    // A folder whose name holds a line feed stays a folder: the part after it never runs as a
    // command in the next call, which runs in that folder.
    void folderWithLineFeedStaysAFolder_data() { addShells(); }
    // Ends the first call in a folder with a line feed in its name and starts the second from the
    // captured state. If the folder were cut at the line feed, it would read as ".../nl" and
    // "touch PWN" would be left at the start of the snapshot, where the second shell would run it
    // and create a file.
    void folderWithLineFeedStaysAFolder()
    {
        const ShellProfile profile = fetchShell();
        if (profile.program.isEmpty())
            QSKIP("shell not installed");
        // The canonical path is used because the captured folder is compared as exact text, and
        // the temporary folder may be reached through a symbolic link.
        const QString folder = QFileInfo(m_tmp.path()).canonicalFilePath() + "/nl\ntouch PWN";
        QVERIFY(QDir().mkpath(folder));
        const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        const ShellSpawnPlan first = ShellCommand::build(profile, "true", folder, env, QString());
        QVERIFY2(first.ok, qPrintable(first.error));
        const ProcessResult firstRun = runPlan(first);
        QVERIFY(firstRun.started && !firstRun.timedOut);
        const TerminalCapturedState state = ShellCommand::readStateFile(first.stateOutPath);
        ShellCommand::cleanupTemps(first);
        QCOMPARE(state.cwd, folder);

        const ShellSpawnPlan second = ShellCommand::build(profile, "printf '%s' \"$PWD\"", state.cwd,
                                                          env, state.snapshot);
        QVERIFY2(second.ok, qPrintable(second.error));
        const ProcessResult secondRun = runPlan(second);
        ShellCommand::cleanupTemps(second);
        QVERIFY(secondRun.started && !secondRun.timedOut);
        QCOMPARE(secondRun.exitCode, 0);
        QCOMPARE(QString::fromUtf8(secondRun.out), folder);
        // A stray touch could have run in the odd folder or in its parent, so both places are
        // checked.
        QVERIFY(!QFileInfo::exists(folder + "/PWN"));
        QVERIFY(!QFileInfo::exists(m_tmp.filePath("PWN")));
    }

    void exitStatusPassesThrough_data() { addShells(); }
    void exitStatusPassesThrough()
    {
        const ShellProfile profile = fetchShell();
        if (profile.program.isEmpty())
            QSKIP("shell not installed");
        // The inner sh ends with 7, not the wrapped shell itself. The wrapper therefore still gets
        // to save the state, and must then hand on 7 rather than the status of its own last step.
        const ShellSpawnPlan plan = ShellCommand::build(profile, "sh -c 'exit 7'", m_tmp.path(),
                                                        QProcessEnvironment::systemEnvironment(), QString());
        const ProcessResult run = runPlan(plan);
        const TerminalCapturedState state = ShellCommand::readStateFile(plan.stateOutPath);
        ShellCommand::cleanupTemps(plan);
        QVERIFY(run.started && !run.timedOut);
        QCOMPARE(run.exitCode, 7);
        QCOMPARE(state.cwd, QFileInfo(m_tmp.path()).canonicalFilePath());
    }

    void exitInsideCommandLeavesNoState_data() { addShells(); }
    // Here exit ends the wrapped shell itself, before the wrapper can save anything. The status 3
    // still comes through, but neither the new folder / nor the starting folder is reported.
    void exitInsideCommandLeavesNoState()
    {
        const ShellProfile profile = fetchShell();
        if (profile.program.isEmpty())
            QSKIP("shell not installed");
        // A snapshot goes in so that the empty one read back also shows that the input isn't
        // echoed as the new state.
        const ShellSpawnPlan plan = ShellCommand::build(profile, "cd / && exit 3", m_tmp.path(),
                                                        QProcessEnvironment::systemEnvironment(), "export A=1\n");
        const ProcessResult run = runPlan(plan);
        const TerminalCapturedState state = ShellCommand::readStateFile(plan.stateOutPath);
        ShellCommand::cleanupTemps(plan);
        QVERIFY(run.started && !run.timedOut);
        QCOMPARE(run.exitCode, 3);
        QCOMPARE(state.cwd, QString());
        QCOMPARE(state.snapshot, QString());
    }

    void stateFilesArePrivate_data() { addShells(); }
    void stateFilesArePrivate()
    {
        const ShellProfile profile = fetchShell();
        if (profile.program.isEmpty())
            QSKIP("shell not installed");
        // With umask 022 a newly created file would normally get 0644. Seeing 600 twice, for input
        // and then output, shows that both files existed with their own mode before the command
        // ran.
        const ShellSpawnPlan plan =
            ShellCommand::build(profile, "umask 022; stat -c %a \"$VORLIX_STATE_IN\" \"$VORLIX_STATE_OUT\"",
                                m_tmp.path(), QProcessEnvironment::systemEnvironment(), "export A=1\n");
        QVERIFY2(plan.ok, qPrintable(plan.error));
        const ProcessResult run = runPlan(plan);
        QVERIFY(run.started && !run.timedOut);
        QCOMPARE(run.out, QByteArray("600\n600\n"));
        // The wrapper's own write keeps the mode.
        QCOMPARE(modeOf(plan.stateOutPath), 0600);
        // The folder is closed to others as well, so the file names can't be listed either.
        QCOMPARE(modeOf(stateFolder()), 0700);
        ShellCommand::cleanupTemps(plan);
    }

    // "@cmd" and "@script" are placeholders that plans() replaces; the script path is known only
    // once the plan is built. The posix column tells which kinds get the state variables and an
    // input file.
    void plans_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("posix");
        const QString posix = QString::fromUtf8(dataFile("posix-wrapper.sh"));
        const QString sh = QString::fromUtf8(dataFile("sh-wrapper.sh"));
        // The command isn't among the arguments, only the script's path. -File comes last because
        // PowerShell passes whatever follows the path to the script.
        QTest::newRow("PowerShell") << int(ShellProfile::PowerShell)
                                    << QStringList{"-ExecutionPolicy", "Bypass", "-NonInteractive", "-File", "@script"}
                                    << false;
        // extglob is switched on by an option because bash must know it before it parses a command
        // that uses such patterns. After -c and the script text, the next word becomes $0 and the
        // one after it $1, so "--" fills $0 and the command arrives unchanged as $1.
        QTest::newRow("Bash") << int(ShellProfile::Bash) << QStringList{"-O", "extglob", "-c", posix, "--", "@cmd"}
                              << true;
        QTest::newRow("Zsh") << int(ShellProfile::Zsh) << QStringList{"-c", posix, "--", "@cmd"} << true;
        // A plain sh gets its own wrapper text, and "vorlix-shell" takes the place of $0.
        QTest::newRow("Sh") << int(ShellProfile::Sh) << QStringList{"-c", sh, "vorlix-shell", "@cmd"} << true;
        // /d skips AutoRun commands, /s sets how the quotes around the command are treated, and /c
        // ends cmd once the command is done.
        QTest::newRow("Cmd") << int(ShellProfile::Cmd) << QStringList{"/d", "/s", "/c", "@cmd"} << false;
        QTest::newRow("Custom") << int(ShellProfile::Custom) << QStringList{"-c", "@cmd"} << false;
    }

    // Checks the plan alone; /opt/shell/prog is never started, so kinds that aren't installed can
    // be covered too.
    void plans()
    {
        QFETCH(int, kind);
        QFETCH(QStringList, arguments);
        QFETCH(bool, posix);
        // Quotes, a dollar sign and a space are in the command so that any escaping or expansion
        // on the way into the arguments would break the comparison.
        const QString command = "echo \"$HOME\"; ls 'a b'";
        const QString snapshot = "export A='1'";
        QProcessEnvironment base;
        base.insert("TERM", "xterm");
        const ShellSpawnPlan plan = ShellCommand::build(profileOf(ShellProfile::Kind(kind), "/opt/shell/prog"),
                                                        command, " /srv/work ", base, snapshot);
        QVERIFY2(plan.ok, qPrintable(plan.error));
        QCOMPARE(plan.error, QString());
        QCOMPARE(plan.program, QString("/opt/shell/prog"));
        // The blanks around the folder stay, since they can be part of a real name. Only a folder
        // that is blank throughout is replaced, as buildErrors shows.
        QCOMPARE(plan.workingDirectory, QString(" /srv/work "));
        // The base environment said xterm, so this value must have been overwritten.
        QCOMPARE(plan.environment.value("TERM"), QString("dumb"));
        for (QString &arg : arguments) {
            if (arg == "@cmd")
                arg = command;
            else if (arg == "@script")
                arg = plan.scriptPath;
        }
        QCOMPARE(plan.arguments, arguments);
        QVERIFY(plan.stateOutPath.startsWith(stateFolder() + "/vorlix-shell-state-"));
        QVERIFY(plan.stateOutPath.endsWith(".txt"));
        QCOMPARE(modeOf(plan.stateOutPath), 0600);
        // The output file is already there but empty, so a command that never saves its state
        // leaves an empty file to read.
        QCOMPARE(QFileInfo(plan.stateOutPath).size(), 0);
        // value() gives an empty string for a variable that isn't set, so one comparison serves
        // the posix and the other kinds.
        QCOMPARE(plan.environment.value("VORLIX_STATE_OUT"), posix ? plan.stateOutPath : QString());
        QCOMPARE(plan.environment.value("VORLIX_STATE_IN"), posix ? plan.stateInPath : QString());
        QVERIFY(!plan.environment.contains("VORLIX_SHELL_RESTORE"));
        // A snapshot was passed for every kind, but only the posix ones receive it through a file.
        QCOMPARE(plan.stateInPath.isEmpty(), !posix);
        if (posix) {
            QVERIFY(plan.stateInPath.startsWith(stateFolder() + "/vorlix-shell-state-in-"));
            QCOMPARE(modeOf(plan.stateInPath), 0600);
            QFile in(plan.stateInPath);
            QVERIFY(in.open(QIODevice::ReadOnly));
            // The snapshot is stored byte for byte, with no line feed added at its end.
            QCOMPARE(in.readAll(), snapshot.toUtf8());
        }
        QCOMPARE(plan.scriptPath.isEmpty(), kind != ShellProfile::PowerShell);
        if (!plan.scriptPath.isEmpty()) {
            QVERIFY(plan.scriptPath.startsWith(stateFolder() + "/ps-script-"));
            QCOMPARE(modeOf(plan.scriptPath), 0600);
        }
        // Nothing writes the state for these kinds: it reads as empty.
        if (kind == ShellProfile::Cmd || kind == ShellProfile::Custom) {
            const TerminalCapturedState state = ShellCommand::readStateFile(plan.stateOutPath);
            QVERIFY(state.cwd.isEmpty() && state.snapshot.isEmpty());
        }
        ShellCommand::cleanupTemps(plan);
    }

    // Whitespace of any sort shown here counts as blank: " \n\t" as a command and two spaces as a
    // program are refused.
    void buildErrors_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("error");
        QTest::newRow("blank command") << "/bin/bash" << " \n\t" << "command is required";
        QTest::newRow("blank program") << "  " << "ls" << "No shell executable found";
    }

    void buildErrors()
    {
        QFETCH(QString, program);
        QFETCH(QString, command);
        QFETCH(QString, error);
        // A usable snapshot is passed on purpose: build must refuse before it writes that to a
        // file. The blank folder becomes the current one even though the plan fails.
        const ShellSpawnPlan plan =
            ShellCommand::build(profileOf(ShellProfile::Bash, program), command, "  ", QProcessEnvironment(), "x=1");
        QVERIFY(!plan.ok);
        QCOMPARE(plan.error, error);
        QCOMPARE(plan.workingDirectory, QDir::currentPath());
        QVERIFY(plan.stateOutPath.isEmpty() && plan.stateInPath.isEmpty() && plan.scriptPath.isEmpty());
        // The folder may be missing or empty, depending on whether an earlier test caused it to be
        // created.
        QVERIFY(!QFileInfo::exists(stateFolder()) || QDir(stateFolder()).isEmpty());
    }

    void blankSnapshotIsIgnored_data()
    {
        QTest::addColumn<int>("kind");
        QTest::newRow("Bash") << int(ShellProfile::Bash);
        QTest::newRow("PowerShell") << int(ShellProfile::PowerShell);
    }

    // A snapshot of blanks and line feeds counts as none. For bash that means no input file and no
    // variable naming one; for PowerShell it means nothing is put ahead of the script's first
    // statement.
    void blankSnapshotIsIgnored()
    {
        QFETCH(int, kind);
        const ShellSpawnPlan plan = ShellCommand::build(profileOf(ShellProfile::Kind(kind), "/opt/prog"), "ls",
                                                        "/srv", QProcessEnvironment(), " \n ");
        QVERIFY(plan.ok);
        QCOMPARE(plan.stateInPath, QString());
        QVERIFY(!plan.environment.contains("VORLIX_STATE_IN"));
        QVERIFY(!plan.environment.contains("VORLIX_SHELL_RESTORE"));
        if (kind == ShellProfile::PowerShell) {
            QFile script(plan.scriptPath);
            QVERIFY(script.open(QIODevice::ReadOnly));
            // The script opens with the UTF-8 byte-order mark, and the encoding line follows it
            // directly.
            QVERIFY(script.readAll().startsWith("\xEF\xBB\xBF[Console]::InputEncoding"));
        }
        ShellCommand::cleanupTemps(plan);
    }

    void posixWrapperTexts()
    {
        const QByteArray posix = dataFile("posix-wrapper.sh");
        const QByteArray sh = dataFile("sh-wrapper.sh");
        // Pins the exact length, which also fails if the data file couldn't be read. An intended
        // change to the wrapper has to update this number too.
        QCOMPARE(posix.size(), 589);
        // The plain sh text must do without the builtin command, which POSIX doesn't define and
        // dash lacks.
        QVERIFY(!sh.contains("builtin"));
        const ShellSpawnPlan bash = ShellCommand::build(profileOf(ShellProfile::Bash, "/bin/bash"), "ls", "/", {}, {});
        const ShellSpawnPlan plain = ShellCommand::build(profileOf(ShellProfile::Sh, "/bin/sh"), "ls", "/", {}, {});
        // Index 3 because "-O", "extglob" and "-c" come first; the sh plan has only "-c" ahead of
        // its text.
        QCOMPARE(bash.arguments.value(3).toUtf8(), posix);
        QCOMPARE(plain.arguments.value(1).toUtf8(), sh);
        ShellCommand::cleanupTemps(bash);
        ShellCommand::cleanupTemps(plain);
    }

    void powerShellScript()
    {
        // The quote in the folder name ends up in the state path, which the script holds inside
        // single quotes.
        const QString runtime = m_tmp.filePath("run'time");
        QVERIFY(QDir().mkpath(runtime));
        QVERIFY(QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
        // Only the state path is filled into the data file below, so whatever the script takes
        // from this command, folder and snapshot must already be written out there. Change them
        // together.
        const ShellSpawnPlan plan = ShellCommand::build(
            profileOf(ShellProfile::PowerShell, "/opt/microsoft/pwsh"), "Write-Output $env:GREETING",
            "/work/it's here", QProcessEnvironment(), "Set-Item -LiteralPath 'Env:GREETING' -Value 'hi'");
        QVERIFY2(plan.ok, qPrintable(plan.error));
        QVERIFY(plan.stateOutPath.startsWith(runtime + "/vorlix-shell/vorlix-shell-state-"));
        QVERIFY(!plan.environment.contains("VORLIX_STATE_OUT"));
        QFile script(plan.scriptPath);
        QVERIFY(script.open(QIODevice::ReadOnly));
        QByteArray expected = dataFile("powershell-wrapper.ps1");
        QVERIFY(!expected.isEmpty());
        // PowerShell writes a quote inside single quotes as two, so run'time becomes run''time.
        // The path is copied first because replace() changes the string it is called on.
        expected.replace("@STATE_OUT@", QString(plan.stateOutPath).replace("'", "''").toUtf8());
        QCOMPARE(script.readAll(), expected);
        ShellCommand::cleanupTemps(plan);
    }

    // Covers two layouts: the folder ends at the first line feed, or, if the file holds a NUL
    // byte, at that byte. What follows is the snapshot.
    void readStateFile_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("cwd");
        QTest::addColumn<QString>("snapshot");
        // The carriage return is stripped from the folder line only; the snapshot keeps its line
        // ends as they are.
        QTest::newRow("CR LF first line") << QByteArray("/srv/a\r\nexport A=1\r\n") << "/srv/a" << "export A=1\r\n";
        // Without a line feed the whole file is the folder, trimmed at both ends, and the snapshot
        // is empty.
        QTest::newRow("no line feed") << QByteArray("  /srv/b \r") << "/srv/b" << "";
        QTest::newRow("byte-order mark") << QByteArray("\xEF\xBB\xBF/srv/c\nx") << "/srv/c" << "x";
        QTest::newRow("longest snapshot kept") << "/srv/d\n" + QByteArray(262144, 'x') << "/srv/d"
                                               << QString(262144, 'x');
        // One byte more than the row above and the snapshot is dropped whole, not cut short, since
        // half a script could break the next call. The folder is still kept.
        QTest::newRow("longer snapshot dropped") << "/srv/e\n" + QByteArray(262145, 'x') << "/srv/e" << "";
        QTest::newRow("empty file") << QByteArray() << "" << "";
        // The length 21 is given because the constructor would otherwise stop at the NUL. The
        // folder keeps its inner line feed and loses the one right before the NUL, so
        // "/srv/a\nb\n" reads as "/srv/a\nb".
        QTest::newRow("folder ends at NUL") << QByteArray("/srv/a\nb\n\0export A=1\n", 21) << "/srv/a\nb"
                                            << "export A=1\n";
    }

    void readStateFile()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, cwd);
        QFETCH(QString, snapshot);
        QFile file(m_tmp.filePath("state.txt"));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
        // Closing flushes the bytes, so the reader sees the full file.
        file.close();
        const TerminalCapturedState state = ShellCommand::readStateFile(file.fileName());
        QCOMPARE(state.cwd, cwd);
        QCOMPARE(state.snapshot, snapshot);
    }

    // An empty path and a missing file both read as an empty state, so callers need no check of
    // their own first.
    void readMissingStateFile()
    {
        QVERIFY(ShellCommand::readStateFile(QString()).cwd.isEmpty());
        const TerminalCapturedState state = ShellCommand::readStateFile(m_tmp.filePath("missing.txt"));
        QVERIFY(state.cwd.isEmpty() && state.snapshot.isEmpty());
    }

    // Two plans are needed because no single kind has all three files: bash has input and output,
    // PowerShell has script and output.
    void cleanupRemovesAllThree()
    {
        const ShellSpawnPlan posix =
            ShellCommand::build(profileOf(ShellProfile::Bash, "/bin/bash"), "ls", "/", {}, "export A=1");
        const ShellSpawnPlan ps =
            ShellCommand::build(profileOf(ShellProfile::PowerShell, "/opt/pwsh"), "ls", "/", {}, "x");
        const QStringList files = {posix.stateInPath, posix.stateOutPath, ps.scriptPath, ps.stateOutPath};
        // Checked before the cleanup too, or files that were never created would pass as removed.
        for (const QString &file : files)
            QVERIFY2(QFileInfo::exists(file), qPrintable(file));
        ShellCommand::cleanupTemps(posix);
        ShellCommand::cleanupTemps(ps);
        for (const QString &file : files)
            QVERIFY2(!QFileInfo::exists(file), qPrintable(file));
    }

    // The state folder exists beforehand with mode 0755, so creating it with the right mode isn't
    // enough: build has to narrow an existing folder to 0700.
    void openFolderIsTightened()
    {
        const QString runtime = m_tmp.filePath("loose");
        QVERIFY(QDir().mkpath(runtime + "/vorlix-shell"));
        QVERIFY(QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        ::chmod(QFile::encodeName(runtime + "/vorlix-shell").constData(), 0755);
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
        const ShellSpawnPlan plan = ShellCommand::build(profileOf(ShellProfile::Bash, "/bin/bash"), "ls", "/", {}, {});
        QVERIFY(plan.ok);
        QCOMPARE(modeOf(runtime + "/vorlix-shell"), 0700);
        ShellCommand::cleanupTemps(plan);
    }

    void uncreatableFolderFails()
    {
        const QString runtime = m_tmp.filePath("blocked");
        QVERIFY(QDir().mkpath(runtime));
        QVERIFY(QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        // A regular file already holds the folder's name, so the folder can't be created.
        QFile blocker(runtime + "/vorlix-shell");
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
        // The two kinds write different files, an input file or a script, and both must fail with
        // the same error and no paths.
        for (ShellProfile::Kind kind : {ShellProfile::Bash, ShellProfile::PowerShell}) {
            const ShellSpawnPlan plan = ShellCommand::build(profileOf(kind, "/bin/prog"), "ls", "/", {}, "A=1");
            QVERIFY(!plan.ok);
            QCOMPARE(plan.error, QString("Failed to create shell state file"));
            QVERIFY(plan.stateOutPath.isEmpty() && plan.stateInPath.isEmpty() && plan.scriptPath.isEmpty());
        }
        // Hidden entries are listed as well, so a leftover file whose name starts with a dot would
        // be noticed.
        QCOMPARE(QDir(runtime).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList{"vorlix-shell"});
    }
};

// Starts a core application without a GUI, so no display is needed. The moc file is included below
// because the Q_OBJECT class lives in this source file.
QTEST_GUILESS_MAIN(TestShellCommand)
#include "tst_shell_command.moc"
