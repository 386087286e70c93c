#!/usr/bin/env bash
# Installs the build into a scratch prefix, then checks the launcher entry (valid, its program and
# its icon installed) and, under Xvfb, that the installed program's window carries the entry's
# window class and an icon.
set -euo pipefail
build=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

prefix=$scratch/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
entries=("$prefix"/share/applications/*.desktop)
[ ${#entries[@]} -eq 1 ] && [ -f "${entries[0]}" ] || fail "expected one launcher entry, found: ${entries[*]}"
entry=${entries[0]}
key() { sed -n "s/^$1=//p" "$entry"; }

if command -v desktop-file-validate >/dev/null; then
    desktop-file-validate "$entry" || fail "desktop-file-validate rejects $entry"
else
    echo "desktop-file-validate is not installed: the entry's syntax is not checked"
fi

# The entry, its icon and the desktop file name the program announces share one identifier.
id=$(basename "$entry" .desktop)
[ "$(key Icon)" = "$id" ] || fail "Icon=$(key Icon), expected $id"
[ -s "$prefix/share/icons/hicolor/scalable/apps/$id.svg" ] || fail "no scalable icon $id.svg"
grep -q "<svg" "$prefix/share/icons/hicolor/scalable/apps/$id.svg" || fail "$id.svg is no SVG"
program=$(key Exec | tr -d '"')
[ "$program" = "$prefix/bin/jotta" ] || fail "Exec=$(key Exec), expected $prefix/bin/jotta"
[ -x "$program" ] || fail "$program is not installed"

wmclass=$(key StartupWMClass)
[ -n "$wmclass" ] || fail "no StartupWMClass"
for tool in xvfb-run xdotool xprop; do
    if ! command -v $tool >/dev/null; then
        echo "$tool is not installed: the window is not checked"
        exit 0
    fi
done

home=$scratch/home
mkdir -p "$home/runtime" && chmod 700 "$home/runtime"
cat >"$scratch/window.sh" <<SCRIPT
set -eu
HOME=$home XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data XDG_RUNTIME_DIR=$home/runtime \
  QT_QPA_PLATFORM=xcb DBUS_SESSION_BUS_ADDRESS= \
  DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent/jotta-test-system-bus "$program" &
trap "kill -9 \$! 2>/dev/null" EXIT
window=\$(timeout 60 xdotool search --sync --classname '^jotta\$' | head -n 1)
xprop -id "\$window" -notype WM_CLASS
xprop -id "\$window" _NET_WM_ICON | head -n 1
SCRIPT
properties=$(xvfb-run -a -s "-screen 0 1024x768x24" bash "$scratch/window.sh") ||
    fail "the installed program showed no window"
echo "$properties"
grep -qx "WM_CLASS = \"jotta\", \"$wmclass\"" <<<"$properties" ||
    fail "the window's class is not the entry's StartupWMClass $wmclass"
grep -q "_NET_WM_ICON(CARDINAL) = " <<<"$properties" || fail "the window has no icon"
echo "the launcher entry $id.desktop matches the installed program's window"
