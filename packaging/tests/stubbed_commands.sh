# Shared by the tests of the .deb's maintainer scripts (bash): runs $script, the script under
# test, against stand-ins for the system commands it may call, which record their arguments,
# with only the stand-ins and the shell's own basics on the path. Needs checks.sh; makes a
# private folder, $work, removed on exit.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
calls=$work/calls

# stub <name> <status>: a command that records its arguments and ends with that status.
stub() {
    printf '#!/bin/sh\necho "%s $*" >>"%s"\nexit %s\n' "$1" "$calls" "$2" >"$work/bin/$1"
    chmod +x "$work/bin/$1"
}

# run <expected calls, a line each> <name> -- <script arguments...>: the script must end with 0.
run() {
    local want=$1 name=$2
    shift 3
    : >"$calls"
    PATH="$work/bin:/usr/bin:/bin" sh "$script" "$@" >/dev/null 2>&1
    local status=$?
    local got
    got=$(cat "$calls")
    if [ "$status" -ne 0 ] || [ "$got" != "$want" ]; then
        fail "$name: status $status, calls:"$'\n'"$got"$'\n'"  instead of:"$'\n'"$want"
    else
        ok "$name"
    fi
}

sh -n "$script" || fail "$(basename "$script") is not valid sh"
[ -x "$script" ] || fail "$(basename "$script") is not executable"
