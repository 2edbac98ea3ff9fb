#!/usr/bin/env bash
# The tray face end to end: bipanel-demo without arguments in a real X server with an XEmbed
# tray. Clicks the tray icon, waits for the menu window, keeps a screenshot of it; works the
# slider rows from the keyboard, the pointer and the wheel (menu_sliders.sh); chooses Quit from
# the keyboard and expects the program to end with status 0.
# Usage: tray_e2e.sh <bipanel-demo> <output folder> <menu_rows_probe>
set -uo pipefail

demo=$1
out=$2
probe=$3
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/x_session.sh"
source "$here/menu_sliders.sh"
e2e_setup

x_require_tools || exit 1
mkdir -p "$out"
rm -f "$out/tray_menu.png"
x_start || x_fail "no X server with a tray"
x_start_demo "$demo"

x_wait_for_icon "$demo"
say "tray icon $icon at ${X},${Y} size ${WIDTH}x${HEIGHT}"
before=$(xdotool search --onlyvisible --classname "$(basename "$demo")" 2>/dev/null | sort)

icon_x=$((X + WIDTH / 2))
icon_y=$((Y + HEIGHT / 2))
xdotool mousemove --sync "$icon_x" "$icon_y" click 1

menu_window() {
  local now
  now=$(xdotool search --onlyvisible --classname "$(basename "$demo")" 2>/dev/null | sort)
  comm -13 <(echo "$before") <(echo "$now") | head -n1
}
menu_shown() { demo_alive && [ -n "$(menu_window)" ]; }
wait_for 300 menu_shown || x_fail "the menu did not open"
menu=$(menu_window)
eval "$(xdotool getwindowgeometry --shell "$menu")"
say "menu window $menu at ${X},${Y} size ${WIDTH}x${HEIGHT}"
((WIDTH >= 260 && HEIGHT >= 200)) || x_fail "the menu window is too small for the full menu"

import -window root "$out/tray_menu.png" || x_fail "no screenshot"
say "screenshot: $out/tray_menu.png"
xdotool key Escape
wait_for 300 x_menu_gone "$demo" || x_fail "the menu did not close on Escape"

x_prove_menu_sliders "$demo" "$probe" xdotool mousemove "$icon_x" "$icon_y" click 1
say_memory "trayer"
xdotool mousemove "$icon_x" "$icon_y" click 1
wait_for 600 x_menu_shown "$demo" || x_fail "the menu did not open again"
quit_and_expect_clean_exit
say "Quit ended the program with status 0"
