#!/usr/bin/env bash
# A tray's single-instance socket between real processes (tray_instance_probe plays the tray and
# its clients; bipanel-demo runs the commands):
# - clients that connect and send nothing are dropped after the deadline, a few at a time, and
#   the tray still hands over to a later start and hears a command's change;
# - a flood of clients takes no more than the tray's few places, and with no descriptor left
#   the tray waits instead of spinning;
# - without a runtime folder, a private folder another user made first (or a link, a file, a
#   folder others may write in) is refused: the tray runs alone and hands over to nobody;
# - a runtime folder deeper than a socket address can name still keeps one tray.
# usage: tray_instance_process_test.sh <tray_instance_probe> <bipanel-demo>
#
# Every wait is for something a process says, bounded, and one that is not met ends the test at
# once, its processes killed: a tray that stops answering fails the test rather than hanging it.
set -uo pipefail
probe=$1
demo=$2
program=$(basename "$demo")
scratch=$(mktemp -d)
failures=0
declare -A pid input
fail() {
    echo "FAIL $*"
    failures=$((failures + 1))
}
ok() { echo "ok   $*"; }
# fatal <message>: fails, and ends the test here.
fatal() {
    fail "$@"
    echo "$failures failed"
    exit 1
}

cleanup() {
    local name
    for name in "${!pid[@]}"; do
        kill -KILL "${pid[$name]}" 2>/dev/null
        wait "${pid[$name]}" 2>/dev/null
    done
    rm -rf "$scratch" "${shared:-}" "${bin:-}"
}
trap cleanup EXIT
# A question to a process that has ended fails the write, instead of ending this shell unseen.
trap '' PIPE
export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0
# What runs to its end here gets this long before it counts as hung.
bound=120

# await <name> <command...>: retries the command every tenth of a second, up to 600 times;
# gives up at once when the process <name> has ended and the command still fails.
await() {
    local name=$1 tries=600
    shift
    while ((tries-- > 0)); do
        "$@" && return 0
        running "$name" || { "$@"; return; }
        sleep 0.1
    done
    return 1
}
running() { [ -n "${pid[$1]:-}" ] && kill -0 "${pid[$1]}" 2>/dev/null; }

# start <name> <command...>: runs it in the background, its input a pipe the test holds, its
# output in $scratch/<name>.out and .err. It holds no other process's input: each ends when
# its own input does.
start() {
    local name=$1 fd
    shift
    rm -f "$scratch/$name.in"
    mkfifo "$scratch/$name.in"
    (
        for fd in "${input[@]}"; do
            exec {fd}>&-
        done
        exec "$@"
    ) <"$scratch/$name.in" >"$scratch/$name.out" 2>"$scratch/$name.err" &
    pid[$name]=$!
    exec {fd}>"$scratch/$name.in"
    input[$name]=$fd
}
# stop <name>: ends its input, and so the process.
stop() {
    exec {input[$1]}>&-
    unset "input[$1]"
    await "$1" false
    if running "$1"; then
        fail "$1 did not end at the end of its input"
        kill -KILL "${pid[$1]}"
    fi
    wait "${pid[$1]}" 2>/dev/null
    unset "pid[$1]"
}
said() { grep -qx "$2" "$scratch/$1.out"; }
count() { grep -cx "$2" "$scratch/$1.out"; }
# ask <name> <awake|fds|spare> [<number>]: sets `answer` to the tray's answer to a question on
# its input; a tray that does not answer ends the test.
ask() {
    local name=$1 question=$2 answers
    answers=$(grep -c "^$question " "$scratch/$name.out")
    echo "$question ${3:-}" >&"${input[$name]}"
    has_answer() { (($(grep -c "^$question " "$scratch/$name.out") > answers)); }
    await "$name" has_answer || fatal "$name did not answer $question: $(cat "$scratch/$name.err")"
    answer=$(grep "^$question " "$scratch/$name.out" | tail -n1 | cut -d' ' -f2)
}
# role <name> <role> [<expected problem>]: waits for the probe's role line.
role() {
    await "$1" said "$1" "first\|handed-over\|silent" ||
        fatal "$1 said nothing: $(cat "$scratch/$1.err")"
    said "$1" "$2" || fail "$1 is $(head -n1 "$scratch/$1.out"), not $2: $(cat "$scratch/$1.err")"
}
# later <name> <shared> <env...>: a later start, to its end.
later() {
    local name=$1 shared=$2
    shift 2
    timeout -k 5 "$bound" env "$@" "$probe" tray "$program" "$shared" 200 \
        </dev/null >"$scratch/$name.out" 2>"$scratch/$name.err"
}

