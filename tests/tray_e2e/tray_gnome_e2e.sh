#!/usr/bin/env bash
# The tray on GNOME Shell, end to end: the shell headless on Wayland, or on X11 in Xvfb, on a
# private session bus that starts no services and a private system bus.
#
# With its AppIndicator extension (ubuntu-appindicators@ubuntu.com, as Debian and Ubuntu ship
# it; modes "wayland" and "x11"): the extension drops an item that lacks Id or Menu; the
# program's item stays registered, with no warning about it in the shell's log, and the shell
# reads its exported menu. The exported layout holds every row of the status menu; a value
# picked in it changes the monitor; a change from the command line reaches it when a host shows
# it again. On Wayland, the item's Activate (the extension's double click) opens the control
# window: a toplevel under Bipanel's app id among the program's Wayland requests; the exported
# menu answers and takes a pick after it, and a second start leaves that one window. Started
# again, before any window, a second start opens that window.
#
# Without the extension, on Wayland ("wayland-off": installed but not switched on;
# "wayland-absent": not installed, its folder hidden): no tray can come, so after its wait the
# program opens the control window by itself, a toplevel under Bipanel's app id, and standard
# error says what GNOME Shell's extensions interface told it of the extension. The program does
# not end when its wait does: a second start, answered by it, leaves the one window, and it is
# still running after that.
#
# Runs as root: the shell wants logind's folder, /run/systemd, which an empty one hides in a
# mount namespace of the test's own.
# Usage: tray_gnome_e2e.sh <bipanel-demo> <dbusmenu_probe> <wayland|x11|wayland-off|wayland-absent>
set -uo pipefail

demo=$1
probe=$2
mode=$3
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/x_session.sh"
source "$here/exported_menu.sh"
probe=$2
x_fail_label="GNOME Shell, $mode"
# The display server, and the extension: on, off (installed) or absent.
session=${mode%%-*}
extension=on
[ "$session" = "$mode" ] || extension=${mode#*-}
case $session/$extension in
  wayland/on | x11/on | wayland/off | wayland/absent) ;;
  *) x_fail "usage: tray_gnome_e2e.sh <bipanel-demo> <dbusmenu_probe> <wayland|x11|wayland-off|wayland-absent>" ;;
esac

if [ -z "${BIPANEL_E2E_MOUNT_NS:-}" ]; then
  unshare --mount true 2>/dev/null || x_fail "needs root, for a mount namespace of its own"
  exec env BIPANEL_E2E_MOUNT_NS=1 unshare --mount --propagation private "$0" "$@"
fi
e2e_setup
ulimit -c 0  # the shell may crash on its way out; no core files

for tool in gnome-shell gsettings dbus-daemon dbus-send dbus-monitor; do
  command -v "$tool" >/dev/null || x_fail "$tool is missing; scripts/bootstrap installs it"
done
extensions=/usr/share/gnome-shell/extensions
uuid=ubuntu-appindicators@ubuntu.com
[ -d "$extensions/$uuid" ] || x_fail "the AppIndicator extension is missing; scripts/bootstrap installs it"
if [ -d /run/systemd ]; then
  mount -t tmpfs -o mode=755 tmpfs /run/systemd || x_fail "cannot hide /run/systemd"
fi
# Not installed: the shell finds no extension of the system's.
if [ "$extension" = absent ]; then
  mount -t tmpfs -o mode=755 tmpfs "$extensions" || x_fail "cannot hide $extensions"
fi

case $session in
  wayland) x_make_scratch ;;
  x11) x_start_server || x_fail "no X server" ;;
esac
x_start_bus system || x_fail "no system bus"
system_bus=$bus
x_start_bus session || x_fail "no session bus"

# The extension enabled or not, in a settings file of the test's own (no dconf service to start).
export GSETTINGS_BACKEND=keyfile
enabled="[]"
[ "$extension" = off ] || [ "$extension" = absent ] || enabled="['$uuid']"
gsettings set org.gnome.shell enabled-extensions "$enabled" ||
  x_fail "cannot set the enabled extensions"
gsettings set org.gnome.shell welcome-dialog-last-shown-version "'999'" 2>/dev/null

mkdir -p "$x_dir/shell-runtime"
chmod 700 "$x_dir/shell-runtime"
shell_env=(env DBUS_SESSION_BUS_ADDRESS="$bus" DBUS_SYSTEM_BUS_ADDRESS="$system_bus"
  XDG_RUNTIME_DIR="$x_dir/shell-runtime" XDG_SESSION_TYPE="$session")
