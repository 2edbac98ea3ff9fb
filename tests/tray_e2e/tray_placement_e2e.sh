#!/usr/bin/env bash
# Where the tray menu opens, end to end: bipanel-demo in a real X server with trayer docked on
# the given edge. A click on the icon opens the menu beside the icon, on the side away from the
# panel and clear of the icon (a screenshot of it is kept); a second click on the icon closes it
# and the program goes on; a third opens it again, and so does the right button; Quit from the
# keyboard ends it with status 0.
# Usage: tray_placement_e2e.sh <bipanel-demo> <output folder> <top|bottom>
set -uo pipefail

demo=$1
out=$2
edge=$3
source "$(dirname "${BASH_SOURCE[0]}")/x_session.sh"
e2e_setup
x_fail_label="$edge panel"

x_require_tools || exit 1
mkdir -p "$out"
shot="$out/tray_menu_$edge.png"
rm -f "$shot"
x_start "$edge" || x_fail "no X server with a tray"
x_start_demo "$demo"

x_wait_for_icon "$demo"
ix=$X iy=$Y iw=$WIDTH ih=$HEIGHT
say "tray icon $icon at ${ix},${iy} size ${iw}x${ih}"
before=$(xdotool search --onlyvisible --classname "$(basename "$demo")" 2>/dev/null | sort)

menu_window() {
  local now
  now=$(xdotool search --onlyvisible --classname "$(basename "$demo")" 2>/dev/null | sort)
  comm -13 <(echo "$before") <(echo "$now") | head -n1
}
menu_shown() { demo_alive && [ -n "$(menu_window)" ]; }
menu_gone() { demo_alive && [ -z "$(menu_window)" ]; }

xdotool mousemove --sync $((ix + iw / 2)) $((iy + ih / 2)) click 1
wait_for 300 menu_shown || x_fail "the menu did not open"
menu=$(menu_window)
eval "$(xdotool getwindowgeometry --shell "$menu")"
say "menu window $menu at ${X},${Y} size ${WIDTH}x${HEIGHT}"
((WIDTH >= 260 && HEIGHT >= 200)) || x_fail "the menu window is too small for the full menu"
case $edge in
  top) ((Y >= iy + ih)) || x_fail "the menu is not below the icon" ;;
  bottom) ((Y + HEIGHT <= iy)) || x_fail "the menu is not above the icon" ;;
esac
((X + WIDTH <= 1024 && Y + HEIGHT <= 768 && X >= 0 && Y >= 0)) || x_fail "the menu leaves the screen"
import -window root "$shot" || x_fail "no screenshot"
say "screenshot: $shot"

# The pointer is still on the icon: a second click there closes the menu and nothing else.
xdotool click 1
wait_for 300 menu_gone || x_fail "a click on the icon did not close the open menu"
xdotool click 1
wait_for 300 menu_shown || x_fail "the menu did not open again"
size="${WIDTH}x${HEIGHT}"

# The right button opens the same menu.
xdotool key Escape
wait_for 300 menu_gone || x_fail "the menu did not close on Escape"
xdotool click 3
wait_for 300 menu_shown || x_fail "the right button did not open the menu"
eval "$(xdotool getwindowgeometry --shell "$(menu_window)")"
[ "${WIDTH}x${HEIGHT}" == "$size" ] || x_fail "the right button opened a menu of ${WIDTH}x${HEIGHT}"

say_memory "trayer, $edge panel"
quit_and_expect_clean_exit
say "the menu opened clear of the icon on a $edge panel, closed on a second click; Quit: status 0"
