# Shell helpers for the end-to-end tests that work the Qt menu's slider rows with xdotool, on
# any X11 host where the program pops its own menu. Sourced after x_session.sh; the program runs
# as x_demo_env says (x_demo_setup, plus whatever the host test adds to it), and its monitor is
# the demo's, read back with `bipanel-demo status`. Every wait is bounded.

# The demo monitor's settings, one a line, as the command line reads them.
# Bounded, as every call here: a program that hangs fails the test instead.
demo_status() { timeout 120 "${x_demo_env[@]}" "$1" status 2>>"$x_dir/status.log"; }

# status_with <status> <id> <value>: the status with the setting <id> at <value>.
status_with() { sed -E "s/^([^:]+): [^ ]+  \[$2\]\$/\1: $3  [$2]/" <<<"$1"; }

# status_value <status> <id>: the value of a setting in a status.
status_value() { sed -nE "s/^[^:]+: ([^ ]+)  \[$2\]\$/\1/p" <<<"$1"; }

# x_expect_status <program> <status> <what was done>: waits until the monitor holds exactly the
# status; fails naming every line that differs when it does not.
x_expect_status() {
  local now
  status_is() { demo_alive && now=$(demo_status "$1") && [ "$now" = "$2" ]; }
  wait_seconds 60 status_is "$1" "$2" && return 0
  x_fail "$3: the monitor's settings are not those expected; expected < > found:
$(diff <(echo "$2") <(echo "$now"))"
}

# x_menu_rows <program> <probe>: the rows of the program's full menu as menu_rows_probe finds
# them in this X server with the program's environment; sets menu_height and, per slider id,
# row_keys, slider_x, slider_y, slider_w, slider_h (from the menu's top left corner).
declare -A row_keys slider_x slider_y slider_w slider_h
menu_height=""
x_menu_rows() {
  local what id keys x y w h
  timeout 120 "${x_demo_env[@]}" "$2" >"$x_dir/rows" 2>"$x_dir/probe.log" ||
    x_fail "menu_rows_probe could not lay out the menu"
  while read -r what id keys _ _ x y w h; do
    case $what in
      menu) menu_height=$keys ;; # menu <width> <height>
      slider)
        row_keys[$id]=$keys slider_x[$id]=$x slider_y[$id]=$y slider_w[$id]=$w slider_h[$id]=$h
        ;;
    esac
  done <"$x_dir/rows"
  [[ -n "$menu_height" && -n "${row_keys[volume]:-}" ]] ||
    x_fail "menu_rows_probe printed: $(cat "$x_dir/rows")"
}

# The part of the open menu's picture that is the slider of a row.
slider_picture() {
  local id=$1
  convert "$x_dir/menu.png" +repage \
    -crop "${slider_w[$id]}x${slider_h[$id]}+${slider_x[$id]}+${slider_y[$id]}" +repage \
    "$x_dir/slider_$id.png" 2>/dev/null
}

# Whether the open menu shows the monitor's values: until the program's first refresh has
# landed every slider is disabled at 0, so the Brightness and Contrast sliders look the same;
# with their values (which differ) they do not. $menu is the open menu's window.
menu_shows_values() {
  local differing
  demo_alive || return 1
  timeout 60 import -window "$menu" "$x_dir/menu.png" 2>/dev/null || return 1
  slider_picture brightness && slider_picture contrast || return 1
  differing=$(compare -metric AE "$x_dir/slider_brightness.png" "$x_dir/slider_contrast.png" \
    null: 2>&1)
  [[ "$differing" =~ ^[0-9]+$ ]] && ((differing > 0))
}

