#!/usr/bin/env bash
# Starting the tray end to end, in a real X server. bipanel-demo started before any panel waits
# for one and shows its icon when trayer comes. A second start without arguments opens the first
# one's menu and ends with status 0, leaving one icon; a command with arguments runs as ever
# beside the tray. When the panel restarts the icon goes and comes back with it. Quit ends the
# tray with status 0.
# Usage: tray_startup_e2e.sh <bipanel-demo>
set -uo pipefail

demo=$1
source "$(dirname "${BASH_SOURCE[0]}")/x_session.sh"
e2e_setup

x_require_tools || exit 1
x_start_server || x_fail "no X server"
x_start_demo "$demo"

# Before the panel: the program says it waits, and goes on running.
says_waiting() { demo_alive && grep -q "waiting 5 seconds" "$x_dir/demo.log"; }
wait_for 300 says_waiting || x_fail "the program did not say that it waits for a tray"
demo_alive
say "started before the panel: waiting"

x_start_panel top || x_fail "no panel"
wait_for 300 x_icon_shown "$demo" || x_fail "no tray icon appeared after the panel came"
icon=$(x_tray_icon "$demo")
say "the icon appeared once the panel came: window $icon"

windows() { xdotool search --onlyvisible --classname "$(basename "$demo")" 2>/dev/null | sort; }
before=$(windows)
[ "$(echo "$before" | wc -l)" -eq 1 ] || x_fail "more than the icon is shown: $before"

# A second start without arguments: the first opens its menu; the second ends with status 0.
"${x_demo_env[@]}" "$demo" >"$x_dir/second.log" 2>&1 &
second=$!
second_ended() { ! running "$second"; }
wait_for 300 second_ended || x_fail "the second start did not end"
wait "$second"
status=$?
((status == 0)) || x_fail "the second start ended with status $status"
menu_window() { comm -13 <(echo "$before") <(windows) | head -n1; }
menu_shown() { demo_alive && [ -n "$(menu_window)" ]; }
wait_for 300 menu_shown || x_fail "the second start did not open the first one's menu"
say "a second start opened the first one's menu and ended with status 0"
xdotool key Escape
menu_gone() { demo_alive && [ -z "$(menu_window)" ]; }
wait_for 300 menu_gone || x_fail "the menu did not close on Escape"
[ "$(windows)" = "$before" ] || x_fail "a second icon appeared: $(windows)"

# A command with arguments is a command, tray or not.
out=$("${x_demo_env[@]}" "$demo" status 2>&1) || x_fail "a command beside the tray failed: $out"
[[ "$out" == *PBP* ]] || x_fail "a command beside the tray printed: $out"
demo_alive
say "a command beside the tray ran as ever"

# The panel goes and comes back, as when it restarts: the icon leaves the screen with it and
# docks in the new one.
kill "$x_panel_pid"
wait "$x_panel_pid" 2>/dev/null
icon_gone() { demo_alive && [ -z "$(x_tray_icon "$demo")" ]; }
wait_for 300 icon_gone || x_fail "the icon stayed on the screen when the panel went"
x_start_panel top || x_fail "no panel the second time"
wait_for 300 x_icon_shown "$demo" || x_fail "the icon did not come back with the panel"
icon=$(x_tray_icon "$demo")
say "the icon went with the panel and came back with it: window $icon"

eval "$(xdotool getwindowgeometry --shell "$icon")"
xdotool mousemove --sync $((X + WIDTH / 2)) $((Y + HEIGHT / 2)) click 1
wait_for 300 menu_shown || x_fail "the menu did not open on a click"
say_memory "trayer, started before it"
quit_and_expect_clean_exit
say "Quit ended the program with status 0"
