#pragma once

// Generated trees and the processes the index benchmarks measure: a repository of C, header
// and Markdown files; a Vorlix window or Kate started on it (on a virtual display where one
// exists) with a home of its own; their CPU and memory read from /proc; the index's state
// read from the status route.

#include "remote/LocalApiClient.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace BenchIndexTree {

struct Rng
{
    uint64_t s;
    explicit Rng(uint64_t seed) : s(seed * 0x9E3779B97F4A7C15ULL + 1) {}
    uint32_t next()
    {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return uint32_t(s >> 11);
    }
    int below(int n) { return int(next() % uint32_t(n)); }
};

inline const char *const kWords[] = {
    "buffer", "index",  "cache",  "stream", "parse",   "token",  "node",   "tree",  "list",
    "entry",  "object", "commit", "blob",   "refs",    "pack",   "delta",  "hash",  "path",
    "config", "remote", "branch", "merge",  "diff",    "patch",  "apply",  "read",  "write",
    "lock",   "file",   "alloc",  "free",   "string",  "array",  "offset", "count", "flags",
    "error",  "state",  "option", "strbuf", "repo",    "worktree", "submodule", "sha1",
    "oid",    "graph",  "walk",   "queue",  "signal",  "socket", "pipe",   "child", "process"};
constexpr int kWordCount = int(sizeof kWords / sizeof *kWords);

inline QByteArray word(Rng &r)
{
    return kWords[r.below(kWordCount)];
}

inline QByteArray identifier(Rng &r)
{
    QByteArray id = word(r) + '_' + word(r);
    if (r.below(3) == 0)
        id += '_' + word(r);
    return id;
}

// A C source of about `size` bytes: a comment, includes, structs and functions whose bodies
// call other functions, as a C project's files read.
inline QByteArray cFile(Rng &r, int n, qsizetype size)
{
    QByteArray out = "/*\n * " + word(r) + ' ' + word(r) + " for the " + word(r)
        + " machinery, part " + QByteArray::number(n) + ".\n */\n";
    for (int i = 0; i < 3 + r.below(6); ++i)
        out += "#include \"" + word(r) + ".h\"\n";
    out += '\n';
    while (out.size() < size) {
        if (r.below(4) == 0) {
            out += "struct " + identifier(r) + " {\n";
            for (int f = 0; f < 2 + r.below(6); ++f)
                out += "\t" + QByteArray(r.below(2) ? "int " : "const char *") + word(r) + ";\n";
            out += "};\n\n";
        }
        const QByteArray name = identifier(r);
        out += "static int " + name + "(struct " + word(r) + " *" + word(r) + ", int " + word(r)
            + ")\n{\n";
        for (int l = 0; l < 6 + r.below(40); ++l) {
            // As a C project's bodies read: assignments and calls, blocks, comments, now and
            // then an early return of a call (which the chunker takes for a declaration).
            const int kind = r.below(100);
            if (kind < 36) {
                out += "\t" + word(r) + " = " + identifier(r) + "(" + word(r) + ", " + word(r)
                    + "->" + word(r) + ");\n";
            } else if (kind < 58) {
                out += "\t" + identifier(r) + "(&" + word(r) + ", " + word(r) + ");\n";
            } else if (kind < 74) {
                out += "\tif (" + word(r) + "->" + word(r) + " & " + identifier(r).toUpper()
                    + ") {\n\t\t" + word(r) + "->" + word(r) + " = " + word(r)
                    + ";\n\t\tgoto " + word(r) + ";\n\t}\n";
            } else if (kind < 86) {
                out += "\t/* " + word(r) + " the " + word(r) + " before the " + word(r)
                    + ", as " + identifier(r) + "() does */\n";
            } else if (kind < 89) {
                out += "\tstruct " + word(r) + " *" + word(r) + " = " + word(r) + "->" + word(r)
                    + ";\n";
            } else if (kind < 95) {
                out += "\tfor (i = 0; i < " + word(r) + "->nr; i++)\n\t\t" + identifier(r)
                    + "(" + word(r) + ", i);\n";
            } else if (kind < 98) {
                out += "\tint " + word(r) + " = " + QByteArray::number(r.below(64)) + ";\n";
            } else {
                out += "\tif (!" + word(r) + ")\n\t\treturn error(_(\"" + word(r) + " "
                    + word(r) + " failed\"));\n";
            }
        }
        out += "\treturn 0;\n}\n\n";
    }
    return out;
}

