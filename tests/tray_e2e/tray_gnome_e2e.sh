#!/usr/bin/env bash
# The tray on GNOME Shell with its AppIndicator extension (ubuntu-appindicators@ubuntu.com, as
# Debian and Ubuntu ship it), end to end: the shell headless on Wayland, or on X11 in Xvfb, on a
# private session bus that starts no services and a private system bus. The extension drops an
# item that lacks Id or Menu; the program's item stays registered, with no warning about it in
# the shell's log, and the shell reads its exported menu. The exported layout holds every row of
# the status menu; a value picked in it changes the monitor; a change from the command line
# reaches it when a host shows it again.
# Runs as root: the shell wants logind's folder, /run/systemd, which an empty one hides in a
# mount namespace of the test's own.
# Usage: tray_gnome_e2e.sh <bipanel-demo> <dbusmenu_probe> <wayland|x11>
set -uo pipefail

demo=$1
probe=$2
mode=$3
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/x_session.sh"
source "$here/exported_menu.sh"
probe=$2
x_fail_label="GNOME Shell, $mode"

if [ -z "${BIPANEL_E2E_MOUNT_NS:-}" ]; then
  unshare --mount true 2>/dev/null || x_fail "needs root, for a mount namespace of its own"
  exec env BIPANEL_E2E_MOUNT_NS=1 unshare --mount --propagation private "$0" "$@"
fi
e2e_setup
ulimit -c 0  # the shell may crash on its way out; no core files

for tool in gnome-shell gsettings dbus-daemon dbus-send dbus-monitor; do
  command -v "$tool" >/dev/null || x_fail "$tool is missing; scripts/bootstrap installs it"
done
[ -d /usr/share/gnome-shell/extensions/ubuntu-appindicators@ubuntu.com ] ||
  x_fail "the AppIndicator extension is missing; scripts/bootstrap installs it"
if [ -d /run/systemd ]; then
  mount -t tmpfs -o mode=755 tmpfs /run/systemd || x_fail "cannot hide /run/systemd"
fi

case $mode in
  wayland) x_make_scratch ;;
  x11) x_start_server || x_fail "no X server" ;;
  *) x_fail "usage: tray_gnome_e2e.sh <bipanel-demo> <dbusmenu_probe> <wayland|x11>" ;;
esac
x_start_bus system || x_fail "no system bus"
system_bus=$bus
x_start_bus session || x_fail "no session bus"

# The extension enabled, in a settings file of the test's own (no dconf service to start).
export GSETTINGS_BACKEND=keyfile
gsettings set org.gnome.shell enabled-extensions "['ubuntu-appindicators@ubuntu.com']" ||
  x_fail "cannot enable the extension"
gsettings set org.gnome.shell welcome-dialog-last-shown-version "'999'" 2>/dev/null

mkdir -p "$x_dir/shell-runtime"
chmod 700 "$x_dir/shell-runtime"
shell_env=(env DBUS_SESSION_BUS_ADDRESS="$bus" DBUS_SYSTEM_BUS_ADDRESS="$system_bus"
  XDG_RUNTIME_DIR="$x_dir/shell-runtime" XDG_SESSION_TYPE="$mode")
if [ "$mode" = wayland ]; then
  "${shell_env[@]}" gnome-shell --wayland --headless --no-x11 --virtual-monitor 1280x800 \
    --wayland-display=bipanel-gnome >"$x_dir/shell.log" 2>&1 &
else
  "${shell_env[@]}" gnome-shell --x11 --replace >"$x_dir/shell.log" 2>&1 &
fi
shell_pid=$!
x_pids+=("$shell_pid")
shell_hosts() { running "$shell_pid" || x_fail "the shell ended"; watcher_host_registered; }
wait_seconds 120 shell_hosts || x_fail "the shell's extension did not register a host"
say "GNOME Shell on $mode hosts StatusNotifierItems"

# Every call to an exported menu on the bus, the shell's among them.
dbus-monitor --address "$bus" "type='method_call',interface='com.canonical.dbusmenu'" \
  >"$x_dir/menu-calls.txt" 2>&1 &
x_pids+=($!)
wait_for 300 grep -q "NameAcquired\|member=" "$x_dir/menu-calls.txt" ||
  x_fail "dbus-monitor did not start"

x_demo_setup
# Whole stacks for what Qt allocates, for the suppressions of lsan.supp to match by name.
x_demo_env+=(DBUS_SESSION_BUS_ADDRESS="$bus"
  ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}strict_string_checks=0:fast_unwind_on_malloc=0")
if [ "$mode" = wayland ]; then
  x_demo_env+=(QT_QPA_PLATFORM=wayland WAYLAND_DISPLAY="$x_dir/shell-runtime/bipanel-gnome")
fi
"${x_demo_env[@]}" "$demo" >"$x_dir/demo.log" 2>&1 &
demo_pid=$!

# The shell takes the item: it reads the item's exported layout. Or it drops it, with a warning.
proxy_warning() { grep -E "While initi?alizing proxy|UnknownProperty|StatusNotifierItem-${demo_pid}-.*(Error|error)" "$x_dir/shell.log"; }
shell_read_menu() { grep -q "member=GetLayout" "$x_dir/menu-calls.txt"; }
shell_decided() { demo_alive && { shell_read_menu || [ -n "$(proxy_warning)" ]; }; }
wait_seconds 120 shell_decided || x_fail "the shell neither took nor dropped the item"
[ -z "$(proxy_warning)" ] || x_fail "the shell warned about the item: $(proxy_warning)"
item=$(demo_item)
[ -n "$item" ] || x_fail "the item is not registered with the shell's watcher: $(watcher_items)"
say "the shell took the item $item and read its menu"
menu_probe item >"$x_dir/item.txt" || x_fail "the item's properties cannot be read"
say "the item: $(tr '\n' ' ' <"$x_dir/item.txt")"

expect_every_row "GNOME Shell, $mode"
expect_pick_and_refresh "GNOME Shell, $mode"
say_memory "GNOME Shell, $mode"

# Still there, with nothing said against it.
[ -z "$(proxy_warning)" ] || x_fail "the shell warned about the item: $(proxy_warning)"
[ "$(demo_item)" = "$item" ] || x_fail "the item left the watcher: $(watcher_items)"
say "on GNOME Shell ($mode) the item stays registered and its exported menu works"
quit_from_exported_menu "GNOME Shell, $mode"
