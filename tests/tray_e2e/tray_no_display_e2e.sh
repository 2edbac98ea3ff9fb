#!/usr/bin/env bash
# The tray face where no Qt platform can start: WAYLAND_DISPLAY naming a socket that is not
# there or that nothing listens on any more, with no X display, whether Qt picks its platform or
# is told to use Wayland; and an X display that does not answer. Each time the program says so
# in one line on standard error and ends with status 1; it never aborts inside Qt.
# Usage: tray_no_display_e2e.sh <bipanel-demo>
set -uo pipefail

demo=$1
source "$(dirname "${BASH_SOURCE[0]}")/x_session.sh"
e2e_setup
command -v dbus-daemon >/dev/null || x_fail "dbus-daemon is missing; scripts/bootstrap installs it"

x_make_scratch
x_demo_setup
# A socket left behind by a server that is gone: a daemon that listens on it, killed outright.
dbus-daemon --session --address="unix:path=$x_dir/runtime/wayland-gone" --nofork \
  >/dev/null 2>&1 &
listener=$!
x_pids+=("$listener")
wait_for 300 test -S "$x_dir/runtime/wayland-gone" || x_fail "no socket to leave behind"
kill -KILL "$listener"
wait "$listener" 2>/dev/null

failed=0
# case <what> <environment settings...>
case_of() {
  local what=$1 status lines
  shift
  # The bound only ends a hang; the program answers at once.
  timeout --signal=KILL 120 env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM \
    "${x_demo_env[@]}" "$@" "$demo" >"$x_dir/out" 2>"$x_dir/err"
  status=$?
  lines=$(wc -l <"$x_dir/err")
  if ((status == 1 && lines == 1)) && [ ! -s "$x_dir/out" ]; then
    say "$what: status 1, \"$(cat "$x_dir/err")\""
  else
    say "FAILED: $what: status $status (1 expected), $lines lines on standard error (1 expected):"
    cat "$x_dir/out" "$x_dir/err" >&2
    failed=1
  fi
}

case_of "a Wayland socket that is not there" WAYLAND_DISPLAY=wayland-none
case_of "a Wayland socket nothing listens on" WAYLAND_DISPLAY=wayland-gone
case_of "a Wayland socket nothing listens on, Wayland asked for" WAYLAND_DISPLAY=wayland-gone \
  QT_QPA_PLATFORM=wayland
case_of "a Wayland socket by its full path, nothing listening" \
  WAYLAND_DISPLAY="$x_dir/runtime/wayland-gone"
case_of "an X display with no server" DISPLAY=:9999
exit "$failed"
