#!/usr/bin/env bash
# --notify on a desktop whose notification service is missing or stuck. A failed command tells
# the service, but never starts one that the session bus only offers on demand (a desktop that is
# not running), and waits at most a second in all for one that is stuck. The test fails on a
# service started or on a hang; the cost of a stuck service is printed as a figure, not judged.
# usage: notify_bound_e2e.sh <bipanel-demo> <notification_stub>
set -uo pipefail
demo=$1
stub=$2
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
source "$source_dir/packaging/tests/checks.sh"
source "$source_dir/tests/tray_e2e/x_session.sh"

scratch=$(mktemp -d)
stub_pid=""
cleanup() {
    for pid in $stub_pid "${x_pids[@]}"; do
        kill "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
    done
    rm -rf "$scratch"
}
trap cleanup EXIT
export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0
export LSAN_OPTIONS=${LSAN_OPTIONS:+$LSAN_OPTIONS:}suppressions=$source_dir/tests/tray_e2e/lsan.supp
export TSAN_OPTIONS=${TSAN_OPTIONS:+$TSAN_OPTIONS:}suppressions=$source_dir/src/menubar/tsan.supp
mkdir -m 700 "$scratch/runtime"
export XDG_STATE_HOME=$scratch/state XDG_RUNTIME_DIR=$scratch/runtime
unset DISPLAY WAYLAND_DISPLAY

# The bus offers a notification service on demand; starting it leaves a mark.
mkdir "$scratch/services"
cat >"$scratch/services/org.freedesktop.Notifications.service" <<SERVICE
[D-BUS Service]
Name=org.freedesktop.Notifications
Exec=/bin/sh -c 'touch $scratch/started'
SERVICE
x_dir=$scratch
x_start_bus bus "$scratch/services" || { fail "no session bus: $(cat "$scratch/bus.log")"; exit 1; }
export DBUS_SESSION_BUS_ADDRESS=$bus

# A command that fails (a value out of range), run with a bound that only a hang reaches.
failing() { timeout 60 "$demo" "$@" set brightness 101; }
expected_error="Error: Invalid value. Use 0-100"

# seconds <command...>: runs it and prints how long it took, in seconds.
seconds() {
    local start end
    start=$(date +%s%N)
    "$@" >/dev/null 2>"$scratch/err"
    echo $? >"$scratch/status"
    end=$(date +%s%N)
    echo "$(((end - start) / 1000000))" | awk '{ printf "%.2f", $1 / 1000 }'
}

# ---- No service running, one offered on demand: none is started -------------------------------
failing --notify >/dev/null 2>"$scratch/err"
status=$?
((status == 1)) || fail "status $status (124: it hung)"
[ "$(cat "$scratch/err")" == "$expected_error" ] || fail "stderr: $(printf %q "$(cat "$scratch/err")")"
[ ! -e "$scratch/started" ] || fail "the notification service was started on demand"
x_bus_has org.freedesktop.Notifications && fail "a notification service owns its name"
((failures > 0)) || ok "no service is started on demand"

# ---- A service that never answers --------------------------------------------------------------
mkfifo "$scratch/said"
QT_QPA_PLATFORM=offscreen "$stub" --silent >"$scratch/said" 2>"$scratch/stub.log" &
stub_pid=$!
exec 4<"$scratch/said"
read -r -u 4 ready && [ "$ready" == ready ] || { fail "no stand-in: $(cat "$scratch/stub.log")"; exit 1; }
plain=$(seconds failing)
[ "$(cat "$scratch/status")" == 1 ] || fail "without --notify: status $(cat "$scratch/status")"
notified=$(seconds failing --notify)
status=$(cat "$scratch/status")
((status == 1)) || fail "with --notify: status $status (124: it hung)"
[ "$(cat "$scratch/err")" == "$expected_error" ] || fail "stderr: $(printf %q "$(cat "$scratch/err")")"
[ ! -e "$scratch/started" ] || fail "a second service was started on demand"
echo "figure: a failed command took ${plain} s without --notify and ${notified} s with it, the" \
    "notification service never answering (the wait for it is bound to 0.9 s in all)"
((failures > 0)) || ok "a stuck service holds the command up only within its bound"
finish
