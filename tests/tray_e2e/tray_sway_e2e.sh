#!/usr/bin/env bash
# The tray on sway with waybar, end to end: sway headless, and waybar's tray on it, both run as
# an unprivileged user (sway refuses root), on a private session bus that starts no services.
# The program runs as the test's own user, a Wayland client of sway's socket. On Wayland a
# program cannot place a popup of its own, so the item is a menu (ItemIsMenu) and waybar shows
# the exported menu: the layout holds every row, and ContextMenu and the menu open no window of
# the program's (the program creates no Wayland toplevel, and sway's tree holds no window of it).
# Activate opens the control window: one toplevel, under Bipanel's app id in sway's tree.
#
# With "no-bar", sway runs without any bar, so no tray can come: the program
# opens its window (after its 5-second wait), under Bipanel's app id in sway's tree, and says on standard error what is
# missing; a second start raises that window rather than starting another; closing the window
# ends the program with status 0.
# Usage: tray_sway_e2e.sh <bipanel-demo> <dbusmenu_probe> [no-bar]
set -uo pipefail

demo=$1
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/x_session.sh"
source "$here/exported_menu.sh"
probe=$2
mode=${3:-bar}
x_fail_label="sway and waybar"
e2e_setup

for tool in sway swaymsg waybar setpriv dbus-daemon dbus-send jq; do
  command -v "$tool" >/dev/null || x_fail "$tool is missing; scripts/bootstrap installs it"
done
[ "$(id -u)" -eq 0 ] || x_fail "needs root, to run sway and waybar as another user"
desk_uid=65534  # nobody
x_make_scratch
# The unprivileged user reaches the bus's socket in the scratch folder and a folder of its own,
# for its home, runtime folder and settings; it executes nothing but what the system installed.
chmod 711 "$x_dir"
desk="$x_dir/desk"
mkdir -p "$desk/home/.config/waybar" "$desk/runtime"
chmod 700 "$desk/runtime"
cat >"$desk/sway.conf" <<'CONF'
xwayland disable
output HEADLESS-1 resolution 1280x800
CONF
cat >"$desk/home/.config/waybar/config" <<'CONF'
{ "layer": "top", "position": "top", "height": 30,
  "modules-left": [], "modules-center": [], "modules-right": ["tray"],
  "tray": { "icon-size": 22, "spacing": 4 } }
CONF
chown -R "$desk_uid:$desk_uid" "$desk"

x_start_bus || x_fail "no session bus"

# The command prefix that runs a command as the unprivileged user, in its own environment
# (setpriv and env each replace themselves: the process started is the command's).
as_desk_user=(setpriv --reuid="$desk_uid" --regid="$desk_uid" --clear-groups
  env -i PATH=/usr/bin:/bin HOME="$desk/home" XDG_CONFIG_HOME="$desk/home/.config"
  XDG_RUNTIME_DIR="$desk/runtime" DBUS_SESSION_BUS_ADDRESS="$bus")

x_start_sway "$desk/sway.conf" "$desk/runtime"
export SWAYSOCK

if [ "$mode" = no-bar ]; then
  x_fail_label="sway without a bar"
  x_demo_setup
  x_demo_env+=(DBUS_SESSION_BUS_ADDRESS="$bus" QT_QPA_PLATFORM=wayland
    WAYLAND_DISPLAY="$wayland_socket"
    ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}strict_string_checks=0:fast_unwind_on_malloc=0")
  "${x_demo_env[@]}" "$demo" >"$x_dir/demo.log" 2>&1 &
  demo_pid=$!
  windows_in_tree() { swaymsg -t get_tree | grep -c '"app_id": "bipanel"'; }
  window_shown() { demo_alive && (($(windows_in_tree) > 0)); }
  # The program waits 5 s for a tray; the bound only guards against a window that never comes.
  started=$SECONDS
  wait_seconds 60 window_shown || x_fail "no window under the app id bipanel"
  say "the window came $((SECONDS - started)) s after the start"
  grep -q "^bipanel: no system tray: the icon needs a panel with a tray" "$x_dir/demo.log" ||
    x_fail "standard error does not say what is missing"
  say "the window is in sway's tree under the app id bipanel; standard error names the tray"
  # Its fixed width makes sway float it, at its own size, rather than tile it over the output.
  # window_node <jq filter>: the filter applied to the program's windows in sway's tree.
  window_node() {
    swaymsg -t get_tree |
      jq -c --argjson pid "$demo_pid" "[.. | objects | select(.pid? == \$pid) | $1]"
  }
  [ "$(window_node .type)" = '["floating_con"]' ] ||
    x_fail "the window is not floating: $(window_node .type)"
  say "the window floats at $(window_node '.rect | "\(.width)x\(.height)"')"

  # The user has gone to another workspace; starting the program again brings the window there.
  swaymsg workspace 2 >/dev/null || x_fail "sway did not go to workspace 2"
  "${x_demo_env[@]}" "$demo" >"$x_dir/second.log" 2>&1
  second=$?
  ((second == 0)) || x_fail "the second start ended with status $second"
  window_focused() { demo_alive && [ "$(window_node .focused)" = '[true]' ]; }
  wait_for 300 window_focused || x_fail "the second start did not bring the window forward"
  (($(windows_in_tree) == 1)) || x_fail "$(windows_in_tree) windows after the second start"
  say "a second start ended with status 0 and brought the one window forward, focused"
  say_memory "$x_fail_label"

  swaymsg '[app_id="bipanel"] kill' >/dev/null || x_fail "sway could not close the window"
  demo_ended() { ! running "$demo_pid"; }
  wait_for 300 demo_ended || x_fail "closing the window did not end the program"
  wait "$demo_pid"
  status=$?
  demo_pid=""
  ((status == 0)) || x_fail "the program ended with status $status"
  say "closing the window ended the program with status 0"
  exit 0
