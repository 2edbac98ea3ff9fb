# Shell helpers for running the tray in a private X server with a real XEmbed tray (trayer).
# Sourced by the end-to-end tests and by bench/tray_rss.sh. Every wait is bounded, and
# x_cleanup ends exactly the processes started here, by their ids.

x_pids=()      # Xvfb and trayer
x_dir=""       # scratch: display number, logs, a home, the demo's state and runtime folders
demo_pid=""

say() { echo "$(basename "$0"): $*" >&2; }

# For an end-to-end test script: whatever way it ends, x_cleanup runs; an interrupt ends it with
# status 1.
e2e_setup() {
  trap x_cleanup EXIT
  trap 'exit 1' INT TERM
}

# x_fail <message>: ends a test with status 1. Says what failed (after "$x_fail_label", when a
# test sets one), then prints every log in the scratch folder that is not empty, each under its
# name: the program's, and those of the X server, the panel, the bus or whatever else ran.
x_fail_label=""
x_fail() {
  local log
  say "FAILED${x_fail_label:+ ($x_fail_label)}: $*"
  if [ -n "$x_dir" ]; then
    for log in "$x_dir"/*.log; do
      if [ -s "$log" ]; then
        say "$(basename "$log" .log) output:"
        cat "$log" >&2
      fi
    done
  fi
  exit 1
}

# x_descendants <pid>: the processes a process started, and theirs, one a line.
x_descendants() {
  local child
  for child in $(ps -o pid= --ppid "$1" 2>/dev/null); do
    echo "$child"
    x_descendants "$child"
  done
}

x_cleanup() {
  local pid
  if [ -n "$demo_pid" ]; then
    kill "$demo_pid" 2>/dev/null || true
    wait "$demo_pid" 2>/dev/null || true
    demo_pid=""
  fi
  # What a desktop started of its own (helpers, updaters) ends with it.
  for pid in "${x_pids[@]}"; do
    kill $(x_descendants "$pid") "$pid" 2>/dev/null || true
  done
  for pid in "${x_pids[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
  x_pids=()
  if [ -n "$x_dir" ]; then
    rm -rf "$x_dir"
    x_dir=""
  fi
}

# wait_for <tenths of a second> <command...>: retries the command until it succeeds.
wait_for() {
  local tries=$1
  shift
  while ((tries-- > 0)); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}

# wait_seconds <seconds> <command...>: retries the command until it succeeds, for a command that
# itself takes a while (a status listing, a D-Bus round trip to a slow program).
wait_seconds() {
  local end=$((SECONDS + $1))
  shift
  while :; do
    "$@" && return 0
    ((SECONDS < end)) || return 1
    sleep 0.1
  done
}

# Whether a process started here is still running (an ended, unreaped one is a zombie).
running() {
  local state
  state=$(ps -o stat= -p "$1" 2>/dev/null) || return 1
  [[ -n "$state" && "$state" != Z* ]]
}

# Ends the test at once when the program x_start_demo started has ended before it should.
demo_alive() { running "$demo_pid" || x_fail "the program ended early"; }

# x_icon_shown <program>: whether the running program's tray icon is there.
x_icon_shown() { demo_alive && [ -n "$(x_tray_icon "$1")" ]; }

# x_wait_for_icon <program>: waits for the program's tray icon, then sets icon to its window
# and X, Y, WIDTH and HEIGHT to its geometry.
x_wait_for_icon() {
  wait_for 600 x_icon_shown "$1" || x_fail "no tray icon appeared"
  icon=$(x_tray_icon "$1")
  eval "$(xdotool getwindowgeometry --shell "$icon")"
}

x_require_tools() {
  local tool
  for tool in Xvfb trayer xdotool xprop import; do
    if ! command -v "$tool" >/dev/null; then
      say "$tool is missing; scripts/bootstrap installs it"
      return 1
    fi
  done
}

# Starts Xvfb on a display it picks itself, then trayer docked at the right of the top edge, or
# of the edge named by the first argument (top, bottom, left, right), at the end of it named by
# the second (left, right; default right).
x_start() {
  x_start_server && x_start_panel "$@"
}

# Makes the scratch folder, x_dir, with a home of its own: what the user has configured for GTK,
# Qt or fonts plays no part, and nothing is written to the user's folders.
x_make_scratch() {
  x_dir=$(mktemp -d)
  mkdir -p "$x_dir/home"
  export HOME="$x_dir/home" XDG_CONFIG_HOME="$x_dir/home/config" \
    XDG_CACHE_HOME="$x_dir/home/cache" XDG_DATA_HOME="$x_dir/home/data"
}

# x_start_server [<width>x<height>x<depth>]: starts Xvfb alone (default 1024x768x24), on a
# display it picks itself. On a busy machine where other X servers come and go, a client's first
# connection can be refused though the server has announced its display: the server is polled
# until it answers, and it never resets between clients.
x_start_server() {
  [ -n "$x_dir" ] || x_make_scratch
  Xvfb -displayfd 3 -screen 0 "${1:-1024x768x24}" -nolisten tcp -noreset \
    3>"$x_dir/display" 2>"$x_dir/xvfb.log" &
  x_pids+=($!)
  if ! wait_for 300 test -s "$x_dir/display"; then
    say "Xvfb did not start"
    cat "$x_dir/xvfb.log" >&2
    return 1
  fi
  export DISPLAY=":$(head -n1 "$x_dir/display")"
  unset WAYLAND_DISPLAY
  if ! wait_for 300 xdotool getdisplaygeometry >/dev/null 2>&1; then
    say "Xvfb on $DISPLAY does not answer"
    cat "$x_dir/xvfb.log" >&2
    return 1
  fi
}

# x_start_sway <config> <runtime folder>: starts a headless sway through as_desk_user (a command
# prefix the caller sets: the user it runs as, whose XDG_RUNTIME_DIR is the folder given), with
# its output in $x_dir/sway.log, and waits until it answers on its socket. Sets sway_pid,
# wayland_socket (the Wayland socket's path) and SWAYSOCK (its IPC socket's, not exported).
x_start_sway() {
  "${as_desk_user[@]}" WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman \
    sway -c "$1" >"$x_dir/sway.log" 2>&1 &
  sway_pid=$!
  x_pids+=("$sway_pid")
  local runtime=$2
  sway_ready() {
    running "$sway_pid" || x_fail "sway ended"
    wayland_socket=$(compgen -G "$runtime/wayland-[0-9]" | head -n1)
    SWAYSOCK=$(compgen -G "$runtime/sway-ipc.*.sock" | head -n1)
    [ -n "$wayland_socket" ] && [ -n "$SWAYSOCK" ] &&
      SWAYSOCK=$SWAYSOCK swaymsg -t get_version >/dev/null 2>&1
  }
  wait_seconds 60 sway_ready || x_fail "sway did not start"
}

# x_start_bus [name] [service folder]: starts a session bus of its own that activates nothing:
# only what a test starts is on it. Sets bus to its address. A name (default "bus") tells the
# files of a second one apart, for a program that wants a system bus too. Any user may connect.
# With a folder, the bus offers the services its .service files describe, started on demand.
bus=""
x_start_bus() {
  local name=${1:-bus}
  local services=""
  [ -z "${2:-}" ] || services="<servicedir>$2</servicedir>"
  cat >"$x_dir/$name.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=$x_dir</listen>
  <auth>EXTERNAL</auth>
  $services
  <policy context="default">
    <allow user="*"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
  dbus-daemon --config-file="$x_dir/$name.conf" --nofork --nopidfile --print-address=4 \
    4>"$x_dir/$name" 2>"$x_dir/$name.log" &
  x_pids+=($!)
  wait_for 300 test -s "$x_dir/$name" || return 1
  bus=$(head -n1 "$x_dir/$name")
}

# x_bus_has <name>: whether a name has an owner on the bus x_start_bus started.
x_bus_has() {
  dbus-send --bus="$bus" --print-reply --dest=org.freedesktop.DBus / \
    org.freedesktop.DBus.NameHasOwner string:"$1" 2>/dev/null | grep -q "boolean true"
}

# Starts trayer, the XEmbed tray, docked on an edge (default top) at one end of it (default
# right). A trayer that could not open the display is started again, three times in all.
x_panel_pid=""  # the trayer running now
x_start_panel() {
  local edge=${1:-top} align=${2:-right}
  local attempt trayer_pid
  panel_shown() { xdotool search --onlyvisible --name '^panel$' >/dev/null 2>&1; }
  panel_or_gone() { panel_shown || ! running "$trayer_pid"; }
  for attempt in 1 2 3; do
    trayer --edge "$edge" --align "$align" --widthtype request --height 32 --SetDockType true \
      --transparent false --tint 0x303030 --expand true >"$x_dir/trayer.log" 2>&1 &
    trayer_pid=$!
    x_pids+=("$trayer_pid")
    if wait_for 300 panel_or_gone && running "$trayer_pid"; then
      x_panel_pid=$trayer_pid
      return 0
    fi
    kill "$trayer_pid" 2>/dev/null || true
    wait "$trayer_pid" 2>/dev/null || true
    unset 'x_pids[-1]'
    say "trayer did not show its panel (attempt $attempt):"
    cat "$x_dir/trayer.log" >&2
  done
  return 1
}

# Starts the demo program without arguments (the tray face) on the XEmbed tray. Its state file
# and runtime folder live in the scratch folder. No D-Bus session, so the XEmbed tray is used:
# its address names a socket where nothing listens, rather than none at all, for without one
# libdbus forks to start a bus, and under AddressSanitizer that child can wait forever for an
# allocator lock another thread held at the fork, and the parent for the child.
# Sanitizer builds leave out what system libraries and Qt's own threads do (see the files), and
# AddressSanitizer's strict string checks are off: libxkbcommon-x11 hands strndup an X reply
# that has no terminating zero, which strndup allows.
x_start_demo() {
  x_demo_setup
  "${x_demo_env[@]}" "$1" >"$x_dir/demo.log" 2>&1 &
  demo_pid=$!
}

# Sets x_demo_env to the command prefix (env and its settings) that gives the demo program the
# environment above, for starting it again, with or without arguments.
x_demo_env=()
x_demo_setup() {
  local here
  here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
  mkdir -p "$x_dir/state" "$x_dir/runtime"
  chmod 700 "$x_dir/runtime"
  x_demo_env=(env DBUS_SESSION_BUS_ADDRESS="unix:path=$x_dir/no-session-bus"
    QT_QPA_PLATFORM=xcb XDG_STATE_HOME="$x_dir/state" XDG_RUNTIME_DIR="$x_dir/runtime"
    ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}strict_string_checks=0"
    LSAN_OPTIONS="${LSAN_OPTIONS:+$LSAN_OPTIONS:}suppressions=$here/lsan.supp"
    TSAN_OPTIONS="${TSAN_OPTIONS:+$TSAN_OPTIONS:}suppressions=$here/../../src/menubar/tsan.supp")
}

# The demo's tray icon window, once it is embedded and shown.
x_tray_icon() {
  xdotool search --onlyvisible --classname "$(basename "$1")" 2>/dev/null | head -n1
}

# x_menu_window <program>: the program's open menu, a window of it shown on the screen other than
# its tray icon ($icon, where the icon is a window of the program's own) and the icon's tool tip,
# which shows when the pointer rests on the icon with no menu open.
x_menu_window() {
  local window
  for window in $(xdotool search --onlyvisible --classname "$(basename "$1")" 2>/dev/null |
    grep -vx "${icon:-}"); do
    if ! xprop -id "$window" _NET_WM_WINDOW_TYPE 2>/dev/null | grep -q _WINDOW_TYPE_TOOLTIP; then
      echo "$window"
      return
    fi
  done
}
x_menu_shown() { demo_alive && [ -n "$(x_menu_window "$1")" ]; }
x_menu_gone() { demo_alive && [ -z "$(x_menu_window "$1")" ]; }

# x_expect_menu_from <program> <button> <x> <y>: clicks the button there and expects the full
# menu to open below the click and on the screen; leaves X, Y, WIDTH and HEIGHT set to its place.
x_expect_menu_from() {
  xdotool mousemove "$3" "$4" click "$2"
  wait_for 600 x_menu_shown "$1" || x_fail "button $2 on the icon did not open the menu"
  eval "$(xdotool getwindowgeometry --shell "$(x_menu_window "$1")")"
  say "button $2: menu at ${X},${Y} size ${WIDTH}x${HEIGHT}"
  ((WIDTH >= 260 && HEIGHT >= 200)) || x_fail "button $2 opened a menu too small for the full menu"
  ((Y >= $4 && X + WIDTH <= 1024)) || x_fail "button $2 opened the menu over the click or off screen"
}

# say_memory <where>: the program's resident memory now (sanitizer builds use several times what
# a release build does), and the part of it in shared memory: the window buffers it shares with
# the display server, one more for each the server still held when the window was painted.
say_memory() {
  local rss shared
  rss=$(ps -o rss= -p "$demo_pid") || x_fail "the program ended early"
  shared=$(awk '/^RssShmem:/ { print $2 }' "/proc/$demo_pid/status") || shared=0
  say "$1: resident memory after the menu was used: $(megabytes "$rss")" \
    "(of it shared with the display server: $(megabytes "${shared:-0}"))"
}

# megabytes <kB>: the size in megabytes, to a tenth.
megabytes() {
  echo "$(($1 / 1024)).$(($1 % 1024 * 10 / 1024)) MB"
}

# Chooses Quit in the demo's open menu from the keyboard (Up from no selection wraps to the last
# item, Quit) and expects the program to end within 30 seconds, with status 0.
quit_and_expect_clean_exit() {
  local status
  xdotool key Up
  xdotool key Return
  demo_ended() { ! running "$demo_pid"; }
  wait_for 300 demo_ended || x_fail "the program did not end after Quit"
  wait "$demo_pid"
  status=$?
  demo_pid=""
  ((status == 0)) || x_fail "the program ended with status $status"
}
