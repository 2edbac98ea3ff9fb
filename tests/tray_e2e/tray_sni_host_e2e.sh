#!/usr/bin/env bash
# The tray on a real StatusNotifierItem host, end to end: lxqt-panel's status notifier in a real X
# server, on a private session bus that starts no services. The right button and the left button
# on the icon, clicked with xdotool, each open the full menu of the program beside the click, not
# under it. Such hosts show an item's own D-Bus menu on the right button when the item names one
# (Qt's own item names one it does not serve: nothing opened); Bipanel's names none, so the host
# asks it with ContextMenu. The slider rows are worked from the keyboard, the pointer and the wheel
# (menu_sliders.sh). Quit from the keyboard ends the program with status 0.
# Usage: tray_sni_host_e2e.sh <bipanel-demo> <menu_rows_probe>
set -uo pipefail

demo=$1
rows=$2
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/x_session.sh"
source "$here/menu_sliders.sh"
e2e_setup

x_require_tools || exit 1
for tool in lxqt-panel dbus-daemon dbus-send; do
  command -v "$tool" >/dev/null || x_fail "$tool is missing; scripts/bootstrap installs it"
done
x_start_server || x_fail "no X server"

x_start_bus || x_fail "no session bus"

# A panel along the top edge holding only the status notifier, with a settings folder of its own.
mkdir -p "$x_dir/config/lxqt" "$x_dir/home" "$x_dir/cache"
cat >"$x_dir/config/lxqt/panel.conf" <<'CONF'
[General]
__userfile__=true

[panel1]
plugins=statusnotifier
position=Top
alignment=-1
panelSize=32
iconSize=22
width=100
width-percent=true
hidable=false

[statusnotifier]
type=statusnotifier
CONF
env DBUS_SESSION_BUS_ADDRESS="$bus" QT_QPA_PLATFORM=xcb HOME="$x_dir/home" \
  XDG_CONFIG_HOME="$x_dir/config" XDG_CACHE_HOME="$x_dir/cache" XDG_RUNTIME_DIR="$x_dir" \
  lxqt-panel >"$x_dir/panel.log" 2>&1 &
x_pids+=($!)
wait_for 300 x_bus_has org.kde.StatusNotifierWatcher || x_fail "the panel did not serve a StatusNotifierItem watcher"

x_demo_setup
x_demo_env+=(DBUS_SESSION_BUS_ADDRESS="$bus")
"${x_demo_env[@]}" "$demo" >"$x_dir/demo.log" 2>&1 &
demo_pid=$!

# The icon, found in the panel's strip of the screen as what differs from the panel's plain
# background (the host may draw the drawn icon or one from an icon theme): its middle is clicked.
icon_at=""
icon_found() {
  demo_alive || return 1
  import -window root -crop 1024x32+0+0 "$x_dir/strip.png" 2>/dev/null || return 1
  local box
  box=$(convert "$x_dir/strip.png" -fuzz 10% -trim -format "%w %h %X %Y" info: 2>/dev/null) ||
    return 1
  read -r w h x y <<<"$box"
  ((w >= 8 && w < 40 && h >= 4)) || return 1
  icon_at="$((x + w / 2)) $((y + h / 2))"
}
wait_for 300 icon_found || x_fail "the icon did not appear in the panel"
read -r icon_x icon_y <<<"$icon_at"
say "the icon is shown at ${icon_x},${icon_y}"

for button in 3 1; do
  x_expect_menu_from "$demo" "$button" "$icon_x" "$icon_y"
  xdotool key Escape
  wait_for 300 x_menu_gone "$demo" || x_fail "the menu did not close on Escape"
done

x_prove_menu_sliders "$demo" "$rows" xdotool mousemove "$icon_x" "$icon_y" click 3
say_memory "lxqt-panel"
xdotool mousemove "$icon_x" "$icon_y" click 3
wait_for 600 x_menu_shown "$demo" || x_fail "the right button did not open the menu again"
quit_and_expect_clean_exit
say "both buttons opened the full menu on lxqt-panel's status notifier;" \
  "its sliders moved one step a key or a notch; Quit: status 0"
