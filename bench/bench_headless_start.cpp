// One-shot commands as whole processes: `vorlix --headless status` and `vorlix --help`,
// next to a bare QCoreApplication that prints one JSON object, linked to the same Qt
// libraries vorlix links, and (for reference) the same program linked to Qt Core alone.
// Wall time and the child's CPU (user + system, from wait4), median of 15 runs each, the
// four programs taking turns. Every run starts in one fresh home, as a new user's, with no
// other instance of vorlix to talk to.

#include "BenchSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <vector>

// POSIX leaves it to the program to declare this variable.
extern char **environ;

namespace {

constexpr int kRuns = 15;
// Applied to wall time and CPU time separately, each as a ratio to the program linked to the same
// libraries.
constexpr double kGoal = 1.5;

// One program and what its runs collected. Each successful run adds one value to both wallMs and
// cpuMs, so the two stay the same length. The first item of `command` must be a path, because
// execve does not search PATH.
struct Program
{
    const char *name;
    QStringList command;
    bool measured = false; // compared with the same-libraries program
    std::vector<double> wallMs;
    std::vector<double> cpuMs;
    QByteArray lastOutput;
    // Empty as long as every run went well; main() reports any program where it is set.
    QString failure;
};

// Uses the monotonic clock, so a change of the system time during a run cannot distort a
// difference.
double nowMs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

// The environment of every run: the fresh home, and nothing that picks a platform or
// names a settings file for the child.
std::vector<QByteArray> childEnvironment(const QTemporaryDir &home)
{
    std::vector<QByteArray> env;
    // The equals sign is part of each prefix, so "HOME=" does not also drop a variable such as
    // HOMEPAGE. The first five are added again below with new folders; without dropping them the
    // child would get two entries of the same name.
    static const char *const dropped[] = {
        "HOME=", "XDG_CONFIG_HOME=", "XDG_DATA_HOME=", "XDG_CACHE_HOME=", "XDG_RUNTIME_DIR=",
        "QT_QPA_PLATFORM=", "VORLIX_SETTINGS_INI=", "VORLIX_CONNECTION_TOKEN=",
        "VORLIX_GIT_ASKPASS=", "VORLIX_SSH_ASKPASS=", "VORLIX_BENCH_MISSES=", "QT_LOGGING_RULES=",
    };
    for (char **entry = environ; *entry; ++entry) {
        const QByteArray text(*entry);
        bool keep = true;
        for (const char *prefix : dropped)
            keep = keep && !text.startsWith(prefix);
        if (keep)
            env.push_back(text);
    }
    // Creates the folder before naming it in the environment and opens it to its owner only, which
    // is what the XDG rules ask of the runtime folder.
    const auto add = [&](const char *name, const char *folder) {
        const QString path = home.filePath(QString::fromLatin1(folder));
        QDir().mkpath(path);
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                        | QFileDevice::ExeOwner);
        env.push_back(QByteArray(name) + '=' + QFile::encodeName(path));
    };
    add("HOME", "home");
    add("XDG_CONFIG_HOME", "config");
    add("XDG_DATA_HOME", "data");
    add("XDG_CACHE_HOME", "cache");
    add("XDG_RUNTIME_DIR", "runtime");
    return env;
}

