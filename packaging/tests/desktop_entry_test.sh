#!/usr/bin/env bash
# The installed desktop entry as a desktop reads it: desktop-file-validate has nothing to say
# about it, it starts the tray face (bipanel without arguments, no terminal) from the menu, and
# its command and icon are found in the same install tree.
# usage: desktop_entry_test.sh <install prefix, e.g. <tree>/usr>
set -uo pipefail
prefix=$1
entry=$prefix/share/applications/bipanel.desktop
source "$(dirname "$0")/checks.sh"

[ -f "$entry" ] || { fail "no $entry"; exit 1; }

# Errors, warnings and hints alike: a clean entry makes no output at all.
if ! report=$(desktop-file-validate "$entry" 2>&1) || [ -n "$report" ]; then
    fail "desktop-file-validate: $report"
fi

# The value of a key of the [Desktop Entry] group.
key() {
    awk -F= -v key="$1" '
        /^\[/ { inside = ($0 == "[Desktop Entry]"); next }
        inside && $1 == key { sub(/^[^=]*=/, ""); print; exit }' "$entry"
}

for pair in Type=Application Name=Bipanel Exec=bipanel Icon=bipanel Terminal=false; do
    [ "$(key "${pair%%=*}")" == "${pair#*=}" ] || fail "${pair%%=*} is '$(key "${pair%%=*}")', not '${pair#*=}'"
done
[ -n "$(key Comment)" ] || fail "no Comment"
[[ $(key Categories) == *HardwareSettings\;* ]] || fail "not in HardwareSettings"
for hidden in NoDisplay Hidden; do
    [ "$(key $hidden)" != true ] || fail "$hidden=true keeps it out of the menu"
done

# What Exec and Icon name is installed beside it.
[ -x "$prefix/bin/$(key Exec)" ] || fail "Exec names no program in $prefix/bin"
icon=$prefix/share/icons/hicolor/scalable/apps/$(key Icon).svg
[ -f "$icon" ] || fail "Icon names no icon in the hicolor theme"
[ "$(file --brief --mime-type "$icon")" == image/svg+xml ] || fail "the icon is not an SVG image"

finish
echo "ok   the desktop entry is valid, starts bipanel and finds its icon"
