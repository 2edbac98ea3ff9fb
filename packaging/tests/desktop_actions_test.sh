#!/usr/bin/env bash
# The desktop entry's actions as a launcher or a key binding runs them: each action's Exec line,
# read from the installed entry, run with bipanel-demo (the same program on an emulated monitor)
# in place of bipanel, leaves the monitor as the action says. An action prints what the plain
# command prints; on a private session bus with a stand-in notification service, a failed action
# shows exactly one notification carrying the error line (the real bipanel with no monitor, the
# demo with a state folder that cannot be made), shown as it is whether or not the service
# reads markup, a successful one none.
# usage: desktop_actions_test.sh <install prefix, e.g. <tree>/usr> <bipanel-demo> <notification_stub>
set -uo pipefail
prefix=$1
demo=$2
stub=$3
entry=$prefix/share/applications/bipanel.desktop
bipanel=$prefix/bin/bipanel
source "$(dirname "$0")/checks.sh"
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
# The tray tests' session helpers: the private session bus below.
source "$source_dir/tests/tray_e2e/x_session.sh"

[ -f "$entry" ] || { fail "no $entry"; exit 1; }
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

# key <group> <key>: the value of a key of a group of the entry.
key() {
    awk -F= -v group="[$1]" -v key="$2" '
        /^\[/ { inside = ($0 == group); next }
        inside && $1 == key { sub(/^[^=]*=/, ""); print; exit }' "$entry"
}

# Commands keep their monitor, and any tray they would tell, in the scratch folder.
mkdir -m 700 "$scratch/runtime"
export XDG_STATE_HOME=$scratch/state XDG_RUNTIME_DIR=$scratch/runtime
# Under sanitizers: umockdev's preloaded library comes first, and a failed action loads Qt's
# D-Bus, whose system libraries' leaks and threads are left out as for the tray (see the files).
export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0
export LSAN_OPTIONS=${LSAN_OPTIONS:+$LSAN_OPTIONS:}suppressions=$source_dir/tests/tray_e2e/lsan.supp
export TSAN_OPTIONS=${TSAN_OPTIONS:+$TSAN_OPTIONS:}suppressions=$source_dir/src/menubar/tsan.supp
# setting <id>: the demo monitor's value of a setting, as `status` lists it.
setting() { "$demo" status | sed -n "s/^.*: \(.*\)  \[$1\]\$/\1/p"; }
pbp() { "$demo" status | sed -n 's/^PBP: //p'; }

# run <name> <command...>: runs it, keeping its output in $scratch/<name>.out and .err and its
# status in $scratch/<name>.status.
run() {
    local name=$1
    shift
    "$@" >"$scratch/$name.out" 2>"$scratch/$name.err"
    echo $? >"$scratch/$name.status"
}
same_as_plain() {
    local part
    for part in out err status; do
        cmp -s "$scratch/$1.$part" "$scratch/$2.$part" ||
            fail "$3: standard $part differs from the plain command's: $(cat "$scratch/$1.$part")"
    done
}

# ---- Each action against the emulated monitor -------------------------------------------------
# action | set-up so the action has something to change | what it must leave | how to read it
table="
toggle|on|off|pbp
toggle|off|on|pbp
hdmi1|set second-input dp|HDMI 1|setting second-input
hdmi2|set second-input hdmi1|HDMI 2|setting second-input
dp|set second-input hdmi2|DP|setting second-input
"
actions=$(key "Desktop Entry" Actions)
[ "$actions" == "toggle;hdmi1;hdmi2;dp;" ] || fail "Actions is '$actions'"
declare -A exec_words
for action in ${actions//;/ }; do
    [ -n "$(key "Desktop Action $action" Name)" ] || fail "action $action has no Name"
    read -ra words <<<"$(key "Desktop Action $action" Exec)"
    [ "${words[0]:-}" == bipanel ] || fail "action $action does not run bipanel: ${words[*]}"
    exec_words[$action]="${words[*]:1}"
done
while IFS='|' read -r action setup expected reader; do
    [ -n "$action" ] || continue
    read -ra words <<<"${exec_words[$action]}"
    read -ra prepare <<<"$setup"
    "$demo" "${prepare[@]}" >/dev/null || fail "$action: set-up '$setup' failed"
    run plain "$demo" "${words[@]:1}"
    "$demo" "${prepare[@]}" >/dev/null
    run action "$demo" "${words[@]}"
    same_as_plain action plain "$action"
    [ "$(cat "$scratch/action.status")" == 0 ] || fail "$action failed: $(cat "$scratch/action.err")"
    got=$($reader)
    [ "$got" == "$expected" ] || fail "$action left '$got', not '$expected'"
done <<<"$table"
ok "each action leaves the emulated monitor as it says and prints what the command prints"

# ---- Notifications on a private session bus ------------------------------------------------------
x_dir=$scratch
x_start_bus || { fail "no session bus: $(cat "$scratch/bus.log")"; exit 1; }
export DBUS_SESSION_BUS_ADDRESS=$bus
unset DISPLAY WAYLAND_DISPLAY
# serve_notifications [--markup]: (re)starts the stand-in service; its lines come on descriptor 4,
# the first saying it owns the name.
serve_notifications() {
    if [ -n "$stub_pid" ]; then
        exec 4<&-
        kill "$stub_pid" 2>/dev/null
        wait "$stub_pid" 2>/dev/null
    fi
    rm -f "$scratch/shown"
    mkfifo "$scratch/shown"
    QT_QPA_PLATFORM=offscreen "$stub" "$@" >"$scratch/shown" 2>"$scratch/stub.log" &
    stub_pid=$!
    exec 4<"$scratch/shown"
    read -r -u 4 ready && [ "$ready" == ready ] || { fail "no notification service: $(cat "$scratch/stub.log")"; exit 1; }
}
serve_notifications
shown=()
# Takes what the stand-in has printed so far. Each notification is a blocking call, answered after
# its line is printed, so a command that has ended has had all of its lines printed.
collect() {
    local line
    shown=()
    while read -r -t 0 -u 4 && read -r -u 4 line; do
        shown+=("$line")
    done
}

# A successful action: nothing.
for action in ${actions//;/ }; do
    read -ra words <<<"${exec_words[$action]}"
    run action "$demo" "${words[@]}"
    [ "$(cat "$scratch/action.status")" == 0 ] || fail "$action failed: $(cat "$scratch/action.err")"
done
collect
((${#shown[@]} == 0)) || fail "successful actions showed notifications: ${shown[*]}"
ok "successful actions show no notification"

# failing <name> <actions> <command prefix...>: each of the actions run with the prefix fails,
# prints what the plain command prints, and shows exactly one notification that carries its
# error line.
failing() {
    local name=$1 list=$2 action before=$failures
    shift 2
    for action in ${list//;/ }; do
        read -ra words <<<"${exec_words[$action]}"
        run plain "$@" "${words[@]:1}"
        collect
        ((${#shown[@]} == 0)) || fail "$name, $action: the plain command showed ${shown[*]}"
        run action "$@" "${words[@]}"
        same_as_plain action plain "$name, $action"
        [ "$(cat "$scratch/action.status")" == 1 ] || fail "$name, $action: status $(cat "$scratch/action.status")"
        error=$(cat "$scratch/action.err")
        [[ $error == Error:* ]] || fail "$name, $action: no error line: $error"
        collect
        ((${#shown[@]} == 1)) || fail "$name, $action: ${#shown[@]} notifications: ${shown[*]}"
        [ "${shown[0]:-}" == "Bipanel|M34WQ|${error//$'\n'/\\n}" ] ||
            fail "$name, $action: shown '${shown[0]:-}', printed '$error'"
    done
    ((failures > before)) || ok "$name: each action fails as the command does and shows its error once"
}

# No monitor: the real program on a machine without displays (umockdev's empty sysfs and /dev).
failing "no monitor" "$actions" umockdev-run -- "$bipanel"
# The demo's monitor cannot keep its state: its folder would be made inside a file, whose name,
# in the error line, holds what markup reads as its own. Its input stays the factory's, HDMI 1,
# so that action changes nothing and has nothing to keep.
not_a_folder="$scratch/<not> a \"folder\" & more"
touch "$not_a_folder"
failing "demo state that cannot be kept" "toggle;hdmi2;dp" \
    env XDG_STATE_HOME="$not_a_folder" "$demo"
# A service that reads body markup is given the error line escaped, and shows it as it is.
serve_notifications --markup
failing "a service that reads markup" "toggle" env XDG_STATE_HOME="$not_a_folder" "$demo"

finish
