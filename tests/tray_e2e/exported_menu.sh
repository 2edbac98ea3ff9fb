# Shell helpers for the tests of the exported menu (com.canonical.dbusmenu at the item's Menu):
# what a host reads of it and sends to it, through dbusmenu_probe. Sourced after x_session.sh;
# the test sets probe (dbusmenu_probe), bus (the session bus) and item (the item as the
# watcher lists it), and has started the program with x_demo_env.

probe=""
item=""

# menu_probe <arguments>: dbusmenu_probe on the test's bus, for the test's item. A ThreadSanitizer
# build leaves out what Qt's D-Bus thread and libdbus do, as the program's tests do.
menu_probe_tsan="suppressions=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../src/menubar" && pwd)/tsan.supp"
menu_probe() {
  DBUS_SESSION_BUS_ADDRESS="$bus" TSAN_OPTIONS="${TSAN_OPTIONS:+$TSAN_OPTIONS:}$menu_probe_tsan" \
    "$probe" "$item" "$@"
}

# watcher_items: the watcher's RegisteredStatusNotifierItems, one a line.
watcher_items() {
  dbus-send --bus="$bus" --print-reply --dest=org.kde.StatusNotifierWatcher /StatusNotifierWatcher \
    org.freedesktop.DBus.Properties.Get string:org.kde.StatusNotifierWatcher \
    string:RegisteredStatusNotifierItems 2>/dev/null | sed -n 's/^ *string "\(.*\)"$/\1/p'
}

# watcher_host_registered: whether the watcher has a host registered.
watcher_host_registered() {
  dbus-send --bus="$bus" --print-reply --dest=org.kde.StatusNotifierWatcher /StatusNotifierWatcher \
    org.freedesktop.DBus.Properties.Get string:org.kde.StatusNotifierWatcher \
    string:IsStatusNotifierHostRegistered 2>/dev/null | grep -q "boolean true"
}

# demo_item: the program's item as the watcher lists it: by the item's own bus name, or by the
# unique name of its connection (as under GNOME Shell), then "@" or "/" and the item's path.
demo_item() {
  local owner
  owner=$(dbus-send --bus="$bus" --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.GetNameOwner "string:org.kde.StatusNotifierItem-${demo_pid}-1" 2>/dev/null |
    sed -n 's/^ *string "\(.*\)"$/\1/p')
  watcher_items | grep -m1 -F -e "-${demo_pid}-" ${owner:+-e "$owner@" -e "$owner/"}
}
demo_item_registered() { demo_alive && [ -n "$(demo_item)" ]; }

# The program's status listing, the command line beside the tray, on the same monitor.
demo_status() { "${x_demo_env[@]}" "$demo" status 2>>"$x_dir/demo-cli.log"; }

