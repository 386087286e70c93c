#!/usr/bin/env bash
# The real program in a real X session (Xvfb), driven by key presses as a person would: text
# typed at launch, with no note open, must reach the store when the program is killed three
# seconds later, and when the X server dies under it.
# Usage: session.sh <jotta binary> <case>   (cases: kill, display)
set -euo pipefail
jotta=$1
case=$2
for tool in Xvfb xdotool sqlite3; do
    command -v "$tool" >/dev/null || { echo "no $tool: skipped"; exit 77; }
done

root=$(mktemp -d)
xvfb=
app=
cleanup() {
    [ -n "$app" ] && kill -9 "$app" 2>/dev/null || true
    [ -n "$xvfb" ] && kill -9 "$xvfb" 2>/dev/null || true
    rm -rf "$root"
}
trap cleanup EXIT
mkdir -p "$root/config" "$root/data" "$root/runtime"
chmod 700 "$root/runtime"

Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$root/display" >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 100); do [ -s "$root/display" ] && break; sleep 0.1; done
export DISPLAY=:$(cat "$root/display")

env -u DBUS_SESSION_BUS_ADDRESS HOME="$root" XDG_CONFIG_HOME="$root/config" \
    XDG_DATA_HOME="$root/data" XDG_RUNTIME_DIR="$root/runtime" QT_QPA_PLATFORM=xcb \
    "$jotta" >"$root/out" 2>"$root/err" &
app=$!
timeout 20 xdotool search --sync --name '^Jotta$' >/dev/null
sleep 1
# Without a window manager the keys go to the window under the pointer: the editor's side.
xdotool mousemove 700 400
typed="typed at launch, no note open"
xdotool type --delay 20 "$typed"

status=0
case $case in
kill)
    sleep 3
    kill -9 "$app"
    wait "$app" || true
    ;;
display)
    kill "$xvfb"
    xvfb=
    wait "$app" || status=$?
    [ "$status" -ne 0 ] || { echo "exit status 0 after losing the display"; exit 1; }
    ;;
*)
    echo "unknown case $case"
    exit 2
    ;;
esac
app=

stored=$(sqlite3 "$root/data/Jotta/Jotta.sqlite" 'SELECT body FROM Note' 2>&1 || true)
if [ "$stored" != "$typed" ]; then
    echo "store holds [$stored], expected [$typed]; stderr:"
    cat "$root/err"
    exit 1
fi
echo "stored: $stored"
