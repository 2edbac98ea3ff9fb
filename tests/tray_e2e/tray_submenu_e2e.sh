#!/usr/bin/env bash
# Submenus of submenus, end to end: bipanel-demo in a real X server with trayer at one end of the
# top edge. Quick Switch › Up and OSD › Display Time are opened from the keyboard; each third
# menu opens on the screen beside the second and never over the main menu or the second. At the
# right end of the screen the second menu opens leftwards, so Qt's own choice for the third, to
# the right of it, would lie over the main menu; at the left end all open rightwards. A
# screenshot of each is kept. Quit from the keyboard ends the program with status 0.
# Usage: tray_submenu_e2e.sh <bipanel-demo> <output folder> <right|left>
set -uo pipefail

demo=$1
out=$2
align=$3
source "$(dirname "${BASH_SOURCE[0]}")/x_session.sh"
e2e_setup
x_fail_label="panel at the $align"

x_require_tools || exit 1
mkdir -p "$out"
rm -f "$out"/tray_submenu_"$align"_*.png
x_start top "$align" || x_fail "no X server with a tray"
x_start_demo "$demo"

x_wait_for_icon "$demo"
ix=$X iy=$Y iw=$WIDTH ih=$HEIGHT
say "tray icon $icon at ${ix},${iy} size ${iw}x${ih}"

shown() { xdotool search --onlyvisible --classname "$(basename "$demo")" 2>/dev/null | sort; }
icon_only=$(shown)
# The window shown now that is not among the given ones.
new_window() { comm -13 <(echo "$1") <(shown) | head -n1; }
appeared() { demo_alive && [ -n "$(new_window "$1")" ]; }
menus_gone() { demo_alive && [ "$(shown)" = "$icon_only" ]; }

# open_level <name> <xdotool command...>: runs the command, waits for one more window and sets
# <name>_x, _y, _w, _h to its geometry and <name>_window to it.
open_level() {
  local name=$1 known
  shift
  known=$(shown)
  xdotool "$@"
  wait_for 300 appeared "$known" || x_fail "no $name menu opened"
  local window
  window=$(new_window "$known")
  eval "$(xdotool getwindowgeometry --shell "$window")"
  printf -v "${name}_window" %s "$window"
  printf -v "${name}_x" %s "$X"
  printf -v "${name}_y" %s "$Y"
  printf -v "${name}_w" %s "$WIDTH"
  printf -v "${name}_h" %s "$HEIGHT"
  say "$name menu $window at ${X},${Y} size ${WIDTH}x${HEIGHT}"
}

# open_main: a click on the icon, then the pointer goes to the bottom corner away from the menus,
# where it neither hovers over an item nor shows the icon's tool tip.
open_main() {
  open_level main mousemove --sync $((ix + iw / 2)) $((iy + ih / 2)) click 1
  if [ "$align" = right ]; then
    xdotool mousemove --sync 0 767
  else
    xdotool mousemove --sync 1023 767
  fi
}

# overlap <name> <name> [<inset>]: whether the first menu lies over the second, less an inset of
# the second's edges.
overlap() {
  local -n ax=$1_x ay=$1_y aw=$1_w ah=$1_h bx=$2_x by=$2_y bw=$2_w bh=$2_h
  local inset=${3:-0}
  ((ax < bx + bw - inset && bx + inset < ax + aw && ay < by + bh - inset && by + inset < ay + ah))
}

# From the end of the main menu, Up from no selection: Quit, then OSD, then Quick Switch. Right
# opens the chosen item's submenu with its first item (Up, Display Time) selected, and Right
# again opens that item's options.
declare -A second_heights
for path in "quick_switch_up 3" "osd_display_time 2"; do
  read -r name ups <<<"$path"
  open_main
  for ((i = 0; i < ups; i++)); do xdotool key Up; done
  open_level second key Right
  open_level third key Right
  second_heights[$name]=$second_h
  shot="$out/tray_submenu_${align}_${name}.png"
  import -window root "$shot" || x_fail "no screenshot"
  say "screenshot: $shot"

  if [ "$align" = right ]; then
    ((second_x < main_x)) || x_fail "$name: the second menu did not open leftwards"
  else
    ((second_x > main_x)) || x_fail "$name: the second menu did not open rightwards"
  fi
  ! overlap third main || x_fail "$name: the third menu lies over the main menu"
  # Qt lays a submenu's frame over its parent's edge, one pixel wide.
  ! overlap third second 1 || x_fail "$name: the third menu lies over the second"
  ((third_x >= 0 && third_y >= 0 && third_x + third_w <= 1024 && third_y + third_h <= 768)) ||
    x_fail "$name: the third menu leaves the screen"

  xdotool key Escape Escape Escape
  wait_for 300 menus_gone || x_fail "$name: the menus did not close on Escape"
done
# Quick Switch holds four rows, OSD two: the keys reached the two submenus meant.
((second_heights[quick_switch_up] > second_heights[osd_display_time])) ||
  x_fail "the same submenu opened for Quick Switch and OSD"

open_main
say_memory "trayer, panel at the $align"
quit_and_expect_clean_exit
say "third menus opened clear of the main menu with the panel at the $align; Quit: status 0"
