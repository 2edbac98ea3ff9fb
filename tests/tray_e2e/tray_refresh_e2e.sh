#!/usr/bin/env bash
# The demo tray follows a desktop action: bipanel-demo without arguments on an XEmbed tray, then
# the entry's Toggle PBP action (`bipanel-demo --notify toggle`, the demo in place of bipanel)
# from outside. The tray reads its monitor again right after the action, without its menu being
# opened. Each refresh of the demo tray opens the demo monitor's state file once, which strace
# shows; the tray's own schedule refreshes at launch and then every 60 seconds from launch, so a
# refresh sooner than 55 seconds after the launch's one can only be the action's.
# Usage: tray_refresh_e2e.sh <bipanel-demo>
set -uo pipefail

demo=$1
source "$(dirname "${BASH_SOURCE[0]}")/x_session.sh"
e2e_setup

x_require_tools || exit 1
command -v strace >/dev/null || x_fail "strace is missing; scripts/bootstrap installs it"
x_start || x_fail "no X server with a tray"
x_demo_setup
state_file=$x_dir/state/bipanel/demo-monitor
# The monitor's state file exists before the tray starts, so every refresh of the tray opens it.
"${x_demo_env[@]}" "$demo" off >/dev/null || x_fail "the demo could not turn PBP off"
# Every thread's opens, each with the time of day.
strace -f -qq -ttt -e trace=openat -o "$x_dir/opens" "${x_demo_env[@]}" "$demo" \
    >"$x_dir/demo.log" 2>&1 &
x_pids+=($!)
# The program itself, which strace started (env runs it in its own place): the one to end.
traced() { demo_pid=$(pgrep -P "${x_pids[-1]}") && [ -n "$demo_pid" ]; }
wait_for 300 traced || x_fail "strace did not start the program"
x_wait_for_icon "$demo"

# The times at which the tray opened the state file, one a line.
opened() { grep -F "\"$state_file\"" "$x_dir/opens" | awk '{ print $2 }'; }
launched() { demo_alive && [ -n "$(opened)" ]; }
wait_for 600 launched || x_fail "the tray never read the demo's monitor"
first=$(opened | head -n1)
before=$(opened | wc -l)

[ "$("${x_demo_env[@]}" "$demo" --notify toggle)" = "PBP on" ] || x_fail "the action did not toggle"
# From 55 seconds after the launch's refresh on, the schedule's could be the one seen.
before_schedule() { awk -v now="$(date +%s.%N)" -v f="$first" 'BEGIN { exit !(now - f < 55) }'; }
if ! before_schedule; then
    say "skipped: the action ended so late that the tray's schedule could read the monitor next"
    exit 77
fi
refreshed() { demo_alive && (($(opened | wc -l) > before)); }
refreshed_or_late() { refreshed || ! before_schedule; }
wait_for 1200 refreshed_or_late
refreshed || x_fail "the tray did not read the monitor after the action"
again=$(opened | sed -n "$((before + 1))p")
say "the launch refresh read the monitor at $first, the one after the action at $again"
awk -v a="$again" -v f="$first" 'BEGIN { exit !(a - f < 55) }' ||
    x_fail "the tray read the monitor only when its schedule did"
say "the tray read the monitor right after the action"
