#!/usr/bin/env bash
# The .deb's postrm, run against stand-ins for the system commands it may call (udevadm,
# groupdel, modprobe, rmmod) that record their arguments: on remove it asks a running udev to
# read its rules again and does nothing else; without udev, on purge and on every other call
# from dpkg it does nothing at all. Group i2c and the loaded module are never touched. It must
# never fail the removal.
# usage: postrm_test.sh <postrm>
set -uo pipefail
postrm=$1
source "$(dirname "$0")/checks.sh"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
calls=$work/calls

# stub <name> <status>: a command that records its arguments and ends with that status.
stub() {
    printf '#!/bin/sh\necho "%s $*" >>"%s"\nexit %s\n' "$1" "$calls" "$2" >"$work/bin/$1"
    chmod +x "$work/bin/$1"
}

# run <expected calls, a line each> <name> -- <postrm arguments...>: postrm must end with 0.
run() {
    local want=$1 name=$2
    shift 3
    : >"$calls"
    PATH="$work/bin:/usr/bin:/bin" sh "$postrm" "$@" >/dev/null 2>&1
    local status=$?
    local got
    got=$(cat "$calls")
    if [ "$status" -ne 0 ] || [ "$got" != "$want" ]; then
        fail "$name: status $status, calls:"$'\n'"$got"$'\n'"  instead of:"$'\n'"$want"
    else
        ok "$name"
    fi
}

sh -n "$postrm" || fail "postrm is not valid sh"
[ -x "$postrm" ] || fail "postrm is not executable"

for command in groupdel delgroup modprobe rmmod getent; do
    stub "$command" 0
done
stub udevadm 0
run "udevadm control --ping
udevadm control --reload-rules" "remove on a desktop: udev reads its rules again" -- remove

stub udevadm 1 # no udev answers: a container or a chroot
run "udevadm control --ping" "remove without udev does nothing more, and does not fail" -- remove

stub udevadm 0
for action in purge upgrade failed-upgrade abort-install abort-upgrade disappear; do
    run "" "$action does nothing" -- "$action" 0.1.0
done

finish
