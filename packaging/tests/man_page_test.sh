#!/usr/bin/env bash
# The installed man page as man shows it: it renders without a single warning, man-db reads
# its NAME line, and it documents every command, every setting of the catalogue with its
# values, the exit statuses and the troubleshooting of access to /dev/i2c-N.
# usage: man_page_test.sh <installed bipanel.1.gz> <catalogue table>
set -uo pipefail
page=$1
table=$2
source "$(dirname "$0")/checks.sh"

gzip -t "$page" || fail "the page is not a valid gzip file"

# Warnings from man and from groff with every warning switched on, at two widths.
for width in 80 60; do
    warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=$width man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "man warns at width $width: $warnings"
done
warnings=$(gzip -dc "$page" | groff -man -ww -z -Tutf8 2>&1)
[ -z "$warnings" ] || fail "groff warns: $warnings"
[ "$failures" -eq 0 ] && ok "renders without warnings"

# man-db's index takes the name and summary from the NAME section.
[[ $(lexgrog "$page") == *': "bipanel - '* ]] || fail "lexgrog cannot read the NAME section"

text=$(LC_ALL=C.UTF-8 MANWIDTH=80 man -E UTF-8 -l "$page" 2>/dev/null)
# The text of one section, without its heading.
section() {
    awk -v name="$1" '/^[A-Z]/ { inside = ($0 == name); next } inside' <<<"$text"
}

for heading in NAME SYNOPSIS DESCRIPTION COMMANDS SETTINGS "EXIT STATUS" DIAGNOSTICS FILES \
    TROUBLESHOOTING "SEE ALSO"; do
    grep -qx "$heading" <<<"$text" || fail "no section $heading"
done

commands=$(section COMMANDS)
for tag in status on off toggle "source value" "set setting value"; do
    grep -qx "       $tag.*" <<<"$commands" || fail "COMMANDS does not describe '$tag'"
done
for printed in "PBP: off" "PBP: PIP" "PBP on" "PBP off"; do
    grep -qF "$printed" <<<"$commands" || fail "COMMANDS does not show what is printed: $printed"
done
ok "every command is described"

# Every setting, in catalogue order, tagged with its id and followed by its name and values.
# What the user types must come out as typed: a plain hyphen-minus, not a typographic hyphen.
settings=$(section SETTINGS | tr -s ' \n' ' ')
expected=
while IFS= read -r line; do
    mapfile -t -d $'\t' fields < <(printf '%s' "$line")
    if [ -n "${fields[2]}" ]; then
        values="0 to ${fields[2]}."
    else
        values=$(printf '%s, ' "${fields[@]:3}")
        values="${values%, }."
    fi
    expected+=" ${fields[0]} ${fields[1]}: $values"
done <"$table"
[[ "$settings" == *"$expected"* ]] ||
    fail "SETTINGS does not list the catalogue; it reads: $settings"
[[ "$settings" == *" gamma Gamma: Off, 1.8, 2.0, 2.2, 2.4, 2.6."* ]] ||
    fail "SETTINGS does not give gamma's values"
[[ "$settings" == *" brightness Brightness: 0 to 100."* ]] ||
    fail "SETTINGS does not give brightness's range"
[[ "$settings" == *" osd-transparency OSD Transparency: 0%, 20%, 40%, 60%, 80%."* ]] ||
    fail "SETTINGS does not give osd-transparency's values"
ok "every setting is listed with its values"

status=$(section "EXIT STATUS")
for code in 0 1 2; do
    grep -qx "       $code .*" <<<"$status" || fail "EXIT STATUS does not explain $code"
done
ok "exit statuses"

files=$(section FILES)
for file in /dev/i2c-N /usr/lib/udev/rules.d/60-bipanel-i2c.rules \
    /usr/lib/modules-load.d/bipanel.conf /usr/share/applications/bipanel.desktop; do
    grep -qxF "       $file" <<<"$files" || fail "FILES does not name $file"
done
trouble=$(section TROUBLESHOOTING | tr -s ' \n' ' ')
for cause in "i2c-dev is not loaded" "sudo modprobe i2c-dev" "No permission" \
    "udevadm trigger --subsystem-match=i2c-dev" "usermod -aG i2c" "DDC/CI is switched off" \
    "sudo i2ctransfer -y 3 w1@0x50 8 r10@0x50" 'ATTR{name}=="NVIDIA i2c adapter 3 at 1:00.0"' \
    "No tray icon on GNOME" "gnome-shell-extension-appindicator"; do
    [[ "$trouble" == *"$cause"* ]] || fail "TROUBLESHOOTING does not cover: $cause"
done
ok "files and troubleshooting"

finish
