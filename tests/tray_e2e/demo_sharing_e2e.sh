#!/usr/bin/env bash
# The demo tray and the demo command line on one shared monitor: a change made on the command
# line shows in the tray's menu after its next refresh, and the tray's refreshes never undo it.
# What the menu shows is compared as pixels: the menu window with brightness 80, then after a
# command-line `set brightness 10` (it must differ), then after `set brightness 80` again (it
# must be the first picture once more). Each close of the menu queues a refresh.
# Usage: demo_sharing_e2e.sh <bipanel-demo> <output folder>
set -uo pipefail

demo=$1
out=$2
source "$(dirname "${BASH_SOURCE[0]}")/x_session.sh"
e2e_setup

x_require_tools || exit 1
mkdir -p "$out"
x_start || x_fail "no X server with a tray"
x_start_demo "$demo"
cli() { env XDG_STATE_HOME="$x_dir/state" "$demo" "$@"; }
state_file=$x_dir/state/bipanel/demo-monitor

x_wait_for_icon "$demo"
icon_x=$((X + WIDTH / 2))
icon_y=$((Y + HEIGHT / 2))
windows() { timeout 5 xdotool search --onlyvisible --classname "$(basename "$demo")" 2>/dev/null | sort; }
before=$(windows)
# The menu: a new window of the program at least 200 pixels tall (not the icon's tooltip).
menu_window() {
  local window HEIGHT
  for window in $(comm -13 <(echo "$before") <(windows)); do
    eval "$(timeout 5 xdotool getwindowgeometry --shell "$window" 2>/dev/null | grep '^HEIGHT=')"
    if ((${HEIGHT:-0} >= 200)); then
      echo "$window"
      return
    fi
  done
}
menu_shown() { demo_alive && [ -n "$(menu_window)" ]; }
menu_gone() { demo_alive && [ -z "$(menu_window)" ]; }

# capture <file>: opens the menu, keeps a picture of its window, closes it (a refresh follows).
capture() {
  # Every X client call is bounded: a busy machine must fail this test, not hang it.
  timeout 10 xdotool mousemove --sync "$icon_x" "$icon_y" click 1 || return 1
  wait_for 300 menu_shown || x_fail "the menu did not open"
  local menu
  menu=$(menu_window)
  sleep 0.3 # let it paint
  local pictured=0
  timeout 20 import -window "$menu" "$1" 2>/dev/null && pictured=1
  timeout 10 xdotool key Escape
  wait_for 300 menu_gone || x_fail "the menu did not close"
  # Away from the icon: a --sync move to where the pointer already is waits for a motion.
  timeout 10 xdotool mousemove --sync 10 400
  ((pictured)) # a menu that closed before its picture was taken is tried again by the caller
}
same() { [ "$(compare -metric AE "$1" "$2" null: 2>&1)" = 0 ]; }

# capture_until <same|differs> <reference> <file>: refreshes until the menu is (or is not) the
# reference picture; bounded.
capture_until() {
  local want=$1 reference=$2 file=$3 tries=40
  while ((tries-- > 0)); do
    capture "$file" || { say "no picture, trying again"; continue; }
    if same "$reference" "$file"; then
      [ "$want" = same ] && return 0
    else
      [ "$want" = differs ] && return 0
    fi
    sleep 0.5 # the refresh queued by the close reads 19 controls
  done
  return 1
}

# The launch refresh has landed once two pictures in a row agree, taken further apart than a
# refresh takes (19 reads of 90 ms).
settle_tries=20
until capture "$out/menu_80.png"; do
  ((settle_tries-- > 0)) || x_fail "no picture of the menu"
done
until sleep 4 && capture "$out/menu_next.png" && same "$out/menu_80.png" "$out/menu_next.png"; do
  cp "$out/menu_next.png" "$out/menu_80.png"
  ((settle_tries-- > 0)) || x_fail "the menu never settled"
done
say "menu settled at the factory values"

[ "$(cli set brightness 10)" = "Brightness: 10" ] || x_fail "the command line could not set"
saved=$(stat -c '%i %Y %s' "$state_file")
capture_until differs "$out/menu_80.png" "$out/menu_10.png" ||
  x_fail "the tray never showed the command line's change"
say "the tray shows the command line's change"

# More refreshes, then the change is still there and the tray has not written the file.
capture "$out/menu_again.png" || capture "$out/menu_again.png" || x_fail "no picture of the menu"
same "$out/menu_10.png" "$out/menu_again.png" || x_fail "the tray's picture changed again by itself"
cli status | grep -qxF "Brightness: 10  [brightness]" || x_fail "the tray undid the change: $(cli status | grep -F '[brightness]')"
[ "$(stat -c '%i %Y %s' "$state_file")" = "$saved" ] || x_fail "a refresh of the tray wrote the state file"
say "the tray's refreshes leave the change as it is"

[ "$(cli set brightness 80)" = "Brightness: 80" ] || x_fail "the command line could not set back"
capture_until same "$out/menu_80.png" "$out/menu_back.png" ||
  x_fail "the tray did not show the value set back"
say "the tray follows the command line back to 80"
say_memory "trayer, beside the command line"
