#!/usr/bin/env bash
# The README's shortcut recipe for one desktop, tried live on a fresh profile of it: the desktop's
# own key handling runs (Xfce's settings daemon in Xvfb; sway headless; GNOME Shell with its
# settings daemon's media-keys plugin in Xvfb), the recipe is applied as the README writes it,
# a real key press reaches the desktop, and a stand-in bipanel first on the path records the
# arguments it was run with. Super+P, which Xfce and GNOME use already, keeps its own: pressed on
# Xfce, it still runs the display settings; on GNOME its setting is unchanged. A desktop not
# installed here is skipped (status 77), and said so.
# Usage: shortcut_keys_e2e.sh <README.md> <xfce|sway|gnome>
set -uo pipefail

readme=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
desktop=$2
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/../../tests/tray_e2e/x_session.sh"
source "$here/readme_recipe.sh"
# shellcheck disable=SC2034  # read by x_fail
x_fail_label="the $desktop shortcut recipe"

skip() {
  echo "skip $desktop: $*"
  exit 77
}

# stand_in <folder> <name> <record>: a command of that name that appends its arguments, a line
# each run, to the record.
stand_in() {
  printf '#!/bin/sh\necho "$*" >>"%s"\n' "$3" >"$1/$2"
  chmod 755 "$1/$2"
}

# need_tools <command...>: ends the test when a tool the test drives is missing.
need_tools() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null || x_fail "$tool is missing; scripts/bootstrap installs it"
  done
}

# press_until_recorded <record> <command...>: presses the keys (the command) until the record
# holds a line; a press the desktop misses, before its grab is in place, is pressed again.
press_until_recorded() {
  local record=$1
  shift
  pressed() {
    "$@" >/dev/null 2>&1 || x_fail "$* failed"
    wait_for 10 test -s "$record"
  }
  wait_seconds 60 pressed "$@"
}

# expect_only <record> <line>: every run recorded had these arguments.
expect_only() {
  local other
  other=$(grep -vxF -- "$2" "$1")
  [ -z "$other" ] || x_fail "bipanel was run with: $other"
}

# ---- Xfce --------------------------------------------------------------------------------------
# xfsettingsd grabs the keys of the xfce4-keyboard-shortcuts channel on the X server. On a fresh
# profile it fills that channel's custom branch from the system defaults when it first runs, which
# a session has done by the time its user opens a terminal; the recipe runs after that.
try_xfce() {
  local xfconfd record displays
  command -v xfsettingsd >/dev/null || skip "xfsettingsd (xfce4-settings) is not installed"
  xfconfd=$(compgen -G "/usr/lib/*/xfce4/xfconf/xfconfd" | head -n1)
  [ -n "$xfconfd" ] || skip "xfconfd is not installed"
  need_tools Xvfb xdotool xfconf-query dbus-daemon dbus-send
  x_start_server || x_fail "no X server"
  x_start_bus || x_fail "no session bus"
  record=$x_dir/bipanel-runs
  displays=$x_dir/display-settings-runs
  mkdir "$x_dir/bin"
  stand_in "$x_dir/bin" bipanel "$record"
  stand_in "$x_dir/bin" xfce4-display-settings "$displays"
  export DBUS_SESSION_BUS_ADDRESS="$bus" XDG_RUNTIME_DIR="$x_dir" PATH="$x_dir/bin:$PATH"
  start_xfconfd() {
    "$xfconfd" >>"$x_dir/xfconfd.log" 2>&1 &
    xfconfd_pid=$!
    x_pids+=("$xfconfd_pid")
    wait_for 300 x_bus_has org.xfce.Xfconf || x_fail "xfconfd did not come on the bus"
  }
  start_xfconfd
  xfsettingsd --disable-wm-check >"$x_dir/xfsettingsd.log" 2>&1 &
  settings_pid=$!
  x_pids+=("$settings_pid")
  custom_filled() {
    xfconf-query -c xfce4-keyboard-shortcuts -p '/commands/custom/<Super>p' >/dev/null 2>&1
  }
  wait_seconds 60 custom_filled || x_fail "xfsettingsd did not fill the custom shortcuts"

  bash -ec "$(readme_recipe "$readme" '**Xfce**')" >"$x_dir/recipe.log" 2>&1 ||
    x_fail "the recipe failed"
  press_until_recorded "$record" xdotool key super+shift+p ||
    x_fail "Super+Shift+P did not run bipanel"
  expect_only "$record" "--notify toggle"
  say "Xfce: Super+Shift+P ran bipanel --notify toggle"
  press_until_recorded "$displays" xdotool key super+p ||
    x_fail "Super+P no longer runs xfce4-display-settings"
  expect_only "$record" "--notify toggle"
  say "Xfce: Super+P still runs xfce4-display-settings $(head -n1 "$displays")"

  # The next session: the shortcut is kept in the profile's files.
  kill "$settings_pid" "$xfconfd_pid"
  wait "$settings_pid" "$xfconfd_pid" 2>/dev/null
  grep -qF 'name="&lt;Super&gt;&lt;Shift&gt;p" type="string" value="bipanel --notify toggle"' \
    "$XDG_CONFIG_HOME/xfce4/xfconf/xfce-perchannel-xml/xfce4-keyboard-shortcuts.xml" ||
    x_fail "the profile's shortcuts file does not hold the shortcut"
  : >"$record"
  start_xfconfd
  xfsettingsd --disable-wm-check >>"$x_dir/xfsettingsd.log" 2>&1 &
  x_pids+=($!)
  press_until_recorded "$record" xdotool key super+shift+p ||
    x_fail "Super+Shift+P did not run bipanel after xfsettingsd started again"
  expect_only "$record" "--notify toggle"
  say "Xfce: and again after xfconfd and xfsettingsd started again, as in the next session"
}

