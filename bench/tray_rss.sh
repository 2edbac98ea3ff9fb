#!/usr/bin/env bash
# Resident memory of bipanel-demo idling in a tray: after its first refresh, and again after its
# menu has been open. Runs the program without arguments in a private X server with an XEmbed
# tray (trayer), waits until its first refresh is surely over, reads VmRSS and VmHWM from /proc a
# few times, opens the menu with a click, closes it, lets the refresh that follows finish and
# reads them again. Ends with the largest mappings after the menu, to show where the rest goes.
# Usage: bench/tray_rss.sh [path to bipanel-demo]   (default: the release build)
set -uo pipefail
cd "$(dirname "$0")/.."

demo=${1:-build/release/bin/bipanel-demo}
settle=${SETTLE_SECONDS:-10}  # the first refresh takes about 2 s with the link's real timing
source tests/tray_e2e/x_session.sh
trap x_cleanup EXIT
trap 'exit 1' INT TERM

[ -x "$demo" ] || { echo "tray_rss: no program at $demo; build it first" >&2; exit 1; }
x_require_tools || exit 1
x_start || exit 1
x_start_demo "$demo"
icon_shown() { [ -n "$(x_tray_icon "$demo")" ]; }
wait_for 200 icon_shown || { echo "tray_rss: no tray icon" >&2; exit 1; }

sample() {
  local label=$1 n rss hwm
  for n in 1 2 3; do
    running "$demo_pid" || { echo "tray_rss: the program ended" >&2; exit 1; }
    rss=$(awk '/^VmRSS:/ {print $2}' "/proc/$demo_pid/status")
    hwm=$(awk '/^VmHWM:/ {print $2}' "/proc/$demo_pid/status")
    echo "$label, sample $n: VmRSS $((rss / 1024)) MB ($rss kB), peak VmHWM $((hwm / 1024)) MB"
    sleep 1
  done
}

sleep "$settle"
sample "before the menu"
[ -n "${SMAPS_BEFORE:-}" ] && cp "/proc/$demo_pid/smaps" "$SMAPS_BEFORE"

icon=$(x_tray_icon "$demo")
before=$(xdotool search --onlyvisible --classname "$(basename "$demo")" 2>/dev/null | sort)
menu_shown() {
  [ -n "$(comm -13 <(echo "$before") \
    <(xdotool search --onlyvisible --classname "$(basename "$demo")" 2>/dev/null | sort))" ]
}
eval "$(xdotool getwindowgeometry --shell "$icon")"
xdotool mousemove --sync $((X + WIDTH / 2)) $((Y + HEIGHT / 2)) click 1
wait_for 200 menu_shown || { echo "tray_rss: the menu did not open" >&2; exit 1; }
sleep 1
xdotool key Escape
menu_gone() { ! menu_shown; }
wait_for 200 menu_gone || { echo "tray_rss: the menu did not close" >&2; exit 1; }
sleep "$settle"
sample "after the menu"
[ -n "${SMAPS_AFTER:-}" ] && cp "/proc/$demo_pid/smaps" "$SMAPS_AFTER"

awk '/^[0-9a-f]+-[0-9a-f]+ / {file = $6 ~ /^\// && $6 !~ /^\/memfd:/}
     /^Rss:/ {if (file) files += $2; else anon += $2}
     /^Pss:/ {pss += $2}
     END {printf "after the menu: of the resident pages, %d kB are mapped from files (libraries," \
                 " fonts, caches: shared with other programs that map them) and %d kB are the" \
                 " program'"'"'s own (heap, stacks, images); proportional share (Pss) %d kB\n",
                 files, anon, pss}' "/proc/$demo_pid/smaps"
echo "largest resident mappings after the menu (kB, file):"
awk '/^[0-9a-f]+-[0-9a-f]+ / {name = $6 == "" ? "[anonymous]" : $6}
     /^Rss:/ {rss[name] += $2}
     END {for (n in rss) printf "%8d  %s\n", rss[n], n}' "/proc/$demo_pid/smaps" |
  sort -rn | head -n 15