fi

"${as_desk_user[@]}" WAYLAND_DISPLAY="$(basename "$wayland_socket")" waybar >"$x_dir/waybar.log" 2>&1 &
waybar_pid=$!
x_pids+=("$waybar_pid")
waybar_hosts() { running "$waybar_pid" || x_fail "waybar ended"; watcher_host_registered; }
wait_seconds 60 waybar_hosts || x_fail "waybar's tray did not register a host"
say "sway runs as user $desk_uid, and waybar's tray hosts StatusNotifierItems"

x_demo_setup
# Every Wayland request the program makes, in its log: a toplevel shows as get_toplevel.
# Whole stacks for what Qt allocates, for the suppressions of lsan.supp to match by name.
x_demo_env+=(DBUS_SESSION_BUS_ADDRESS="$bus" QT_QPA_PLATFORM=wayland
  WAYLAND_DISPLAY="$wayland_socket" WAYLAND_DEBUG=client
  ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}strict_string_checks=0:fast_unwind_on_malloc=0")
"${x_demo_env[@]}" "$demo" >"$x_dir/demo.txt" 2>&1 &
demo_pid=$!
# On failure the logs show the program's own lines, without the Wayland requests.
eval "$(declare -f x_fail | sed '1s/x_fail/x_fail_with_logs/')"
x_fail() {
  grep -v '^\[ *[0-9.]*\] ' "$x_dir/demo.txt" >"$x_dir/demo.log"
  x_fail_with_logs "$@"
}

wait_seconds 120 demo_item_registered || x_fail "the item did not register with waybar's watcher"
item=$(demo_item)
say "the item $item is registered"
menu_probe item >"$x_dir/item.txt" || x_fail "the item's properties cannot be read"
grep -qx "ItemIsMenu true" "$x_dir/item.txt" ||
  x_fail "the item is not a menu on Wayland: $(tr '\n' ' ' <"$x_dir/item.txt")"

# What waybar calls for each button; the layout read after them is a round trip behind them.
menu_probe context-menu 1270 15 || x_fail "ContextMenu failed"
expect_every_row "sway and waybar"
menu_open && menu_close
menu_probe layout >/dev/null || x_fail "the menu did not answer after the clicks"
if grep -E "get_toplevel|get_popup|wl_shell_surface" "$x_dir/demo.txt" >"$x_dir/surfaces.txt"; then
  x_fail "the program made a window on Wayland:
$(cat "$x_dir/surfaces.txt")"
fi
tree=$(swaymsg -t get_tree) || x_fail "swaymsg -t get_tree failed"
if grep -q "\"pid\": $demo_pid," <<<"$tree"; then
  x_fail "sway's tree holds a window of the program"
fi
say "no window of the program on sway after ContextMenu and the menu"

menu_probe activate 1270 15 || x_fail "Activate failed"
window_in_tree() { demo_alive && swaymsg -t get_tree | grep -q '"app_id": "bipanel"'; }
wait_seconds 60 window_in_tree || x_fail "Activate opened no window under Bipanel's app id"
toplevels=$(grep -c "get_toplevel(" "$x_dir/demo.txt")
((toplevels == 1)) || x_fail "Activate made $toplevels toplevels"
if grep -E "get_popup|wl_shell_surface" "$x_dir/demo.txt" >"$x_dir/surfaces.txt"; then
  x_fail "the program made a popup on Wayland:
$(cat "$x_dir/surfaces.txt")"
fi
say "Activate opened the control window, in sway's tree under the app id bipanel"
say_memory "sway and waybar"
quit_from_exported_menu "sway and waybar"
