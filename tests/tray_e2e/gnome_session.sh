# Shell helpers for GNOME Shell on X11 in Xvfb with the AppIndicator extension
# (ubuntu-appindicators@ubuntu.com), whose own menu of an item can be read and opened through
# the shell's Eval: a small extension of the caller's own, in its private data folder, turns
# on the shell's unsafe mode, which Eval needs. Sourced after x_session.sh and exported_menu.sh,
# by a script that runs as root in a mount namespace of its own (the shell wants logind's
# folder, /run/systemd, which an empty one hides).

# gnome_start_x11 [<screen>]: Xvfb (with the screen given, as x_start_server takes it), a system
# and a session bus (bus), and the shell with both extensions, hosting StatusNotifierItems and
# answering Eval. Sets shell_pid.
shell_pid=""
gnome_start_x11() {
  local tool reader=bipanel-menu-reader@bipanel.test system_bus
  for tool in gnome-shell gsettings gdbus dbus-daemon dbus-send Xvfb; do
    command -v "$tool" >/dev/null || x_fail "$tool is missing; scripts/bootstrap installs it"
  done
  [ -d /usr/share/gnome-shell/extensions/ubuntu-appindicators@ubuntu.com ] ||
    x_fail "the AppIndicator extension is missing; scripts/bootstrap installs it"
  if [ -d /run/systemd ]; then
    mount -t tmpfs -o mode=755 tmpfs /run/systemd || x_fail "cannot hide /run/systemd"
  fi
  x_start_server "$@" || x_fail "no X server"
  x_start_bus system || x_fail "no system bus"
  system_bus=$bus
  x_start_bus session || x_fail "no session bus"

  mkdir -p "$XDG_DATA_HOME/gnome-shell/extensions/$reader"
  cat >"$XDG_DATA_HOME/gnome-shell/extensions/$reader/metadata.json" <<JSON
{"uuid": "$reader", "name": "Menu reader of Bipanel's tests",
 "description": "Unsafe mode, for Eval",
 "shell-version": ["$(gnome-shell --version | sed -n 's/^GNOME Shell \([0-9]*\).*/\1/p')"]}
JSON
  cat >"$XDG_DATA_HOME/gnome-shell/extensions/$reader/extension.js" <<'JS'
function init() {}
function enable() { global.context.unsafe_mode = true; }
function disable() { global.context.unsafe_mode = false; }
JS
  # Both enabled, in a settings file of the caller's own (no dconf service to start).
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
  shell_ready() {
    running "$shell_pid" || x_fail "the shell ended"
    watcher_host_registered && [ "$(shell_eval 1)" = 1 ]
  }
  wait_seconds 120 shell_ready || x_fail "the shell did not host items and answer Eval"
}

# shell_eval <JavaScript>: the value of the expression in the shell, as JSON.
shell_eval() {
  local reply
  reply=$(DBUS_SESSION_BUS_ADDRESS="$bus" gdbus call --session --dest org.gnome.Shell \
    --object-path /org/gnome/Shell --method org.gnome.Shell.Eval "$1" 2>&1) || return 1
  [[ $reply == "(true, "* ]] || return 1
  reply=${reply#"(true, '"}
  printf '%s\n' "${reply%"')"}"
}

# The menu the extension made for the item (the only one it hosts).
indicator_menu="Object.entries(Main.panel.statusArea)"
indicator_menu+=".find(([k, v]) => k.startsWith('appindicator-') && v && v.menu)[1].menu"

# shell_menu open|close: opens or closes it as a click on the icon does.
shell_menu() { shell_eval "$indicator_menu.$1(false); 1" >/dev/null; }

# drawn_rows [<label>]: its top level's rows, or those of the submenu whose label begins with
# the one given, one a line: a separator as "---" when shown and "(---)" when the shell hides it,
# any other row by its label.
drawn_rows() {
  local menu=$indicator_menu row
  [ -z "${1:-}" ] ||
    menu="$menu._getMenuItems().find(i => i.label && i.label.text.startsWith('$1')).menu"
  row="i instanceof imports.ui.popupMenu.PopupSeparatorMenuItem"
  row+=" ? (i.visible ? '---' : '(---)') : i.label.text"
  shell_eval "$menu._getMenuItems().map(i => $row).join('|')" | sed 's/^"//; s/"$//' | tr '|' '\n'
}

# drawn_menu_box: where the open menu is on the screen, as "<width>x<height>+<x>+<y>".
drawn_menu_box() {
  local js="const a = $indicator_menu.actor; const [x, y] = a.get_transformed_position();"
  js+=" const [w, h] = a.get_transformed_size(); return [w, h, x, y].map(Math.round).join(' ');"
  shell_eval "(() => { $js })()" | sed 's/^"//; s/"$//' |
    awk '{ printf "%dx%d+%d+%d\n", $1, $2, $3, $4 }'
}
