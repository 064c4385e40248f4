#pragma once

// Shared by the terminal backend tests: output collection, marker search and the process
// hygiene check.
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSet>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

namespace TerminalTest {

// True when no process is left in the session `sid` (the shell's own id on a PTY).
inline bool sessionIsEmpty(qint64 sid)
{
    QProcess pgrep;
    pgrep.start(QStringLiteral("pgrep"), {QStringLiteral("-s"), QString::number(sid)});
    if (!pgrep.waitForFinished(5000))
        return false;
    return pgrep.exitCode() == 1;
}

// The direct children of this process, from every thread.
inline QSet<qint64> childPids()
{
    QSet<qint64> pids;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile children(tasks.filePath(tid + QStringLiteral("/children")));
        if (!children.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray &pid : children.readAll().split(' ')) {
            if (!pid.trimmed().isEmpty())
                pids.insert(pid.trimmed().toLongLong());
        }
    }
    return pids;
}

// True when the shell `pid` is reaped and, had it its own session, nothing is left in it.
inline bool shellIsGone(qint64 pid)
{
    return !QFileInfo::exists(QStringLiteral("/proc/%1").arg(pid)) && sessionIsEmpty(pid);
}

// The first number printed after `prefix` in `text`, or -1.
inline qint64 numberAfter(const QString &text, const QString &prefix)
{
    const QRegularExpression re(QRegularExpression::escape(prefix) + QStringLiteral("(\\d+)"));
    const QRegularExpressionMatch m = re.match(text);
    return m.hasMatch() ? m.captured(1).toLongLong() : -1;
}

// Sets an environment variable for one test and puts the old value back afterwards.
using EnvGuard = TestSupport::EnvGuard;

} // namespace TerminalTest