if [ "$session" = wayland ]; then
  "${shell_env[@]}" gnome-shell --wayland --headless --no-x11 --virtual-monitor 1280x800 \
    --wayland-display=bipanel-gnome >"$x_dir/shell.log" 2>&1 &
else
  "${shell_env[@]}" gnome-shell --x11 --replace >"$x_dir/shell.log" 2>&1 &
fi
shell_pid=$!
x_pids+=("$shell_pid")

# extension_info: what GNOME Shell's extensions interface says of the extension, or nothing
# when it does not answer.
extension_info() {
  dbus-send --bus="$bus" --print-reply --dest=org.gnome.Shell /org/gnome/Shell \
    org.gnome.Shell.Extensions.GetExtensionInfo "string:$uuid"
}
# Whether the shell is ready: with the extension, its tray hosts items; without it, the
# extensions interface answers and knows the extension (off) or not (absent).
shell_ready() {
  running "$shell_pid" || x_fail "the shell ended"
  local info
  case $extension in
    on) watcher_host_registered ;;
    off) info=$(extension_info 2>/dev/null) && grep -q '"uuid"' <<<"$info" ;;
    absent) info=$(extension_info 2>/dev/null) && ! grep -q '"uuid"' <<<"$info" ;;
  esac
}
wait_seconds 120 shell_ready || x_fail "the shell did not come up with the extension $extension;
its extensions interface says of it: $(extension_info 2>&1)"
say "GNOME Shell on $session runs, the AppIndicator extension $extension"

x_demo_setup
# Whole stacks for what Qt allocates, for the suppressions of lsan.supp to match by name.
x_demo_env+=(DBUS_SESSION_BUS_ADDRESS="$bus"
  ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}strict_string_checks=0:fast_unwind_on_malloc=0")
demo_out="$x_dir/demo.log"
if [ "$session" = wayland ]; then
  # Every Wayland request the program makes, in its output: a toplevel shows as get_toplevel.
  x_demo_env+=(QT_QPA_PLATFORM=wayland WAYLAND_DISPLAY="$x_dir/shell-runtime/bipanel-gnome")
  demo_out="$x_dir/demo.txt"
  # On failure the logs show the program's own lines, without the Wayland requests.
  eval "$(declare -f x_fail | sed '1s/x_fail/x_fail_with_logs/')"
  x_fail() {
    grep -v '^\[ *[0-9.]*\] ' "$demo_out" >"$x_dir/demo.log"
    x_fail_with_logs "$@"
  }
fi

# toplevels: how many toplevel windows the program has: made and not destroyed (a window shown
# anew is one destroyed and one made). window_made: whether one of them was given Bipanel's app
# id, which names its desktop entry, and the shell has configured it (an event to the program,
# without the "->" of a request), so that the program draws it.
toplevels() {
  local made destroyed
  made=$(grep -c "get_toplevel(" "$demo_out")
  destroyed=$(grep -c -- '-> xdg_toplevel@[0-9]*\.destroy(' "$demo_out")
  echo $((made - destroyed))
}
window_made() {
  demo_alive || return 1
  local toplevel
  toplevel=$(sed -n 's/.*-> \(xdg_toplevel@[0-9]*\)\.set_app_id("bipanel")$/\1/p' "$demo_out" | head -n1)
  [ -n "$toplevel" ] && grep -q "^\[ *[0-9.]*\] $toplevel\.configure(" "$demo_out"
}

# second_start: a second start hands over to the running one, which raises its window: the
# second ends with status 0 (a running one that did not answer would have it end with 1), the
# first still runs, with its one window.
second_start() {
  "${x_demo_env[@]}" "$demo" >"$x_dir/second.log" 2>&1
  local status=$?
  ((status == 0)) || x_fail "the second start ended with status $status"
  # The open window is shown anew, so for a moment there may be none.
  one_window() { demo_alive && (($(toplevels) == 1)); }
  wait_for 300 one_window || x_fail "$(toplevels) toplevels after the second start"
  say "a second start ended with status 0; the program runs on with its one window"
}

