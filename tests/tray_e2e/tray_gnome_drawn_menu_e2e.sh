#!/usr/bin/env bash
# GNOME Shell's drawn menu after a pick, on X11 in Xvfb with the AppIndicator extension
# (ubuntu-appindicators@ubuntu.com): the rows the shell shows, separators and which of them it
# hides, follow the exported layout, before and after a value picked in the exported menu. The
# shell's own menu is read through its Eval call (gnome_session.sh).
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
source "$here/gnome_session.sh"
probe=$2
x_fail_label="GNOME Shell's drawn menu, x11"

if [ -z "${BIPANEL_E2E_MOUNT_NS:-}" ]; then
  unshare --mount true 2>/dev/null || x_fail "needs root, for a mount namespace of its own"
  exec env BIPANEL_E2E_MOUNT_NS=1 unshare --mount --propagation private "$0" "$@"
fi
e2e_setup
ulimit -c 0  # the shell may crash on its way out; no core files

command -v dbus-monitor >/dev/null ||
  x_fail "dbus-monitor is missing; scripts/bootstrap installs it"
gnome_start_x11
say "GNOME Shell on X11 hosts StatusNotifierItems and answers Eval"

# What the extension is told and asks: the program's signals, the shell's calls.
dbus-monitor --address "$bus" "interface='com.canonical.dbusmenu'" "type='method_return'" \
  >"$x_dir/menu-bus.txt" 2>&1 &
x_pids+=($!)
wait_for 300 grep -q "NameAcquired\|member=" "$x_dir/menu-bus.txt" ||
  x_fail "dbus-monitor did not start"

x_demo_setup
x_demo_env+=(DBUS_SESSION_BUS_ADDRESS="$bus"
  ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}strict_string_checks=0:fast_unwind_on_malloc=0")
"${x_demo_env[@]}" "$demo" >"$x_dir/demo.log" 2>&1 &
demo_pid=$!
wait_seconds 120 demo_item_registered || x_fail "the item did not register"
item=$(demo_item)

# exported_rows [<label>]: the same of the exported layout: the top level's rows in order, or
# those of the submenu whose label begins with the one given; a separator as "---".
exported_rows() {
  menu_probe layout | awk -F'\t' -v parent="${1:-}" '
    parent == "" && $3 !~ / > / { print $3 }
    parent != "" && index($3, parent) == 1 && split($3, parts, " > ") == 2 { print parts[2] }' |
    sed 's/^-$/---/; s/_\([^_]\)/\1/'
}

# expect_drawn_as_exported <when> [<label>]: the shell's menu, opened as a user opens it, shows
# the exported rows in their order, every separator shown; with a label, those of the submenu
# whose label begins with it.
expect_drawn_as_exported() {
  local wanted drawn submenu=${2:-}
  shell_menu open || x_fail "$1: the shell's menu did not open"
  same() {
    demo_alive
    wanted=$(exported_rows "$submenu") && drawn=$(drawn_rows "$submenu") && [ -n "$drawn" ] &&
      [ "$wanted" = "$drawn" ]
  }
  if ! wait_seconds 30 same; then
    x_fail "$1: the shell draws
$drawn
where the exported layout holds
$wanted"
  fi
  shell_menu close
  if [ -n "$submenu" ]; then
    say "$1: the shell draws the exported rows of $submenu in order: $(tr '\n' ' ' <<<"$drawn")"
  else
    say "$1: the shell draws the exported rows, $(grep -c -x -- --- <<<"$drawn") separators shown"
  fi
}

menu_ready() { demo_alive && shell_menu open && [ "$(drawn_rows | grep -c .)" -gt 5 ]; }
wait_seconds 120 menu_ready || x_fail "the shell did not draw the program's menu"
shell_menu close
layout_read() {
  demo_alive && layout=$(menu_probe layout) && grep -q $'\tBrightness: [0-9]' <<<"$layout"
}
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

# Values between the steps, set from the command line and seen by the next opening: 35 comes
# in, then goes as 45 comes in after values that stay; the row's text follows.
for value in 35 45; do
  "${x_demo_env[@]}" "$demo" set brightness "$value" >>"$x_dir/demo-cli.log" 2>&1 ||
    x_fail "bipanel-demo set brightness $value failed"
  shown_at() {
    demo_alive && shell_menu open && shell_menu close &&
      menu_probe layout | grep -q $'\t1\tBrightness: '"$1"' > '"$1"'$'
  }
  wait_seconds 120 shown_at "$value" || x_fail "Brightness $value did not reach the exported menu"
  expect_drawn_as_exported "Brightness at $value"
  expect_drawn_as_exported "Brightness at $value" "Brightness:"
done

say "the shell heard $(grep -c 'member=LayoutUpdated' "$x_dir/menu-bus.txt") LayoutUpdated," \
  "$(grep -c 'member=ItemsPropertiesUpdated' "$x_dir/menu-bus.txt") ItemsPropertiesUpdated," \
  "and called GetLayout $(grep -c 'member=GetLayout' "$x_dir/menu-bus.txt") times"
quit_from_exported_menu "GNOME Shell, x11"
