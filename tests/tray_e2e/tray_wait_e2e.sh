#!/usr/bin/env bash
# The end of the wait for a system tray, end to end, in a real X server, through tray_wait_probe,
# which waits with a bound of nothing. With no tray, whether or not a session bus answers, the
# wait says once that it waits and then times out, and the tray face says so in one line after
# that and ends with status 1. A StatusNotifierItem host (sni_watcher_stub) or an XEmbed tray
# (trayer) that is already there is found without a word of waiting.
# Usage: tray_wait_e2e.sh <tray_wait_probe> <sni_watcher_stub>
set -uo pipefail

probe=$1
stub=$2
source "$(dirname "${BASH_SOURCE[0]}")/x_session.sh"
e2e_setup

x_require_tools || exit 1
command -v dbus-daemon >/dev/null || x_fail "dbus-daemon is missing"
x_start_server || x_fail "no X server"
dbus-daemon --session --nofork --nopidfile --print-address=4 4>"$x_dir/bus" 2>"$x_dir/bus.log" &
x_pids+=($!)
wait_for 300 test -s "$x_dir/bus" || x_fail "no session bus"
x_demo_setup

# The session buses of the cases: one that nobody answers at (nothing listens at that path),
# and the private one, bare or with the host.
declare -A buses=([none]="unix:path=$x_dir/no-bus" [bare]=$(head -n1 "$x_dir/bus"))
buses[host]=${buses[bare]}

# run_probe <bus> <mode>: runs the probe with the demo's environment on that bus; its standard
# output goes to probe.out, its standard error to probe.log, its status to probe_status. A probe
# that waits on regardless of its bound is ended after a minute, a generous bound for a busy
# machine, and fails the test.
run_probe() {
  "${x_demo_env[@]}" DBUS_SESSION_BUS_ADDRESS="${buses[$1]}" "$probe" "$2" \
    >"$x_dir/probe.out" 2>"$x_dir/probe.log" &
  demo_pid=$!
  probe_ended() { ! running "$demo_pid"; }
  wait_for 600 probe_ended || x_fail "the probe did not end within a minute"
  wait "$demo_pid"
  probe_status=$?
  demo_pid=""
}

# expect_wait <bus> <outcome and times waiting>
expect_wait() {
  x_fail_label="wait alone, $1 bus"
  run_probe "$1" wait
  ((probe_status == 0)) || x_fail "the probe ended with status $probe_status"
  [ "$(cat "$x_dir/probe.out")" = "$2" ] || x_fail "expected \"$2\", got \"$(cat "$x_dir/probe.out")\""
  say "$x_fail_label: $2"
}

# expect_no_tray <bus>: the tray face's own lines, in order and once each (Qt may add warnings
# of its own), and status 1.
expect_no_tray() {
  x_fail_label="tray face, $1 bus"
  run_probe "$1" tray
  ((probe_status == 1)) || x_fail "the tray face ended with status $probe_status"
  local ours
  ours=$(grep '^bipanel:' "$x_dir/probe.log")
  [ "$ours" = "bipanel: no system tray yet; waiting up to 2 minutes for one
bipanel: no system tray available" ] || x_fail "the tray face said: $ours"
  say "$x_fail_label: said it waits, then that there is no tray; status 1"
}

# No tray.
for bus in none bare; do
  expect_wait "$bus" "TimedOut 1"
  expect_no_tray "$bus"
done

# A StatusNotifierItem host, no XEmbed tray.
"${x_demo_env[@]}" DBUS_SESSION_BUS_ADDRESS="${buses[host]}" QT_QPA_PLATFORM=offscreen "$stub" \
  >"$x_dir/items" 2>"$x_dir/stub.log" &
host_pid=$!
x_pids+=("$host_pid")
host_up() {
  running "$host_pid" || x_fail "the host ended early"
  dbus-send --bus="${buses[host]}" --print-reply --dest=org.freedesktop.DBus / \
    org.freedesktop.DBus.NameHasOwner string:org.kde.StatusNotifierWatcher 2>/dev/null |
    grep -q 'boolean true'
}
wait_for 300 host_up || x_fail "the host did not come onto the bus"
expect_wait host "Present 0"
kill "$host_pid"
wait "$host_pid" 2>/dev/null
unset 'x_pids[-1]'

# An XEmbed tray, on a bus with no host.
x_start_panel top || x_fail "no panel"
expect_wait bare "Present 0"
