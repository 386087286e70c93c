#!/usr/bin/env bash
# Times the real program as a person meets it, in an X server of its own (window_probe: keys and
# clicks through XTest, answers as the window's first changed pixels through X Damage):
#   - a key typed in a small note and in a note of 50 MB (49.3 M characters) among 1,000 notes,
#     in the same run;
#   - opening that note from its row: the first change, the first change in the editor, and the
#     editor's last change before the window is still for 200 ms;
#   - the idle save of that note: arrow keys every 20 ms for 6 s after the last typed key (they
#     move the caret and change no text, so the save goes ahead), and the longest wait among them;
#   - search keystrokes once the notes are folded, at 1,000,000 notes (100,000 when the disk
#     has no room for a copy), typing "e", "the", "zanzibar" (rare) and "quartz" (absent): the
#     field's first change, the list's first change and the list settled;
#   - peak resident memory (VmHWM): at start without the big note, at the end of the 50 MB run,
#     at the end of the search run.
# Every figure is median / p95 / worst; the load average is printed with each part, and a
# screenshot of each end point goes to the output folder. Pin it to spare cores on a shared
# machine (taskset -c 2-7 …).
# Usage: bench/window_probe.sh [build folder (build)] [output folder (<build>/window_probe)]
# Environment: JOTTA_BENCH_STORE_DIR (the generated stores, as for jotta_bench),
#   PROBE_KEYS (keys per note, 40), PROBE_OPENS (8), PROBE_SAVES (3), PROBE_SEARCH_ROUNDS (10),
#   PROBE_SEARCH_NOTES (1000000), PROBE_WM=none (no window manager), PROBE_QUICK=1 (a 1 MB note,
#   few samples, the search at 1,000 notes: checks that the probe still finds its way through the
#   window and that the typed text is stored, in well under a minute).
# Exits 1 when an input got no answer, the window is not the size the clicks were planned for, or
# the long note's stored text is not what was typed.
# Exits 77 when Xvfb, sqlite3 or the probe (not built without the X libraries) is missing.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
out=${2:-$build/window_probe}
jotta=$build/Jotta/jotta
bench=$build/bench/jotta_bench
probe=$build/bench/window_probe
for tool in Xvfb sqlite3; do
    command -v "$tool" >/dev/null || { echo "no $tool: skipped"; exit 77; }
done
for program in "$jotta" "$bench" "$probe"; do
    [ -x "$program" ] || { echo "no $program: skipped"; exit 77; }
done

quick=${PROBE_QUICK:-0}
keys=${PROBE_KEYS:-40}
opens=${PROBE_OPENS:-8}
saves=${PROBE_SAVES:-3}
rounds=${PROBE_SEARCH_ROUNDS:-10}
searchNotes=${PROBE_SEARCH_NOTES:-1000000}
bigLines=782520 # 49,298,760 characters, 52.4 MB of UTF-8
train=6000       # from the last typed key past the start of the idle save
words="e the zanzibar quartz" # one letter, a common, a rare and an absent word
if [ "$quick" = 1 ]; then
    keys=5 opens=2 saves=1 rounds=1 searchNotes=1000 bigLines=16000 train=3000 words=the
fi

# Places in the window (1100 x 740, its layout at that size), relative to its top left corner.
row0="60 99"           # the list's first row; rows are 44 pixels apart
row1="60 143"
editorPoint="700 300"  # inside the editor's text
searchField="160 60"
editorRegion="325 48 760 625"
listRegion="0 78 306 660"

