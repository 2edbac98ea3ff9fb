#!/usr/bin/env bash
# bipanel-demo as one monitor shared by several programs, run as real processes: parallel
# changes all last, concurrent commands take turns (the last to finish stands), a reading
# command never undoes a change, a change that cannot be saved fails and changes nothing, a
# state file that is no state is kept aside and named, lost output fails the command, and no
# temporary file survives a failed or killed save.
# usage: demo_process_test.sh <bipanel-demo>
# shellcheck disable=SC2317 # the cases are functions called by name, at the end
set -uo pipefail
demo=$1
failures=0
root=$(mktemp -d)
trap 'chmod -R u+rwX "$root" 2>/dev/null; rm -rf "$root"' EXIT
chmod 755 "$root" # a user without rights of their own must reach the cases below
export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0:verify_asan_link_order=0

fail() {
    echo "FAIL $*"
    failures=$((failures + 1))
}
pass() { echo "ok   $*"; }
saveError="Error: Could not save the demo monitor's state"
unreadable() { echo "The demo monitor's state file $1 could not be read ($2); the monitor starts from its factory settings, and no change is saved over it."; }
unusable() { echo "The demo monitor's state cannot be kept in $1 ($2); the monitor starts from its factory settings."; }

# A fresh state folder for one case.
fresh() {
    local dir
    dir=$(mktemp -d "$root/case.XXXXXX")
    chmod 755 "$dir"
    echo "$dir"
}

# What a folder holds: every path with its type, size and mode, and each file's checksum.
snapshot() {
    find "$1" -printf '%P %y %s %m\n' | sort
    find "$1" -type f -exec md5sum {} + 2>/dev/null | sort
}

# Runs the demo and keeps its streams: run <name> <env...> -- <args...>
run() {
    local name=$1
    shift
    local -a vars=()
    while [ "$1" != -- ]; do
        vars+=("$1")
        shift
    done
    shift
    env "${vars[@]}" "$demo" "$@" >"$root/$name.out" 2>"$root/$name.err"
    echo $? >"$root/$name.status"
}
got() { cat "$root/$1.$2"; }

# Each case below is a function with state folders and streams of its own; they all run side
# by side, since each takes seconds of the monitor's own pace and little processor time.

# --- Parallel changes of different settings all last, round after round.
parallel_changes() {
    state=$(fresh)
    for round in 1 2 3; do
        changes=("brightness $((20 + round)) Brightness: $((20 + round))"
            "contrast $((30 + round)) Contrast: $((30 + round))"
            "sharpness $round Sharpness: $round"
            "black-eq $((round + 1)) Black Equalizer: $((round + 1))"
            "low-blue-light $round Low Blue Light: $round"
            "volume $((60 + round)) Volume: $((60 + round))"
            "gamma $(echo 1.8 2.0 2.4 | cut -d' ' -f"$round") Gamma: $(echo 1.8 2.0 2.4 | cut -d' ' -f"$round")")
        pids=()
        for i in "${!changes[@]}"; do
            read -r id value _ <<<"${changes[$i]}"
            run "par$i" XDG_STATE_HOME="$state" -- set "$id" "$value" &
            pids+=($!)
        done
        wait "${pids[@]}"
        run "par-status" XDG_STATE_HOME="$state" -- status
        ok=1
        for i in "${!changes[@]}"; do
            read -r id value confirmation <<<"${changes[$i]}"
            if [ "$(got "par$i" status)" != 0 ] || [ "$(got "par$i" out)" != "$confirmation" ]; then
                fail "parallel round $round: set $id $value: status $(got "par$i" status), $(got "par$i" out) $(got "par$i" err)"
                ok=0
            elif ! grep -qxF "$confirmation  [$id]" "$root/par-status.out"; then
                fail "parallel round $round: set $id $value was lost: $(grep -F "[$id]" "$root/par-status.out")"
                ok=0
            fi
        done
        ((ok)) && pass "parallel round $round: ${#changes[@]} sets of different settings all last"
    done

}