// One whole process: its standard output into `outPath`, wall time from before the fork to
// the reaped exit, CPU of the child and its threads.
bool runOnce(Program &program, const std::vector<QByteArray> &env, const QString &outPath,
             const QString &workDir)
{
    // `args` owns the bytes that argv points into, so it must stay alive and unchanged until
    // execve. All of this is prepared before the fork to leave the child nothing but system calls.
    std::vector<QByteArray> args;
    for (const QString &arg : program.command)
        args.push_back(QFile::encodeName(arg));
    std::vector<char *> argv;
    for (QByteArray &arg : args)
        argv.push_back(arg.data());
    // execve finds the end of both arrays by a null pointer.
    argv.push_back(nullptr);
    // data() needs a byte array it may write to. Calling it on a copy detaches that copy and
    // leaves the shared environment of the other runs as it was.
    std::vector<QByteArray> envCopy = env;
    std::vector<char *> envp;
    for (QByteArray &entry : envCopy)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    const QByteArray out = QFile::encodeName(outPath);
    const QByteArray dir = QFile::encodeName(workDir);

    const double start = nowMs();
    const pid_t pid = fork();
    if (pid < 0) {
        program.failure = QStringLiteral("fork failed");
        return false;
    }
    if (pid == 0) {
        // Truncating matters because every run writes to the same file; otherwise a shorter output
        // would keep the tail of the one before.
        const int fd = ::open(out.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int null = ::open("/dev/null", O_RDWR);
        // 126 means the child could not be set up and 127 below that the program could not be
        // started. Both reach the parent as an ordinary non-zero exit. _exit is used so the child
        // does not run the parent's exit handlers or flush its copied output buffers.
        if (fd < 0 || null < 0 || ::chdir(dir.constData()) != 0)
            _exit(126);
        ::dup2(null, 0);
        ::dup2(fd, 1);
        ::dup2(null, 2);
        ::execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    // Reports the usage of this one child, including any children it waited for itself, where
    // getrusage would add up all the children reaped so far.
    if (wait4(pid, &status, 0, &usage) != pid) {
        program.failure = QStringLiteral("wait4 failed");
        return false;
    }
    // Read straight after the child is reaped, so checking the status and reading the output file
    // are not part of the time.
    const double wall = nowMs() - start;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        // A child ended by a signal has no exit status and is shown as -1.
        program.failure = QStringLiteral("exit status %1").arg(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
        return false;
    }
    // A time of 1 s and 250,000 µs becomes 1250 ms.
    const auto ms = [](const timeval &tv) { return double(tv.tv_sec) * 1e3 + double(tv.tv_usec) / 1e3; };
    program.wallMs.push_back(wall);
    program.cpuMs.push_back(ms(usage.ru_utime) + ms(usage.ru_stime));
    QFile file(outPath);
    // A file that cannot be opened counts as empty output, which checkOutput() then turns into a
    // failure.
    program.lastOutput = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    return true;
}

// What tells the run went the way a user's does: one JSON object, and for status a Local API
// this process serves itself (an instance already holding the port answers differently).
QString checkOutput(const Program &program)
{
    if (program.lastOutput.isEmpty())
        return QStringLiteral("printed nothing");
    // Decided before the JSON check, because help is plain text and would fail it. An empty string
    // from this function means the output is good.
    if (program.command.contains(QStringLiteral("--help")))
        return program.lastOutput.contains("--headless") ? QString() : QStringLiteral("no help text");
    QJsonParseError error{};
    const QJsonObject object = QJsonDocument::fromJson(program.lastOutput, &error).object();
    // An array or a bare value also ends up here, since object() is empty for anything but an
    // object.
    if (error.error != QJsonParseError::NoError || object.isEmpty())
        return QStringLiteral("printed no JSON object");
    // A missing key reads as false, so output without `local_api` is rejected just like one that
    // says it is not listening.
    if (program.command.contains(QStringLiteral("status"))
        && !object.value(QStringLiteral("local_api")).toObject().value(QStringLiteral("listening")).toBool())
        return QStringLiteral("its Local API did not listen (is another instance holding the port?)");
    return QString();
}

Program program(const char *name, const QStringList &command, bool measured)
{
    Program p;
    p.name = name;
    p.command = command;
    p.measured = measured;
    return p;
}

QString fixed(double value)
{
    return QString::number(value, 'f', 2);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir home;
    QTemporaryDir work;
    if (!home.isValid() || !work.isValid()) {
        std::fprintf(stderr, "bench_headless_start: no temporary folder\n");
        return 1;
    }
    // Built once for all runs, so the programs share one home: whatever the first run writes
    // there, the later ones find.
    const std::vector<QByteArray> env = childEnvironment(home);
    const QString outPath = work.filePath(QStringLiteral("stdout"));

    std::vector<Program> programs;
    // The order of these four matters: the peer is taken by index below and must stay second.
    programs.push_back(program("bare QCoreApplication, Qt Core only", {QStringLiteral(BARE_CORE_EXE)}, false));
    programs.push_back(program("bare QCoreApplication, vorlix's Qt libraries",
                               {QStringLiteral(BARE_LIBS_EXE)}, false));
    programs.push_back(program("vorlix --headless status",
                               {QStringLiteral(VORLIX_EXE), QStringLiteral("--headless"),
                                QStringLiteral("status")},
                               true));
    programs.push_back(program("vorlix --help", {QStringLiteral(VORLIX_EXE), QStringLiteral("--help")}, true));

    std::printf("bench_headless_start: median of %d whole processes each, taking turns; fresh home %s\n",
                kRuns, qPrintable(home.path()));
    std::printf("peer: a QCoreApplication printing one JSON object, linked to Core, Gui, Widgets, Network, "
                "Concurrent, DBus, Svg as vorlix is\n\n");
    // Shows the heading before the runs begin, also when standard output is a pipe and would hold
    // it back.
    std::fflush(stdout);

    bool failed = false;
    // Each round runs all four programs once, so a machine that slows down or warms up affects
    // them alike. The first failure ends both loops, because medians over uneven numbers of runs
    // would not be comparable.
    for (int round = 0; round < kRuns && !failed; ++round) {
        for (Program &program : programs) {
            if (!runOnce(program, env, outPath, work.path())) {
                failed = true;
                break;
            }
            const QString wrong = checkOutput(program);
            if (!wrong.isEmpty()) {
                program.failure = wrong;
                failed = true;
                break;
            }
        }
    }
    for (const Program &program : programs) {
        if (!program.failure.isEmpty()) {
            std::printf("%s: %s\n", program.name, qPrintable(program.failure));
            BenchSupport::noteMiss(QString::fromLatin1(program.name), program.failure,
                                   QStringLiteral("a run as a user's"));
        }
    }
    if (failed)
        return 1;

    // The same-libraries program. Its own rows are divided by itself and therefore show a ratio of
    // 1.00.
    const Program &peer = programs[1];
    const double peerWall = BenchSupport::median(peer.wallMs);
    const double peerCpu = BenchSupport::median(peer.cpuMs);
    const int width = 48;
    std::printf("%-*s %12s %12s %8s  %-28s %s\n", width, "case (median ms)", "ours", "peer", "ratio",
                "goal", "verdict");
    for (const Program &program : programs) {
        const double wall = BenchSupport::median(program.wallMs);
        const double cpu = BenchSupport::median(program.cpuMs);
        // Two rows for each program: 0 is wall time, 1 is CPU time.
        for (int which = 0; which < 2; ++which) {
            const QString name = QString::fromLatin1(program.name) + (which == 0 ? QStringLiteral(", wall")
                                                                               : QStringLiteral(", CPU"));
            const double ours = which == 0 ? wall : cpu;
            const double theirs = which == 0 ? peerWall : peerCpu;
            const double ratio = theirs > 0 ? ours / theirs : 0;
            // The two bare programs are printed for comparison only and get no verdict.
            if (!program.measured) {
                std::printf("%-*s %12s %12s %8s  %-28s %s\n", width, qPrintable(name), qPrintable(fixed(ours)),
                            qPrintable(fixed(theirs)), qPrintable(fixed(ratio)), "(reference)", "-");
                continue;
            }
            // With a peer of 20 ms, 30 ms gives 1.50 and still passes, while 32 ms gives 1.60 and
            // misses. A peer time of 0 makes the ratio 0, so it is ruled out separately.
            BenchSupport::printGoalRow(name, fixed(ours), fixed(theirs), fixed(ratio),
                                       QStringLiteral("<= %1x the peer").arg(kGoal, 0, 'f', 1),
                                       theirs > 0 && ratio <= kGoal, width);
        }
    }
    std::fflush(stdout);
    // A missed goal does not change the exit status; only a failed run or a missing temporary
    // folder does.
    return 0;
}
