#!/usr/bin/env bash
# Starting the tray where the Wayland display named does not answer. With no X server either,
# the program says so in one line on standard error and ends with status 1, before Qt can
# abort. With an X server beside the dead Wayland display, Qt starts on X: the tray face goes
# on to look for a tray (through tray_wait_probe, which waits with a bound of nothing) and, with
# none, opens its window; closing it ends the program with status 0.
# Usage: tray_display_e2e.sh <bipanel-demo> <tray_wait_probe>
set -uo pipefail

demo=$1
probe=$2
source "$(dirname "${BASH_SOURCE[0]}")/x_session.sh"
e2e_setup

x_require_tools || exit 1
x_start_server || x_fail "no X server"
x_demo_setup
: >"$x_dir/plain-file"

# run_unshown <label> <WAYLAND_DISPLAY> <expected line>: the demo's tray face without the X
# display, in a Wayland session whose display does not answer.
run_unshown() {
  x_fail_label=$1
  "${x_demo_env[@]}" env -u DISPLAY -u QT_QPA_PLATFORM -u WAYLAND_SOCKET \
    XDG_SESSION_TYPE=wayland WAYLAND_DISPLAY="$2" "$demo" >"$x_dir/demo.out" 2>"$x_dir/demo.err" </dev/null
  local status=$?
  ((status == 1)) || x_fail "status $status; standard error: $(cat "$x_dir/demo.err")"
  [ "$(cat "$x_dir/demo.err")" = "$3" ] || x_fail "standard error: $(cat "$x_dir/demo.err")"
  [ ! -s "$x_dir/demo.out" ] || x_fail "standard output: $(cat "$x_dir/demo.out")"
  say "$x_fail_label: one line, status 1"
}

run_unshown "no socket under the name" wayland-bipanel-gone \
  "bipanel: cannot connect to the Wayland display wayland-bipanel-gone"
run_unshown "a path that is no socket" "$x_dir/plain-file" \
  "bipanel: cannot connect to the Wayland display $x_dir/plain-file"

# The same dead display beside a working X server: Qt starts, on X.
x_fail_label="dead Wayland display, working X"
"${x_demo_env[@]}" env -u QT_QPA_PLATFORM -u WAYLAND_SOCKET XDG_SESSION_TYPE=wayland \
  WAYLAND_DISPLAY=wayland-bipanel-gone DBUS_SESSION_BUS_ADDRESS="unix:path=$x_dir/no-bus" \
  "$probe" tray >"$x_dir/probe.out" 2>"$x_dir/probe.log" </dev/null &
demo_pid=$!
window=""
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
status=$?
demo_pid=""
((status == 0)) || x_fail "the tray face ended with status $status"
ours=$(grep '^bipanel:' "$x_dir/probe.log")
[ "$ours" = "bipanel: no system tray yet; waiting 5 seconds for one
bipanel: no system tray: the icon needs a panel with a tray (StatusNotifierItem or XEmbed), such as waybar with its tray module on sway" ] ||
  x_fail "the tray face said: $ours"
say "$x_fail_label: Qt started on X, looked for a tray, opened its window; status 0 on close"
