#!/usr/bin/env bash
# The bash completion as bash runs it: the installed script loaded into a shell, and _bipanel
# called with the words of a command line as bash hands them over (COMP_WORDS, COMP_CWORD),
# quotes and backslashes included. Every setting's option names are checked against the
# catalogue table, each reply taken back through the shell's own quote removal; a few rows are
# also checked against the names a user knows.
# usage: bash_completion_test.sh <installed completion script> <catalogue table>
set -uo pipefail
script=$1
table=$2
source "$(dirname "$0")/checks.sh"

# The replies for the cursor at the end of the last word, one a line. The words are as typed:
# the last one may start with a quote or hold backslashes.
replies() {
    COMP_WORDS=("$@")
    COMP_CWORD=$(($# - 1))
    COMP_LINE="$*"
    COMP_POINT=${#COMP_LINE}
    COMPREPLY=()
    _bipanel
    if [ ${#COMPREPLY[@]} -gt 0 ]; then
        printf '%s\n' "${COMPREPLY[@]}"
    fi
}

# expect <name> <replies, a line each> -- <words...>
expect() {
    local name=$1 want=$2
    shift 3
    local got
    got=$(replies "$@")
    if [ "$got" != "$want" ]; then
        fail "$name"
        echo "  got:  $(printf '%q ' "$got")"
        echo "  want: $(printf '%q ' "$want")"
    else
        echo "ok   $name"
    fi
}

lines() {
    if [ $# -gt 0 ]; then
        printf '%s\n' "$@"
    fi
}

bash -n "$script" || fail "the script is not valid bash"
# shellcheck source=/dev/null
source "$script" || fail "the script does not load"
[[ $(complete -p bipanel 2>/dev/null) == "complete -F _bipanel bipanel" ]] ||
    fail "bipanel is not completed by _bipanel"

# --- Words: commands, setting ids ---------------------------------------------------------------
expect "command words and options" \
    "$(lines status on off toggle source set --notify --verbose --version)" -- bipanel ''
expect "command words starting with s" "$(lines status source set)" -- bipanel s
expect "options" "$(lines --notify --verbose --version)" -- bipanel --
expect "after options, the command word and its arguments" "$(lines 2.0 2.2 2.4 2.6)" \
    -- bipanel --notify --verbose set gamma 2.
expect "source after an option" "$(lines DP)" -- bipanel --verbose source D
expect "setting ids after options in the other order" "$(lines osd-time osd-transparency)" \
    -- bipanel --verbose --notify set osd-t
ids=(second-input picture-mode brightness contrast sharpness gamma color-temp black-eq
    low-blue-light aim-stabilizer volume led quick-up quick-down quick-right quick-left osd-time
    osd-transparency)
expect "setting ids after set" "$(lines "${ids[@]}")" -- bipanel set ''
expect "setting ids starting with osd-t" "$(lines osd-time osd-transparency)" -- bipanel set osd-t
expect "nothing after status" "" -- bipanel status ''
expect "nothing after on" "" -- bipanel on ''
expect "source offers the second input's names" "$(lines 'HDMI\ 1' 'HDMI\ 2' DP)" -- bipanel source ''

# --- Option names, as a user knows them ---------------------------------------------------------
expect "gamma" "$(lines Off 1.8 2.0 2.2 2.4 2.6)" -- bipanel set gamma ''
expect "gamma starting with 2." "$(lines 2.0 2.2 2.4 2.6)" -- bipanel set gamma 2.
expect "a space is escaped" 'User\ Define' -- bipanel set color-temp U
expect "inside double quotes nothing is escaped" 'User Define' -- bipanel set color-temp '"U'
expect "inside single quotes nothing is escaped" 'User Define' -- bipanel set color-temp "'Us"
expect "an escaped space in the typed word" "$(lines 'Always\ ON' 'Always\ OFF')" \
    -- bipanel set led 'Always\ O'
expect "a closed quote" 'Always OFF' -- bipanel set led "'Always OFF'"
expect "a slash" "$(lines RTS/RPG Reader)" -- bipanel set picture-mode R
expect "a percent sign" "$(lines 20%)" -- bipanel set osd-transparency 2
expect "quick-switch names" "$(lines 'Picture\ Mode')" -- bipanel set quick-up P
expect "source names starting with H" "$(lines 'HDMI\ 1' 'HDMI\ 2')" -- bipanel source H
expect "numbers are not offered" "" -- bipanel set brightness ''
expect "an unknown id offers nothing" "" -- bipanel set brightnes ''
expect "ids are matched whole and case-sensitively" "" -- bipanel set Gamma ''
expect "nothing after the value" "" -- bipanel set gamma 2.2 ''
expect "set is matched case-sensitively" "" -- bipanel Set ''

# --- Every setting of the catalogue -------------------------------------------------------------
# Each reply, read back by the shell as the word it would put on the command line, must give the
# option name itself: that is the text bipanel receives.
rows=0
while IFS= read -r line; do
    rows=$((rows + 1))
    # id, name, largest number or nothing, then the option names; empty fields count.
    mapfile -t -d $'\t' fields < <(printf '%s' "$line")
    id=${fields[0]}
    max=${fields[2]}
    options=("${fields[@]:3}")
    if [ -n "$max" ]; then
        [ -z "$(replies bipanel set "$id" '')" ] || fail "numeric $id offers values"
        continue
    fi
    mapfile -t got < <(replies bipanel set "$id" '')
    unquoted=()
    for word in "${got[@]}"; do
        eval "unquoted+=($word)"
    done
    [ "$(lines "${unquoted[@]}")" == "$(lines "${options[@]}")" ] ||
        fail "$id: replies $(printf '%q ' "${got[@]}") do not name $(printf '%q ' "${options[@]}")"
    mapfile -t got < <(replies bipanel set "$id" '"')
    [ "$(lines "${got[@]}")" == "$(lines "${options[@]}")" ] ||
        fail "$id: replies inside quotes $(printf '%q ' "${got[@]}")"
done <"$table"
[ "$rows" -eq ${#ids[@]} ] || fail "the table has $rows rows, not ${#ids[@]}"
echo "ok   every setting's option names round-trip ($rows settings)"

finish
