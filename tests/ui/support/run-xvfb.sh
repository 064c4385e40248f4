#!/bin/sh
# Runs one test on a private X server with a window manager, so it can drive real input:
#   run-xvfb.sh <test> [args...]
# Without Xvfb, openbox or xdotool the test still runs, with VORLIX_X11_UNAVAILABLE set to
# the reason; such tests skip themselves.
set -u

missing=""
for tool in Xvfb openbox xdotool xprop; do
    command -v "$tool" >/dev/null 2>&1 || missing="$missing $tool"
done
if [ -n "$missing" ]; then
    VORLIX_X11_UNAVAILABLE="not installed:$missing"
    export VORLIX_X11_UNAVAILABLE
    exec "$@"
fi

dir=$(mktemp -d "${TMPDIR:-/tmp}/vorlix-xvfb.XXXXXX") || exit 1
xvfb_pid=""
wm_pid=""
cleanup() {
    [ -n "$wm_pid" ] && kill "$wm_pid" 2>/dev/null
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
    [ -n "$wm_pid" ] && wait "$wm_pid" 2>/dev/null
    [ -n "$xvfb_pid" ] && wait "$xvfb_pid" 2>/dev/null
    rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 130' INT TERM


# The server picks a free display and writes its number once it accepts clients.
Xvfb -displayfd 3 -screen 0 1366x768x24 -nolisten tcp 3>"$dir/display" >"$dir/xvfb.log" 2>&1 &
xvfb_pid=$!
tries=0
while [ ! -s "$dir/display" ] && [ $tries -lt 100 ]; do
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.1
    tries=$((tries + 1))
done
display=$(head -n 1 "$dir/display" 2>/dev/null | tr -d '[:space:]')
if [ -z "$display" ]; then
    VORLIX_X11_UNAVAILABLE="Xvfb did not start: $(tail -n 1 "$dir/xvfb.log" 2>/dev/null)"
    export VORLIX_X11_UNAVAILABLE
    "$@"
    exit $?
fi
DISPLAY=":$display"
export DISPLAY

openbox >"$dir/openbox.log" 2>&1 &
wm_pid=$!
tries=0
until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"; do
    tries=$((tries + 1))
    if [ $tries -ge 100 ] || ! kill -0 "$wm_pid" 2>/dev/null; then
        VORLIX_X11_UNAVAILABLE="openbox did not start on $DISPLAY"
        export VORLIX_X11_UNAVAILABLE
        break
    fi
    sleep 0.1
done

QT_QPA_PLATFORM=xcb
export QT_QPA_PLATFORM
"$@"
exit $?
