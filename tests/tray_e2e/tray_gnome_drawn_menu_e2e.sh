#!/usr/bin/env bash
# GNOME Shell's drawn menu after a pick, on X11 in Xvfb with the AppIndicator extension
# (ubuntu-appindicators@ubuntu.com): the rows the shell shows, separators and which of them it
# hides, follow the exported layout, before and after a value picked in the exported menu. The
# shell's own menu is read through its Eval call, which a small extension of the test's own
# allows (the shell's unsafe mode), in the test's private data folder.
# The extension of GNOME 43 places a new item by its index and never moves one it has (its
# handlers of "child-moved" take their arguments in another order than the signal gives them):
# an id that comes back in another place is drawn where it was.
# Runs as root, as tray_gnome_e2e.sh does: the shell wants logind's folder, /run/systemd.
# Usage: tray_gnome_drawn_menu_e2e.sh <bipanel-demo> <dbusmenu_probe>
set -uo pipefail

demo=$1
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/x_session.sh"
source "$here/exported_menu.sh"
probe=$2
x_fail_label="GNOME Shell's drawn menu, x11"

if [ -z "${BIPANEL_E2E_MOUNT_NS:-}" ]; then
  unshare --mount true 2>/dev/null || x_fail "needs root, for a mount namespace of its own"
  exec env BIPANEL_E2E_MOUNT_NS=1 unshare --mount --propagation private "$0" "$@"
fi
e2e_setup
ulimit -c 0  # the shell may crash on its way out; no core files

for tool in gnome-shell gsettings gdbus dbus-daemon dbus-send dbus-monitor Xvfb; do
  command -v "$tool" >/dev/null || x_fail "$tool is missing; scripts/bootstrap installs it"
done
[ -d /usr/share/gnome-shell/extensions/ubuntu-appindicators@ubuntu.com ] ||
  x_fail "the AppIndicator extension is missing; scripts/bootstrap installs it"
if [ -d /run/systemd ]; then
  mount -t tmpfs -o mode=755 tmpfs /run/systemd || x_fail "cannot hide /run/systemd"
fi

x_start_server || x_fail "no X server"
x_start_bus system || x_fail "no system bus"
system_bus=$bus
x_start_bus session || x_fail "no session bus"

# The reader: an extension that only lets the test's Eval calls through.
reader=bipanel-menu-reader@bipanel.test
mkdir -p "$XDG_DATA_HOME/gnome-shell/extensions/$reader"
cat >"$XDG_DATA_HOME/gnome-shell/extensions/$reader/metadata.json" <<JSON
{"uuid": "$reader", "name": "Menu reader of Bipanel's tests", "description": "Unsafe mode, for Eval",
 "shell-version": ["$(gnome-shell --version | sed -n 's/^GNOME Shell \([0-9]*\).*/\1/p')"]}
JSON
cat >"$XDG_DATA_HOME/gnome-shell/extensions/$reader/extension.js" <<'JS'
function init() {}
function enable() { global.context.unsafe_mode = true; }
function disable() { global.context.unsafe_mode = false; }
JS

export GSETTINGS_BACKEND=keyfile
gsettings set org.gnome.shell enabled-extensions \
  "['ubuntu-appindicators@ubuntu.com', '$reader']" || x_fail "cannot enable the extensions"
gsettings set org.gnome.shell welcome-dialog-last-shown-version "'999'" 2>/dev/null

mkdir -p "$x_dir/shell-runtime"
chmod 700 "$x_dir/shell-runtime"
env DBUS_SESSION_BUS_ADDRESS="$bus" DBUS_SYSTEM_BUS_ADDRESS="$system_bus" \
  XDG_RUNTIME_DIR="$x_dir/shell-runtime" XDG_SESSION_TYPE=x11 \
  gnome-shell --x11 --replace >"$x_dir/shell.log" 2>&1 &
shell_pid=$!
x_pids+=("$shell_pid")