# x_open_full_menu <program> <command...>: opens the menu with the command (a click on the icon,
# a host's call), again until it is the full menu (not the one line of a change in flight);
# sets menu and menu_x, menu_y to the open menu and its place. The pointer is left in the
# corner of the screen farthest from the menu: over no row, and off the icon.
x_open_full_menu() {
  local program=$1 tries=60 size
  shift
  size=$(xdotool getdisplaygeometry)
  while ((tries-- > 0)); do
    "$@"
    wait_for 600 x_menu_shown "$program" || x_fail "$* did not open the menu"
    menu=$(x_menu_window "$program")
    eval "$(xdotool getwindowgeometry --shell "$menu")"
    xdotool mousemove $((X + WIDTH / 2 < ${size% *} / 2 ? ${size% *} - 1 : 0)) \
      $((Y + HEIGHT / 2 < ${size#* } / 2 ? ${size#* } - 1 : 0))
    ((HEIGHT == menu_height)) && break
    ((HEIGHT < 200)) ||
      x_fail "the open menu is ${HEIGHT} pixels tall, menu_rows_probe's $menu_height"
    xdotool key Escape
    wait_for 300 x_menu_gone "$program" || x_fail "the menu did not close on Escape"
    sleep 0.2 # a change is in flight: its end is not to be seen from here
  done
  ((HEIGHT == menu_height)) || x_fail "the menu stayed busy"
  menu_x=$X menu_y=$Y
}

# x_slider_center <id>: sets x and y to the middle of a slider row's slider, on the screen.
x_slider_center() {
  x=$((menu_x + slider_x[$1] + slider_w[$1] / 2))
  y=$((menu_y + slider_y[$1] + slider_h[$1] / 2))
}

# x_prove_menu_sliders <program> <probe> <command...>: with the menu that the command opens (a
# click on the icon, a host's call), each of these changes one setting by exactly one step and
# nothing else, as the monitor reads afterwards:
#   - Down from no highlight onto the Brightness row, then Right: Brightness up one;
#   - a click on the Brightness slider (which moves it to the click), then the pointer onto the
#     Volume row and Right: Volume up one, Brightness as the click left it;
#   - one notch of the wheel up, then one down, over the Black Equalizer slider: up one, back.
# Ends with the menu closed and no change in flight.
x_prove_menu_sliders() {
  local program=$1 probe=$2 before expected value x y i
  shift 2
  x_menu_rows "$program" "$probe"
  before=$(demo_status "$program") || x_fail "the command line could not read the monitor"
  [ "$(status_value "$before" brightness)" != "$(status_value "$before" contrast)" ] ||
    x_fail "Brightness and Contrast start alike: the menu's values cannot be told from none"

  x_open_full_menu "$program" "$@"
  wait_seconds 60 menu_shows_values || x_fail "the open menu never showed the monitor's values"

  for ((i = 0; i < row_keys[brightness]; i++)); do xdotool key Down; done
  xdotool key Right
  value=$(status_value "$before" brightness)
  expected=$(status_with "$before" brightness $((value + 1)))
  x_expect_status "$program" "$expected" "Down onto Brightness and Right"
  say "Down onto Brightness and Right: Brightness $value -> $((value + 1)), nothing else"

  # The track's left end: the click moves the handle there.
  x_slider_center brightness
  xdotool mousemove "$((menu_x + slider_x[brightness] + 4))" "$y" click 1
  before=$expected
  moved() { before=$(demo_status "$program") && [ "$before" != "$expected" ]; }
  wait_seconds 60 moved || x_fail "a click on the Brightness slider did not move it"
  value=$(status_value "$expected" brightness)
  [ "$(status_with "$before" brightness "$value")" = "$expected" ] ||
    x_fail "a click on the Brightness slider changed more than Brightness: $before"
  value=$(status_value "$before" brightness)
  say "a click on the Brightness slider set it to $value"

  x_slider_center volume
  xdotool mousemove "$x" "$y"
  xdotool key Right
  value=$(status_value "$before" volume)
  expected=$(status_with "$before" volume $((value + 1)))
  x_expect_status "$program" "$expected" "after a click on Brightness, Right over Volume"
  say "after a click on Brightness, Right over Volume: Volume $value -> $((value + 1)), nothing" \
    "else"

  x_slider_center black-eq
  xdotool mousemove "$x" "$y"
  value=$(status_value "$expected" black-eq)
  xdotool click 4
  expected=$(status_with "$expected" black-eq $((value + 1)))
  x_expect_status "$program" "$expected" "one notch of the wheel up over Black Equalizer"
  xdotool click 5
  expected=$(status_with "$expected" black-eq "$value")
  x_expect_status "$program" "$expected" "one notch of the wheel down over Black Equalizer"
  say "one notch of the wheel over Black Equalizer: $value -> $((value + 1)) -> $value"

  # Nothing more comes: once no change is in flight, the monitor still holds the same.
  xdotool key Escape
  wait_for 300 x_menu_gone "$program" || x_fail "the menu did not close on Escape"
  x_open_full_menu "$program" "$@"
  xdotool key Escape
  wait_for 300 x_menu_gone "$program" || x_fail "the menu did not close on Escape"
  [ "$(demo_status "$program")" = "$expected" ] || x_fail "the monitor changed again afterwards"
}
