#!/usr/bin/env bash
# The installed udev rule under `udevadm test`, on the sysfs trees of real drivers: which i2c-dev
# nodes get access (mode 0660, group i2c, the uaccess tag) and which stay root's, and that a
# connector appearing after its adapter has the nodes below its GPU, and its `ddc` adapter's
# wherever that sits, asked again.
#
# udev runs bipanel-display-i2c with the device's properties as its environment, so umockdev's
# preload cannot reach it: each tree is copied out of a testbed onto a tmpfs mounted at /sys in
# a private mount namespace, with /dev, /run (udev's database) and the rule folders on tmpfs
# too, and /etc/group holding group i2c. Nothing reaches the machine's own /dev or /run/udev.
# Skips (77) where a private mount namespace cannot be made.
# usage: udev_rule_test.sh <install prefix> <trees folder>
set -uo pipefail

# --- Inside the namespace: one tree ---------------------------------------------------------------
# inside <work> <tree name> <open nodes...>
inside() {
    local work=$1 name=$2
    shift 2
    local -A open=()
    local number
    for number in "$@"; do
        open[$number]=1
    done
    source "$(dirname "$0")/checks.sh"
    local gid
    gid=$(<"$work/gid")

    local hostDev=$work/host-dev-$name
    mkdir -p "$hostDev" && mount --bind /dev "$hostDev" &&
        mount -t tmpfs tmpfs /dev && touch /dev/null && mount --bind "$hostDev/null" /dev/null &&
        mount -t tmpfs tmpfs /sys && cp -a "$work/trees/$name/." /sys/ &&
        mount -t tmpfs tmpfs /run &&
        mount --bind "$work/rules.d" /usr/lib/udev/rules.d &&
        mount --bind "$work/group" /etc/group || { echo "FAIL cannot set up the namespace"; exit 1; }
    local folder
    for folder in /etc/udev/rules.d /usr/local/lib/udev/rules.d /lib/udev/rules.d; do
        if [ -d "$folder" ] && ! [ "$folder" -ef /usr/lib/udev/rules.d ]; then
            mount -t tmpfs tmpfs "$folder" || fail "cannot hide $folder"
        fi
    done
    export SYSTEMD_DEVICE_VERIFY_SYSFS=0

    # run <action> <devpath>: udevadm test's report, with a fresh database every time.
    run() {
        rm -rf /run/udev
        udevadm test --action="$1" "$2" 2>&1
    }
    # access <devpath> <report>: "open" or "closed" as the node and the report show it,
    # or what is wrong with it.
    access() {
        local node=/dev/${1##*/} report=$2 state
        state=$(stat -c '%a %g' "$node")
        if [[ $report == *$'\nCURRENT_TAGS='*:uaccess:* ]]; then
            [ "$state" == "660 $gid" ] && echo open || echo "tagged uaccess but $state"
        else
            [ "$state" == "600 0" ] && echo closed || echo "untagged but $state"
        fi
    }
    # asked_again <connector devpath>: sets `asked` to the nodes (/sys paths, one a line,
    # sorted) that the connector's add event has udevadm trigger ask again; fails on a RUN that
    # is no udevadm trigger.
    asked_again() {
        local command words
        asked=
        while read -r command; do
            [ -n "$command" ] || continue
            read -ra words <<<"$command"
            if [ "${words[0]:-}" != "$(<"$work/udevadm")" ] || [ "${words[1]:-}" != trigger ]; then
                fail "$name: ${1##*/} runs '$command'"
                return 1
            fi
            asked+=$(udevadm "${words[@]:1}" --dry-run --verbose 2>&1)$'\n'
        done <<<"$(run add "$1" | sed -n "s/^run: '\(.*\)'$/\1/p")"
        asked=$(sed '/^$/d' <<<"$asked" | sort -u)
    }
    # nodes_below <devpath>: the i2c-dev nodes the tree holds below it.
    nodes_below() {
        local link path
        for link in /sys/class/i2c-dev/*; do
            path=$(cd "$link" && pwd -P)
            [[ ${path#/sys} == "$1"/* ]] && echo "${path#/sys}"
        done
    }

    # Every node: open exactly when the table says so.
    local devpath node report got want
    for devpath in $(nodes_below /devices); do
        node=${devpath##*/}
        mknod -m 600 "/dev/$node" c 89 "${node#i2c-}"
        report=$(run add "$devpath")
        got=$(access "$devpath" "$report")
        want=closed
        [ -n "${open[${node#i2c-}]:-}" ] && want=open
        if [ "$got" == "$want" ]; then
            ok "$name: $node $got$(sed -n 's/^BIPANEL_DISPLAY_I2C_FOR=/ for /p' <<<"$report")"
        else
            fail "$name: $node should be $want, is $got"$'\n'"$report"
        fi
    done

    # Every connector asks again about the nodes below its GPU and its ddc adapter's node,
    # wherever that sits, and only about those.
    local connector gpu ddc
    for connector in /sys/class/drm/card*-*; do
        devpath=$(cd "$connector" && pwd -P)
        devpath=${devpath#/sys}
        asked_again "$devpath" || continue
        gpu=$(cd "/sys$devpath/../../.." && pwd -P)
        want=$(nodes_below "${gpu#/sys}")
        if ddc=$(cd "/sys$devpath/ddc" 2>/dev/null && pwd -P); then
            want+=$'\n'$(nodes_below "${ddc#/sys}")
        fi
        want=$(sed '/^$/d; s|^|/sys|' <<<"$want" | sort -u)
        if [ "$asked" == "$want" ]; then
            ok "$name: ${devpath##*/} asks again about $(wc -w <<<"$want") nodes"
        else
            fail "$name: ${devpath##*/} triggers:"$'\n'"$asked"$'\n'"  instead of:"$'\n'"$want"
        fi
    done
    [ "$name" == i915 ] && order_and_group
    [ "$name" == rpi4 ] && connector_after_adapter
    finish
}

# On the Raspberry Pi's HDMI-A-2 (ddc -> /devices/platform/soc/fef09500.i2c/i2c-21), in the
# order vc4 registers them: the adapter's node, asked before the connector exists, stays
# closed; the connector, once there, has it asked again, and it opens.
connector_after_adapter() {
    local hdmi=/sys/devices/platform/gpu/drm/card1/card1-HDMI-A-2
    local devpath=/devices/platform/soc/fef09500.i2c/i2c-21/i2c-dev/i2c-21
    local report
    mv "$hdmi" "$work/hidden-connector" || { fail "rpi4: no HDMI-A-2"; return; }
    chown 0:0 /dev/i2c-21 && chmod 600 /dev/i2c-21
    report=$(run add "$devpath")
    [ "$(access "$devpath" "$report")" == closed ] || fail "rpi4: i2c-21 opens with no connector"
    mv "$work/hidden-connector" "$hdmi"
    asked_again "${hdmi#/sys}" || return
    if ! grep -qxF "/sys$devpath" <<<"$asked"; then
        fail "rpi4: HDMI-A-2 does not have i2c-21 asked again:"$'\n'"$asked"
        return
    fi
    report=$(run change "$devpath")
    if [ "$(access "$devpath" "$report")" == open ]; then
        ok "rpi4: i2c-21 opens when HDMI-A-2 appears after it"
    else
        fail "rpi4: i2c-21 stays closed when asked again"$'\n'"$report"
    fi
}

# On i915's HDMI-A-1 (ddc -> i2c-6): an adapter asked before its connector links to it stays
# closed, and opens when asked again, as the connector's trigger does. Without group i2c the
# node still gets the uaccess tag and stays in group root.
order_and_group() {
    local devpath=/devices/pci0000:00/0000:00:02.0/i2c-6/i2c-dev/i2c-6
    local link=/sys/devices/pci0000:00/0000:00:02.0/drm/card0/card0-HDMI-A-1/ddc
    local target report got
    target=$(readlink "$link") && rm "$link" || { fail "i915: no HDMI-A-1 ddc link"; return; }
    chown 0:0 /dev/i2c-6 && chmod 600 /dev/i2c-6
    report=$(run add "$devpath")
    [ "$(access "$devpath" "$report")" == closed ] || fail "i915: i2c-6 opens without its link"
    ln -s "$target" "$link"
    [ "$(readlink "$link")" == "$target" ] || fail "i915: the ddc link did not come back"
    report=$(run change "$devpath")
    got=$(access "$devpath" "$report")
    if [ "$got" == open ]; then
        ok "i915: i2c-6 opens when asked again after its connector appeared"
    else
        fail "i915: i2c-6 stays closed when asked again ($got)"$'\n'"$report"
    fi

    grep -v '^i2c:' /etc/group >"$work/group-without-i2c"
    mount --bind "$work/group-without-i2c" /etc/group
    chown 0:0 /dev/i2c-6 && chmod 600 /dev/i2c-6
    report=$(run add "$devpath")
    if [[ $report == *$'\nCURRENT_TAGS='*:uaccess:* ]] && [ "$(stat -c '%a %g' /dev/i2c-6)" == "660 0" ]; then
        ok "i915: without group i2c, i2c-6 is still tagged uaccess"
    else
        fail "i915: without group i2c: $(stat -c '%a %g' /dev/i2c-6)"$'\n'"$report"
    fi
}

if [ "${1:-}" == --inside ]; then
    shift
    inside "$@"
    exit
fi

# --- Outside: the trees and the table -------------------------------------------------------------
prefix=$1
trees=$2
source "$(dirname "$0")/checks.sh"

# The nodes that get access, by tree; every other node stays closed. Buses a connector links to
# as its ddc (connected or not) and AUX channels inside external connectors are open; the
# internal panel's, unused DDC pins, the SMU's, nouveau's nvkm buses, every NVIDIA driver bus,
# the USB-C controller's, the chipset SMBus and the Raspberry Pi's GPIO header bus stay closed;
# DPMST adapters are open.
declare -A table=(
    [i915]="4 6 8"
    [amdgpu]="2 3 4 5 6 7 8"
    [nouveau]="7 8"
    [nvidia_modeset]=""
    [nvidia_nomodeset]=""
    [mst]="4 6 8 10 11"
    [two_gpus]="5 11 12 13"
    [hybrid_nvidia]="5"
    [rpi4]="20 21"
)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/probe"
if ! why=$(unshare -m --propagation private mount -t tmpfs tmpfs "$work/probe" 2>&1); then
    echo "skipped: cannot mount a tmpfs in a private mount namespace (needs root): $why"
    exit 77
fi
for tool in udevadm umockdev-run; do
    command -v "$tool" >/dev/null || { echo "FAIL $tool is not installed"; exit 1; }
done
# The installed rule and the program it runs, taken out of the install tree once, before any
# tree is checked: the install tree is shared with the other packaging tests and made again from
# scratch whenever their fixture runs (a second ctest in the same build), which must not take
# the rule or the program away from under a run. The copy runs the copied program.
rule=$prefix/lib/udev/rules.d/60-bipanel-i2c.rules
helper=$(sed -n 's/.*IMPORT{program}="\([^ ]*\) %p".*/\1/p' "$rule")
[ "$helper" -ef "$prefix/lib/bipanel/bipanel-display-i2c" ] ||
    { echo "FAIL the installed rule runs '$helper', not the installed bipanel-display-i2c"; exit 1; }
mkdir "$work/rules.d" "$work/bin"
cp "$helper" "$work/bin/bipanel-display-i2c" &&
    sed "s|\"$helper %p\"|\"$work/bin/bipanel-display-i2c %p\"|" "$rule" >"$work/rules.d/60-bipanel-i2c.rules" ||
    { echo "FAIL cannot copy the rule and its program"; exit 1; }
sed -n 's/.*RUN+="\([^ ]*\) trigger .*/\1/p' "$work/rules.d/60-bipanel-i2c.rules" |
    sort -u >"$work/udevadm"
[ -s "$work/udevadm" ] || fail "the installed rule runs no udevadm trigger"
# A group file with group i2c, at a number no other group has.
gid=$(awk -F: '$1 != "i2c" { used[$3] = 1 } END { for (g = 4000; g in used; g++); print g }' \
    /etc/group)
{ grep -v '^i2c:' /etc/group; echo "i2c:x:$gid:"; } >"$work/group"
echo "$gid" >"$work/gid"

for file in "$trees"/*.umockdev; do
    name=$(basename "$file" .umockdev)
    [ -n "${table[$name]+set}" ] || fail "the tree $name has no row in the table"
done
# The trees side by side, each in a namespace of its own, their reports one after the other.
# check_tree <name>: loads the tree and checks it in a namespace of its own.
check_tree() {
    local name=$1
    mkdir -p "$work/trees/$name"
    TREE_COPY="$work/trees/$name" umockdev-run -d "$trees/$name.umockdev" -- \
        sh -c 'cp -a "$UMOCKDEV_DIR/sys/." "$TREE_COPY/"' ||
        { echo "FAIL umockdev could not load $name"; return 1; }
    # shellcheck disable=SC2086
    unshare -m --propagation private "$0" --inside "$work" "$name" ${table[$name]}
}
names=()
pids=()
for name in "${!table[@]}"; do
    [ -f "$trees/$name.umockdev" ] || { fail "no tree $name.umockdev"; continue; }
    check_tree "$name" >"$work/$name.log" 2>&1 &
    names+=("$name")
    pids+=($!)
done
for i in "${!names[@]}"; do
    wait "${pids[$i]}" || failures=$((failures + 1))
    cat "$work/${names[$i]}.log"
done

finish
echo "ok   the rule opens display buses and nothing else, on every tree"