# shell_eval <JavaScript>: the value of the expression in the shell, as JSON.
shell_eval() {
  local reply
  reply=$(DBUS_SESSION_BUS_ADDRESS="$bus" gdbus call --session --dest org.gnome.Shell \
    --object-path /org/gnome/Shell --method org.gnome.Shell.Eval "$1" 2>&1) || return 1
  [[ $reply == "(true, "* ]] || return 1
  reply=${reply#"(true, '"}
  printf '%s\n' "${reply%"')"}"
}
shell_ready() {
  running "$shell_pid" || x_fail "the shell ended"
  watcher_host_registered && [ "$(shell_eval 1)" = 1 ]
}
wait_seconds 120 shell_ready || x_fail "the shell did not host items and answer Eval"
say "GNOME Shell on X11 hosts StatusNotifierItems and answers Eval"

# What the extension is told and asks: the program's signals, the shell's calls.
dbus-monitor --address "$bus" "interface='com.canonical.dbusmenu'" "type='method_return'" >"$x_dir/menu-bus.txt" 2>&1 &
x_pids+=($!)
wait_for 300 grep -q "NameAcquired\|member=" "$x_dir/menu-bus.txt" || x_fail "dbus-monitor did not start"

x_demo_setup
x_demo_env+=(DBUS_SESSION_BUS_ADDRESS="$bus"
  ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}strict_string_checks=0:fast_unwind_on_malloc=0")
"${x_demo_env[@]}" "$demo" >"$x_dir/demo.log" 2>&1 &
demo_pid=$!
wait_seconds 120 demo_item_registered || x_fail "the item did not register"
item=$(demo_item)

# The program's menu as the shell holds it: each row of the top level, a separator as "---"
# when shown and "(---)" when the shell hides it, a submenu by its label.
indicator_menu="Object.entries(Main.panel.statusArea).find(([k, v]) => k.startsWith('appindicator-') && v && v.menu)[1].menu"
drawn_rows() {
  shell_eval "$indicator_menu._getMenuItems().map(i => i instanceof imports.ui.popupMenu.PopupSeparatorMenuItem ? (i.visible ? '---' : '(---)') : i.label.text).join('|')" |
    sed 's/^"//; s/"$//' | tr '|' '\n'
}
shell_menu() { shell_eval "$indicator_menu.$1(false); 1" >/dev/null; }
# The same of the exported layout: the top level's rows in order, a separator as "---".
exported_rows() {
  menu_probe layout | awk -F'\t' '$3 !~ / > / { print $3 }' | sed 's/^-$/---/; s/_\([^_]\)/\1/'
}

# expect_drawn_as_exported <when>: the shell's menu, opened as a user opens it, shows the
# exported rows in their order, every separator shown.
expect_drawn_as_exported() {
  local wanted drawn
  shell_menu open || x_fail "$1: the shell's menu did not open"
  same() {
    demo_alive
    wanted=$(exported_rows) && drawn=$(drawn_rows) && [ -n "$drawn" ] && [ "$wanted" = "$drawn" ]
  }
  if ! wait_seconds 30 same; then
    x_fail "$1: the shell draws
$drawn
where the exported layout holds
$wanted"
  fi
  shell_menu close
  say "$1: the shell draws the exported rows, $(grep -c -x -- --- <<<"$drawn") separators shown"
}

menu_ready() { demo_alive && shell_menu open && [ "$(drawn_rows | grep -c .)" -gt 5 ]; }
wait_seconds 120 menu_ready || x_fail "the shell did not draw the program's menu"
shell_menu close
layout_read() { demo_alive && layout=$(menu_probe layout) && grep -q $'\tBrightness: [0-9]' <<<"$layout"; }
wait_seconds 120 layout_read || x_fail "the exported menu has no Brightness row"
expect_drawn_as_exported "before a pick"

# A pick as the shell makes one: the menu open, Event "clicked" on Brightness 30, the close.
id=$(menu_entry_id '^Brightness: [0-9]+ > 30$')
[ -n "$id" ] || x_fail "no value 30 in the Brightness submenu"
shell_menu open
menu_probe event "$id" clicked || x_fail "the menu did not take the click"
shell_menu close
monitor_at_30() { demo_alive && demo_status | grep -qx "Brightness: 30  \[brightness\]"; }
wait_seconds 120 monitor_at_30 || x_fail "picking 30 did not set the monitor"
busy_read() { grep -q 'Changing setting' "$x_dir/menu-bus.txt"; }
if busy_read; then
  say "the shell read the layout with the busy line during the pick"
else
  say "the shell did not read the busy layout during the pick (it was too quick)"
fi
expect_drawn_as_exported "after a pick"

say "the shell heard $(grep -c 'member=LayoutUpdated' "$x_dir/menu-bus.txt") LayoutUpdated," \
  "$(grep -c 'member=ItemsPropertiesUpdated' "$x_dir/menu-bus.txt") ItemsPropertiesUpdated," \
  "and called GetLayout $(grep -c 'member=GetLayout' "$x_dir/menu-bus.txt") times"
quit_from_exported_menu "GNOME Shell, x11"
