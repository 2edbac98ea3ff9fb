#!/usr/bin/env bash
# The built programs as a user runs them: streams, texts and exit statuses.
# usage: process_test.sh <bipanel> <bipanel-demo> <version>
set -uo pipefail
bipanel=$1
demo=$2
version=$3
failures=0
state=$(mktemp -d)
trap 'rm -rf "$state"' EXIT
export XDG_STATE_HOME=$state

# expect <name> <status> <stdout> <stderr> -- command...
expect() {
    local name=$1 status=$2 out=$3 err=$4
    shift 5
    local got_out got_err got_status
    got_out=$("$@" 2>"$state/err")
    got_status=$?
    got_err=$(cat "$state/err")
    if [ "$got_status" != "$status" ] || [ "$got_out" != "$out" ] || [ "$got_err" != "$err" ]; then
        echo "FAIL $name: status $got_status (want $status)"
        echo "  stdout: $(printf %q "$got_out") (want $(printf %q "$out"))"
        echo "  stderr: $(printf %q "$got_err") (want $(printf %q "$err"))"
        failures=$((failures + 1))
    else
        echo "ok   $name"
    fi
}

usage='usage: Bipanel status | on | off | toggle | source <hdmi1|hdmi2|dp> | set <setting> <value>
settings: second-input, picture-mode, brightness, contrast, sharpness, gamma, color-temp, black-eq, low-blue-light, aim-stabilizer, volume, led, quick-up, quick-down, quick-right, quick-left, osd-time, osd-transparency'
notFound='Error: M34WQ not found. Is it on and connected?
To see each display and bus tried, and why each was passed over, run "bipanel --verbose status".'

# A machine without any display: an empty sysfs and /dev, through umockdev. Its preloaded
# library comes before a sanitizer runtime, which must then not insist on coming first.
export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0
for args in "on" "help" "set brightness 50"; do
    # shellcheck disable=SC2086
    expect "no display: $args" 1 "" "$notFound" -- umockdev-run -- "$bipanel" $args
done
expect "no display: one empty argument" 1 "" "$notFound" -- umockdev-run -- "$bipanel" ""

# --version looks for no monitor and needs no display server.
for options in "" "--verbose" "--notify --verbose" "--verbose --notify"; do
    # shellcheck disable=SC2086
    expect "no display: $options --version" 0 "bipanel $version" "" -- \
        env -u DISPLAY -u WAYLAND_DISPLAY umockdev-run -- "$bipanel" $options --version
done
expect "demo --version" 0 "bipanel $version" "" -- "$demo" --version
# --verbose describes the search; the error lines stay as they are, without the pointer to it.
expect "no display: --verbose help" 1 "" "bipanel: the i2c-dev kernel module is not loaded: no bus can be opened
bipanel: no DRM connectors in /sys/class/drm
bipanel: no M34WQ: no candidates at all
Error: M34WQ not found. Is it on and connected?" -- \
    bash -c "set -o pipefail; umockdev-run -- '$bipanel' --verbose help 2>&1 >/dev/null | sed 's/ ([0-9.]* ms)\$//' >&2"

# The demo keeps its monitor's settings between runs.
expect "demo set" 0 "Brightness: 30" "" -- "$demo" set brightness 30
expect "demo status shows it" 0 "Brightness: 30  [brightness]" "" -- \
    sh -c "'$demo' status | grep -F '[brightness]'"
expect "demo usage" 2 "$usage" "" -- "$demo" help
expect "demo rejected value" 1 "" "Error: Invalid value. Use 0-100" -- "$demo" set brightness 101

# A corrupt state file is kept aside and named, and the monitor starts at its factory values;
# the next change writes a state again beside the kept file.
printf 'not a state\0\377' >"$state/bipanel/demo-monitor"
expect "demo corrupt state" 0 "Brightness: 80  [brightness]" \
    "The demo monitor's state file $state/bipanel/demo-monitor could not be read as one: kept as $state/bipanel/demo-monitor.unreadable-1; the monitor starts from its factory settings." -- \
    sh -c "'$demo' status | grep -F '[brightness]'"
expect "demo change after a corrupt state" 0 "Contrast: 45" "" -- "$demo" set contrast 45
if grep -q 'not a state' "$state/bipanel/demo-monitor" ||
    ! grep -q 'not a state' "$state/bipanel/demo-monitor.unreadable-1"; then
    echo "FAIL corrupt state file was not kept aside"
    failures=$((failures + 1))
fi

# Without its tray module the program says so in one line instead of starting anything.
mkdir -p "$state/alone/bin"
cp "$demo" "$state/alone/bin/"
"$state/alone/bin/$(basename "$demo")" >"$state/out" 2>"$state/err"
status=$?
if [ "$status" != 1 ] || [ -s "$state/out" ] || [ "$(wc -l <"$state/err")" != 1 ] ||
    ! grep -q '^bipanel: ' "$state/err"; then
    echo "FAIL no tray module: status $status, stderr $(cat "$state/err")"
    failures=$((failures + 1))
else
    echo "ok   no tray module: $(cat "$state/err")"
fi

exit $((failures > 0))
