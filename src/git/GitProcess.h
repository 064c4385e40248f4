#pragma once

#include <QStringList>

class QProcess;

// Every git child gets its own process group, so a time-out can end git
// together with the helpers it started (askpass, ssh).
namespace GitProcess {
// Called after the process environment is set and before start(`args`). Where an argument
// holds bytes that are not UTF-8 (FileNameBytes: a file's name), the child starts git
// itself with every argument's own bytes: QProcess would spell them as text, and git would
// be handed the name of another file.
void startInOwnGroup(QProcess &process, const QStringList &args = {});
void killGroup(QProcess &process);
}
