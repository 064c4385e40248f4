#pragma once

class QProcess;

// Every git child gets its own process group, so a time-out can end git
// together with the helpers it started (askpass, ssh).
namespace GitProcess {
void startInOwnGroup(QProcess &process);
void killGroup(QProcess &process);
}