mkdir -p "$out"
rm -f "$out"/*.png
root=$(mktemp -d "${TMPDIR:-/tmp}/window_probe.XXXXXX")
xvfb= wm= app=
cleanup() {
    [ -n "$app" ] && kill -9 "$app" 2>/dev/null || true
    [ -n "$wm" ] && kill "$wm" 2>/dev/null || true
    [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf "$root"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$root/display" >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 100); do [ -s "$root/display" ] && break; sleep 0.1; done
[ -s "$root/display" ] || { echo "Xvfb did not start"; exit 1; }
export DISPLAY=:$(cat "$root/display")
# A window manager gives the window its frame and the keyboard focus on click, as on a desktop.
if [ "${PROBE_WM:-openbox}" = openbox ] && command -v openbox >/dev/null; then
    openbox >/dev/null 2>&1 &
    wm=$!
    sleep 1
fi

load() { echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"; }
shot() { command -v import >/dev/null && import -window root "$out/$1.png" || true; }
peak() { echo "$1: peak resident memory $(awk '/VmHWM/ {printf "%.0f MB", $2 / 1024}' "/proc/$app/status")"; }

# Starts Jotta in a fresh home on the store given, and waits for its window.
start_jotta() { # <name> <store.sqlite>
    local home=$root/$1
    mkdir -p "$home/config" "$home/data/Jotta" "$home/runtime" "$home/tmp"
    chmod 700 "$home/runtime"
    cp "$2" "$home/data/Jotta/Jotta.sqlite"
    env -u DBUS_SESSION_BUS_ADDRESS HOME="$home" XDG_CONFIG_HOME="$home/config" \
        XDG_DATA_HOME="$home/data" XDG_RUNTIME_DIR="$home/runtime" TMPDIR="$home/tmp" \
        QT_QPA_PLATFORM=xcb "$jotta" >"$home/out" 2>"$home/err" &
    app=$!
    store=$home/data/Jotta/Jotta.sqlite
}

# Waits until the program has used under 10% of a core for a second (the folding is done).
wait_idle() { # <seconds>
    local before now calm=0
    before=$(awk '{print $14 + $15}' "/proc/$app/stat")
    for _ in $(seq $(($1 * 5))); do
        sleep 0.2
        now=$(awk '{print $14 + $15}' "/proc/$app/stat")
        if [ $((now - before)) -le 2 ]; then calm=$((calm + 1)); else calm=0; fi
        before=$now
        [ "$calm" -ge 5 ] && return 0
    done
    echo "still busy after $1 s"
}

# SIGTERM saves and quits; a program that has not ended within a minute is killed.
stop_jotta() {
    kill -TERM "$app"
    for _ in $(seq 600); do kill -0 "$app" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$app" 2>/dev/null && echo "did not quit within a minute: killed"
    wait "$app" 2>/dev/null || true
    app=
}

# Figures that miss what they time are counted, and make the run fail at the end.
problems=0
problem() { echo "PROBLEM: $*"; problems=$((problems + 1)); }

# The window must be the size the places above were taken at, and every input must be answered.
run_probe() {
    "$probe" | tee "$root/probe.out"
    grep -q "^window .*: 1100x740 " "$root/probe.out" ||
        problem "the window is not 1100x740, so clicks may miss: $(head -1 "$root/probe.out")"
    if grep -q "inputs without a change" "$root/probe.out"; then
        problem "$(grep "inputs without a change" "$root/probe.out")"
    fi
}

small=$("$bench" generate 1000)
echo "== Jotta $jotta on $(nproc) processors"
load

# The baseline: 1,000 ordinary notes.
start_jotta baseline "$small"
echo "window $app 30" | "$probe" >/dev/null
wait_idle 30
peak "1,000 notes, at start"
stop_jotta

# The same notes with a short note and the long one, newer than all of them: rows 0 and 1.
mkdir -p "$root/import"
printf 'A short note\n' >"$root/import/short.txt"
line='Crème brûlée, façade and the quick brown fox, again and again.'
awk -v n="$bigLines" -v line="$line" 'BEGIN { for (i = 0; i < n; i++) print line }' \
    >"$root/import/long.txt"
touch -d '2026-01-01 10:00' "$root/import/long.txt"
touch -d '2026-01-01 11:00' "$root/import/short.txt"
cp "$small" "$root/long.sqlite"
"$bench" import "$root/import" "$root/long.sqlite" 2>/dev/null
rm -rf "$root/import"
longId=$(sqlite3 "$root/long.sqlite" "SELECT id FROM Note ORDER BY length(body) DESC LIMIT 1")
longLength=$(sqlite3 "$root/long.sqlite" "SELECT length(body) FROM Note WHERE id = $longId")
echo
echo "== a note of $longLength characters among 1,000 notes"
start_jotta long "$root/long.sqlite"
echo "window $app 30" | "$probe" >/dev/null
wait_idle 30
peak "with the long note in the store, at start"
load
# Each typed key and each saved round adds one character to the long note.
expected=$((longLength + keys + saves))
{
    echo "window $app 30"
    echo "min-width 16" # the caret's blink is narrower
    echo "tap $row0"
    echo "tap $editorPoint"
    echo "press ctrl+End"
    echo "label key, small note"
    echo "region $editorRegion"
    echo "key x $keys"
    echo "shell import -window root $out/1-typed-in-small-note.png"
    echo "sleep 3000" # its idle save
    echo "label open the long note"
    echo "timeout 120"
    echo "settle 200"
    for i in $(seq "$opens"); do
        # Back to the short note, timed too: the editor lets the long text go.
        echo "label open the short note from the long one"
        echo "click $row0"
        echo "label open the long note"
        echo "click $row1"
        [ "$i" = 1 ] && echo "shell import -window root $out/2-long-note-opened.png"
    done
    echo "tap $editorPoint"
    echo "label ctrl+End in the long note"
    echo "key ctrl+End"
    echo "settle 0"
    echo "label key, long note"
    echo "key x $keys"
    echo "shell import -window root $out/3-typed-in-long-note.png"
    echo "label keys while the idle save runs"
    echo "region"
    for i in $(seq "$saves"); do
        echo "press x"
        echo "train 20 $train Left Right"
    done
    echo "shell import -window root $out/4-after-saves.png"
} | run_probe
for _ in $(seq 300); do
    stored=$(sqlite3 "$store" "SELECT length(body) FROM Note WHERE id = $longId" 2>/dev/null || true)
    [ "$stored" = "$expected" ] && break
    sleep 0.1
done
echo "stored: $stored characters (typed: $expected)"
[ "$stored" = "$expected" ] || problem "the long note in the store is not what was typed"
load
peak "with the long note open, typed in and saved"
stop_jotta

# The search, on a copy of the large store: the program writes to its store.
big=$("$bench" generate "$searchNotes")
free=$(df --output=avail -B1 "$root" | tail -1)
if [ "$free" -lt $(($(stat -c %s "$big") * 2 + 1000000000)) ]; then
    echo "no room for a copy of $big: 100,000 notes"
    searchNotes=100000
    big=$("$bench" generate "$searchNotes")
fi
echo
echo "== search at $searchNotes notes"
start_jotta search "$big"
rm -rf "$root/long" "$root/long.sqlite"
echo "window $app 60" | "$probe" >/dev/null
wait_idle 120
load
{
    echo "window $app 30"
    echo "min-width 16"
    echo "region $listRegion"
    echo "settle 200"
    echo "timeout 20"
    for word in $words; do
        echo "label search \"$word\""
        for i in $(seq "$rounds"); do
            echo "tap $searchField"
            echo "type $word"
            [ "$i" = 1 ] && echo "shell import -window root $out/5-search-$word.png"
            echo "press ctrl+a BackSpace"
            echo "sleep 1000"
        done
    done
} | run_probe
load
peak "$searchNotes notes, searched"
stop_jotta
echo "screenshots: $out"
[ "$problems" = 0 ] || { echo "$problems problems (above)"; exit 1; }
