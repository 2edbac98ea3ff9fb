#!/usr/bin/env bash
# The .deb's postinst, run against stand-ins for the system commands it calls (getent,
# groupadd, udevadm, modprobe) that record their arguments: what it does on a desktop with udev,
# in a container without, on a system that has group i2c already, and when dpkg calls it for
# anything but configure. It must never fail the installation.
# usage: postinst_test.sh <postinst>
set -uo pipefail
script=$1
source "$(dirname "$0")/checks.sh"
source "$(dirname "$0")/stubbed_commands.sh"

stub getent 2 # no group i2c yet
stub groupadd 0
stub modprobe 0
stub udevadm 0
run "getent group i2c
groupadd --system i2c
udevadm control --ping
udevadm control --reload-rules
modprobe i2c-dev
udevadm trigger --subsystem-match=i2c-dev --action=add" \
    "a desktop: group created, rules reloaded, module loaded, nodes triggered" -- configure

stub getent 0 # group i2c exists
run "getent group i2c
udevadm control --ping
udevadm control --reload-rules
modprobe i2c-dev
udevadm trigger --subsystem-match=i2c-dev --action=add" "an existing group is left alone" -- configure 0.1.0

stub udevadm 1 # no udev answers: a container or a chroot
stub modprobe 1
stub getent 2
stub groupadd 10
run "getent group i2c
groupadd --system i2c
udevadm control --ping
modprobe i2c-dev" "without udev nothing is triggered, and failures do not fail it" -- configure

for action in abort-upgrade abort-remove abort-deconfigure; do
    run "" "$action does nothing" -- "$action"
done

finish