if [ "$extension" != on ]; then
  x_fail_label="GNOME Shell on Wayland, the extension $extension"
  "${x_demo_env[@]}" WAYLAND_DEBUG=client "$demo" >"$demo_out" 2>&1 &
  demo_pid=$!
  started=$SECONDS
  # The program waits a few seconds for a tray; the bound only guards against a window that
  # never comes.
  wait_seconds 120 window_made || x_fail "no toplevel under the app id bipanel that the shell configured"
  say "the window came $((SECONDS - started)) s after the start"
  # The wait it names is the program's own bound before the window: under 10 seconds.
  grace=$(sed -n 's/^bipanel: no system tray yet; waiting \([0-9]*\) seconds for one$/\1/p' "$demo_out")
  [ -n "$grace" ] || x_fail "the program did not say that it waits for a tray"
  ((grace < 10)) || x_fail "the program waits $grace seconds for a tray before its window"
  case $extension in
    off) hint="^bipanel: no system tray: GNOME Shell's AppIndicator extension is installed but switched off; turn it on in the Extensions app or with gnome-extensions enable $uuid\$" ;;
    absent) hint="^bipanel: no system tray: GNOME Shell shows tray icons only with its AppIndicator extension, which is not installed (package gnome-shell-extension-appindicator)\$" ;;
  esac
  grep -q "$hint" "$demo_out" || x_fail "standard error does not name the extension as $extension"
  say "a toplevel under the app id bipanel; standard error: $(grep '^bipanel: no system tray:' "$demo_out")"

  # Its wait is over, the window open: it no longer gives up on a tray that has not come (it
  # used to end there, with status 1), and it still answers from its event loop.
  second_start
  if grep -q "^bipanel: no system tray available" "$demo_out"; then
    x_fail "the program gave up on a tray"
  fi
  say_memory "$x_fail_label"

  exit 0
fi

# Every call to an exported menu on the bus, the shell's among them.
dbus-monitor --address "$bus" "type='method_call',interface='com.canonical.dbusmenu'" \
  >"$x_dir/menu-calls.txt" 2>&1 &
x_pids+=($!)
wait_for 300 grep -q "NameAcquired\|member=" "$x_dir/menu-calls.txt" ||
  x_fail "dbus-monitor did not start"

debug=()
[ "$session" = wayland ] && debug=(WAYLAND_DEBUG=client)
"${x_demo_env[@]}" "${debug[@]}" "$demo" >"$demo_out" 2>&1 &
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
if [ "$session" = wayland ]; then
  (($(toplevels) == 0)) || x_fail "the program made a window before Activate"
  # The extension's double click: Activate, with the pointer's place.
  menu_probe activate 640 15 || x_fail "Activate failed"
  wait_seconds 60 window_made ||
    x_fail "Activate opened no toplevel under the app id bipanel that the shell configured"
  (($(toplevels) == 1)) || x_fail "Activate made $(toplevels) toplevels"
  say "Activate opened the control window: a toplevel under the app id bipanel"
  layout_holds_every_row || x_fail "the exported menu lacks rows after Activate:
$layout"
fi
expect_pick_and_refresh "GNOME Shell, $mode"
[ "$session" = wayland ] && second_start
say_memory "GNOME Shell, $mode"

# Still there, with nothing said against it.
[ -z "$(proxy_warning)" ] || x_fail "the shell warned about the item: $(proxy_warning)"
[ "$(demo_item)" = "$item" ] || x_fail "the item left the watcher: $(watcher_items)"
say "on GNOME Shell ($mode) the item stays registered and its exported menu works"
quit_from_exported_menu "GNOME Shell, $mode"
[ "$session" = wayland ] || exit 0

# Started again, with its icon and no window yet: a second start opens the running one's window.
x_fail_label="GNOME Shell, $mode, started again"
demo_out="$x_dir/again.txt"
"${x_demo_env[@]}" "${debug[@]}" "$demo" >"$demo_out" 2>&1 &
demo_pid=$!
wait_seconds 120 demo_item_registered || x_fail "the item did not register with the shell's watcher"
item=$(demo_item)
(($(toplevels) == 0)) || x_fail "the program made a window before the second start"
"${x_demo_env[@]}" "$demo" >"$x_dir/second.log" 2>&1 || x_fail "the second start ended with status $?"
wait_seconds 60 window_made ||
  x_fail "the second start opened no toplevel under the app id bipanel that the shell configured"
(($(toplevels) == 1)) || x_fail "the second start left $(toplevels) toplevels"
say "a second start opened the running one's window: a toplevel under the app id bipanel"
quit_from_exported_menu "$x_fail_label"