# ---- Idle clients, a later start, a command's change ------------------------------------------------
runtime=$scratch/runtime
mkdir -m 700 "$runtime"
start idle_tray env XDG_RUNTIME_DIR="$runtime" "$probe" tray "$program" /nonexistent 200
role idle_tray first
# Twenty at once: more than the tray's places and its queue; each is dropped in its turn.
timeout -k 5 "$bound" env XDG_RUNTIME_DIR="$runtime" "$probe" idle "$program" /nonexistent 20 \
    >"$scratch/idle.out" 2>&1
said idle "dropped 20" || fatal "idle clients: $(cat "$scratch/idle.out")"
later idle_later /nonexistent XDG_RUNTIME_DIR="$runtime"
said idle_later handed-over || fail "after idle clients a later start is $(cat "$scratch/idle_later.out")"
await idle_tray said idle_tray open || fatal "the tray did not hear the later start"
commands() {
    timeout -k 5 "$bound" env XDG_RUNTIME_DIR="$runtime" XDG_STATE_HOME="$scratch/state" "$demo" "$@"
}
[ "$(commands --notify toggle)" == "PBP on" ] || fail "the action did not toggle"
[ "$(commands set brightness 30)" == "Brightness: 30" ] || fail "the command did not set"
two_refreshes() { (($(count idle_tray refresh) == 2)); }
await idle_tray two_refreshes || fatal "the tray heard $(count idle_tray refresh) changes, not 2"
ok "idle clients are dropped; the tray still hands over and hears each change"
stop idle_tray

# ---- A flood of clients ---------------------------------------------------------------------------------
flood_runtime=$scratch/flood
mkdir -m 700 "$flood_runtime"
start flood_tray env XDG_RUNTIME_DIR="$flood_runtime" "$probe" tray "$program" /nonexistent 600000
role flood_tray first
ask flood_tray fds
before=$answer
# The tray takes connections only while it has the processor: on a busy machine a round of 500
# may find only the queue free. The flood tries again, a round at a time, until the tray has
# taken all its places (or a hundred rounds); then they must be all it took.
start flood env XDG_RUNTIME_DIR="$flood_runtime" "$probe" flood "$program" /nonexistent 500
rounds=1
for (( ; ; rounds++)); do
    connected() { (($(count flood "connected [0-9]*") >= rounds)); }
    await flood connected || fatal "the flood did not connect: $(cat "$scratch/flood.err")"
    ask flood_tray fds
    during=$answer
    ((during - before < 8 && rounds < 100)) || break
    echo more >&"${input[flood]}"
done
echo "     $(tail -n1 "$scratch/flood.out") in $rounds rounds of 500; the tray holds $before descriptors, $during with the flood"
((during - before >= 8)) || fail "after $rounds rounds the tray took only $((during - before)) clients"
((during - before <= 8)) || fail "the flood took $((during - before)) descriptors of the tray"
stop flood
later flood_later /nonexistent XDG_RUNTIME_DIR="$flood_runtime"
said flood_later handed-over || fail "after the flood a later start is $(cat "$scratch/flood_later.out")"
stop flood_tray
ok "a flood takes only the tray's few places"

# With two descriptors to spare, the third client finds none: the tray waits, it does not spin.
# One request first, while descriptors are plenty: UndefinedBehaviorSanitizer checks the type
# behind a member call the first time through /proc, which takes a descriptor.
# It is told to pause for a minute, so only a client that leaves wakes it.
start spare_tray env XDG_RUNTIME_DIR="$flood_runtime" "$probe" tray "$program" /nonexistent 600000 60000
role spare_tray first
later spare_warm /nonexistent XDG_RUNTIME_DIR="$flood_runtime"
ask spare_tray spare 2
[ "$answer" == 2 ] || fail "the tray did not take its limit"
start spare_flood env XDG_RUNTIME_DIR="$flood_runtime" "$probe" flood "$program" /nonexistent 10
await spare_flood grep -q connected "$scratch/spare_flood.out" || fatal "the flood did not connect"
ask spare_tray awake
first=$answer
sleep 0.5 # a tray that spins wakes thousands of times meanwhile; one that waits, for the question
ask spare_tray awake
second=$answer
echo "     out of descriptors: the tray's event loop woke $((second - first)) times in half a second"
((second - first <= 3)) || fail "the tray spins with no descriptor left: $((second - first)) wake-ups"
stop spare_flood
later spare_later /nonexistent XDG_RUNTIME_DIR="$flood_runtime"
said spare_later handed-over || fail "once descriptors are free a later start is $(cat "$scratch/spare_later.out")"
stop spare_tray
ok "with no descriptor left the tray waits, and answers again once there are"

