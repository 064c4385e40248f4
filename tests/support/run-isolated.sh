#!/bin/sh
# Runs one test with a private HOME, XDG folders and TMPDIR, removed afterwards,
# so no test touches the user's files or another test's.
set -u
base=$(mktemp -d "${TMPDIR:-/tmp}/vorlix-test.XXXXXX") || exit 1
trap 'rm -rf "$base"' EXIT INT TERM
mkdir -p "$base/home" "$base/config" "$base/data" "$base/cache" "$base/runtime" "$base/tmp"
chmod 700 "$base/runtime"
export HOME="$base/home"
export XDG_CONFIG_HOME="$base/config"
export XDG_DATA_HOME="$base/data"
export XDG_CACHE_HOME="$base/cache"
export XDG_RUNTIME_DIR="$base/runtime"
export TMPDIR="$base/tmp"
# Never reach the developer's own session bus (keyring, notifications).
unset DBUS_SESSION_BUS_ADDRESS
unset VORLIX_SETTINGS_INI
# Update checks of the windows tests open never leave the machine (a closed loopback port).
export VORLIX_RELEASES_ORIGIN="http://127.0.0.1:9"
"$@"
status=$?
exit $status