inline QByteArray headerFile(Rng &r, qsizetype size)
{
    QByteArray out = "#ifndef " + word(r).toUpper() + "_H\n#define " + word(r).toUpper() + "_H\n\n";
    while (out.size() < size) {
        // Each declaration with the comment that documents it.
        out += "/*\n";
        for (int l = 0; l < 2 + r.below(5); ++l) {
            out += " *";
            for (int w = 0; w < 6 + r.below(8); ++w)
                out += ' ' + word(r);
            out += "\n";
        }
        out += " */\n";
        if (r.below(4) == 0) {
            out += "struct " + identifier(r) + " {\n";
            for (int f = 0; f < 2 + r.below(5); ++f)
                out += "\tunsigned " + word(r) + ";\n";
            out += "};\n";
        }
        out += "int " + identifier(r) + "(struct " + word(r) + " *" + word(r) + ", const char *"
            + word(r) + ");\n\n";
        if (r.below(5) == 0)
            out += "#define " + identifier(r).toUpper() + " " + QByteArray::number(r.below(4096))
                + "\n\n";
    }
    return out + "#endif\n";
}

inline QByteArray textFile(Rng &r, qsizetype size)
{
    QByteArray out = "# " + word(r) + ' ' + word(r) + "\n\n";
    while (out.size() < size) {
        for (int w = 0; w < 8 + r.below(12); ++w)
            out += word(r) + ' ';
        out += "\n";
        if (r.below(8) == 0)
            out += "\n## " + word(r) + ' ' + word(r) + "\n\n";
    }
    return out;
}

// `files` files, 100 to a folder, sizes from 300 bytes to 24 kB (most a few kB); returns
// the bytes written.
inline qint64 generate(const QString &root, int files, uint64_t seed)
{
    qint64 total = 0;
    for (int n = 0; n < files; ++n) {
        Rng r(seed * 1000003 + uint64_t(n));
        const QString dir = QStringLiteral("%1/src/m%2/s%3").arg(root).arg(n / 10000).arg(n / 100 % 100);
        if (n % 100 == 0)
            QDir().mkpath(dir);
        const int kind = r.below(20);
        qsizetype size = 300 + r.below(2000);
        for (int grow = r.below(4); grow > 0; --grow)
            size *= 2 + r.below(2);
        size = std::min<qsizetype>(size, 24000);
        QByteArray text;
        QString name;
        if (kind < 14) {
            text = cFile(r, n, size);
            name = QStringLiteral("%1_%2.c").arg(QString::fromLatin1(word(r))).arg(n);
        } else if (kind < 17) {
            text = headerFile(r, size);
            name = QStringLiteral("%1_%2.h").arg(QString::fromLatin1(word(r))).arg(n);
        } else {
            text = textFile(r, size);
            name = QStringLiteral("%1_%2.md").arg(QString::fromLatin1(word(r))).arg(n);
        }
        QFile f(dir + '/' + name);
        if (!f.open(QIODevice::WriteOnly) || f.write(text) != text.size())
            return -1;
        total += text.size();
    }
    return total;
}

inline qint64 procKb(qint64 pid, const char *file, const char *key)
{
    QFile f(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(file)));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    qint64 sum = -1;
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.startsWith(key)) {
            const QList<QByteArray> parts = line.mid(qsizetype(qstrlen(key))).simplified().split(' ');
            sum = std::max<qint64>(sum, 0) + parts.value(0).toLongLong();
        }
    }
    return sum;
}

// Clock ticks of CPU the process spent so far.
inline qint64 cpuTicks(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = f.readAll();
    const QList<QByteArray> rest = text.mid(text.lastIndexOf(')') + 2).split(' ');
    return rest.value(11).toLongLong() + rest.value(12).toLongLong();
}

// Waits, pumping nothing, for `ms`.
inline void idle(int ms)
{
    QThread::msleep(ulong(ms));
}

// The process named `name` started by `root` or below it.
inline qint64 descendantNamed(qint64 root, const QString &name)
{
    QList<qint64> queue{root};
    while (!queue.isEmpty()) {
        const qint64 pid = queue.takeFirst();
        QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
        if (comm.open(QIODevice::ReadOnly) && QString::fromLatin1(comm.readAll().trimmed()) == name)
            return pid;
        QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(pid));
        if (children.open(QIODevice::ReadOnly)) {
            for (const QByteArray &child : children.readAll().simplified().split(' '))
                if (!child.isEmpty())
                    queue.append(child.toLongLong());
        }
    }
    return -1;
}

inline quint16 freePort()
{
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0))
        return 0;
    return server.serverPort();
}

// A program with a display of its own: under xvfb-run and a session bus where both exist, as
// on a desktop; on the offscreen platform otherwise.
inline bool startOnDisplay(QProcess &p, const QString &program, const QStringList &args,
                    QProcessEnvironment env, bool *virtualDisplay)
{
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("xvfb-run"));
    const QString bus = QStandardPaths::findExecutable(QStringLiteral("dbus-run-session"));
    *virtualDisplay = !xvfb.isEmpty() && !bus.isEmpty();
    env.remove(QStringLiteral("DISPLAY"));
    if (!*virtualDisplay)
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    else
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    p.setProcessEnvironment(env);
    p.setStandardOutputFile(QProcess::nullDevice());
    p.setStandardErrorFile(QProcess::nullDevice());
    if (*virtualDisplay)
        p.start(xvfb, QStringList{"-a", bus, program} + args);
    else
        p.start(program, args);
    return p.waitForStarted(20000);
}