# --- A status running while a set runs does not undo it, whichever starts first.
status_during_set() {
    state=$(fresh)
    for first in status set; do
        value=$([ "$first" = status ] && echo 11 || echo 12)
        if [ "$first" = status ]; then
            run during XDG_STATE_HOME="$state" -- status &
            reader=$!
            sleep 0.2
            run change XDG_STATE_HOME="$state" -- set brightness "$value"
            wait "$reader"
        else
            run change XDG_STATE_HOME="$state" -- set brightness "$value" &
            writer=$!
            sleep 0.1
            run during XDG_STATE_HOME="$state" -- status
            wait "$writer"
        fi
        run after XDG_STATE_HOME="$state" -- status
        if [ "$(got change status)" = 0 ] && [ "$(got during status)" = 0 ] &&
            grep -qxF "Brightness: $value  [brightness]" "$root/after.out"; then
            pass "a status started $([ "$first" = status ] && echo before || echo after) a set does not undo it"
        else
            fail "status and set ($first first): $(got change status)/$(got during status), after: $(grep -F '[brightness]' "$root/after.out")"
        fi
    done

}

# --- Two toggles at once take turns, as on a real monitor's bus: one turns PBP on, the other
# off, and PBP ends as the last to finish left it (off, as it began).
two_toggles() {
    state=$(fresh)
    run base XDG_STATE_HOME="$state" -- off
    for round in 1 2; do
        run toggle1 XDG_STATE_HOME="$state" -- toggle &
        first=$!
        run toggle2 XDG_STATE_HOME="$state" -- toggle &
        second=$!
        wait "$first" "$second"
        run after XDG_STATE_HOME="$state" -- status
        printed=$(cat "$root/toggle1.out" "$root/toggle2.out" | sort | tr '\n' ' ')
        if [ "$(got toggle1 status)$(got toggle2 status)" = 00 ] && [ "$printed" = "PBP off PBP on " ] &&
            [ "$(head -n 1 "$root/after.out")" = "PBP: off" ]; then
            pass "two toggles at once, round $round: one on, one off, PBP off"
        else
            fail "two toggles at once, round $round: $(got toggle1 status)/$(got toggle2 status) printed '$printed', then $(head -n 1 "$root/after.out") $(got toggle1 err) $(got toggle2 err)"
        fi
    done

}

# --- A command that starts while another holds the monitor waits its turn, and the last to
# finish stands: B sets the value the monitor had when A started, and B's value is kept.
last_finisher() {
    state=$(fresh)
    run base XDG_STATE_HOME="$state" -- set brightness 50
    for round in 1 2; do
        value=$((30 + round))
        run first XDG_STATE_HOME="$state" -- set brightness "$value" &
        first=$!
        # B starts once A holds the demo monitor's lock (its state folder).
        while kill -0 "$first" 2>/dev/null && flock -n "$state/bipanel" true; do sleep 0.01; done
        run last XDG_STATE_HOME="$state" -- set brightness 50
        wait "$first"
        run after XDG_STATE_HOME="$state" -- status
        if [ "$(got first out)" = "Brightness: $value" ] && [ "$(got last out)" = "Brightness: 50" ] &&
            grep -qxF "Brightness: 50  [brightness]" "$root/after.out"; then
            pass "last finisher, round $round: set $value then set 50 while it ran: 50 stands"
        else
            fail "last finisher, round $round: $(got first out)/$(got last out), then $(grep -F '[brightness]' "$root/after.out") $(got first err) $(got last err)"
        fi
    done

}

# --- A state file that is no state (garbage, far too large) is kept aside under a new name,
# one line on standard error names both, and the command goes on from the factory settings.
unreadable_state() {
    state=$(fresh)
    run made XDG_STATE_HOME="$state" -- set brightness 16
    file=$state/bipanel/demo-monitor
    number=0
    for bad in garbage large; do
        number=$((number + 1))
        if [ "$bad" = garbage ]; then printf 'garbage\n' >"$file"; else head -c 100000 /dev/zero >"$file"; fi
        sum=$(md5sum <"$file")
        run bad XDG_STATE_HOME="$state" -- set contrast 40
        line="The demo monitor's state file $file could not be read as one: kept as $file.unreadable-$number; the monitor starts from its factory settings."
        if [ "$(got bad status)" = 0 ] && [ "$(got bad err)" = "$line" ] &&
            [ "$(md5sum <"$file.unreadable-$number")" = "$sum" ] && [ "$(got bad out)" = "Contrast: 40" ]; then
            pass "a $bad state file is kept aside and named"
        else
            fail "a $bad state file: status $(got bad status), $(got bad out), stderr $(got bad err), kept: $(ls "$state/bipanel")"
        fi
    done

}

