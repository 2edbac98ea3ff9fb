#!/usr/bin/env bash
# Resident memory of bipanel-demo idling in a tray after its first refresh. Runs the program
# without arguments in a private X server with an XEmbed tray (trayer), waits until its first
# refresh is surely over, and reads VmRSS and VmHWM from /proc a few times.
# Usage: bench/tray_rss.sh [path to bipanel-demo]   (default: the release build)
set -uo pipefail
cd "$(dirname "$0")/.."

demo=${1:-build/release/bin/bipanel-demo}
settle=${SETTLE_SECONDS:-10}  # the first refresh takes about 2 s with the link's real timing
source src/menubar/e2e/x_session.sh
trap x_cleanup EXIT
trap 'exit 1' INT TERM

[ -x "$demo" ] || { echo "tray_rss: no program at $demo; build it first" >&2; exit 1; }
x_require_tools || exit 1
x_start || exit 1
x_start_demo "$demo"
icon_shown() { [ -n "$(x_tray_icon "$demo")" ]; }
wait_for 200 icon_shown || { echo "tray_rss: no tray icon" >&2; exit 1; }

sleep "$settle"
for sample in 1 2 3; do
  running "$demo_pid" || { echo "tray_rss: the program ended" >&2; exit 1; }
  rss=$(awk '/^VmRSS:/ {print $2}' "/proc/$demo_pid/status")
  hwm=$(awk '/^VmHWM:/ {print $2}' "/proc/$demo_pid/status")
  echo "sample $sample: VmRSS $((rss / 1024)) MB ($rss kB), peak VmHWM $((hwm / 1024)) MB"
  sleep 1
done