// Ends the program `pid` this run started below a wrapper and waits for it to be gone: ending
// the wrapper alone (xvfb-run) leaves it running, still writing into the tree.
inline void stopDescendant(qint64 pid)
{
    if (pid <= 0 || ::kill(pid_t(pid), SIGTERM) != 0)
        return;
    for (int i = 0; i < 300 && QFileInfo::exists(QStringLiteral("/proc/%1").arg(pid)); ++i)
        QThread::msleep(50);
    if (QFileInfo::exists(QStringLiteral("/proc/%1").arg(pid)))
        ::kill(pid_t(pid), SIGKILL);
}

inline void stopTree(QProcess &p)
{
    p.terminate();
    if (!p.waitForFinished(15000)) {
        p.kill();
        p.waitForFinished(5000);
    }
}

// Waits for the index of the Vorlix whose Local API is on `port` to be `want`.
inline bool waitForIndex(quint16 port, const QString &token, const QString &want, int seconds)
{
    for (int i = 0; i < seconds * 2; ++i) {
        const LocalApiResponse r =
            LocalApiClient::request("127.0.0.1", port, token, "GET", "/v1/status", {}, 10000);
        if (r.ok && r.json.value("index").toObject().value("state").toString() == want)
            return true;
        idle(500);
    }
    return false;
}

// A fresh home for one run: its environment and, with indexing off or a Local API port
// given, a settings file saying so.
inline QProcessEnvironment freshHome(const QTemporaryDir &home, bool indexing, quint16 port)
{
    QProcessEnvironment env = TestSupport::privateEnvironment(home.path());
    QByteArray settings;
    if (!indexing)
        settings += "[prefs]\nindexing_enabled=false\n";
    if (port)
        settings += "[localApi]\nport=" + QByteArray::number(port) + "\n";
    if (!settings.isEmpty()) {
        const QString ini = home.filePath(QStringLiteral("settings.ini"));
        QFile f(ini);
        if (f.open(QIODevice::WriteOnly) && f.write(settings) == settings.size())
            env.insert(QStringLiteral("VORLIX_SETTINGS_INI"), ini);
    }
    return env;
}

inline QString tokenOf(const QProcessEnvironment &env)
{
    QFile f(env.value(QStringLiteral("XDG_DATA_HOME")) + QStringLiteral("/Vorlix/Vorlix/localapi.token"));
    return f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.readAll().trimmed()) : QString();
}

// Kate on `root` from a home of its own; its process id (-1 when it did not start).
inline qint64 startKate(const QString &root, QProcess &p, const QTemporaryDir &home)
{
    const QString kate = QStandardPaths::findExecutable(QStringLiteral("kate"));
    bool virtualDisplay = false;
    if (kate.isEmpty()
        || !startOnDisplay(p, kate, {"-n", root}, TestSupport::privateEnvironment(home.path()),
                           &virtualDisplay))
        return -1;
    qint64 pid = -1;
    for (int i = 0; i < 200 && pid < 0; ++i) {
        idle(100);
        pid = descendantNamed(p.processId(), QStringLiteral("kate"));
    }
    if (pid < 0)
        stopTree(p);
    return pid;
}

// Waits until `pid` has been quiet (at most a tick of CPU in two seconds, five times
// running), at most `seconds`.
inline void waitQuiet(qint64 pid, int seconds)
{
    int quiet = 0;
    qint64 last = cpuTicks(pid);
    for (int s = 0; s < seconds && quiet < 5 && cpuTicks(pid) >= 0; s += 2) {
        idle(2000);
        const qint64 now = cpuTicks(pid);
        quiet = now - last <= 1 ? quiet + 1 : 0;
        last = now;
    }
}

// A Vorlix window on `root` from a fresh home (`home`), with its Local API on a port of its
// own; its process id, port and token, or -1 when it did not start.
struct Window
{
    QProcess process;
    QProcessEnvironment env;
    quint16 port = 0;
    QString token;
    qint64 pid = -1;
    bool virtualDisplay = false;

    bool start(const QString &root, const QTemporaryDir &home, bool indexing)
    {
        port = freePort();
        env = freshHome(home, indexing, port);
        if (!startOnDisplay(process, QStringLiteral(VORLIX_EXE), {"--open-folder", root}, env,
                            &virtualDisplay))
            return false;
        for (int i = 0; i < 200 && token.isEmpty(); ++i) {
            idle(100);
            token = tokenOf(env);
        }
        pid = descendantNamed(process.processId(), QStringLiteral("vorlix"));
        return pid >= 0 && !token.isEmpty();
    }
    void stop()
    {
        stopDescendant(pid);
        stopTree(process);
    }
};

} // namespace BenchIndexTree