# --- A change that cannot be saved fails, names the file and the reason, and changes nothing.
# Runs `set brightness 33` and `status` in the case's environment; <user> is "self" or "other".
# With statusLine set, the one line `status` must then write on standard error (none without).
expect_save_failure() {
    local name=$1 user=$2 folder=$3 message=$4
    shift 4
    local -a as=()
    local program=$demo
    if [ "$user" = other ]; then
        as=("${asOther[@]}")
        program=$otherDemo
    fi
    local before after
    before=$([ -n "$folder" ] && snapshot "$folder")
    "${as[@]}" env "$@" "$program" set brightness 33 >"$root/bad.out" 2>"$root/bad.err"
    local status=$?
    after=$([ -n "$folder" ] && snapshot "$folder")
    "${as[@]}" env "$@" "$program" status >"$root/bad-status.out" 2>"$root/bad-status.err"
    local readStatus=$?
    if [ "$status" != 1 ] || [ -s "$root/bad.out" ] || [ "$(cat "$root/bad.err")" != "$message" ]; then
        fail "$name: status $status, stdout $(cat "$root/bad.out"), stderr $(head -c 300 "$root/bad.err") (want ${message:0:300})"
    elif [ "$before" != "$after" ]; then
        fail "$name: the folder changed: $(diff <(echo "$before") <(echo "$after"))"
    elif [ "$readStatus" != 0 ] || grep -qF "Brightness: 33" "$root/bad-status.out"; then
        fail "$name: status afterwards: $readStatus, $(grep -F '[brightness]' "$root/bad-status.out") $(cat "$root/bad-status.err")"
    elif [ "$(cat "$root/bad-status.err")" != "${statusLine:-}" ]; then
        fail "$name: status afterwards said: $(head -c 300 "$root/bad-status.err") (want ${statusLine:-nothing})"
    else
        pass "$name: status 1, ${message:0:120}"
    fi
}

# Rights do not bind root: as root, the cases that need them run as an unprivileged user. That
# user runs a copy of the program in the test's own folder, which it can reach wherever the
# build tree lives (a clone in /root or in a 0700 folder is closed to other users).
if [ "$(id -u)" = 0 ]; then
    other=other
    asOther=(setpriv --reuid=65534 --regid=65534 --clear-groups --)
    otherDemo=$root/bipanel-demo
    if ! cp "$demo" "$otherDemo" || ! chmod 755 "$otherDemo"; then
        fail "cannot copy the program for user 65534"
    fi
    owner() { chown -R 65534:65534 "$1"; }
else
    other=self
    asOther=()
    otherDemo=$demo
    owner() { :; }
fi