# expect_every_row <where>: the exported layout holds every row of the status menu: the three
# section headers, the PBP toggle as the monitor's state names it, one entry for each of the
# eighteen settings titled as `bipanel-demo status` lists it (title and value; a setting under
# a named submenu is that submenu's entry titled without the submenu's name), and Quit. Until
# the program has first read the monitor its rows show "?": the layout is read again, after an
# AboutToShow as a host sends, until it holds them. Sets layout to the layout read.
layout=""
expect_every_row() {
  local status row
  status=$(demo_status) || x_fail "$1: bipanel-demo status failed"
  rows_wanted=("PIP/PBP" "Picture" "System" "Quit")
  while IFS= read -r row; do
    case $row in
      "PBP: on") rows_wanted+=("Turn PBP Off") ;;
      "PBP: off") rows_wanted+=("Turn PBP On") ;;
      *) rows_wanted+=("${row%  \[*\]}") ;;
    esac
  done <<<"$status"
  ((${#rows_wanted[@]} == 4 + 19)) ||
    x_fail "$1: bipanel-demo status listed ${#rows_wanted[@]} rows: $status"
  wait_seconds 120 layout_holds_every_row ||
    x_fail "$1: the exported menu lacks $(printf '"%s" ' "${rows_missing[@]}"); its layout:
$layout"
  say "$1: the exported menu holds every row ($(wc -l <<<"$layout") entries)"
}

# Whether the layout, read now, holds every row of rows_wanted; the others go to rows_missing.
rows_wanted=()
rows_missing=()
layout_holds_every_row() {
  local row path last rest
  demo_alive
  menu_probe about-to-show 0 >/dev/null && layout=$(menu_probe layout) || return 1
  # Each entry's own label, and, for an entry in a submenu, the submenu's label before it.
  local -A shown=()
  while IFS=$'\t' read -r _ _ path; do
    last=${path##* > }
    rest=${path% > *}
    shown[$last]=1
    [[ "$path" == *" > "* ]] && shown["${rest##* > } $last"]=1
  done <<<"$layout"
  rows_missing=()
  for row in "${rows_wanted[@]}"; do
    [ -n "${shown[$row]:-}" ] || rows_missing+=("$row")
  done
  ((${#rows_missing[@]} == 0))
}

# menu_entry_id <regular expression>: the id of the first entry whose label path matches.
menu_entry_id() { awk -F'\t' -v re="$1" '$3 ~ re { print $1; exit }' <<<"$layout"; }

# What a host does around showing the menu: "opened" and AboutToShow on the root, then the
# close, which has the program read the monitor again.
menu_open() { menu_probe event 0 opened >/dev/null && menu_probe about-to-show 0 >/dev/null; }
menu_close() { menu_probe event 0 closed >/dev/null; }

# expect_pick_and_refresh <where>: a pick in the exported menu changes the monitor, and a change
# from the command line reaches the exported menu when a host shows it again. Brightness starts
# at 80: Event "clicked" on the value 30 of its submenu has the monitor at 30; then
# `bipanel-demo set brightness 40`, and the menu shown again (closed and opened, as a host does)
# says "Brightness: 40", its 40 marked.
expect_pick_and_refresh() {
  local id
  id=$(menu_entry_id '^Brightness: [0-9]+ > 30$')
  [ -n "$id" ] || x_fail "$1: no value 30 in the Brightness submenu; the layout:
$layout"
  menu_open || x_fail "$1: the menu did not answer AboutToShow"
  menu_probe event "$id" clicked || x_fail "$1: the menu did not take the click"
  menu_close
  monitor_at() { demo_alive && demo_status | grep -qx "Brightness: $1  \[brightness\]"; }
  wait_seconds 120 monitor_at 30 || x_fail "$1: picking 30 left the monitor at
$(demo_status | grep Brightness)"
  say "$1: picking Brightness 30 in the exported menu set the monitor"
  "${x_demo_env[@]}" "$demo" set brightness 40 >>"$x_dir/demo-cli.log" 2>&1 ||
    x_fail "$1: bipanel-demo set brightness 40 failed"
  shown_at_40() {
    demo_alive && menu_open || return 1
    layout=$(menu_probe layout)
    menu_close
    grep -q $'\t1\tBrightness: 40 > 40$' <<<"$layout"
  }
  wait_seconds 120 shown_at_40 || x_fail "$1: the command line's change did not reach the exported menu:
$(grep 'Brightness' <<<"$layout")"
  say "$1: the command line's Brightness 40 reached the exported menu"
}

# quit_from_exported_menu <where>: picks Quit in the exported menu and expects the program to end
# with status 0 (a sanitizer's report would make it another).
quit_from_exported_menu() {
  local id status
  layout=$(menu_probe layout) || x_fail "$1: no exported layout"
  id=$(menu_entry_id '^Quit$')
  [ -n "$id" ] || x_fail "$1: no Quit in the exported menu"
  menu_probe event "$id" clicked || x_fail "$1: the menu did not take the click on Quit"
  demo_ended() { ! running "$demo_pid"; }
  wait_seconds 60 demo_ended || x_fail "$1: the program did not end after Quit"
  wait "$demo_pid"
  status=$?
  demo_pid=""
  ((status == 0)) || x_fail "$1: the program ended with status $status after Quit"
  say "$1: Quit in the exported menu: status 0"
}
