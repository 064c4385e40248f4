#pragma once

#include <QString>

// The two scripts that install a downloaded update after the application has exited.
namespace UpdateScripts {

// Runs as root: install-script <package> <log> <sha256>. Checks a private copy of the
// package against the digest, installs that copy and prints its lines on standard output.
QString installScript();
// Runs as the user: apply-script <pid> <package> <app> <log> <install-script> <sha256>.
// Waits for the application to end, raises privilege for the install script, appends what
// it printed to the log and starts the new version.
QString applyScript();

// Writes both into `folder` with mode 0755; false when a file could not be written whole.
bool writeScripts(const QString &folder, QString *installPath, QString *applyPath);

} // namespace UpdateScripts
