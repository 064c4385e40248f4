/*
 * Holds two bash scripts as text and writes them to disk as executable files. The first copies a
 * package, compares the copy's digest and installs it with dpkg. The second waits for a process to
 * end, calls the first through pkexec or sudo, logs the result and starts the application again.
 * Both take positional arguments, so their order is a contract with whoever starts them.
 */
#include "account/UpdateScripts.h"

#include "core/PrivateFolder.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The digest is taken from the copy in the mktemp folder and dpkg gets that same copy, so a change
// to the original after cp does not reach the install. With set -e, a failing cp, apt-get or
// second dpkg ends the run with a nonzero status.
const char kInstallScript[] = R"sh(#!/bin/bash
set -euo pipefail
DEB="${1:?package path}"
LOG="${2:?log path}"
SHA="${3:?expected sha256}"
# Nothing is written to the log here: it lies in a folder the user controls. The lines go to
# standard output, which the caller appends as the user.
: "$LOG"
case "$DEB" in
  /*) ;;
  *) echo "deb_path_not_absolute"; exit 2 ;;
esac
WORK="$(mktemp -d "${TMPDIR:-/tmp}/vorlix-update.XXXXXX")"
case "$WORK" in
  /*) ;;
  *) echo "work_dir_not_absolute"; exit 2 ;;
esac
trap 'rm -rf -- "$WORK"' EXIT
COPY="$WORK/update.deb"
echo "install_start $(date -Is)"
echo "deb=$DEB"
cp -- "$DEB" "$COPY"
ACTUAL="$(sha256sum -- "$COPY" | cut -d ' ' -f 1)"
if [ "$ACTUAL" != "$SHA" ]; then
  echo "digest_mismatch"
  exit 1
fi
if dpkg -i "$COPY"; then
  echo "dpkg_ok"
else
  echo "dpkg_failed_retrying_with_apt_fix"
  apt-get install -f -y
  dpkg -i "$COPY"
  echo "dpkg_ok_after_fix"
fi
echo "install_ok $(date -Is)"
)sh";

// Waits up to 180 rounds of half a second, about 90 seconds, and then goes on even if the process
// still runs. Without set -e, a failed install still reaches the lines that log its status and
// skip the launch.
const char kApplyScript[] = R"sh(#!/bin/bash
set -u
APP_PID="${1:?process id}"
DEB="${2:?package path}"
APP="${3:?application path}"
LOG="${4:?log path}"
INSTALL_HELPER="${5:?install script}"
SHA="${6:?expected sha256}"
# One descriptor for the whole run: a link put in the log's place later changes nothing.
if [ -L "$LOG" ]; then
  rm -f -- "$LOG"
fi
exec 3>>"$LOG"
echo "waiting pid $APP_PID" >&3
for _ in $(seq 1 180); do
  if ! kill -0 "$APP_PID" 2>/dev/null; then
    break
  fi
  sleep 0.5
done
sleep 1
echo "running install helper" >&3
STATUS=1
if command -v pkexec >/dev/null 2>&1; then
  if pkexec "$INSTALL_HELPER" "$DEB" "$LOG" "$SHA" >&3 2>&3; then
    STATUS=0
  else
    STATUS=$?
  fi
elif command -v sudo >/dev/null 2>&1; then
  if sudo -n "$INSTALL_HELPER" "$DEB" "$LOG" "$SHA" >&3 2>&3; then
    STATUS=0
  elif sudo "$INSTALL_HELPER" "$DEB" "$LOG" "$SHA" >&3 2>&3; then
    STATUS=0
  else
    STATUS=$?
  fi
else
  echo "no_elevation_tool" >&3
  STATUS=127
fi
echo "setup_exit $STATUS" >&3
TARGET=""
for CANDIDATE in /usr/bin/vorlix /opt/vorlix/vorlix "$APP"; do
  if [ -x "$CANDIDATE" ]; then
    TARGET="$CANDIDATE"
    break
  fi
done
if [ "$STATUS" -eq 0 ] && [ -n "$TARGET" ]; then
  nohup "$TARGET" >/dev/null 2>&1 &
  echo "launched $TARGET" >&3
else
  echo "skip_launch status=$STATUS relaunch=$TARGET" >&3
fi
)sh";

// A new file under a fresh name, then renamed into place: a link or file put at `path`
// beforehand is replaced, never followed or written through.
bool writeExecutable(const QString &path, const QByteArray &bytes)
{
    const QByteArray target = QFile::encodeName(path);
    QByteArray temporary;
    int fd = -1;
    // Only a name that is already taken earns another try; other errors end the method at once.
    for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
        temporary = target + '.' + QByteArray::number(QRandomGenerator::system()->generate64(), 36);
        fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
        if (fd < 0 && errno != EEXIST)
            return false;
    }
    if (fd < 0)
        return false;
    qsizetype done = 0;
    while (done < bytes.size()) {
        // A write may take fewer bytes than asked, so the loop continues from what was stored.
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += n;
    }
    // fchmod sets the final mode whatever the umask is, and fsync comes before the rename so the
    // final name does not appear ahead of the content.
    const bool written = done == bytes.size() && ::fchmod(fd, 0755) == 0 && ::fsync(fd) == 0;
    // close comes first in the condition, so the descriptor is released on failure too. A failure
    // leaves whatever stood at the target as it was.
    if (::close(fd) != 0 || !written || ::rename(temporary.constData(), target.constData()) != 0) {
        ::unlink(temporary.constData());
        return false;
    }
    return true;
}

} // namespace

namespace UpdateScripts {

QString installScript()
{
    return QString::fromUtf8(kInstallScript);
}

QString applyScript()
{
    return QString::fromUtf8(kApplyScript);
}

bool writeScripts(const QString &folder, QString *installPath, QString *applyPath)
{
    if (!PrivateFolder::make(folder))
        return false;
    const QString install = QDir(folder).filePath(QStringLiteral("apply-update-install.sh"));
    const QString apply = QDir(folder).filePath(QStringLiteral("apply-update.sh"));
    if (!writeExecutable(install, kInstallScript) || !writeExecutable(apply, kApplyScript))
        return false;
    // The output paths are set only after both files are in place.
    if (installPath)
        *installPath = install;
    if (applyPath)
        *applyPath = apply;
    return true;
}

} // namespace UpdateScripts
