/*
 * Builds the POSIX shell and PowerShell commands that probe, install, start, stop, tidy and browse
 * on a remote machine, and turns their replies into structs. No command is run here: each builder
 * returns text, and the parse methods take the reply text back, so a reply word such as RUNNING or
 * INSTALLED has to change in the script and its parser together. What ties the scripts together is
 * the remote state folder, with program files in bin/<version> and pid, log and token in
 * run/<version>. On a POSIX machine the upload folder command comes before the copy, then the
 * install command, then the start.
 */
#include "ssh/SshHostInstall.h"

#include "remote/HostArtifact.h"
#include "ssh/SshCommand.h"
#include "ssh/SshCredentialStore.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

namespace {

// The scripts as the remote shell runs them. Hosts are recognised among the remote user's
// own processes only, read from /proc (a minimal machine has no `ps`), a recorded pid is
// signalled only while it still is a host, the banner is the last line carrying the host's
// own "mode" member, and the connection token arrives on standard input. Each version's
// host keeps its log, pid and token in run/<version>/; the token file (0600 in the 0700
// state folder) lets every desktop of the same remote user reach the running host.
const QString kPosixRunning = QStringLiteral(
    R"sh(vx_hosts() { for d in /proc/[0-9]*; do [ -O "$d" ] || continue; c=$(cat "$d/comm" 2>/dev/null) || continue; case "$c" in vorlix-host|vorlix) ;; *) continue ;; esac; a=$(tr '\0' ' ' < "$d/cmdline" 2>/dev/null); case "$a" in *"--headless --host"*) printf '%s\n' "${d#/proc/}" ;; esac; done; }; RUN="$HOME/.vorlix-server/run/"%1; LOG="$RUN/host.log"; P=$(cat "$RUN/host.pid" 2>/dev/null); case "$P" in ''|*[!0-9]*) P= ;; esac; if [ -n "$P" ] && vx_hosts | grep -q -x -- "$P"; then printf 'RUNNING '; if [ -f "$LOG" ]; then grep '"mode":"host"' "$LOG" | tail -n 1; fi; printf '\n'; if [ -s "$RUN/host.token" ]; then IFS= read -r T < "$RUN/host.token"; printf 'HOST_TOKEN=%s\n' "$T"; fi; else printf 'STOPPED\n'; fi)sh");

// Whether a version folder holds every file its manifest names, with the size and digest the
// install recorded. The install writes the manifest last, so a folder an interrupted install
// or a disk cleaner left has none, or one that no longer matches.
const QString kPosixIntact = QStringLiteral(
    R"sh(vx_intact() { M="$1/manifest"; [ -s "$M" ] || return 1; while IFS=' ' read -r sum size name; do [ -n "$name" ] && [ -f "$1/$name" ] && [ ! -h "$1/$name" ] || return 1; n=$(wc -c < "$1/$name") || return 1; [ "$((n))" = "$size" ] || return 1; done < "$M"; ( cd -- "$1" && while IFS=' ' read -r sum size name; do printf '%s  %s\n' "$sum" "$name"; done < manifest | sha256sum -c --status - ) 2>/dev/null; }; )sh");

// Needs vx_intact defined in front of it. The first executable candidate decides: if its folder
// matches the manifest the reply is INSTALLED, otherwise DAMAGED is printed and the search goes on
// to the vorlix on the search path. A reply can therefore be a DAMAGED line followed by PATH or
// MISSING.
const QString kPosixInstallProbe = QStringLiteral(
    R"sh(VER=%1; NAME=%2; D="$HOME/.vorlix-server/bin/$VER"; for cand in "$D/$NAME" "$D/vorlix" "$D/vorlix-host"; do if [ -x "$cand" ]; then if vx_intact "$D"; then printf 'INSTALLED %s\n' "$cand"; exit 0; fi; printf 'DAMAGED %s\n' "$D"; break; fi; done; if command -v vorlix >/dev/null 2>&1; then printf 'PATH %s\n' "$(command -v vorlix)"; exit 0; fi; printf 'MISSING\n')sh");

// Stops this version's host alone: the one its run folder records, while that process still
// is a host of this user running from this version's folder (or the vorlix on the search path
// the start fell back to). Every other host serves another desktop and is named, not stopped.
const QString kPosixStop = QStringLiteral(
    R"sh(VER=%1; S="$HOME/.vorlix-server"; PIDFILE="$S/run/$VER/host.pid"; vx_hosts() { for d in /proc/[0-9]*; do [ -O "$d" ] || continue; c=$(cat "$d/comm" 2>/dev/null) || continue; case "$c" in vorlix-host|vorlix) ;; *) continue ;; esac; a=$(tr '\0' ' ' < "$d/cmdline" 2>/dev/null); case "$a" in *"--headless --host"*) printf '%s\n' "${d#/proc/}" ;; esac; done; }; vx_exe() { e=$(readlink "/proc/$1/exe" 2>/dev/null) || return 1; printf '%s\n' "${e% (deleted)}"; }; OWN=$(cd -- "$S/bin/$VER" 2>/dev/null && pwd -P); ONPATH=$(command -v vorlix 2>/dev/null) && ONPATH=$(readlink -f -- "$ONPATH" 2>/dev/null); P=$(cat "$PIDFILE" 2>/dev/null); case "$P" in ''|*[!0-9]*) P= ;; esac; if [ -n "$P" ] && vx_hosts | grep -q -x -- "$P"; then E=$(vx_exe "$P"); case "$E" in "$OWN"/*) [ -n "$OWN" ] || P= ;; *) [ -n "$ONPATH" ] && [ "$E" = "$ONPATH" ] || P= ;; esac; else P=; fi; if [ -n "$P" ]; then kill "$P" 2>/dev/null; i=0; while [ "$i" -lt 20 ] && kill -0 "$P" 2>/dev/null; do sleep 0.1; i=$((i+1)); done; kill -0 "$P" 2>/dev/null && kill -9 "$P" 2>/dev/null; fi; rm -f "$PIDFILE"; BINS=$(cd -- "$S/bin" 2>/dev/null && pwd -P); for p in $(vx_hosts); do [ "$p" = "$P" ] && continue; E=$(vx_exe "$p") || continue; case "$E" in "$BINS"/*/*) [ -n "$BINS" ] || continue; v=${E#"$BINS"/}; printf 'KEPT %s\n' "${v%%/*}" ;; *) printf 'KEPT %s\n' "$E" ;; esac; done; printf 'KILLED\n')sh");

// Removes each version folder except KEEP and those a running host was started from, along with
// the run folder of the same name. With KEEP 1.4.0, a host running from 1.3.0 and an idle 1.2.0,
// only 1.2.0 goes. Both the spelled and the resolved folder path are compared, because /proc
// reports the resolved one. The slash after the folder name keeps 1.2 from matching 1.20.
const QString kPosixCleanup = QStringLiteral(
    R"sh(KEEP=%1; S="$HOME/.vorlix-server"; ROOT="$S/bin"; vx_hosts() { for d in /proc/[0-9]*; do [ -O "$d" ] || continue; c=$(cat "$d/comm" 2>/dev/null) || continue; case "$c" in vorlix-host|vorlix) ;; *) continue ;; esac; a=$(tr '\0' ' ' < "$d/cmdline" 2>/dev/null); case "$a" in *"--headless --host"*) printf '%s\n' "${d#/proc/}" ;; esac; done; }; USED=$(for p in $(vx_hosts); do readlink "/proc/$p/exe" 2>/dev/null; done); if [ ! -d "$ROOT" ]; then printf 'CLEANED\n'; exit 0; fi; for d in "$ROOT"/*; do [ -d "$d" ] || continue; base=$(basename "$d"); [ "$base" = "$KEEP" ] && continue; [ "$base" = "." ] && continue; [ "$base" = ".." ] && continue; real=$(cd -- "$d" 2>/dev/null && pwd -P); case "$USED" in *"$d/"*|*"$real/"*) continue ;; esac; rm -rf "$d" "$S/run/$base"; done; printf 'CLEANED\n')sh");

// A path that is not absolute names a folder under the remote home ("~" and "~/..." too).
// Records end in NUL, so a name may hold any byte but NUL and "/"; zsh is kept from
// refusing a pattern that matches nothing.
const QString kPosixList = QStringLiteral(
    R"sh(path=%1; case "$path" in "~") path="";; "~/"*) path="$HOME/${path#??}";; esac; if [ -z "$path" ]; then path="$HOME"; fi; case "$path" in /*) ;; *) path="$HOME/$path";; esac; if [ ! -d "$path" ]; then printf 'ERR not_a_directory\n'; exit 1; fi; if [ -n "${ZSH_VERSION:-}" ]; then setopt nonomatch; fi; printf 'HOME %s\0' "$HOME"; printf 'DIR %s\0' "$path"; for entry in "$path"/* "$path"/.[!.]* "$path"/..?*; do [ -d "$entry" ] || continue; printf 'd %s\0' "${entry##*/}"; done)sh");

// First part of the start command; the parts after it rely on the BIN, RUN, LOG, PIDFILE and P it
// sets. The token is read before anything else can consume standard input, and exported so that
// the host inherits it. P ends up empty unless the recorded pid is a number and belongs to a
// running host, so later parts need only test whether P is set.
const QString kPosixStartHead = QStringLiteral(
    R"sh(IFS= read -r VORLIX_CONNECTION_TOKEN; export VORLIX_CONNECTION_TOKEN; BIN=%1; if [ ! -x "$BIN" ]; then BIN=$(command -v vorlix); fi; export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"; RUN="$HOME/.vorlix-server/run/"%2; LOG="$RUN/host.log"; PIDFILE="$RUN/host.pid"; mkdir -p "$RUN"; chmod 700 "$HOME/.vorlix-server" "$HOME/.vorlix-server/run" "$RUN"; vx_hosts() { for d in /proc/[0-9]*; do [ -O "$d" ] || continue; c=$(cat "$d/comm" 2>/dev/null) || continue; case "$c" in vorlix-host|vorlix) ;; *) continue ;; esac; a=$(tr '\0' ' ' < "$d/cmdline" 2>/dev/null); case "$a" in *"--headless --host"*) printf '%s\n' "${d#/proc/}" ;; esac; done; }; P=$(cat "$PIDFILE" 2>/dev/null); case "$P" in ''|*[!0-9]*) P= ;; esac; if [ -n "$P" ] && ! vx_hosts | grep -q -x -- "$P"; then P=; fi; )sh");

// Its exit keeps the start body from running, which would empty the log of the host being reused.
// The running host has its own token, not the one just read from standard input, so the stored
// token is sent back on a line of its own after the banner.
const QString kPosixReuse = QStringLiteral(
    R"sh(if [ -n "$P" ] && grep -q '"port"' "$LOG" 2>/dev/null; then printf 'REUSED '; grep '"mode":"host"' "$LOG" | tail -n 1; if [ -s "$RUN/host.token" ]; then IFS= read -r T < "$RUN/host.token"; printf 'HOST_TOKEN=%s\n' "$T"; fi; exit 0; fi; )sh");

// The host starts in its own version folder: a folder the user or a repository controls
// (the remote home) is no place to start a program in.
const QString kPosixStartBody = QStringLiteral(
    R"sh(: > "$LOG"; chmod 600 "$LOG"; ( umask 077; printf '%s\n' "$VORLIX_CONNECTION_TOKEN" > "$RUN/host.token.part" ) && mv -f "$RUN/host.token.part" "$RUN/host.token"; case "$BIN" in */*) HDIR=${BIN%/*} ;; *) HDIR="$HOME/.vorlix-server" ;; esac; ( cd -- "${HDIR:-/}" || exit 1; setsid env QT_QPA_PLATFORM="$QT_QPA_PLATFORM" "$BIN" --headless --host --api-port 0 > "$LOG" 2>&1 < /dev/null & echo $! > "$PIDFILE" ); chmod 600 "$PIDFILE"; HPID=$(cat "$PIDFILE" 2>/dev/null); i=0; while [ "$i" -lt 40 ]; do if grep -q '"port"' "$LOG" 2>/dev/null; then grep '"mode":"host"' "$LOG" | tail -n 1; exit 0; fi; if [ -n "$HPID" ] && ! kill -0 "$HPID" 2>/dev/null; then printf 'ERR start_aborted\n'; tail -n 30 "$LOG"; exit 1; fi; i=$((i+1)); sleep 0.25; done; printf 'ERR start_timeout\n'; tail -n 30 "$LOG"; exit 1)sh");

// The upload is an archive (gzip-compressed or not; tar tells by itself) whose digest is
// checked before anything is unpacked. It is unpacked into a private folder and
// renamed into place, so the version folder either holds a whole host or none; when two
// installs race, the one that lands first stays.
// A start that replaces stops only the host of its own version: hosts of other versions
// serve other desktops.
const QString kPosixReplace = QStringLiteral(
    R"sh(if [ -n "$P" ]; then kill "$P" 2>/dev/null; sleep 0.4; kill -0 "$P" 2>/dev/null && kill -9 "$P" 2>/dev/null; fi; rm -f "$PIDFILE"; )sh");

// The manifest (digest, size and name of every file) is written once all is unpacked; a
// version folder that does not match its manifest is set aside and replaced.
const QString kPosixInstall = QStringLiteral(
    R"sh(VER=%1; UP=%2; NAME=%3; S="$HOME/.vorlix-server"; DEST="$S/bin/$VER"; mkdir -p "$S/bin" || exit 1; if [ "$(sha256sum < "$UP" 2>/dev/null | cut -d ' ' -f 1)" != %4 ]; then rm -f "$UP"; printf 'ERR digest_mismatch\n'; exit 1; fi; STAGE=$(mktemp -d "$S/tmp/unpack-XXXXXX") || { rm -f "$UP"; printf 'ERR unpack_failed\n'; exit 1; }; if ! tar -xf "$UP" -C "$STAGE" --no-same-owner || [ ! -f "$STAGE/$NAME" ]; then rm -rf "$STAGE" "$UP"; printf 'ERR unpack_failed\n'; exit 1; fi; rm -f "$UP"; chmod 755 "$STAGE/$NAME"; if ! ( cd -- "$STAGE" && find . -type f -print | sed 's|^\./||' | while IFS= read -r f; do printf '%s %s %s\n' "$(sha256sum < "$f" | cut -d ' ' -f 1)" "$(($(wc -c < "$f")))" "$f"; done > "$STAGE.manifest" ) || ! mv -f "$STAGE.manifest" "$STAGE/manifest"; then rm -rf "$STAGE" "$STAGE.manifest"; printf 'ERR unpack_failed\n'; exit 1; fi; if [ -e "$DEST" ] && ! vx_intact "$DEST"; then OLD=$(mktemp -d "$S/tmp/damaged-XXXXXX") && mv -T "$DEST" "$OLD/v" 2>/dev/null; [ -n "$OLD" ] && rm -rf "$OLD"; fi; mv -T "$STAGE" "$DEST" 2>/dev/null || rm -rf "$STAGE"; if [ -x "$DEST/$NAME" ] && vx_intact "$DEST"; then printf 'INSTALLED %s\n' "$DEST/$NAME"; else printf 'ERR install_failed\n'; exit 1; fi)sh");

// A pid file can outlive its host and the number can be given to another process, so the pid
// counts only if the process name, the command line and the owner's SID all fit. The reply has the
// same words as the POSIX one, spread over separate lines, which the parsers accept as well.
const QString kWinRunning = QStringLiteral(
    R"sh($root = Join-Path $env:USERPROFILE '.vorlix-server'; $run = Join-Path (Join-Path $root 'run') %1; $log = Join-Path $run 'host.log'; $pidFile = Join-Path $run 'host.pid'; $tokFile = Join-Path $run 'host.token'; $me = [Security.Principal.WindowsIdentity]::GetCurrent().User.Value; $P = $null; if (Test-Path -LiteralPath $pidFile) {   $old = Get-Content -LiteralPath $pidFile -ErrorAction SilentlyContinue | Select-Object -First 1;   if ($old) { $proc = Get-CimInstance Win32_Process -Filter ('ProcessId = ' + [int]$old) -ErrorAction SilentlyContinue; if ($proc -and ($proc.Name -eq 'vorlix-host.exe' -or $proc.Name -eq 'vorlix.exe') -and $proc.CommandLine -match '--headless --host' -and (Invoke-CimMethod -InputObject $proc -MethodName GetOwnerSid -ErrorAction SilentlyContinue).Sid -eq $me) { $P = [int]$old } } }; if ($P) {   Write-Output 'RUNNING';   if (Test-Path -LiteralPath $log) {     Write-Output (Get-Content -LiteralPath $log | Where-Object { $_ -match '"mode":"host"' } | Select-Object -Last 1)   };   if (Test-Path -LiteralPath $tokFile) { Write-Output ('HOST_TOKEN=' + (Get-Content -LiteralPath $tokFile -TotalCount 1)) } } else { Write-Output 'STOPPED' })sh");

// Only the presence of the file is tested here; there is no manifest step as on POSIX. The version
// folder is asked first, so a vorlix on the search path is reported only when this version has no
// file of its own.
const QString kWinInstallProbe = QStringLiteral(
    R"sh($ver = [string]%1; $name = [string]%2; $cand = Join-Path $env:USERPROFILE (Join-Path '.vorlix-server\bin' (Join-Path $ver $name)); if (Test-Path -LiteralPath $cand) { Write-Output ('INSTALLED ' + $cand); exit 0 }; $cmd = Get-Command vorlix -ErrorAction SilentlyContinue; if ($cmd) { Write-Output ('PATH ' + $cmd.Source); exit 0 }; Write-Output 'MISSING')sh");

// The recorded process is stopped only if its executable lies under this version's folder; the
// closing backslash in $own keeps 1.2 from matching 1.20. Other hosts of the user are reported, so
// an executable in bin\1.3.0 gives "KEPT 1.3.0", while one outside bin is named by its full path.
// The pid file is removed and KILLED is printed even when there was nothing to stop.
const QString kWinStop = QStringLiteral(
    R"sh($root = Join-Path $env:USERPROFILE '.vorlix-server'; $pidFile = Join-Path (Join-Path (Join-Path $root 'run') %1) 'host.pid'; $bins = (Join-Path $root 'bin') + '\'; $own = (Join-Path (Join-Path $root 'bin') %1) + '\'; $me = [Security.Principal.WindowsIdentity]::GetCurrent().User.Value; $hosts = @(Get-CimInstance Win32_Process -ErrorAction SilentlyContinue | Where-Object { ($_.Name -eq 'vorlix-host.exe' -or $_.Name -eq 'vorlix.exe') -and $_.CommandLine -match '--headless --host' -and (Invoke-CimMethod -InputObject $_ -MethodName GetOwnerSid -ErrorAction SilentlyContinue).Sid -eq $me }); $P = $null; if (Test-Path -LiteralPath $pidFile) {   $old = Get-Content -LiteralPath $pidFile -ErrorAction SilentlyContinue | Select-Object -First 1;   $proc = @($hosts | Where-Object { $old -and $_.ProcessId -eq [int]$old -and $_.ExecutablePath -and $_.ExecutablePath.StartsWith($own, [StringComparison]::OrdinalIgnoreCase) });   if ($proc.Count -gt 0) { $P = [int]$old; Stop-Process -Id $P -Force -ErrorAction SilentlyContinue; Start-Sleep -Milliseconds 200 };   Remove-Item -LiteralPath $pidFile -Force -ErrorAction SilentlyContinue }; $hosts | Where-Object { $_.ProcessId -ne $P } | ForEach-Object {   $exe = [string]$_.ExecutablePath;   if ($exe.StartsWith($bins, [StringComparison]::OrdinalIgnoreCase)) { Write-Output ('KEPT ' + $exe.Substring($bins.Length).Split('\')[0]) } else { Write-Output ('KEPT ' + $exe) } }; Write-Output 'KILLED')sh");

// Collects the executables of the user's running hosts first, then removes the version folders
// that are neither kept nor the home of one of them, each with its run folder. Paths are compared
// without regard to case, as Windows treats them. A missing bin folder counts as already clean.
const QString kWinCleanup = QStringLiteral(
    R"sh($keep = [string]%1; $root = Join-Path $env:USERPROFILE '.vorlix-server\bin'; if (-not (Test-Path -LiteralPath $root)) { Write-Output 'CLEANED'; exit 0 }; $me = [Security.Principal.WindowsIdentity]::GetCurrent().User.Value; $used = @(Get-CimInstance Win32_Process -ErrorAction SilentlyContinue | Where-Object { ($_.Name -eq 'vorlix-host.exe' -or $_.Name -eq 'vorlix.exe') -and $_.CommandLine -match '--headless --host' -and (Invoke-CimMethod -InputObject $_ -MethodName GetOwnerSid -ErrorAction SilentlyContinue).Sid -eq $me } | ForEach-Object { $_.ExecutablePath }); Get-ChildItem -LiteralPath $root -Directory -ErrorAction SilentlyContinue | ForEach-Object {   $dir = $_.FullName + '\'; $busy = @($used | Where-Object { $_ -and $_.StartsWith($dir, [StringComparison]::OrdinalIgnoreCase) }).Count -gt 0;   if ($_.Name -ne $keep -and -not $busy) { Remove-Item -LiteralPath $_.FullName -Recurse -Force -ErrorAction SilentlyContinue; Remove-Item -LiteralPath (Join-Path (Join-Path $env:USERPROFILE '.vorlix-server\run') $_.Name) -Recurse -Force -ErrorAction SilentlyContinue } }; Write-Output 'CLEANED')sh");

// Records are plain lines here, so the parser finds no NUL and trims each one. A blank path means
// the user's profile folder. Resolve-Path makes the DIR record absolute even when a relative path
// was asked for, and -Force includes hidden folders.
const QString kWinList = QStringLiteral(
    R"sh($path = [string]%1; if ([string]::IsNullOrWhiteSpace($path)) { $path = $env:USERPROFILE }; if (-not (Test-Path -LiteralPath $path -PathType Container)) { Write-Output 'ERR not_a_directory'; exit 1 }; Write-Output ('HOME ' + $env:USERPROFILE); Write-Output ('DIR ' + (Resolve-Path -LiteralPath $path).Path); Get-ChildItem -LiteralPath $path -Force -Directory -ErrorAction SilentlyContinue | ForEach-Object {   Write-Output ('d ' + $_.Name) })sh");

// Expanding environment variables lets the path from defaultBinaryPath, which starts with
// %USERPROFILE%, be passed as it is. The token line is read from standard input into the
// environment for the host to inherit. The parts that follow use $bin, $log, $err, $pidFile,
// $tokFile and $P; $P stays null unless the recorded pid is a host of this user.
const QString kWinStartHead = QStringLiteral(
    R"sh($ErrorActionPreference = 'Continue'; $bin = [Environment]::ExpandEnvironmentVariables([string]%1); $env:VORLIX_CONNECTION_TOKEN = [Console]::In.ReadLine(); $root = Join-Path $env:USERPROFILE '.vorlix-server'; $run = Join-Path (Join-Path $root 'run') %2; $log = Join-Path $run 'host.log'; $err = Join-Path $run 'host.err'; $pidFile = Join-Path $run 'host.pid'; $tokFile = Join-Path $run 'host.token'; New-Item -ItemType Directory -Force -Path $run | Out-Null; if (-not $env:QT_QPA_PLATFORM) { $env:QT_QPA_PLATFORM = 'windows' }; $me = [Security.Principal.WindowsIdentity]::GetCurrent().User.Value; $P = $null; if (Test-Path -LiteralPath $pidFile) {   $old = Get-Content -LiteralPath $pidFile -ErrorAction SilentlyContinue | Select-Object -First 1;   if ($old) { $proc = Get-CimInstance Win32_Process -Filter ('ProcessId = ' + [int]$old) -ErrorAction SilentlyContinue; if ($proc -and ($proc.Name -eq 'vorlix-host.exe' -or $proc.Name -eq 'vorlix.exe') -and $proc.CommandLine -match '--headless --host' -and (Invoke-CimMethod -InputObject $proc -MethodName GetOwnerSid -ErrorAction SilentlyContinue).Sid -eq $me) { $P = [int]$old } } }; )sh");

// A live process is not enough: its log must already show a port, or there would be no banner to
// hand back. When both hold, the exit ends the whole command before the start body can delete the
// log.
const QString kWinReuse = QStringLiteral(
    R"sh(if ($P -and (Test-Path -LiteralPath $log) -and (Select-String -LiteralPath $log -Pattern '"port"' -Quiet)) {   $line = Get-Content -LiteralPath $log | Where-Object { $_ -match '"mode":"host"' } | Select-Object -Last 1;   Write-Output ('REUSED ' + $line);   if (Test-Path -LiteralPath $tokFile) { Write-Output ('HOST_TOKEN=' + (Get-Content -LiteralPath $tokFile -TotalCount 1)) };   exit 0 }; )sh");

// Start-Process does not take the same file for both output streams, hence host.log and host.err,
// which are joined in $blob for each check. The token leaves this script's environment once the
// host has its copy. The loop looks 40 times, 250 ms apart, so about 10 seconds pass before
// start_timeout. The port is looked for before the exit test, and a failure sends the output along
// after its ERR line.
const QString kWinStartBody = QStringLiteral(
    R"sh(Remove-Item -LiteralPath $log,$err -Force -ErrorAction SilentlyContinue; Set-Content -LiteralPath $tokFile -Value $env:VORLIX_CONNECTION_TOKEN -Encoding ascii; New-Item -ItemType File -Force -Path $log | Out-Null; New-Item -ItemType File -Force -Path $err | Out-Null; $args = @('--headless','--host','--api-port','0'); $p = Start-Process -FilePath $bin -ArgumentList $args -WorkingDirectory (Split-Path -Parent $bin)   -WindowStyle Hidden -PassThru -RedirectStandardOutput $log -RedirectStandardError $err; Remove-Item Env:VORLIX_CONNECTION_TOKEN -ErrorAction SilentlyContinue; if (-not $p) { Write-Output 'ERR start_aborted'; exit 1 }; Set-Content -LiteralPath $pidFile -Value $p.Id -Encoding ascii; for ($i = 0; $i -lt 40; $i++) {   $blob = '';   if (Test-Path -LiteralPath $log) { $blob += (Get-Content -LiteralPath $log -Raw -ErrorAction SilentlyContinue) };   if (Test-Path -LiteralPath $err) { $blob += "`n" + (Get-Content -LiteralPath $err -Raw -ErrorAction SilentlyContinue) };   if ($blob -match '"port"') {     $line = ($blob -split "`r?`n" | Where-Object { $_ -match '"mode":"host"' } | Select-Object -Last 1);     Write-Output $line; exit 0   };   if ($p.HasExited) { Write-Output 'ERR start_aborted'; Write-Output $blob; exit 1 };   Start-Sleep -Milliseconds 250 }; Write-Output 'ERR start_timeout'; if (Test-Path -LiteralPath $log) { Get-Content -LiteralPath $log -Tail 30 }; if (Test-Path -LiteralPath $err) { Get-Content -LiteralPath $err -Tail 30 }; exit 1)sh");

// Goes between the head and the body, where $P is this version's host or null. The short wait
// gives the stopped process time to let go of the log files that the body deletes and creates
// again.
const QString kWinReplace = QStringLiteral(
    R"sh(if ($P) { Stop-Process -Id $P -Force -ErrorAction SilentlyContinue; Start-Sleep -Milliseconds 200 }; Remove-Item -LiteralPath $pidFile -Force -ErrorAction SilentlyContinue; )sh");

// The quotes are part of this script, so the version goes in as plain text and not through
// psLiteral, which would add a second pair. With -Force an existing folder is no error, so the
// command can be repeated.
const QString kWinInstallFolder = QStringLiteral(
    R"sh($dir = Join-Path $env:USERPROFILE '.vorlix-server\bin\%1'; New-Item -ItemType Directory -Force -Path $dir | Out-Null; Write-Output ('OK ' + $dir))sh");

// Creates a folder below the version folder; missing parents are created too, so it does not
// depend on the install folder command having run.
const QString kWinPluginFolder = QStringLiteral(
    R"sh($dir = Join-Path $env:USERPROFILE '.vorlix-server\bin\%1\%2'; New-Item -ItemType Directory -Force -Path $dir | Out-Null; Write-Output ('OK ' + $dir))sh");

// Answers in the INSTALLED form that parseInstallProbe reads. It only joins the path and does not
// look for the file, so it tells where the binary belongs, not that it arrived.
const QString kWinInstalledPath = QStringLiteral(
    R"sh($p = Join-Path $env:USERPROFILE '.vorlix-server\bin\%1\%2'; Write-Output ('INSTALLED ' + $p))sh");

// Takes the place of the cleanup script when there is no version to keep; the reply is an ERR line
// and the command ends with status 1.
const QString kEmptyKeep = QStringLiteral("printf 'ERR empty_keep\\n'; exit 1");

// Blank or missing versions mean the version of this program, so a path never ends up with an
// empty folder name between its slashes.
QString versionOrCurrent(const QString &version)
{
    const QString v = version.trimmed();
    return v.isEmpty() ? HostArtifact::currentVersion() : v;
}

// Makes a PowerShell single-quoted string, in which variables are not expanded. A quote inside is
// written twice: it's becomes 'it''s'.
QString psLiteral(const QString &text)
{
    QString escaped = text;
    escaped.replace(QLatin1Char('\''), QStringLiteral("''"));
    return QLatin1Char('\'') + escaped + QLatin1Char('\'');
}

// Replaces secrets with [redacted] by running five patterns one after the other, each over the
// result of the one before. The patterns are static, so they are compiled on the first call and
// kept.
QString redactSecretsText(const QString &text)
{
    // The value may follow a space or an equals sign. The quoted forms are tried before the bare
    // one; otherwise 'a b' would be cut at the space and its second half would stay in the text.
    static const QRegularExpression option(
        QStringLiteral(R"re(--connection-token(?:\s+|=)(?:'[^']*'|"[^"]*"|\S+))re"),
        QRegularExpression::CaseInsensitiveOption);
    // Matches the token member of a banner line. The whole member is written anew, so "token" :
    // "abc" becomes "token":"[redacted]" and the text around it stays as it was.
    static const QRegularExpression json(QStringLiteral(R"re("token"\s*:\s*"[^"]*")re"),
                                         QRegularExpression::CaseInsensitiveOption);
    // What a host's log tail may hold: its token in the environment, a request's
    // authorization header, a password a script echoed.
    static const QRegularExpression assignment(
        QStringLiteral(R"re(\b([A-Za-z0-9_]*(?:TOKEN|PASSWORD|SECRET)\s*=\s*)(?:'[^']*'|"[^"]*"|\S+))re"),
        QRegularExpression::CaseInsensitiveOption);
    // The scheme word is optional but is taken together with the value: without that group
    // "Authorization: Bearer abc" would lose only the word Bearer and keep abc.
    static const QRegularExpression header(
        QStringLiteral(R"re(\b((?:Authorization|Proxy-Authorization|x-vorlix-token)\s*:\s*)(?:(?:Bearer|Basic|Token)\s+)?\S+)re"),
        QRegularExpression::CaseInsensitiveOption);
    // Covers the colon form, which the assignment pattern does not: "password: abc" becomes
    // "password: [redacted]".
    static const QRegularExpression labelled(
        QStringLiteral(R"re(\b((?:password|passwd|passphrase)\s*[:=]\s*)(?:'[^']*'|"[^"]*"|\S+))re"),
        QRegularExpression::CaseInsensitiveOption);
    QString out = text;
    out.replace(option, QStringLiteral("--connection-token [redacted]"));
    out.replace(json, QStringLiteral("\"token\":\"[redacted]\""));
    // The first group holds the name and the separator and is put back, so the log still shows
    // which setting was there: VORLIX_CONNECTION_TOKEN=abc becomes
    // VORLIX_CONNECTION_TOKEN=[redacted].
    out.replace(assignment, QStringLiteral("\\1[redacted]"));
    out.replace(header, QStringLiteral("\\1[redacted]"));
    out.replace(labelled, QStringLiteral("\\1[redacted]"));
    return out;
}

} // namespace

// Makes one POSIX shell word in which nothing is expanded. A single quote cannot be escaped inside
// single quotes, so the string is closed, the quote is added in double quotes and the string is
// opened again: it's becomes 'it'"'"'s'. Empty text gives '', which is still an argument.
QString SshHostInstall::shellQuote(const QString &text)
{
    QString escaped = text;
    escaped.replace(QLatin1Char('\''), QStringLiteral("'\"'\"'"));
    return QLatin1Char('\'') + escaped + QLatin1Char('\'');
}

// Asks whether the host of this program's own version is running; parseRunningProbe reads the
// reply.
QString SshHostInstall::probeRunningCommand(SshHostPlatform::Kind kind)
{
    // Each version keeps its host in a run folder of its own, so hosts of several versions
    // (several desktops) run side by side.
    const QString version = HostArtifact::currentVersion();
    // The POSIX script has its placeholder right behind a closing double quote, so the quoted
    // version joins it into one word: "$HOME/.vorlix-server/run/"'1.4.0'.
    return SshHostPlatform::isWindows(kind) ? SshHostPlatform::powershellWrap(kWinRunning.arg(psLiteral(version)))
                                            : kPosixRunning.arg(shellQuote(version));
}

// Shorthand for a Linux x64 target, as are the other overloads that take no platform.
QString SshHostInstall::probeRunningCommand()
{
    return probeRunningCommand(SshHostPlatform::LinuxX64);
}

// Asks for an installed binary of the given version, or of the current one when the version is
// blank; parseInstallProbe reads the reply.
QString SshHostInstall::probeInstallCommand(SshHostPlatform::Kind kind, const QString &version)
{
    const QString v = versionOrCurrent(version);
    const QString name = SshHostPlatform::remoteBinaryFileName(kind);
    if (SshHostPlatform::isWindows(kind))
        return SshHostPlatform::powershellWrap(kWinInstallProbe.arg(psLiteral(v), psLiteral(name)));
    // The definition of vx_intact has to come before the script that calls it. The arg call binds
    // to the probe script alone; kPosixIntact has no numbered placeholders to fill.
    return kPosixIntact + kPosixInstallProbe.arg(shellQuote(v), shellQuote(name));
}

QString SshHostInstall::probeInstallCommand(const QString &version)
{
    return probeInstallCommand(SshHostPlatform::LinuxX64, version);
}

// Joins three script parts into one command: the head sets the variables, the middle deals with a
// host already running, and the body starts a new one and waits for its banner. The parts run in
// the same shell and share its variables, so their order is fixed.
QString SshHostInstall::startHostCommand(SshHostPlatform::Kind kind, const QString &binaryPath,
                                         const QString &token, bool replaceRunning)
{
    // The token travels on the command's standard input (a secret on a command line is
    // readable by every user of both machines).
    Q_UNUSED(token);
    // The run folder follows the version of this program whatever binaryPath says, so the running
    // probe and the stop command, which use the same version, look in the folder this start writes
    // to.
    const QString version = HostArtifact::currentVersion();
    if (SshHostPlatform::isWindows(kind)) {
        // One of the two goes in. The replacing part stops the recorded host and lets the body
        // run; the reusing part may answer and end the command there.
        const QString middle = replaceRunning ? kWinReplace : kWinReuse;
        // Only the head has placeholders. A numbered placeholder added to the middle or the body
        // would reach the remote machine unfilled.
        return SshHostPlatform::powershellWrap(kWinStartHead.arg(psLiteral(binaryPath), psLiteral(version)) + middle
                                               + kWinStartBody);
    }
    const QString middle = replaceRunning ? kPosixReplace : kPosixReuse;
    // The body writes the token to a part file under umask 077 and renames it, so a reader sees a
    // whole token or the earlier one. setsid gives the host a session of its own, apart from that
    // of the ssh command. The log is then checked 40 times, 0.25 seconds apart, for a port;
    // success prints the banner line, while an early exit or about 10 seconds without a port
    // prints an ERR line and the end of the log.
    return kPosixStartHead.arg(shellQuote(binaryPath), shellQuote(version)) + middle + kPosixStartBody;
}

QString SshHostInstall::startHostCommand(const QString &binaryPath, const QString &token, bool replaceRunning)
{
    return startHostCommand(SshHostPlatform::LinuxX64, binaryPath, token, replaceRunning);
}

// The reply may name other hosts on KEPT lines and ends with KILLED, which means the script has
// finished, not that a host was found.
QString SshHostInstall::killHostCommand(SshHostPlatform::Kind kind)
{
    // The host of this desktop's version; hosts of other versions serve other desktops.
    const QString version = HostArtifact::currentVersion();
    if (SshHostPlatform::isWindows(kind))
        return SshHostPlatform::powershellWrap(kWinStop.arg(psLiteral(version)));
    // The POSIX script asks the host to end, checks up to 20 times at 0.1 second steps, and uses
    // kill -9 only if it is still there after those 2 seconds.
    return kPosixStop.arg(shellQuote(version));
}

QString SshHostInstall::killHostCommand()
{
    return killHostCommand(SshHostPlatform::LinuxX64);
}

// Builds the command that removes the version folders no running host uses, apart from
// keepVersion.
QString SshHostInstall::leftoverCleanupCommand(SshHostPlatform::Kind kind, const QString &keepVersion)
{
    const QString keep = keepVersion.trimmed();
    // A blank version does not fall back to the current one here. With an empty KEEP no folder
    // would count as the one to keep, and every version without a running host would be deleted.
    if (keep.isEmpty())
        return kEmptyKeep;
    if (SshHostPlatform::isWindows(kind))
        return SshHostPlatform::powershellWrap(kWinCleanup.arg(psLiteral(keep)));
    return kPosixCleanup.arg(shellQuote(keep));
}

QString SshHostInstall::leftoverCleanupCommand(const QString &keepVersion)
{
    return leftoverCleanupCommand(SshHostPlatform::LinuxX64, keepVersion);
}

// Builds the command that lists the folders directly inside remotePath; parseDirListing reads the
// reply. An empty path lists the home folder.
QString SshHostInstall::listDirectoriesCommand(SshHostPlatform::Kind kind, const QString &remotePath)
{
    const QString path = remotePath.trimmed();
    if (SshHostPlatform::isWindows(kind))
        return SshHostPlatform::powershellWrap(kWinList.arg(psLiteral(path)));
    // The path arrives in single quotes, where the shell does not expand a tilde, so the script
    // does it: "~/src" loses its first two characters and becomes $HOME/src, and a plain "src"
    // ends up at the same place.
    return kPosixList.arg(shellQuote(path));
}

QString SshHostInstall::listDirectoriesCommand(const QString &remotePath)
{
    return listDirectoriesCommand(SshHostPlatform::LinuxX64, remotePath);
}

// The target of the copy, relative to the folder the remote login starts in. On Windows it is the
// final place of the binary; elsewhere it is an archive that the install command still has to
// unpack.
QString SshHostInstall::remoteScpInstallPath(SshHostPlatform::Kind kind, const QString &version)
{
    const QString v = versionOrCurrent(version);
    if (SshHostPlatform::isWindows(kind))
        return QStringLiteral(".vorlix-server/bin/%1/%2").arg(v, SshHostPlatform::remoteBinaryFileName(kind));
    // Inside the owner-only state folder: a shared folder such as /tmp would let another
    // remote user plant or swap the file before it is moved into place.
    return QStringLiteral(".vorlix-server/tmp/vorlix-host-%1.tar").arg(v);
}

// The text holds a literal $HOME for the remote shell to expand. Passing it through shellQuote
// would keep the shell from doing so.
QString SshHostInstall::remoteInstallDir(const QString &version)
{
    return QStringLiteral("$HOME/.vorlix-server/bin/") + versionOrCurrent(version);
}

QString SshHostInstall::remoteBinaryPath(const QString &version)
{
    return remoteInstallDir(version) + QLatin1Char('/') + HostArtifact::posixBinaryFileName();
}

// Has to run before the upload, and before the install command, which makes its private folders in
// the same tmp folder without creating it. The steps are joined with &&, so OK appears only if the
// folders exist and their modes were set.
QString SshHostInstall::posixUploadFolderCommand()
{
    return QStringLiteral("mkdir -p \"$HOME/.vorlix-server/tmp\" && chmod 700 \"$HOME/.vorlix-server\" "
                          "\"$HOME/.vorlix-server/tmp\" && printf 'OK\\n'");
}

// Builds the command that turns an uploaded archive into a version folder. The reply is INSTALLED
// with the path of the binary, or an ERR line; the upload is deleted once it is unpacked or
// refused.
QString SshHostInstall::posixInstallCommand(const QString &version, const QString &uploadPath,
                                            const QString &binaryName, const QString &sha256Hex)
{
    // The digest is compared as text and sha256sum prints lower case, hence toLower. The manifest
    // is first written beside the unpack folder so that it does not list itself, then moved in. mv
    // -T does not replace a version folder that has content, so after a race the own copy is
    // dropped and the last check is made on whichever folder is there.
    return kPosixIntact
           + kPosixInstall.arg(shellQuote(versionOrCurrent(version)), shellQuote(uploadPath), shellQuote(binaryName),
                               shellQuote(sha256Hex.trimmed().toLower()));
}

QString SshHostInstall::windowsInstallFolderCommand(const QString &version)
{
    return SshHostPlatform::powershellWrap(kWinInstallFolder.arg(versionOrCurrent(version)));
}

// The plugin text becomes a folder name below the version folder, next to the binary.
QString SshHostInstall::windowsPluginFolderCommand(const QString &version, const QString &plugin)
{
    return SshHostPlatform::powershellWrap(kWinPluginFolder.arg(versionOrCurrent(version), plugin));
}

QString SshHostInstall::windowsInstalledPathCommand(const QString &version, const QString &binaryName)
{
    // Both values are filled in by a single arg call, so a percent sign and digit inside the
    // version would not be taken for the second placeholder.
    return SshHostPlatform::powershellWrap(kWinInstalledPath.arg(versionOrCurrent(version), binaryName));
}

// The place a binary of this version is expected at, worked out without asking the remote machine.
// The home folder stays a variable because its real path is not known here.
QString SshHostInstall::defaultBinaryPath(SshHostPlatform::Kind kind, const QString &version,
                                          const QString &binaryName)
{
    // QString::arg leaves %USERPROFILE% alone, since no digit follows its percent signs. The
    // Windows start script expands the variable on the remote machine.
    if (SshHostPlatform::isWindows(kind))
        return QStringLiteral("%USERPROFILE%\\.vorlix-server\\bin\\%1\\%2").arg(versionOrCurrent(version), binaryName);
    return QStringLiteral("$HOME/.vorlix-server/bin/%1/%2").arg(versionOrCurrent(version), binaryName);
}

// The same version folder the install folder command creates, but relative and with forward
// slashes, for use as a copy target.
QString SshHostInstall::windowsUploadFolder(const QString &version)
{
    return QStringLiteral(".vorlix-server/bin/%1").arg(versionOrCurrent(version));
}

// Finds the first JSON object in a reply and reads the banner from it. A reply with no object, an
// unfinished one or invalid JSON gives a default banner, whose ok is false.
SshHostBanner SshHostInstall::parseHostBanner(const QString &text)
{
    SshHostBanner banner;
    // Starting at the first brace skips words in front of the object, such as RUNNING or REUSED.
    const qsizetype start = text.indexOf(QLatin1Char('{'));
    if (start < 0)
        return banner;
    // Looks for the brace that closes the object, because other lines such as HOST_TOKEN= may
    // follow it and would make the JSON parser fail. Braces inside strings must not count: in
    // {"mode":"}"} the first closing brace is text and the second one ends the object.
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    qsizetype end = -1;
    for (qsizetype i = start; i < text.size(); ++i) {
        const QChar ch = text.at(i);
        if (inString) {
            // The character after a backslash is passed over, so an escaped quote does not end the
            // string and an escaped backslash does not escape what follows it.
            if (escaped)
                escaped = false;
            else if (ch == QLatin1Char('\\'))
                escaped = true;
            else if (ch == QLatin1Char('"'))
                inString = false;
            continue;
        }
        if (ch == QLatin1Char('"')) {
            inString = true;
        } else if (ch == QLatin1Char('{')) {
            ++depth;
        } else if (ch == QLatin1Char('}')) {
            if (--depth == 0) {
                end = i;
                break;
            }
        }
    }
    // The text ended inside the object, as with a log line that was only partly written.
    if (end < 0)
        return banner;
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(text.mid(start, end - start + 1).toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return banner;
    const QJsonObject object = doc.object();
    const QJsonValue port = object.value(QStringLiteral("port"));
    if (port.isDouble()) {
        const double value = port.toDouble();
        // Only a whole number from 0 to 65535 is taken: 8080 passes, 80.5 and 70000 leave the port
        // at 0. A port of 0 makes ok false further down.
        if (value == double(qint64(value)) && value >= 0 && value <= 65535)
            banner.port = quint16(value);
    }
    // A member that is missing or not a string gives an empty string, not a failure.
    banner.token = object.value(QStringLiteral("token")).toString();
    banner.version = object.value(QStringLiteral("version")).toString();
    banner.mode = object.value(QStringLiteral("mode")).toString();
    // A missing or non-boolean member counts as true, so {"port":8080} is a good banner, while
    // {"ok":false,"port":8080} is not.
    const QJsonValue ok = object.value(QStringLiteral("ok"));
    // A host started with a token does not print it (its banner is in the host's log); the
    // one who started it knows it.
    banner.ok = (ok.isBool() ? ok.toBool() : true) && banner.port != 0;
    return banner;
}

// Reads the reply of the running probe. running can be true while banner.ok is false, when the
// process was found but its log held no banner line, so the two have to be tested separately.
SshHostRunningProbe SshHostInstall::parseRunningProbe(const QString &reply)
{
    SshHostRunningProbe probe;
    // Looks for the word anywhere in the reply, so text a login script printed first does not hide
    // it. The other answer, STOPPED, does not contain it.
    probe.running = reply.trimmed().contains(QLatin1String("RUNNING"));
    if (probe.running) {
        probe.banner = parseHostBanner(reply);
        probe.token = parseHostToken(reply);
    }
    return probe;
}

// Returns the token from the first line that starts with the key, or an empty string if there is
// none, as when the host has no token file.
QString SshHostInstall::parseHostToken(const QString &reply)
{
    static const QString kKey = QStringLiteral("HOST_TOKEN=");
    const QStringList lines = reply.split(QLatin1Char('\n'));
    for (const QString &raw : lines) {
        // Trimming also removes the carriage return a Windows host puts at the end of a line,
        // which would otherwise become part of the token.
        const QString line = raw.trimmed();
        if (line.startsWith(kKey))
            return line.mid(kKey.size()).trimmed();
    }
    return QString();
}

// The first INSTALLED or PATH line decides. Other lines, DAMAGED and MISSING among them, are
// passed over, so a damaged folder with no vorlix on the search path is reported as not found.
SshHostInstallProbe SshHostInstall::parseInstallProbe(const QString &reply)
{
    SshHostInstallProbe probe;
    const QStringList lines = reply.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString &raw : lines) {
        const QString line = raw.trimmed();
        const bool installed = line.startsWith(QLatin1String("INSTALLED"));
        const bool onPath = !installed && line.startsWith(QLatin1String("PATH"));
        if (!installed && !onPath)
            continue;
        probe.found = true;
        probe.fromPath = onPath;
        const qsizetype space = line.indexOf(QLatin1Char(' '));
        // Everything after the first space is the path, so a path with spaces stays whole. A line
        // with no space gives an empty path although found is true.
        probe.path = space < 0 ? QString() : line.mid(space + 1).trimmed();
        break;
    }
    return probe;
}

// Turns the records of the list command into a home, a directory and the entries. Each record
// starts with its kind, so a folder that is itself called "ERR x" arrives as "d ERR x" and is not
// taken for a refusal.
SshRemoteDirList SshHostInstall::parseDirListing(const QString &reply)
{
    SshRemoteDirList list;
    // Records that end in NUL are taken as they are: a name may hold a line feed or end in
    // a space. Without a NUL (a refusal, or a Windows host) they are lines.
    const bool nulRecords = reply.contains(QChar(0));
    // Empty parts are dropped, so the NUL or line feed after the last record does not add a
    // record.
    const QStringList lines = reply.split(nulRecords ? QChar(0) : QChar(u'\n'), Qt::SkipEmptyParts);
    for (const QString &raw : lines) {
        QString line = nulRecords ? raw : raw.trimmed();
        // Words a login script printed before the first record.
        if (nulRecords && &raw == &lines.first() && !line.startsWith(QLatin1String("HOME "))) {
            // The login text and the first record reach us as one piece, because the text has no
            // NUL of its own: "Welcome\nHOME /home/u" is cut to "HOME /home/u". The test above
            // compares addresses, so only the first record is treated this way.
            const qsizetype start = line.indexOf(QLatin1String("\nHOME "));
            if (start >= 0)
                line = line.mid(start + 1);
        }
        if (line.isEmpty())
            continue;
        // A refusal ends the parsing at once. The remote word goes into the message, and the code
        // is the same for each ERR record.
        if (line.startsWith(QLatin1String("ERR "))) {
            list.ok = false;
            list.errorCode = QStringLiteral("not_a_directory");
            list.errorMessage = line.mid(4);
            return list;
        }
        if (line.startsWith(QLatin1String("HOME "))) {
            // With NUL records the value is kept byte for byte, since a folder name may end in a
            // space; with lines the space around it is removed.
            list.home = nulRecords ? line.mid(5) : line.mid(5).trimmed();
        } else if (line.startsWith(QLatin1String("DIR "))) {
            list.directory = nulRecords ? line.mid(4) : line.mid(4).trimmed();
        } else if (line.startsWith(QLatin1String("d "))) {
            const QString name = line.mid(2);
            if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
                continue;
            list.entries.append(SshRemoteDirEntry{name, true});
        }
    }
    // The DIR record decides, not the number of entries: a folder without subfolders is a good,
    // empty listing, while a reply with no DIR record means the script did not get that far.
    list.ok = !list.directory.isEmpty();
    if (!list.ok) {
        list.errorCode = QStringLiteral("list_failed");
        list.errorMessage = QCoreApplication::translate("SshHostInstall", "Remote directory listing was empty.");
    }
    return list;
}

// The ssh options for a session in which a user can answer prompts.
SshArgOptions SshHostInstall::sessionOptions(bool acceptNewHostKey)
{
    SshArgOptions options;
    options.controlMaster = SshCommand::controlMasterSupported();
    // With accept-new ssh records the key of a host it has not seen before but still refuses a
    // changed one; with yes it refuses an unknown host as well.
    options.strictHostKeyChecking = acceptNewHostKey ? QStringLiteral("accept-new") : QStringLiteral("yes");
    // Batch mode would stop ssh from asking for a password or a key's passphrase.
    options.batchMode = false;
    return options;
}

// Compares for equality only, with no notion of newer or older, so "1.4" and "1.4.0" differ. Two
// blank versions do not match either: an unknown version is no proof of the same one.
bool SshHostInstall::versionsMatch(const QString &a, const QString &b)
{
    const QString x = a.trimmed();
    const QString y = b.trimmed();
    return !x.isEmpty() && !y.isEmpty() && x == y;
}

// A banner without a version is refused here even when its port is good, because versionsMatch
// rejects blanks.
bool SshHostInstall::shouldReuseRunningHost(const SshHostBanner &banner, const QString &clientVersion)
{
    return banner.ok && versionsMatch(banner.version, clientVersion);
}

QString SshHostInstall::redactSecrets(const QString &text)
{
    return redactSecretsText(text);
}

// The text is redacted before the callback sees it, so log messages should go through here and not
// to the callback directly. An unset callback is skipped.
void SshHostInstall::emitLog(const LogCallback &log, const QString &text)
{
    if (log)
        log(redactSecretsText(text));
}

// Stores what is needed to reach the host again. A failed result, a port of 0 or a blank token
// stores nothing and leaves the store untouched, since such a record could not be used to connect.
void SshHostInstall::persistPreparedSession(const SshHostConfig &target, const SshHostInstallResult &result)
{
    if (!result.ok || result.localApiPort == 0 || result.connectionToken.trimmed().isEmpty())
        return;
    // The record is filed under an identity derived from the target, so a later lookup has to
    // build its key from the target in the same way.
    SshCredentialStore::writeHostSession(SshCredentialStore::identityFor(target), result.localApiPort,
                                         result.connectionToken, result.hostVersion);
}

QString SshHostInstall::posixBinaryName()
{
    return HostArtifact::posixBinaryFileName();
}

QString SshHostInstall::findHostBinary(SshHostPlatform::Kind kind)
{
    return SshHostPlatform::findHostBinary(kind);
}

QString SshHostInstall::findLinuxHostBinary()
{
    return findHostBinary(SshHostPlatform::LinuxX64);
}

bool SshHostInstall::isElfBinary(const QString &path)
{
    return SshHostPlatform::isElfBinary(path);
}
