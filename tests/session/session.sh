#!/usr/bin/env bash
# The real program in a real X session (Xvfb), driven by key presses as a person would: text
# typed at launch, with no note open, must reach the store through the idle save, so that it
# survives the program being killed, and when the X server dies under it (the program then
# saves and ends with status 1); when the data folder's disk is full, and
# also when the runtime folder is read-only, SIGTERM must leave the text in a recovery file (in
# the runtime folder, else the temporary one), say where and end with a failure, and the next
# start must take the text back into the store as a note and remove the file. Typing in bursts
# on a full disk, with pauses past the idle save, must lose no character, and the first save
# after space is freed must store them all. The store's file removed, or replaced by another
# database, while Jotta runs must lose nothing: written again in place, or beside the other file,
# which stays untouched. (A disk made read-only under the open store cannot be had: the remount
# is refused while the store is open for writing.)
# Usage: session.sh <jotta binary> <case>
#   (cases: kill, display, full, readonly, bursts, removed, replaced)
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
full | readonly | bursts)
    # A disk of its own for the data folder, that the session fills.
    mount -t tmpfs -o size=4m tmpfs "$root/data" 2>/dev/null || {
        echo "cannot mount a tmpfs (needs root): skipped"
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

# The notes the store at path holds, one per line, oldest first.
stored_in() {
    sqlite3 "$1" 'SELECT body FROM Note ORDER BY id' 2>&1 || true
}
# Waits for Jotta to end after SIGTERM; fails unless it ends with status 0.
quit_cleanly() {
    kill -TERM "$app"
    local status=0
    wait "$app" || status=$?
    app=
    [ "$status" -eq 0 ] || { echo "ended with status $status"; cat "$root/err"; exit 1; }
}

start_jotta
sleep 1
case $case in
full | readonly | bursts) dd if=/dev/zero of="$root/data/filler" bs=64k >/dev/null 2>&1 || true ;;
esac
[ "$case" = readonly ] && mount -o remount,ro "$root/runtime"
# Without a window manager the keys go to the window under the pointer: the editor's side.
xdotool mousemove 700 400
typed="typed at launch, no note open"
xdotool type --delay 20 "$typed"

# What the store holds now, read beside the running program (its journal lets readers in).
stored_text() {
    sqlite3 "$root/data/Jotta/Jotta.sqlite" 'SELECT body FROM Note' 2>&1 || true
}

status=0
case $case in
kill)
    # The idle save writes the text about two seconds after the last key; a loaded machine may
    # take longer, so wait for the row itself, up to 30 seconds.
    for _ in $(seq 300); do
        [ "$(stored_text)" = "$typed" ] && break
        sleep 0.1
    done
    kill -9 "$app"
    wait "$app" || true
    ;;
display)
    kill "$xvfb"
    xvfb=
    wait "$app" || status=$?
    # The program saves, then ends with a failure: it did not choose to quit.
    [ "$status" -eq 1 ] || { echo "exit status $status after losing the display, expected 1"; exit 1; }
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
    # Space again: the next start takes the text back as a note, and the file goes.
    rm -f "$root/data/filler"
    [ "$case" = readonly ] && mount -o remount,rw "$root/runtime"
    start_jotta
    sleep 2
    quit_cleanly
    stored=$(stored_in "$root/data/Jotta/Jotta.sqlite")
    if [ "$stored" != "$typed" ] || [ -e "$recovery" ]; then
        echo "after the next start the store holds [$stored], the file is $(ls "$recovery" 2>&1)"
        cat "$root/err"
        exit 1
    fi
    echo "back in the store: $stored"
    exit 0
    ;;
bursts)
    # Each pause lets the idle save fail; the text goes on in the note all the same.
    more=" then more, typed while saves fail 0123456789"
    last=" and the last burst."
    sleep 3
    xdotool type --delay 20 "$more"
    sleep 3
    xdotool type --delay 20 "$last"
    sleep 3
    rm -f "$root/data/filler"
    xdotool type --delay 20 "!"
    sleep 3
    stored=$(stored_in "$root/data/Jotta/Jotta.sqlite")
    quit_cleanly
    if [ "$stored" != "$typed$more$last!" ]; then
        echo "store holds [$stored], expected [$typed$more$last!]"
        cat "$root/err"
        exit 1
    fi
    echo "stored: $stored"
    exit 0
    ;;
removed | replaced)
    store=$root/data/Jotta/Jotta.sqlite
    sleep 3
    if [ "$case" = removed ]; then
        rm -f "$store" "$store-wal" "$store-shm"
    else
        sqlite3 "$root/other.sqlite" "CREATE TABLE Other (x); INSERT INTO Other VALUES ('theirs')"
        before=$(md5sum <"$root/other.sqlite")
        mv "$root/other.sqlite" "$store"
    fi
    more=", typed after the file went"
    xdotool type --delay 20 "$more"
    sleep 3
    quit_cleanly
    holder=$store
    if [ "$case" = replaced ]; then
        [ "$(md5sum <"$store")" = "$before" ] || { echo "the other file was changed"; exit 1; }
        holder=$(ls "$root/data/Jotta/"Jotta-*.sqlite 2>/dev/null | head -1)
        grep -qF "$holder" "$root/err" || { echo "not told where the notes are"; cat "$root/err"; exit 1; }
    fi
    stored=$(stored_in "$holder")
    if [ "$stored" != "$typed$more" ]; then
        echo "[$holder] holds [$stored], expected [$typed$more]"
        cat "$root/err"
        exit 1
    fi
    echo "stored in $holder: $stored"
    exit 0
    ;;
*)
    echo "unknown case $case"
    exit 2
    ;;
esac
app=

stored=$(stored_text)
if [ "$stored" != "$typed" ]; then
    echo "store holds [$stored], expected [$typed]; stderr:"
    cat "$root/err"
    exit 1
fi
echo "stored: $stored"
