#!/usr/bin/env bash
# The end of the wait for a system tray, end to end, in a real X server, through tray_wait_probe,
# which waits with a bound of nothing. With no tray, whether or not a session bus answers, the
# wait says once that it waits and then times out; the tray face then says in one line what is
# missing and opens its window (named Bipanel) instead, and closing that window (Escape) ends it
# with status 0. A StatusNotifierItem host (sni_watcher_stub) or an XEmbed tray
# (trayer) that is already there is found without a word of waiting. A host that comes while
# the probe waits ends the wait as "appeared": one that comes before the watches are set is
# found by a second look, and a watcher that comes without a host (as at login, before the
# panel's host) does not end the wait; its host, coming after it, does.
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

# run_probe <bus> <mode> [<stub>]: runs the probe with the demo's environment on that bus; its
# standard output goes to probe.out, its standard error to probe.log, its status to
# probe_status. A probe that waits on regardless of its bound is ended after a minute, a
# generous bound for a busy machine, and fails the test.
run_probe() {
  local bus=$1
  shift
  "${x_demo_env[@]}" DBUS_SESSION_BUS_ADDRESS="${buses[$bus]}" "$probe" "$@" \
    >"$x_dir/probe.out" 2>"$x_dir/probe.log" &
  demo_pid=$!
  probe_ended() { ! running "$demo_pid"; }
  wait_for 600 probe_ended || x_fail "the probe did not end within a minute"
  wait "$demo_pid"
  probe_status=$?
  demo_pid=""
}

# expect_wait <bus> <outcome and times waiting> [<mode> <stub>]: the wait alone, or with a host
# that the probe starts during the wait.
expect_wait() {
  local bus=$1 expected=$2
  shift 2
  local mode=("${@:-wait}")
  x_fail_label="${mode[0]}, $bus bus"
  run_probe "$bus" "${mode[@]}"
  ((probe_status == 0)) || x_fail "the probe ended with status $probe_status"
  [ "$(cat "$x_dir/probe.out")" = "$expected" ] ||
    x_fail "expected \"$expected\", got \"$(cat "$x_dir/probe.out")\""
  say "$x_fail_label: $expected"
}

# expect_no_tray <bus>: the tray face's own lines, in order and once each (Qt may add warnings
# of its own); its window; status 0 once the window is closed.
expect_no_tray() {
  x_fail_label="tray face, $1 bus"
  "${x_demo_env[@]}" DBUS_SESSION_BUS_ADDRESS="${buses[$1]}" "$probe" tray \
    >"$x_dir/probe.out" 2>"$x_dir/probe.log" &
  demo_pid=$!
  local window=""
  window_shown() {
    demo_alive
    window=$(xdotool search --onlyvisible --name '^Bipanel$' 2>/dev/null | head -n1)
    [ -n "$window" ]
  }
  wait_for 600 window_shown || x_fail "no window named Bipanel within a minute"
  xdotool windowfocus --sync "$window" && xdotool key Escape
  probe_ended() { ! running "$demo_pid"; }
  wait_for 600 probe_ended || x_fail "closing the window did not end the tray face"
  wait "$demo_pid"
  probe_status=$?
  demo_pid=""
  ((probe_status == 0)) || x_fail "the tray face ended with status $probe_status"
  local ours
  ours=$(grep '^bipanel:' "$x_dir/probe.log")
  [ "$ours" = "bipanel: no system tray yet; waiting 5 seconds for one
bipanel: no system tray: the icon needs a panel with a tray (StatusNotifierItem or XEmbed), such as waybar with its tray module on sway" ] ||
    x_fail "the tray face said: $ours"
  say "$x_fail_label: said it waits, then what is missing; opened its window; status 0 on close"
}

# No tray.
for bus in none bare; do
  expect_wait "$bus" "TimedOut 1"
  expect_no_tray "$bus"
done

# watcher_owned: whether the watcher's name has an owner on the host bus.
watcher_owned() {
  dbus-send --bus="${buses[host]}" --print-reply --dest=org.freedesktop.DBus / \
    org.freedesktop.DBus.NameHasOwner string:org.kde.StatusNotifierWatcher 2>/dev/null |
    grep -q 'boolean true'
}
# start_watcher [<stub mode>]: the stub on the host bus, until stop_watcher; it is on the bus
# when this returns.
start_watcher() {
  "${x_demo_env[@]}" DBUS_SESSION_BUS_ADDRESS="${buses[host]}" QT_QPA_PLATFORM=offscreen \
    "$stub" "$@" >"$x_dir/items" 2>"$x_dir/stub.log" &
  host_pid=$!
  x_pids+=("$host_pid")
  host_up() {
    running "$host_pid" || x_fail "the watcher ended early"
    watcher_owned
  }
  wait_for 300 host_up || x_fail "the watcher did not come onto the bus"
}
# stop_watcher: ends it, and returns once the bus has let go of its name.
stop_watcher() {
  kill "$host_pid"
  wait "$host_pid" 2>/dev/null
  unset 'x_pids[-1]'
  watcher_gone() { ! watcher_owned; }
  wait_for 300 watcher_gone || x_fail "the watcher's name stayed on the bus"
}

# A StatusNotifierItem host, no XEmbed tray.
start_watcher
expect_wait host "Present 0"
stop_watcher

# A watcher whose host never comes is no tray.
start_watcher no-host
expect_wait host "TimedOut 1"
stop_watcher

# A host that comes while the probe waits (each ended with its probe).
expect_wait bare "Appeared 1" before-watches "$stub"
expect_wait bare "Appeared 1 host" late-host "$stub"

# An XEmbed tray, on a bus with no host.
x_start_panel top || x_fail "no panel"
expect_wait bare "Present 0"
