#include "git/GitProcess.h"

#include <QProcess>

#include <signal.h>
#include <unistd.h>

void GitProcess::startInOwnGroup(QProcess &process)
{
    process.setChildProcessModifier([] { ::setpgid(0, 0); });
}

void GitProcess::killGroup(QProcess &process)
{
    const qint64 pid = process.processId();
    if (pid > 0)
        ::kill(-static_cast<pid_t>(pid), SIGKILL);
    process.kill();
}
