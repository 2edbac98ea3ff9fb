#!/usr/bin/env bash
# The tray on a StatusNotifierItem host, end to end: a private session bus, a real X server, and
# a stand-in for the panel's watcher and host (sni_watcher_stub). bipanel-demo started before
# the host waits for it, then puts its item on the bus, and registers it again when the host
# restarts. The stand-in is no host known to call ContextMenu, so the item names the exported
# menu as its Menu for the host's other button, and says it is no menu itself. The right button
# (ContextMenu, as such a host sends it) and the left (Activate) each open the full menu of the
# program, next to the pointer and not under it. The slider rows of the menu that Activate opens
# are worked from the keyboard, the pointer and the wheel (menu_sliders.sh). Quit from the
# keyboard ends the program with status 0.
# Usage: tray_sni_e2e.sh <bipanel-demo> <sni_watcher_stub> <menu_rows_probe>
set -uo pipefail

demo=$1
stub=$2
rows=$3
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/x_session.sh"
source "$here/menu_sliders.sh"
e2e_setup

x_require_tools || exit 1
command -v dbus-daemon >/dev/null && command -v dbus-send >/dev/null ||
  x_fail "dbus-daemon and dbus-send are missing"
x_start_server || x_fail "no X server"
dbus-daemon --session --nofork --nopidfile --print-address=4 4>"$x_dir/bus" 2>"$x_dir/bus.log" &
x_pids+=($!)
wait_for 300 test -s "$x_dir/bus" || x_fail "no session bus"
bus=$(head -n1 "$x_dir/bus")

x_demo_setup
x_demo_env+=(DBUS_SESSION_BUS_ADDRESS="$bus")
"${x_demo_env[@]}" "$demo" >"$x_dir/demo.log" 2>&1 &
demo_pid=$!
says_waiting() { demo_alive && grep -q "waiting 5 seconds" "$x_dir/demo.log"; }
wait_for 300 says_waiting || x_fail "the program did not say that it waits for a tray"

# With the demo's sanitizer settings: the host is built like it.
start_host() {
  "${x_demo_env[@]}" QT_QPA_PLATFORM=offscreen "$stub" \
    >"$x_dir/items" 2>"$x_dir/stub.log" &
  host_pid=$!
  x_pids+=("$host_pid")
}
start_host
registered() { demo_alive && test -s "$x_dir/items"; }
wait_for 300 registered || x_fail "no item registered with the host"
item=$(head -n1 "$x_dir/items")
say "the item $item registered once the host came"

# A panel that restarts brings a new watcher: the item registers with it again.
kill "$host_pid"
wait "$host_pid" 2>/dev/null
start_host
wait_for 300 registered || x_fail "the item did not register with the restarted host"
[ "$(head -n1 "$x_dir/items")" = "$item" ] || x_fail "another item registered: $(cat "$x_dir/items")"
say "the item registered again with the restarted host"

# Placed as on a top panel: the host does not say where its icon is, so the pointer stands in.
pointer_placed() { xdotool mousemove 1000 8 && [[ $(xdotool getmouselocation) == "x:1000 y:8 "* ]]; }
wait_for 300 pointer_placed || x_fail "the pointer did not move: $(xdotool getmouselocation)"

windows() { xdotool search --onlyvisible --classname "$(basename "$demo")" 2>/dev/null | head -n1; }
menu_shown() { demo_alive && [ -n "$(windows)" ]; }
menu_gone() { demo_alive && [ -z "$(windows)" ]; }
property() {
  dbus-send --bus="$bus" --print-reply=literal --dest="$item" /StatusNotifierItem \
    org.freedesktop.DBus.Properties.Get string:org.kde.StatusNotifierItem "string:$1" 2>/dev/null
}
call() {
  dbus-send --bus="$bus" --type=method_call --dest="$item" /StatusNotifierItem \
    "org.kde.StatusNotifierItem.$1" int32:1000 int32:8 || x_fail "the item did not take $1"
}
# What hosts do on the right button: the item's own menu when it names one, else ContextMenu.
right_click() {
  local menu
  menu=$(property Menu) || x_fail "the item names no menu for a host not known to call ContextMenu"
  [[ $menu == *"/MenuBar"* ]] || x_fail "the item's menu is $menu"
  call ContextMenu
}

[[ $(property Category) == *Hardware* ]] || x_fail "the item's category is $(property Category)"
[[ $(property Status) == *Active* ]] || x_fail "the item's status is $(property Status)"
[[ $(property ItemIsMenu) == *false* ]] || x_fail "the item says it is only a menu"
[[ $(property IconPixmap) == *"int32 22"* ]] || x_fail "the item has no 22-pixel icon"

for method in right_click Activate; do
  if [ "$method" = right_click ]; then right_click; else call "$method"; fi
  wait_for 300 menu_shown || x_fail "$method did not open the menu"
  eval "$(xdotool getwindowgeometry --shell "$(windows)")"
  say "$method: menu at ${X},${Y} size ${WIDTH}x${HEIGHT}"
  ((WIDTH >= 260 && HEIGHT >= 200)) || x_fail "$method opened a menu too small for the full menu"
  ((Y > 8 && X + WIDTH <= 1024)) || x_fail "$method opened the menu under the pointer or off screen"
  xdotool key Escape
  wait_for 300 menu_gone || x_fail "the menu did not close on Escape"
done

x_prove_menu_sliders "$demo" "$rows" call Activate
say_memory "a StatusNotifierItem host's stand-in"
call Activate
wait_for 300 menu_shown || x_fail "Activate did not open the menu again"
quit_and_expect_clean_exit
say "both buttons opened the full menu on a StatusNotifierItem host; Quit: status 0"
