// Sandbox levels: their texts, the limits a child really runs under, and the network test.
#include "shell/ShellSandbox.h"

#include <QFile>
#include <QHash>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>

namespace {

using Limits = QHash<QString, QString>; // "Max file size" -> "soft hard"

// Turns the kernel's limits table into name and value pairs. The lazy name group ends at the first
// run of two or more blanks, so "Max open files      1024      4096      files" gives "Max open
// files" -> "1024 4096". The units column is dropped, and the heading row is skipped because it
// does not start with "Max ". Values stay text, which lets "unlimited" compare like a number.
Limits parseLimits(const QByteArray &text)
{
    Limits limits;
    static const QRegularExpression row(QStringLiteral("^(Max [a-z ]+?)\\s{2,}(\\S+)\\s+(\\S+)"));
    for (const QByteArray &line : text.split('\n')) {
        const QRegularExpressionMatch m = row.match(QString::fromLatin1(line));
        if (m.hasMatch())
            limits.insert(m.captured(1), m.captured(2) + QLatin1Char(' ') + m.captured(3));
    }
    return limits;
}

// The defaults describe a child that did not start, so a caller has to check finished before it
// reads anything from the other fields.
struct ChildRun
{
    bool finished = false;
    int exitCode = -1;
    QByteArray out;
};

// Runs a program to its end under the limits of one level and collects its standard output. The
// limits are set in the child, so the test process keeps its own and later rows start from the
// same state.
ChildRun runLimited(ShellSandboxLevel level, const QString &program, const QStringList &arguments)
{
    ChildRun run;
    QProcess process;
    // QProcess calls the modifier in the child after fork and before exec, and resource limits
    // survive exec, so the program starts with them in place. It has to be installed before
    // start().
    process.setChildProcessModifier([level] { ShellSandbox::applyPosixChildLimits(level); });
    process.start(program, arguments);
    if (!process.waitForStarted(10000))
        return run;
    run.finished = process.waitForFinished(60000);
    // After a timeout the child is killed and given 5 s to be reaped. finished stays false, so the
    // caller's check still fails.
    if (!run.finished) {
        process.kill();
        process.waitForFinished(5000);
    }
    // A child ended by a signal has no usable exit code; -1 keeps it from passing as a success.
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = process.readAllStandardOutput();
    return run;
}

// Limits of the test process itself, the reference for what a child inherits. If the table can't
// be opened the result is empty, and value() then gives empty strings.
Limits ownLimits()
{
    QFile file(QStringLiteral("/proc/self/limits"));
    return file.open(QIODevice::ReadOnly) ? parseLimits(file.readAll()) : Limits();
}

} // namespace

// Lets the enum travel in a QVariant, which the data columns and QFETCH below rely on.
Q_DECLARE_METATYPE(ShellSandboxLevel)

