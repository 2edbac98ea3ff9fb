#!/usr/bin/env bash
# The tray on Xfce's panel, end to end: xfce4-panel's status tray in a real X server, on a private
# session bus that starts no services. That tray hosts StatusNotifierItems and XEmbed icons both,
# and shows its own panel menu for the right button on a StatusNotifierItem that exports no
# D-Bus menu, so the program docks there as an XEmbed icon. The right and the left button on the
# icon, clicked with xdotool, each open the program's full menu beside the icon; a click on the
# icon while the menu is open closes it. The slider rows are worked from the keyboard, the
# pointer and the wheel (menu_sliders.sh). Quit from the keyboard ends the program with status 0.
# Usage: tray_xfce_e2e.sh <bipanel-demo> <menu_rows_probe>
set -uo pipefail

demo=$1
rows=$2
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/x_session.sh"
source "$here/menu_sliders.sh"
e2e_setup

x_require_tools || exit 1
for tool in xfce4-panel dbus-daemon dbus-send xprop; do
  command -v "$tool" >/dev/null || x_fail "$tool is missing; scripts/bootstrap installs it"
done
xfconfd=$(compgen -G "/usr/lib/*/xfce4/xfconf/xfconfd" | head -n1)
[ -n "$xfconfd" ] || xfconfd=$(compgen -G "/usr/lib*/xfce4/xfconf/xfconfd" | head -n1)
[ -n "$xfconfd" ] || x_fail "xfconfd is missing; scripts/bootstrap installs xfce4-panel"
x_start_server || x_fail "no X server"
x_start_bus || x_fail "no session bus"

# One panel along the top edge holding only the status tray, in a settings store of its own.
channel="$XDG_CONFIG_HOME/xfce4/xfconf/xfce-perchannel-xml"
mkdir -p "$channel"
cat >"$channel/xfce4-panel.xml" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=6;x=0;y=0"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="size" type="uint" value="32"/>
      <property name="plugin-ids" type="array">
        <value type="int" value="1"/>
      </property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="systray"/>
  </property>
</channel>
XML
export DBUS_SESSION_BUS_ADDRESS="$bus" XDG_RUNTIME_DIR="$x_dir"
"$xfconfd" >"$x_dir/xfconfd.log" 2>&1 &
x_pids+=($!)
wait_for 300 x_bus_has org.xfce.Xfconf || x_fail "xfconfd did not come on the bus"
xfce4-panel --disable-wm-check >"$x_dir/panel.log" 2>&1 &
x_pids+=($!)
wait_for 600 x_bus_has org.kde.StatusNotifierWatcher ||
  x_fail "the panel did not serve a StatusNotifierItem watcher"
# The tray takes the XEmbed selection in an idle moment after it starts; the orientation it
# then sets on its manager window says it has.
xembed_tray() {
  local window
  for window in $(xdotool search --name '^wrapper-2.0$' 2>/dev/null); do
    xprop -id "$window" _NET_SYSTEM_TRAY_ORIENTATION 2>/dev/null | grep -q "= " && return 0
  done
  return 1
}
wait_for 600 xembed_tray || x_fail "the panel did not take the XEmbed tray"
say "xfce4-panel serves a StatusNotifierItem watcher and the XEmbed tray"

x_demo_setup
# Whole stacks for what Qt allocates (it has no frame pointers), so that the suppression of what
# Qt's D-Bus keeps of the watcher's introspection data (lsan.supp) can match by name.
x_demo_env+=(ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}strict_string_checks=0:fast_unwind_on_malloc=0"
  DBUS_SESSION_BUS_ADDRESS="$bus")
"${x_demo_env[@]}" "$demo" >"$x_dir/demo.log" 2>&1 &
demo_pid=$!
x_wait_for_icon "$demo"
# The tray keeps a new icon off screen until it has laid out its row again.
in_panel() {
  demo_alive
  eval "$(xdotool getwindowgeometry --shell "$icon")"
  ((X >= 0 && Y >= 0 && Y + HEIGHT <= 34))
}
wait_for 600 in_panel || x_fail "the icon did not come into the panel: ${X},${Y} ${WIDTH}x${HEIGHT}"
icon_x=$((X + WIDTH / 2))
icon_y=$((Y + HEIGHT / 2))
say "the icon is docked in the panel at ${X},${Y} (${WIDTH}x${HEIGHT})"

for button in 3 1; do
  x_expect_menu_from "$demo" "$button" "$icon_x" "$icon_y"
  xdotool mousemove "$icon_x" "$icon_y" click "$button"
  wait_for 300 x_menu_gone "$demo" || x_fail "button $button on the icon did not close the open menu"
done

x_prove_menu_sliders "$demo" "$rows" xdotool mousemove "$icon_x" "$icon_y" click 3
say_memory "Xfce"
xdotool mousemove "$icon_x" "$icon_y" click 3
wait_for 600 x_menu_shown "$demo" || x_fail "the right button did not open the menu again"
quit_and_expect_clean_exit
say "both buttons opened and closed the full menu on Xfce's panel;" \
  "its sliders moved one step a key or a notch; Quit: status 0"
