#!/usr/bin/env bash
# A command started while another demo process is busy reading the monitor, as the tray's
# refresh does (a `status` does the same work: the probe, the PBP mode and the 18 rows). Prints,
# for start offsets across the reading, how long the command took against the aim: the
# reading's remaining time plus the command's own time alone. Figures only; asserts nothing.
# usage: demo_sharing_bench.sh <bipanel-demo> [command args...]   (default: set brightness 40)
set -uo pipefail
demo=$1
shift
command=("$@")
[ ${#command[@]} -gt 0 ] || command=(set brightness 40)
export XDG_STATE_HOME
XDG_STATE_HOME=$(mktemp -d)
trap 'rm -rf "$XDG_STATE_HOME"' EXIT

now() { date +%s.%N; }
elapsed() { awk -v a="$(now)" -v b="$1" 'BEGIN { printf "%.3f", a - b }'; }

time_alone() {
    local start
    start=$(now)
    "$demo" "$@" >/dev/null
    elapsed "$start"
}

"$demo" status >/dev/null # the state file exists, as it does after a first run
refresh=$(time_alone status)
own=$(time_alone "${command[@]}")
printf 'reading alone %.3f s, %s alone %.3f s\n' "$refresh" "${command[*]}" "$own"
printf '%-8s %-10s %-12s %s\n' offset took aim within
for offset in 0.0 0.3 0.6 0.9 1.2 1.5; do
    start=$(now)
    "$demo" status >/dev/null &
    reader=$!
    sleep "$offset"
    began=$(now)
    "$demo" "${command[@]}" >/dev/null
    took=$(elapsed "$began")
    wait "$reader"
    awk -v offset="$offset" -v took="$took" -v refresh="$refresh" -v own="$own" \
        -v began="$began" -v start="$start" 'BEGIN {
            remaining = refresh - (began - start); if (remaining < 0) remaining = 0
            aim = remaining + own
            printf "%-8s %-10.3f %-12.3f %s\n", offset, took, aim, took <= aim ? "yes" : "no"
        }'
done
