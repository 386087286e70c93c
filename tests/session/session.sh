#!/usr/bin/env bash
# The real program in a real X session (Xvfb), driven by key presses as a person would: text
# typed at launch, with no note open, must reach the store when the program is killed three
# seconds later, and when the X server dies under it; when the data folder's disk is full, and
# also when the runtime folder is read-only, SIGTERM must leave the text in a recovery file (in
# the runtime folder, else the temporary one), say where and end with a failure, and the next
# start must still open; two SIGTERMs 5 ms apart must end it with status 0, the text stored and
# no -wal or -shm file left beside the store. (A disk made read-only under the open store cannot
# be had: the remount is refused while the store is open for writing.)
# Usage: session.sh <jotta binary> <case>   (cases: kill, display, full, readonly, signals)
set -euo pipefail
jotta=$1
case=$2
for tool in Xvfb xdotool sqlite3; do
    command -v "$tool" >/dev/null || { echo "no $tool: skipped"; exit 77; }
done

root=$(mktemp -d)
xvfb=
app=
mounted=
mountedRuntime=
cleanup() {
    [ -n "$app" ] && kill -9 "$app" 2>/dev/null || true
    [ -n "$xvfb" ] && kill -9 "$xvfb" 2>/dev/null || true
    [ -n "$mounted" ] && umount "$root/data" 2>/dev/null || true
    [ -n "$mountedRuntime" ] && umount "$root/runtime" 2>/dev/null || true
    rm -rf "$root"
}
trap cleanup EXIT
mkdir -p "$root/config" "$root/data" "$root/runtime" "$root/tmp"
chmod 700 "$root/runtime"
case $case in
full | readonly)
    # A disk of its own for the data folder, that the session fills.
    mount -t tmpfs -o size=4m tmpfs "$root/data" 2>/dev/null || {
        echo "cannot mount a tmpfs: skipped"
        exit 77
    }
    mounted=1
    ;;
esac
if [ "$case" = readonly ]; then
    mount -t tmpfs -o size=1m,mode=700 tmpfs "$root/runtime"
    mountedRuntime=1
fi

Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$root/display" >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 100); do [ -s "$root/display" ] && break; sleep 0.1; done
export DISPLAY=:$(cat "$root/display")

# Starts Jotta in the session's own home and folders, and waits for its window.
start_jotta() {
    env -u DBUS_SESSION_BUS_ADDRESS HOME="$root" XDG_CONFIG_HOME="$root/config" \
        XDG_DATA_HOME="$root/data" XDG_RUNTIME_DIR="$root/runtime" TMPDIR="$root/tmp" \
        QT_QPA_PLATFORM=xcb "$jotta" >"$root/out" 2>"$root/err" &
    app=$!
    timeout 20 xdotool search --sync --name '^Jotta$' >/dev/null
}

start_jotta
sleep 1
case $case in
full | readonly) dd if=/dev/zero of="$root/data/filler" bs=64k >/dev/null 2>&1 || true ;;
esac
[ "$case" = readonly ] && mount -o remount,ro "$root/runtime"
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
signals)
    sleep 1
    kill -TERM "$app"
    sleep 0.005
    kill -TERM "$app" 2>/dev/null || true
    wait "$app" || status=$?
    [ "$status" -eq 0 ] || { echo "exit status $status after two signals"; cat "$root/err"; exit 1; }
    left=$(ls "$root/data/Jotta" | grep -E -e '-(wal|shm)$' || true)
    [ -z "$left" ] || { echo "left beside the store after a clean quit: $left"; exit 1; }
    ;;
display)
    kill "$xvfb"
    xvfb=
    wait "$app" || status=$?
    [ "$status" -ne 0 ] || { echo "exit status 0 after losing the display"; exit 1; }
    ;;
full | readonly)
    sleep 3
    kill -TERM "$app"
    wait "$app" || status=$?
    app=
    [ "$status" -ne 0 ] || { echo "exit status 0 with the text unsaved"; exit 1; }
    recovery=$(sed -n 's/.*their text is in //p' "$root/err")
    folder=$root/runtime
    [ "$case" = readonly ] && folder=$root/tmp
    if [ "${recovery#"$folder"/}" = "$recovery" ] || ! grep -qF "$typed" "$recovery"; then
        echo "no recovery file with the text; stderr:"
        cat "$root/err"
        exit 1
    fi
    echo "recovered in $recovery"
    # Space again, and the next start opens with the recovered text waiting.
    rm -f "$root/data/filler"
    [ "$case" = readonly ] && mount -o remount,rw "$root/runtime"
    start_jotta
    sleep 2
    kill -TERM "$app"
    status=0
    wait "$app" || status=$?
    app=
    [ "$status" -eq 0 ] || { echo "the next start ended with status $status"; cat "$root/err"; exit 1; }
    exit 0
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