# ---- Without a runtime folder --------------------------------------------------------------------------
# A shared folder like /tmp, open to everyone, in place of /tmp.
shared=$(mktemp -d)
chmod 1777 "$shared"
private=$shared/bipanel-$(id -u)
start fresh_tray env -u XDG_RUNTIME_DIR "$probe" tray "$program" "$shared" 200
role fresh_tray first
[ "$(stat -c '%U %a' "$private")" == "$(id -un) 700" ] || fail "the private folder is $(stat -c '%U %a' "$private")"
later fresh_later "$shared" -u XDG_RUNTIME_DIR
said fresh_later handed-over || fail "a later start in the private folder is $(cat "$scratch/fresh_later.out")"
stop fresh_tray
rm -rf "$private"
ok "without a runtime folder the tray makes a private one and keeps one instance"

if (($(id -u) == 0)); then
    # Another user, nobody, gets there first. What it runs is copied where it may run it.
    bin=$(mktemp -d)
    chmod 755 "$bin"
    cp "$probe" "$bin/"
    as_nobody() { setpriv --reuid=65534 --regid=65534 --clear-groups "$@"; }
    # squat <what>: makes the private folder's name as nobody would.
    squat() {
        case $1 in
            folder) as_nobody mkdir -m 700 "$private" ;;
            open-folder) as_nobody mkdir -m 777 "$private" ;;
            link) as_nobody mkdir -m 700 "$shared/elsewhere" && as_nobody ln -s elsewhere "$private" ;;
            file) as_nobody touch "$private" ;;
            own-open-folder) mkdir -m 700 "$private" && chmod 777 "$private" ;;
        esac
    }
    # squat | refusal that names it
    while IFS='|' read -r what refusal; do
        [ -n "$what" ] || continue
        squat "$what" || fail "could not squat with a $what"
        squatted=$private
        [ "$what" == link ] && squatted=$shared/elsewhere
        # Nobody listens there, answering every request.
        if [ "$what" == folder ] || [ "$what" == link ]; then
            start squatter setpriv --reuid=65534 --regid=65534 --clear-groups \
                env XDG_RUNTIME_DIR="$squatted" "$bin/$(basename "$probe")" tray "$program" /nonexistent 60000
            role squatter first
        fi
        start victim env -u XDG_RUNTIME_DIR "$probe" tray "$program" "$shared" 200
        role victim first
        grep -qF "$refusal" "$scratch/victim.err" || fail "$what: the refusal says $(cat "$scratch/victim.err")"
        [ -z "${pid[squatter]:-}" ] || ! said squatter open || fail "$what: the squatter was asked to open"
        [ ! -e "$squatted/$program-tray.lock" ] || [ "$(stat -c %U "$squatted/$program-tray.lock")" != root ] ||
            fail "$what: the tray made its lock in the squatted folder"
        stop victim
        [ -z "${pid[squatter]:-}" ] || stop squatter
        rm -rf "$private" "$shared/elsewhere"
    done <<TABLE
folder|belongs to another user
open-folder|belongs to another user
link|not a folder of its own
file|not a folder of its own
own-open-folder|other users may write in it
TABLE
    rm -rf "$bin"
    ok "a private folder's name taken first is refused: the tray runs alone, asking nobody"
else
    echo "skip the squatted folder: needs root to act as another user"
fi

# ---- A runtime folder deeper than a socket address ----------------------------------------------------
deep=$scratch/$(printf 'a%.0s' {1..60})/$(printf 'b%.0s' {1..60})
mkdir -p -m 700 "$deep"
echo "     runtime folder of ${#deep} bytes"
start deep_tray env XDG_RUNTIME_DIR="$deep" "$probe" tray "$program" /nonexistent 200
role deep_tray first
later deep_later /nonexistent XDG_RUNTIME_DIR="$deep"
said deep_later handed-over || fail "in a deep folder a later start is $(cat "$scratch/deep_later.out")"
[ "$(timeout -k 5 "$bound" env XDG_RUNTIME_DIR="$deep" XDG_STATE_HOME="$scratch/state" "$demo" toggle)" == "PBP off" ] ||
    fail "the command did not toggle"
await deep_tray said deep_tray refresh || fatal "the tray in a deep folder did not hear the change"
stop deep_tray
ok "a deep runtime folder keeps one tray, which hears changes"

[ "$failures" -eq 0 ] || { echo "$failures failed"; exit 1; }
