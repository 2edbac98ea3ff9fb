#!/usr/bin/env bash
# The fish completion as fish runs it: the installed script sourced into fish, and
# `complete -C` asked what it offers for a command line, as fish's own Tab does. Every
# setting's option names are checked against the catalogue table; a few rows are also checked
# against the names a user knows. The shell runs in a folder holding files, which must never
# be offered.
# usage: fish_completion_test.sh <installed completion script> <catalogue table>
set -uo pipefail
script=$1
table=$2
source "$(dirname "$0")/checks.sh"

work=$(mktemp -d)
home=$(mktemp -d)
trap 'rm -rf "$work" "$home"' EXIT
# fish keeps its variables and history under the user's folders: a private home instead, so
# the user's files play no part and parallel runs do not share them.
export HOME=$home XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data XDG_CACHE_HOME=$home/cache
touch "$work/brightness.txt" "$work/gamma.txt" "$work/HDMI notes"
cd "$work" || exit 1

# Only the script under test completes bipanel: no completion file installed on this machine is
# loaded beside it.
isolate='set -g fish_complete_path'

# What fish offers for the command line, cursor at its end: a line each, the candidate, a tab
# and its description when it has one.
offered() {
    # shellcheck disable=SC2016 # fish's own variables
    fish --no-config -c "$isolate"'; source $argv[1]; and complete -C $argv[2]' "$script" "$1"
}

# The candidates alone.
candidates() {
    offered "$1" | cut -f1
}

lines() {
    if [ $# -gt 0 ]; then
        printf '%s\n' "$@"
    fi
}

# expect <name> <got> <want>
expect() {
    if [ "$2" != "$3" ]; then
        fail "$1"
        echo "  got:  $(printf '%q' "$2")"
        echo "  want: $(printf '%q' "$3")"
    else
        echo "ok   $1"
    fi
}

fish --no-config --no-execute "$script" || fail "the script is not valid fish"

ids=(second-input picture-mode brightness contrast sharpness gamma color-temp black-eq
    low-blue-light aim-stabilizer volume led quick-up quick-down quick-right quick-left osd-time
    osd-transparency)

expect "command words" "$(candidates 'bipanel ')" "$(lines status on off toggle source set)"
expect "options" "$(candidates 'bipanel --')" "$(lines --notify --verbose --version)"
expect "after options, the command word and its arguments" \
    "$(candidates 'bipanel --notify --verbose set gamma ')" "$(lines Off 1.8 2.0 2.2 2.4 2.6)"
expect "source after an option" "$(candidates 'bipanel --verbose source D')" "DP"
expect "a command word's description" "$(offered 'bipanel tog')" \
    "$(printf 'toggle\tturn picture-by-picture on or off')"
expect "setting ids after set" "$(candidates 'bipanel set ')" "$(lines "${ids[@]}")"
expect "a setting id's description is the name status shows" "$(offered 'bipanel set quick-u')" \
    "$(printf 'quick-up\tQuick Switch Up')"
expect "gamma" "$(candidates 'bipanel set gamma ')" "$(lines Off 1.8 2.0 2.2 2.4 2.6)"
expect "source offers the second input's names" "$(candidates 'bipanel source ')" \
    "$(lines 'HDMI 1' 'HDMI 2' DP)"
expect "inside an open quote" "$(candidates "bipanel set color-temp 'User ")" "User Define"
expect "after an escaped space" "$(candidates 'bipanel set led Always\ O')" \
    "$(lines 'Always ON' 'Always OFF')"
expect "a slash and a percent sign" \
    "$(candidates 'bipanel set picture-mode RT'; candidates 'bipanel set osd-transparency 4')" \
    "$(lines RTS/RPG 40%)"
expect "no files and no numbers for a numeric setting" "$(offered 'bipanel set brightness ')" ""
expect "no files after a command word" "$(offered 'bipanel status ')" ""
expect "nothing after the value" "$(offered 'bipanel set gamma 2.2 ')" ""
expect "an unknown id offers nothing" "$(offered 'bipanel set brightnes ')" ""
expect "ids are matched case-sensitively" "$(offered 'bipanel set Gamma ')" ""

# Every setting of the catalogue, all asked of one fish: a block of candidates per setting, each
# block ended by a line "end-of-setting".
table_ids=()
while IFS= read -r line; do
    table_ids+=("${line%%$'\t'*}")
done <"$table"
# shellcheck disable=SC2016 # fish's own variables
mapfile -t answers < <(fish --no-config -c "$isolate"'
    source $argv[1]; or exit 1
    for id in $argv[2..-1]
        complete -C "bipanel set $id " | string split -f1 \t
        echo end-of-setting
    end' "$script" "${table_ids[@]}")
rows=0
at=0
while IFS= read -r line; do
    # id, name, largest number or nothing, then the option names; empty fields count.
    mapfile -t -d $'\t' fields < <(printf '%s' "$line")
    got=()
    while [ "$at" -lt ${#answers[@]} ] && [ "${answers[$at]}" != end-of-setting ]; do
        got+=("${answers[$at]}")
        at=$((at + 1))
    done
    at=$((at + 1))
    rows=$((rows + 1))
    if [ -n "${fields[2]}" ]; then
        [ ${#got[@]} -eq 0 ] || fail "numeric ${fields[0]} offers $(printf '%q ' "${got[@]}")"
    else
        [ "$(lines "${got[@]}")" == "$(lines "${fields[@]:3}")" ] ||
            fail "${fields[0]} offers $(printf '%q ' "${got[@]}")"
    fi
done <"$table"
[ "$rows" -eq ${#ids[@]} ] || fail "the table has $rows rows, not ${#ids[@]}"
[ "$at" -eq ${#answers[@]} ] || fail "fish answered for more settings than the table has"
echo "ok   every setting offers its option names ($rows settings)"

finish
