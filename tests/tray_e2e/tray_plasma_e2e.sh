#!/usr/bin/env bash
# The tray on KDE Plasma, end to end: plasmashell in a real X server, on a private session bus
# that starts no services, with the daemons it needs beside it (kactivitymanagerd, and kded5
# serving the StatusNotifierItem watcher, as a Plasma session loads it). Plasma's layout is set
# through its own scripting interface: one panel along the top holding only the system tray,
# with none of the tray's own entries, so the program's icon is what differs from the panel.
# The left button on the icon (Activate) and the right one (ContextMenu: the item names no menu
# of its own on X11) each open the program's full menu, with its sliders, beside the click. Quit
# from the keyboard ends the program with status 0. The slider rows are worked from the keyboard,
# the pointer and the wheel (menu_sliders.sh), in Plasma's own style.
# Usage: tray_plasma_e2e.sh <bipanel-demo> <menu_rows_probe>
set -uo pipefail

demo=$1
rows=$2
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/x_session.sh"
source "$here/exported_menu.sh"
source "$here/menu_sliders.sh"
x_fail_label="KDE Plasma"
e2e_setup

x_require_tools || exit 1
for tool in plasmashell kded5 dbus-daemon dbus-send convert; do
  command -v "$tool" >/dev/null || x_fail "$tool is missing; scripts/bootstrap installs it"
done
activity_manager=$(compgen -G "/usr/lib/*/libexec/kactivitymanagerd" | head -n1)
[ -n "$activity_manager" ] || x_fail "kactivitymanagerd is missing; scripts/bootstrap installs it"
x_start_server || x_fail "no X server"
x_start_bus || x_fail "no session bus"
mkdir -p "$x_dir/plasma-runtime"
chmod 700 "$x_dir/plasma-runtime"
export DBUS_SESSION_BUS_ADDRESS="$bus" XDG_RUNTIME_DIR="$x_dir/plasma-runtime"
# QtQuick drawn in software: Xvfb has no GPU.
export QT_QPA_PLATFORM=xcb QT_QUICK_BACKEND=software KDE_FULL_SESSION=true XDG_CURRENT_DESKTOP=KDE

"$activity_manager" >"$x_dir/activities.log" 2>&1 &
x_pids+=($!)
kded5 >"$x_dir/kded.log" 2>&1 &
x_pids+=($!)
wait_for 600 x_bus_has org.kde.ActivityManager || x_fail "kactivitymanagerd did not come on the bus"
wait_for 600 x_bus_has org.kde.kded5 || x_fail "kded5 did not come on the bus"
dbus-send --bus="$bus" --print-reply --reply-timeout=60000 --dest=org.kde.kded5 /kded \
  org.kde.kded5.loadModule string:statusnotifierwatcher >/dev/null ||
  x_fail "kded5 did not load the StatusNotifierItem watcher"

plasmashell --no-respawn >"$x_dir/plasma.log" 2>&1 &
plasma_pid=$!
x_pids+=("$plasma_pid")
plasma_hosts() { running "$plasma_pid" || x_fail "plasmashell ended"; watcher_host_registered; }
plasma_scriptable() { plasma_hosts && x_bus_has org.kde.plasmashell; }
wait_seconds 120 plasma_scriptable || x_fail "Plasma's system tray did not register a host"

# The layout: one panel along the top with only the system tray, and none of its own entries.
dbus-send --bus="$bus" --print-reply --reply-timeout=60000 --dest=org.kde.plasmashell \
  /PlasmaShell org.kde.PlasmaShell.evaluateScript string:'
panels().forEach(function (panel) { panel.remove(); });
var panel = new Panel;
panel.location = "top";
panel.height = 32;
var tray = panel.addWidget("org.kde.plasma.systemtray");
var entries = desktopById(tray.readConfig("SystrayContainmentId"));
entries.currentConfigGroup = ["General"];
entries.writeConfig("extraItems", []);
entries.writeConfig("knownItems", []);
entries.reloadConfig();
' >"$x_dir/layout.log" 2>&1 || x_fail "Plasma did not take the layout"
wait_seconds 120 plasma_hosts || x_fail "the new panel's tray did not register a host"

# The panel's strip, without its border lines.
strip() {
  import -window root -crop 1024x24+0+4 "$x_dir/strip.png" 2>/dev/null &&
    convert "$x_dir/strip.png" -fuzz 10% -trim -format "%w %h %X %Y" info: 2>/dev/null
}
# The panel is drawn along the top: its strip is all one light colour (Breeze's), the
# wallpaper's is not, nor the black of a screen not drawn yet.
panel_drawn() {
  local w light
  read -r w _ <<<"$(strip)"
  [[ -n "$w" && "$w" -le 1 ]] || return 1
  light=$(convert "$x_dir/strip.png" -format "%[fx:mean > 0.8]" info: 2>/dev/null)
  [ "$light" = 1 ]
}
wait_seconds 120 panel_drawn || x_fail "Plasma did not draw the panel along the top"
say "plasmashell runs a panel along the top holding only the system tray"

x_demo_setup
x_demo_env+=(DBUS_SESSION_BUS_ADDRESS="$bus")
"${x_demo_env[@]}" "$demo" >"$x_dir/demo.log" 2>&1 &
demo_pid=$!
wait_seconds 120 demo_item_registered || x_fail "the item did not register with Plasma's watcher"

icon_at=""
icon_found() {
  demo_alive || return 1
  local w h x y
  read -r w h x y <<<"$(strip)"
  [[ -n "$w" ]] && ((w >= 8 && w < 40 && h >= 4)) || return 1
  icon_at="$((x + w / 2)) $((y + 4 + h / 2))"
}
wait_seconds 120 icon_found || x_fail "the icon did not appear in the panel"
read -r icon_x icon_y <<<"$icon_at"
say "the icon is shown at ${icon_x},${icon_y}"

for button in 1 3; do
  x_expect_menu_from "$demo" "$button" "$icon_x" "$icon_y"
  xdotool key Escape
  wait_for 300 x_menu_gone "$demo" || x_fail "the menu did not close on Escape"
done
x_prove_menu_sliders "$demo" "$rows" xdotool mousemove "$icon_x" "$icon_y" click 1
say_memory "KDE Plasma"

xdotool mousemove "$icon_x" "$icon_y" click 3
wait_for 600 x_menu_shown "$demo" || x_fail "the right button did not open the menu again"
quit_and_expect_clean_exit
say "both buttons opened the full menu on Plasma's system tray;" \
  "its sliders moved one step a key or a notch; Quit: status 0"