# ---- sway --------------------------------------------------------------------------------------
# Its default configuration with the README's two lines added; keys typed through the virtual
# keyboard protocol (wtype). Sway refuses root, so it runs as an unprivileged user.
try_sway() {
  local desk desk_uid=65534 record recipe
  if ! command -v sway >/dev/null || [ ! -f /etc/sway/config ]; then
    skip "sway is not installed"
  fi
  need_tools swaymsg wtype setpriv
  [ "$(id -u)" -eq 0 ] || x_fail "needs root, to run sway as another user"
  recipe=$(readme_recipe "$readme" '**sway and i3**')
  [ "$(grep -c '^bindsym ' <<<"$recipe")" -eq 2 ] || x_fail "the sway recipe is not two bindings"
  x_make_scratch
  chmod 711 "$x_dir"
  desk=$x_dir/desk
  record=$desk/bipanel-runs
  mkdir -p "$desk/home" "$desk/runtime" "$desk/bin"
  chmod 700 "$desk/runtime"
  { cat /etc/sway/config && echo "$recipe"; } >"$desk/sway.conf"
  stand_in "$desk/bin" bipanel "$record"
  chown -R "$desk_uid:$desk_uid" "$desk"
  as_desk_user=(setpriv --reuid="$desk_uid" --regid="$desk_uid" --clear-groups
    env -i PATH="$desk/bin:/usr/bin:/bin" HOME="$desk/home" XDG_CONFIG_HOME="$desk/home/.config"
    XDG_RUNTIME_DIR="$desk/runtime")
  x_start_sway "$desk/sway.conf" "$desk/runtime"
  type_keys=("${as_desk_user[@]}" WAYLAND_DISPLAY="$(basename "$wayland_socket")" wtype)

  press_until_recorded "$record" "${type_keys[@]}" -M logo p -m logo ||
    x_fail "Super+P did not run bipanel"
  expect_only "$record" "--notify toggle"
  say "sway: Super+P ran bipanel --notify toggle"
  : >"$record"
  press_until_recorded "$record" "${type_keys[@]}" -M logo -M shift p -m shift -m logo ||
    x_fail "Super+Shift+P did not run bipanel"
  expect_only "$record" "--notify source hdmi2"
  say "sway: Super+Shift+P ran bipanel --notify source hdmi2"
}

