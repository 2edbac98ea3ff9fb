#!/usr/bin/env bash
# A burst of changes beside a refreshing tray: bipanel-demo's tray runs in a private X server
# with an XEmbed tray, and each round starts 16 `set brightness N` at once (each asks the tray
# for a refresh when it is done). Prints, per round, how many commands failed, the longest
# command and the value left in the state against the last finisher's. With --load, a second
# series runs while stress-ng keeps 16 workers busy. Figures only; asserts nothing.
# Usage: bench/burst_beside_tray.sh [bipanel-demo] [rounds]   (default: the release build, 5)
set -uo pipefail
cd "$(dirname "$0")/.."

demo=${1:-build/release/bin/bipanel-demo}
rounds=${2:-5}
commands=16
source tests/tray_e2e/x_session.sh
trap 'kill "${stress:-}" 2>/dev/null; x_cleanup' EXIT
trap 'exit 1' INT TERM

[ -x "$demo" ] || { echo "burst: no program at $demo; build it first" >&2; exit 1; }
demo=$(cd "$(dirname "$demo")" && pwd)/$(basename "$demo")
x_require_tools || exit 1
x_start || exit 1
x_start_demo "$demo"
icon_shown() { [ -n "$(x_tray_icon "$demo")" ]; }
wait_for 300 icon_shown || { echo "burst: no tray icon" >&2; exit 1; }
cli() { "${x_demo_env[@]}" "$demo" "$@"; }
now() { date +%s.%N; }

# round <label>: one burst; prints its line.
round() {
  local label=$1 dir i pids=()
  dir=$(mktemp -d)
  for i in $(seq "$commands"); do
    (
      start=$(now)
      cli set brightness "$((10 + i))" >"$dir/$i.out" 2>"$dir/$i.err"
      echo "$? $start $(now)" >"$dir/$i.result"
    ) &
    pids+=($!)
  done
  wait "${pids[@]}"
  local failed=0 longest=0 last="" lastEnd=0 status start end
  for i in $(seq "$commands"); do
    read -r status start end <"$dir/$i.result"
    [ "$status" = 0 ] || failed=$((failed + 1))
    longest=$(awk -v a="$longest" -v b="$(awk -v s="$start" -v e="$end" 'BEGIN { print e - s }')" \
      'BEGIN { print (b > a ? b : a) }')
    if [ "$status" = 0 ] && awk -v e="$end" -v l="$lastEnd" 'BEGIN { exit !(e > l) }'; then
      lastEnd=$end
      last=$((10 + i))
    fi
  done
  local left
  left=$(cli status | sed -n 's/^Brightness: \([0-9]*\) .*/\1/p')
  printf '%-7s %-6s %-7s %-12.1f %-14s %s\n' "$label" "$failed" "$commands" "$longest" \
    "${last:-none}" "$left"
  for i in $(seq "$commands"); do
    [ -s "$dir/$i.err" ] && sed "s/^/  $i: /" "$dir/$i.err"
  done
  rm -rf "$dir"
}

printf '%-7s %-6s %-7s %-12s %-14s %s\n' round failed of longest\ s last\ finisher left
for r in $(seq "$rounds"); do
  round "quiet$r"
done
if command -v stress-ng >/dev/null; then
  stress-ng --cpu 16 --quiet &
  stress=$!
  for r in $(seq "$rounds"); do
    round "load$r"
  done
  kill "$stress" 2>/dev/null
  wait "$stress" 2>/dev/null
else
  echo "burst: stress-ng is missing; scripts/bootstrap --tests installs it" >&2
fi
running "$demo_pid" && echo "the tray ran throughout" || echo "the tray ended early"
