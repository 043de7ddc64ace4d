#!/usr/bin/env bash
# Starts the Standalone app on a private Xvfb display, checks that it stays up, asks it to quit
# (SIGINT: JUCE's event loop turns it into an orderly quit) and expects a clean exit.
# Usage: standalone-smoke.sh <path to the Standalone executable> [seconds to stay up]
set -uo pipefail

app="${1:?path to the Standalone executable}"
upSeconds="${2:-4}"

if [ ! -x "$app" ]; then
    echo "FAIL: no executable at $app"
    exit 1
fi

if ! command -v Xvfb >/dev/null; then
    echo "FAIL: Xvfb is not installed (Debian package xvfb)"
    exit 1
fi

work="$(mktemp -d)"
xvfbPid=""
appPid=""

cleanup()
{
    [ -n "$appPid" ] && kill -KILL "$appPid" 2>/dev/null
    [ -n "$xvfbPid" ] && kill -TERM "$xvfbPid" 2>/dev/null && wait "$xvfbPid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

# -displayfd lets the server pick a free display number itself, so parallel runs never collide.
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfbPid=$!

for _ in $(seq 1 100); do
    [ -s "$work/display" ] && break
    if ! kill -0 "$xvfbPid" 2>/dev/null; then
        echo "FAIL: Xvfb did not start"; cat "$work/xvfb.log"; exit 1
    fi
    sleep 0.1
done

display="$(tr -d '[:space:]' <"$work/display")"
if [ -z "$display" ]; then
    echo "FAIL: Xvfb reported no display"; cat "$work/xvfb.log"; exit 1
fi

# A fresh home keeps the app's settings file away from the user's.
mkdir -p "$work/home"
# The window's update check goes to a closed loopback port: nothing leaves the machine.
noNet="http://127.0.0.1:9"
env -u no_proxy -u NO_PROXY http_proxy="$noNet" https_proxy="$noNet" HTTPS_PROXY="$noNet" all_proxy="$noNet" \
    DISPLAY=":$display" HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" "$app" >"$work/app.log" 2>&1 &
appPid=$!

for _ in $(seq 1 $((upSeconds * 10))); do
    if ! kill -0 "$appPid" 2>/dev/null; then
        wait "$appPid"
        status=$?
        appPid=""
        echo "FAIL: the app exited by itself with status $status within ${upSeconds}s"
        cat "$work/app.log"
        exit 1
    fi
    sleep 0.1
done

kill -INT "$appPid"

for _ in $(seq 1 100); do
    kill -0 "$appPid" 2>/dev/null || break
    sleep 0.1
done

if kill -0 "$appPid" 2>/dev/null; then
    echo "FAIL: the app did not quit within 10 s of being asked"
    cat "$work/app.log"
    exit 1
fi

wait "$appPid"
status=$?
appPid=""

if [ "$status" -ne 0 ]; then
    echo "FAIL: the app exited with status $status after being asked to quit"
    cat "$work/app.log"
    exit 1
fi

echo "OK: stayed up ${upSeconds}s on display :$display and quit cleanly"