class TestShellSandbox : public QObject
{
    Q_OBJECT

private slots:
    // Case and surrounding blanks don't count. Empty or blank text means the soft default, while
    // text that is present but unknown gives the tightest level, so a typing error can't loosen
    // the sandbox.
    void levelFromString_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<ShellSandboxLevel>("level");
        QTest::newRow("soft") << "soft" << ShellSandboxLevel::Soft;
        QTest::newRow("1") << "1" << ShellSandboxLevel::Soft;
        QTest::newRow("empty") << "" << ShellSandboxLevel::Soft;
        QTest::newRow("blanks") << "  " << ShellSandboxLevel::Soft;
        QTest::newRow("Soft padded") << " Soft\t" << ShellSandboxLevel::Soft;
        QTest::newRow("0") << "0" << ShellSandboxLevel::Off;
        QTest::newRow("off") << "off" << ShellSandboxLevel::Off;
        QTest::newRow("None") << "None" << ShellSandboxLevel::Off;
        QTest::newRow("2") << "2" << ShellSandboxLevel::Restricted;
        QTest::newRow("OS") << "OS" << ShellSandboxLevel::Restricted;
        QTest::newRow("HARD padded") << "  HARD " << ShellSandboxLevel::Restricted;
        QTest::newRow("restricted") << "restricted" << ShellSandboxLevel::Restricted;
        QTest::newRow("unknown reads as the tightest") << "disabled" << ShellSandboxLevel::Restricted;
        QTest::newRow("garbled") << "s0ft" << ShellSandboxLevel::Restricted;
    }

    void levelFromString()
    {
        QFETCH(QString, text);
        QFETCH(ShellSandboxLevel, level);
        QCOMPARE(ShellSandbox::levelFromString(text), level);
    }

    void levelToString_data()
    {
        QTest::addColumn<ShellSandboxLevel>("level");
        QTest::addColumn<QString>("text");
        // Goes through the parser on purpose: "none" is read as Off and must come back under its
        // canonical name "off".
        QTest::newRow("off") << ShellSandbox::levelFromString("none") << "off";
        QTest::newRow("soft") << ShellSandboxLevel::Soft << "soft";
        QTest::newRow("restricted") << ShellSandboxLevel::Restricted << "restricted";
        // 7 lies outside the three levels used here. A bad value prints as "soft", unlike unknown
        // text, which is read as Restricted.
        QTest::newRow("out of range") << ShellSandboxLevel(7) << "soft";
    }

    void levelToString()
    {
        QFETCH(ShellSandboxLevel, level);
        QFETCH(QString, text);
        QCOMPARE(ShellSandbox::levelToString(level), text);
    }

    // Expected values have the form "soft hard". 536870912 is 512 MiB and 1073741824 is 1 GiB.
    // Both halves are equal, so an unprivileged child can't raise its soft limit again. Rows that
    // inherit a value take it from the test process at run time, because it differs between
    // machines.
    void childLimits_data()
    {
        const Limits own = ownLimits();
        QTest::addColumn<ShellSandboxLevel>("level");
        QTest::addColumn<QString>("addressSpace");
        QTest::addColumn<QString>("fileSize");
        QTest::addColumn<QString>("core");
        QTest::addColumn<QString>("openFiles");
        QTest::newRow("off inherits") << ShellSandboxLevel::Off << own.value("Max address space")
                                      << own.value("Max file size") << own.value("Max core file size")
                                      << own.value("Max open files");
        QTest::newRow("soft keeps the address space") << ShellSandboxLevel::Soft << own.value("Max address space")
                                                      << "536870912 536870912" << "0 0" << "256 256";
        QTest::newRow("restricted") << ShellSandboxLevel::Restricted << "1073741824 1073741824"
                                    << "536870912 536870912" << "0 0" << "256 256";
    }

    // /proc/self is resolved by the process that reads it, so cat prints the limits it runs under
    // itself, as the kernel sees them after exec.
    void childLimits()
    {
        QFETCH(ShellSandboxLevel, level);
        QFETCH(QString, addressSpace);
        QFETCH(QString, fileSize);
        QFETCH(QString, core);
        QFETCH(QString, openFiles);
        const ChildRun run = runLimited(level, "cat", {"/proc/self/limits"});
        QVERIFY(run.finished);
        QCOMPARE(run.exitCode, 0);
        const Limits limits = parseLimits(run.out);
        // A row name missing from both tables would give two empty strings, and the comparison
        // below would pass without testing anything.
        QVERIFY(!addressSpace.isEmpty());
        QCOMPARE(limits.value("Max address space"), addressSpace);
        QCOMPARE(limits.value("Max file size"), fileSize);
        QCOMPARE(limits.value("Max core file size"), core);
        QCOMPARE(limits.value("Max open files"), openFiles);
    }

    // 3 << 30 is 3 GiB, above the 1 GiB address space of the restricted level. The mapping is
    // anonymous and its pages are not touched, so the test measures address space and needs no
    // such amount of memory. When mmap fails, Python ends with an exception and a non-zero exit
    // code.
    void bigMappings_data()
    {
        QTest::addColumn<ShellSandboxLevel>("level");
        QTest::addColumn<bool>("succeeds");
        QTest::newRow("soft") << ShellSandboxLevel::Soft << true;
        QTest::newRow("restricted") << ShellSandboxLevel::Restricted << false;
    }

    void bigMappings()
    {
        QFETCH(ShellSandboxLevel, level);
        QFETCH(bool, succeeds);
        const ChildRun run = runLimited(level, "/usr/bin/python3", {"-c", "import mmap; mmap.mmap(-1, 3 << 30)"});
        QVERIFY(run.finished);
        QCOMPARE(run.exitCode == 0, succeeds);
    }

    // A JVM reserves a large address range at startup, far beyond the heap it uses. This guards
    // the rule that the soft level leaves the address space alone.
    void javaRunsUnderSoft()
    {
        const QString java = QStandardPaths::findExecutable("java");
        if (java.isEmpty())
            QSKIP("java is not installed");
        const ChildRun run = runLimited(ShellSandboxLevel::Soft, java, {"-version"});
        QVERIFY(run.finished);
        QCOMPARE(run.exitCode, 0);
    }

    // The message is expected only when there is both a process id and a level other than Off. The
    // ids are plain numbers; no child is started for them.
    void attachAfterStart_data()
    {
        QTest::addColumn<qint64>("pid");
        QTest::addColumn<ShellSandboxLevel>("level");
        QTest::addColumn<QString>("message");
        const QString applied = "POSIX sandbox applied via child rlimits";
        QTest::newRow("soft") << qint64(42) << ShellSandboxLevel::Soft << applied;
        QTest::newRow("restricted") << qint64(1) << ShellSandboxLevel::Restricted << applied;
        QTest::newRow("off") << qint64(42) << ShellSandboxLevel::Off << "";
        QTest::newRow("no process") << qint64(0) << ShellSandboxLevel::Soft << "";
    }

    void attachAfterStart()
    {
        QFETCH(qint64, pid);
        QFETCH(ShellSandboxLevel, level);
        QFETCH(QString, message);
        const ShellSandboxAttachResult result = ShellSandbox::attachAfterStart(pid, level);
        // Holds for Off and for pid 0 as well: having nothing to attach is a success with an empty
        // message, not an error.
        QVERIFY(result.ok);
        QCOMPARE(result.message, message);
    }

    // Pairs that mark the borders of the text match: case and repeated blanks are ignored and a
    // later command in a chain counts, but "curling" is not curl. "npm run build" and "npm run
    // fetch-data" differ only in the script name, and that alone changes the answer.
    void network_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<bool>("network");
        QTest::newRow("git clone, two blanks") << "git  clone x" << true;
        QTest::newRow("PIP3 install") << "PIP3 install requests" << true;
        QTest::newRow("curl after a chain") << "echo done && curl -s x" << true;
        QTest::newRow("CURL in capitals") << "CURL x" << true;
        QTest::newRow("docker pull") << "docker pull debian" << true;
        QTest::newRow("git status") << "git status" << false;
        QTest::newRow("npm run build") << "npm run build" << false;
        QTest::newRow("curling") << "curling" << false;
        QTest::newRow("rsync") << "rsync -a a b" << false;
        QTest::newRow("npm i slips through") << "npm i left-pad" << false;
        QTest::newRow("fetch inside a script name") << "npm run fetch-data" << true;
    }

    void network()
    {
        QFETCH(QString, command);
        QFETCH(bool, network);
        QCOMPARE(ShellSandbox::looksLikeNetworkCommand(command), network);
    }
};

// Creates a QCoreApplication, so the tests run without a display. The moc file is included after
// it because the Q_OBJECT class is declared in a .cpp file.
QTEST_GUILESS_MAIN(TestShellSandbox)
#include "tst_shell_sandbox.moc"