save_failures() {
    state=$(fresh)
    (umask 077 && mkdir -p "$state/bipanel/demo-monitor")
    statusLine=$(unreadable "$state/bipanel/demo-monitor" "Is a directory") \
        expect_save_failure "state path is a folder" self "$state" \
        "$saveError to $state/bipanel/demo-monitor: Is a directory" XDG_STATE_HOME="$state"

    state=$(fresh)
    owner "$state"
    "${asOther[@]}" env XDG_STATE_HOME="$state" "$otherDemo" set brightness 20 >/dev/null
    chmod 500 "$state/bipanel"
    expect_save_failure "read-only state folder" "$other" "$state" \
        "$saveError to $state/bipanel/demo-monitor: Permission denied" XDG_STATE_HOME="$state"

    if [ "$(id -u)" = 0 ]; then
        state=$(fresh) # owned by root, the user is someone else
        statusLine=$(unusable "$state/bipanel" "Permission denied") \
            expect_save_failure "state folder owned by root" other "$state" \
            "$saveError to $state/bipanel/demo-monitor: Permission denied" XDG_STATE_HOME="$state"
    elif [ ! -e /bipanel ]; then
        statusLine=$(unusable /bipanel "Permission denied") \
            expect_save_failure "state folder owned by root" self "" \
            "$saveError to /bipanel/demo-monitor: Permission denied" XDG_STATE_HOME=/
    else
        echo "skip state folder owned by root: /bipanel exists"
    fi

    state=$(fresh)
    owner "$state"
    "${asOther[@]}" env XDG_STATE_HOME="$state" "$otherDemo" set brightness 20 >/dev/null
    chmod 000 "$state/bipanel/demo-monitor"
    statusLine=$(unreadable "$state/bipanel/demo-monitor" "Permission denied") \
        expect_save_failure "unreadable state file" "$other" "$state" \
        "$saveError to $state/bipanel/demo-monitor: Permission denied" XDG_STATE_HOME="$state"

    expect_save_failure "HOME and XDG_STATE_HOME unset" self "" \
        "$saveError: neither XDG_STATE_HOME nor HOME is an absolute path" -u HOME -u XDG_STATE_HOME
    run factory -u HOME -u XDG_STATE_HOME -- status
    if [ "$(got factory status)" = 0 ] && grep -qxF "Brightness: 80  [brightness]" "$root/factory.out"; then
        pass "HOME and XDG_STATE_HOME unset: status shows the factory values"
    else
        fail "HOME and XDG_STATE_HOME unset: status $(got factory status) $(got factory err)"
    fi

    statusLine=$(unusable /dev/null/bipanel "Not a directory") \
        expect_save_failure "XDG_STATE_HOME=/dev/null" self "" \
        "$saveError to /dev/null/bipanel/demo-monitor: Not a directory" XDG_STATE_HOME=/dev/null

    state=$(fresh)
    long=$state
    while [ ${#long} -lt 5000 ]; do long=$long/$(printf 'd%.0s' {1..99}); done
    statusLine=$(unusable "$long/bipanel" "File name too long") \
        expect_save_failure "a ${#long}-character state path" self "$state" \
        "$saveError to $long/bipanel/demo-monitor: File name too long" XDG_STATE_HOME="$long"

    # A full disk: a small tmpfs in a mount namespace of its own, when one can be made.
    state=$(fresh)
    if unshare -rm true 2>/dev/null; then
        # shellcheck disable=SC2016 # the inner script expands its own variables
        full=$(
            unshare -rm bash -c '
                demo=$1 dir=$2
                mount -t tmpfs -o size=64k,mode=755 tmpfs "$dir" || exit 3
                XDG_STATE_HOME=$dir "$demo" set brightness 20 >/dev/null || exit 4
                dd if=/dev/zero of="$dir/fill" bs=1k 2>/dev/null
                before=$(find "$dir" -printf "%P %s\n" | sort; md5sum "$dir/bipanel/demo-monitor")
                XDG_STATE_HOME=$dir "$demo" set brightness 33 2>"$dir/../full.err" >"$dir/../full.out"
                echo "status $?"
                after=$(find "$dir" -printf "%P %s\n" | sort; md5sum "$dir/bipanel/demo-monitor")
                [ "$before" = "$after" ] && echo unchanged
                cat "$dir/../full.err"
                cat "$dir/../full.out"
            ' _ "$demo" "$state"
        )
        want=$(printf 'status 1\nunchanged\n%s' "$saveError to $state/bipanel/demo-monitor: No space left on device")
        if [ "$full" = "$want" ]; then
            pass "full disk: status 1, nothing changed"
        else
            fail "full disk: $full"
        fi
    else
        echo "skip full disk: no mount namespace can be made here (unshare -rm), so no small tmpfs"
    fi

}

# --- Output that cannot be written fails every command.
lost_output() {
    state=$(fresh)
    pids=()
    for args in status "set brightness 30" "source dp" on off toggle help; do
        # shellcheck disable=SC2086
        (XDG_STATE_HOME=$state "$demo" $args >/dev/full 2>"$root/full-$args.err"; echo $? >"$root/full-$args.status") &
        pids+=($!)
        # shellcheck disable=SC2086
        (XDG_STATE_HOME=$state "$demo" $args >&- 2>"$root/closed-$args.err"; echo $? >"$root/closed-$args.status") &
        pids+=($!)
    done
    wait "${pids[@]}"
    for args in status "set brightness 30" "source dp" on off toggle help; do
        for how in full closed; do
            reason=$([ "$how" = full ] && echo "No space left on device" || echo "Bad file descriptor")
            line="Error: Could not write to standard output: $reason"
            if [ "$(cat "$root/$how-$args.status")" = 1 ] && [ "$(cat "$root/$how-$args.err")" = "$line" ]; then
                pass "stdout $how: $args: status 1"
            else
                fail "stdout $how: $args: status $(cat "$root/$how-$args.status"), stderr $(cat "$root/$how-$args.err")"
            fi
        done
    done

}

# --- No temporary state file survives: a killed writer's is removed by the next save, and
# SIGTERM arriving while the temporary file is being written removes it.
temporary_files() {
    state=$(fresh)
    run first XDG_STATE_HOME="$state" -- set brightness 20
    : >"$state/bipanel/demo-monitor.Q1w2E3"
    run stale XDG_STATE_HOME="$state" -- set brightness 21
    if [ "$(ls "$state/bipanel")" = demo-monitor ]; then
        pass "a stale temporary file is removed by the next save"
    else
        fail "stale temporary: $(ls "$state/bipanel")"
    fi
    if strace -o /dev/null true 2>/dev/null; then
        before=$(snapshot "$state")
        for signal in TERM INT; do
            # The signal arrives as the temporary file is synced, between its write and its rename.
            XDG_STATE_HOME=$state strace -o /dev/null -e trace=fsync \
                -e inject=fsync:signal="SIG$signal":when=1 "$demo" set brightness 44 >/dev/null 2>&1
            status=$?
            if [ "$status" = $((128 + $(kill -l "$signal"))) ] && [ "$(snapshot "$state")" = "$before" ]; then
                pass "SIG$signal during a save: no temporary file left, the state unchanged"
            else
                fail "SIG$signal during a save: status $status, $(diff <(echo "$before") <(snapshot "$state"))"
            fi
        done
        # SIGTERM as the temporary file is created (the openat that makes it, found by a first run):
        # the handler was armed before, so it removes the file on the process's way out.
        XDG_STATE_HOME=$state strace -o "$root/opens" -e trace=openat "$demo" set brightness 45 >/dev/null 2>&1
        creating=$(grep -n 'demo-monitor\.[A-Za-z0-9]\{6\}".*O_EXCL' "$root/opens" | head -n 1 | cut -d: -f1)
        before=$(snapshot "$state")
        XDG_STATE_HOME=$state strace -o /dev/null -e trace=openat \
            -e inject=openat:signal=SIGTERM:when="${creating:-1}" "$demo" set brightness 46 >/dev/null 2>&1
        status=$?
        if [ -n "$creating" ] && [ "$status" = 143 ] && [ "$(snapshot "$state")" = "$before" ]; then
            pass "SIGTERM as the temporary file is created: no temporary file left"
        else
            fail "SIGTERM as the temporary file is created (openat $creating): status $status, $(diff <(echo "$before") <(snapshot "$state"))"
        fi
        # The rename is made to last: the folder is synced after it.
        XDG_STATE_HOME=$state strace -o "$root/syncs" -y -e trace=fsync,rename,renameat,renameat2 \
            "$demo" set brightness 47 >/dev/null 2>&1
        synced=$(grep -A1 '^rename' "$root/syncs" | tail -n 1)
        if [[ $synced == "fsync("*"<$state/bipanel>) = 0" ]]; then
            pass "the folder is synced after the rename"
        else
            fail "no folder sync after the rename: $(cat "$root/syncs")"
        fi
        # The error line is one write, and an echoed id cannot reach the terminal as escapes.
        XDG_STATE_HOME=$state strace -o "$root/writes" -e trace=write \
            "$demo" set $'\e]0;x\a\e[2J\xff\u00e4' 5 >/dev/null 2>"$root/escaped.err"
        want="Error: Unknown setting '\\x1b]0;x\\x07\\x1b[2J\\xff"$'\u00e4'"'"
        if [ "$(grep -c '^write(2,' "$root/writes")" = 1 ] && [ "$(cat "$root/escaped.err")" = "$want" ]; then
            pass "the error line is one write, with the id escaped: $(cat "$root/escaped.err")"
        else
            fail "error line: $(grep '^write(2,' "$root/writes") / $(cat "$root/escaped.err")"
        fi
    else
        echo "skip signals during a save and the one-write error line: strace cannot trace here"
    fi
}

# --- What stands in the state file's place, or a state folder that is not the user's own: every
# command, `status` included, says so in one line, and nothing is changed or waited for.
state_folder_checks() {
    for kind in fifo loop; do
        state=$(fresh)
        (umask 077 && mkdir -p "$state/bipanel")
        case $kind in
            fifo) mkfifo "$state/bipanel/demo-monitor" ;;
            loop) ln -s demo-monitor "$state/bipanel/demo-monitor" ;;
        esac
        reason="Not a regular file"
        [ "$kind" = loop ] && reason="Too many levels of symbolic links"
        before=$(snapshot "$state")
        run "$kind" XDG_STATE_HOME="$state" -- status
        if [ "$(got "$kind" status)" = 0 ] && grep -qxF "Brightness: 80  [brightness]" "$root/$kind.out" &&
            [ "$(got "$kind" err)" = "$(unreadable "$state/bipanel/demo-monitor" "$reason")" ] &&
            [ "$(snapshot "$state")" = "$before" ]; then
            pass "a $kind in the state file's place: status shows the factory values and says why"
        else
            fail "a $kind in the state file's place: status $(got "$kind" status), stderr $(got "$kind" err)"
        fi
    done

    state=$(fresh)
    mkdir -p "$state/bipanel" && chmod 777 "$state/bipanel"
    run shared XDG_STATE_HOME="$state" -- status
    if [ "$(got shared status)" = 0 ] &&
        [ "$(got shared err)" = "$(unusable "$state/bipanel" "other users may write in it")" ]; then
        pass "a state folder others may write in is refused, in one line"
    else
        fail "a state folder others may write in: status $(got shared status), stderr $(got shared err)"
    fi

    # A folder others may only read is closed to them: whoever can open it could lock it.
    state=$(fresh)
    mkdir -p "$state/bipanel" && chmod 755 "$state/bipanel"
    run open XDG_STATE_HOME="$state" -- set brightness 41
    if [ "$(got open status)" = 0 ] && [ "$(stat -c %a "$state/bipanel")" = 700 ]; then
        pass "a state folder others may read is made private"
    else
        fail "a state folder others may read: status $(got open status), mode $(stat -c %a "$state/bipanel")"
    fi

    if [ "$(id -u)" = 0 ]; then
        # Another user's folder, which they keep locked: refused at once, never waited for.
        state=$(fresh)
        mkdir -p "$state/bipanel" && chown 65534:65534 "$state/bipanel" && chmod 755 "$state/bipanel"
        "${asOther[@]}" flock "$state/bipanel" sleep 600 &
        holder=$!
        for _ in $(seq 100); do
            flock -n "$state/bipanel" true || break
            sleep 0.05
        done
        run theirs XDG_STATE_HOME="$state" -- status
        kill "$holder" 2>/dev/null
        wait "$holder" 2>/dev/null
        if [ "$(got theirs status)" = 0 ] &&
            [ "$(got theirs err)" = "$(unusable "$state/bipanel" "it belongs to another user")" ]; then
            pass "another user's state folder, locked by them, is refused without waiting"
        else
            fail "another user's state folder: status $(got theirs status), stderr $(got theirs err)"
        fi
    fi
}

# Runs one case in a folder of its own, which the other user must reach too; its status is 1
# when a check failed. Started in the background, so in a subshell of its own.
run_case() {
    root=$(mktemp -d "$root/$1.XXXXXX") && chmod 755 "$root" || exit 1
    "$1"
    exit $((failures > 0))
}

# All cases side by side, each printing to its log; the logs are shown in order once all are
# done.
cases=(parallel_changes status_during_set two_toggles last_finisher unreadable_state
    save_failures state_folder_checks lost_output temporary_files)
pids=()
for name in "${cases[@]}"; do
    run_case "$name" >"$root/$name.log" 2>&1 &
    pids+=($!)
done
for i in "${!cases[@]}"; do
    wait "${pids[$i]}" || failures=$((failures + 1))
    cat "$root/${cases[$i]}.log"
done
exit $((failures > 0))
