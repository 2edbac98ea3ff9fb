#!/usr/bin/env bash
# The .deb's postrm, run against stand-ins for the system commands it may call (udevadm,
# groupdel, modprobe, rmmod) that record their arguments: on remove it asks a running udev to
# read its rules again and does nothing else; without udev, on purge and on every other call
# from dpkg it does nothing at all. Group i2c and the loaded module are never touched. It must
# never fail the removal.
# usage: postrm_test.sh <postrm>
set -uo pipefail
script=$1
source "$(dirname "$0")/checks.sh"
source "$(dirname "$0")/stubbed_commands.sh"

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