# ---- GNOME -------------------------------------------------------------------------------------
# The media-keys plugin of GNOME's settings daemon asks the shell to grab the keys of custom
# shortcuts and runs their commands when the shell says one was pressed: GNOME Shell on X11 in
# Xvfb, with settings in a keyfile of the test's own. As root: the shell wants logind's folder,
# /run/systemd, which an empty one hides in a mount namespace of the test's own.
try_gnome() {
  local media_keys record
  media_keys=$(compgen -G "/usr/lib*/gnome-settings-daemon/gsd-media-keys" | head -n1)
  [ -n "$media_keys" ] || media_keys=$(compgen -G "/usr/libexec/gsd-media-keys" | head -n1)
  [ -n "$media_keys" ] || skip "gsd-media-keys (gnome-settings-daemon) is not installed"
  command -v gnome-shell >/dev/null || skip "gnome-shell is not installed"
  if [ -z "${BIPANEL_E2E_MOUNT_NS:-}" ]; then
    unshare --mount true 2>/dev/null || x_fail "needs root, for a mount namespace of its own"
    exec env BIPANEL_E2E_MOUNT_NS=1 unshare --mount --propagation private "$0" "${arguments[@]}"
  fi
  ulimit -c 0  # the shell may crash on its way out; no core files
  need_tools Xvfb xdotool gsettings dbus-daemon dbus-send
  if [ -d /run/systemd ]; then
    mount -t tmpfs -o mode=755 tmpfs /run/systemd || x_fail "cannot hide /run/systemd"
  fi
  x_start_server || x_fail "no X server"
  x_start_bus system || x_fail "no system bus"
  local system_bus=$bus
  x_start_bus session || x_fail "no session bus"
  record=$x_dir/bipanel-runs
  mkdir -p "$x_dir/bin" "$x_dir/shell-runtime"
  chmod 700 "$x_dir/shell-runtime"
  stand_in "$x_dir/bin" bipanel "$record"
  export GSETTINGS_BACKEND=keyfile DBUS_SESSION_BUS_ADDRESS="$bus" \
    DBUS_SYSTEM_BUS_ADDRESS="$system_bus" XDG_RUNTIME_DIR="$x_dir/shell-runtime" \
    XDG_SESSION_TYPE=x11 PATH="$x_dir/bin:$PATH"
  # No welcome tour: while a dialog of the shell's is up, it takes no shortcut.
  gsettings set org.gnome.shell welcome-dialog-last-shown-version "'999'" 2>/dev/null
  gnome-shell --x11 --replace >"$x_dir/shell.log" 2>&1 &
  shell_pid=$!
  x_pids+=("$shell_pid")
  # The shell takes its bus name before it serves its object, which the plugin calls.
  shell_serves() {
    running "$shell_pid" || x_fail "the shell ended"
    dbus-send --bus="$bus" --print-reply --dest=org.gnome.Shell /org/gnome/Shell \
      org.freedesktop.DBus.Properties.Get string:org.gnome.Shell string:ShellVersion \
      >/dev/null 2>&1
  }
  wait_seconds 120 shell_serves || x_fail "the shell did not start"
  "$media_keys" >"$x_dir/media-keys.log" 2>&1 &
  x_pids+=($!)
  wait_seconds 60 x_bus_has org.gnome.SettingsDaemon.MediaKeys ||
    x_fail "gsd-media-keys did not come on the bus"

  bash -ec "$(readme_recipe "$readme" '**GNOME**')" >"$x_dir/recipe.log" 2>&1 ||
    x_fail "the recipe failed"
  press_until_recorded "$record" xdotool key super+shift+p ||
    x_fail "Super+Shift+P did not run bipanel"
  expect_only "$record" "--notify toggle"
  say "GNOME: Super+Shift+P ran bipanel --notify toggle"
  gsettings get org.gnome.mutter.keybindings switch-monitor | grep -qF "'<Super>p'" ||
    x_fail "Super+P no longer switches displays"
}

arguments=("$@")
e2e_setup
case $desktop in
  xfce) try_xfce ;;
  sway) try_sway ;;
  gnome) try_gnome ;;
  *) x_fail "usage: shortcut_keys_e2e.sh <README.md> <xfce|sway|gnome>" ;;
esac
