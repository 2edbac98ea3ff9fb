#!/usr/bin/env zsh
# The zsh completion through zsh's own completion system. An interactive zsh on a
# pseudo-terminal (zpty) loads the installed function with compinit; the test types a line and
# Tab, as a user would. What the function offers is recorded by wrapping compadd, the builtin
# that every completion goes through, and asking the builtin which of the words match what was
# typed; what Tab put on the line is read back from the editor's buffer. Nothing waits on a clock: the test types only once zsh
# shows its prompt (before that the terminal's own line editing, not zle, would take the keys),
# and each step ends with a marker that the test reads for.
# usage: zsh_completion_test.zsh <installed _bipanel> <catalogue table>
emulate -R zsh
setopt extended_glob
zmodload zsh/zpty || { print "FAIL zsh/zpty is not available"; exit 1 }

script=$1
table=$2
source ${0:h}/checks.sh
integer steps=0

work=$(mktemp -d)
trap 'zpty -d shell 2>/dev/null; rm -rf -- $work' EXIT
mkdir $work/functions
cp -- $script $work/functions/_bipanel
record=$work/record

zsh -n $script || fail "the function is not valid zsh"

# The shell under test. compadd is wrapped to record each match it adds; Ctrl-X Ctrl-R records
# the line being edited and then runs a command that prints the step's marker.
cat >$work/setup.zsh <<EOF
fpath=($work/functions \$fpath)
autoload -Uz compinit && compinit -u -D
unsetopt list_beep beep
zstyle ':completion:*:descriptions' format '%d'
record=$record
compadd() {
  setopt local_options extended_glob
  local arg
  for arg in "\$@"; do
    [[ \$arg == (-|--) ]] && break
    # Calls that only ask which words would match (-O, -A, -D) add nothing.
    if [[ \$arg == -[[:alpha:]]#[OAD]* ]]; then
      builtin compadd "\$@"
      return
    fi
  done
  local -a recorded_matches
  builtin compadd -O recorded_matches "\$@"
  (( \$#recorded_matches )) && print -rl -- "match:"\${^recorded_matches} >>\$record
  builtin compadd "\$@"
}
integer steps=0
record-line() {
  print -r -- "line:\$BUFFER" >>\$record
  BUFFER="print step-\$(( ++steps ))-done"
  zle accept-line
}
zle -N record-line
bindkey '^X^R' record-line
PS1='ready> '
print setup-finished
EOF

zpty shell "TERM=vt100 HOME=$work zsh -f -i"
zpty -w shell "source $work/setup.zsh"
zpty -r -m shell output $'*setup-finished\r\n*ready> *' || { fail "the shell did not start"; exit 1 }

# Types the keys on an empty line, then records the matches offered and the line left. Sets
# `offered` to the matches, one a line, in the order they were added, and `line` to the line as
# the keys left it. (Not a command substitution: the step count must survive. No process either:
# the record is read with the shell's own expansions.)
type_keys() {
  : >$record
  zpty -w -n shell "$1"$'\C-x\C-r'
  zpty -r -m shell output "*step-$(( ++steps ))-done"$'\r\n*ready> *'
  local -a recorded=("${(@f)$(<$record)}")
  offered=${(F)${${(M)recorded:#match:*}#match:}}
  line=${(F)${${(M)recorded:#line:*}#line:}}
}

# expect <name> <got> <want>
expect() {
  if [[ $2 == "$3" ]]; then
    print -r -- "ok   $1"
  else
    fail "$1"
    print -r -- "  got:  ${(qqqq)2}"
    print -r -- "  want: ${(qqqq)3}"
  fi
}

lines() { (( $# )) && print -rl -- "$@" }

ids=(second-input picture-mode brightness contrast sharpness gamma color-temp black-eq
     low-blue-light aim-stabilizer volume led quick-up quick-down quick-right quick-left osd-time
     osd-transparency)

# --- What is offered ----------------------------------------------------------------------------
# offers <name> <keys> <matches, a line each>
offers() {
  type_keys "$2"
  expect "$1" "$offered" "$3"
}
offers "command words and options" $'bipanel \t' \
  "$(lines status on off toggle source set --notify --verbose --version)"
offers "options" $'bipanel --\t' "$(lines --notify --verbose --version)"
offers "after options, the command word and its arguments" $'bipanel --notify --verbose set gamma \t' \
  "$(lines Off 1.8 2.0 2.2 2.4 2.6)"
offers "source after an option" $'bipanel --verbose source \t' "$(lines 'HDMI 1' 'HDMI 2' DP)"
offers "setting ids after set" $'bipanel set \t' "$(lines $ids)"
offers "setting ids starting with osd-t" $'bipanel set osd-t\t' "$(lines osd-time osd-transparency)"
offers "gamma" $'bipanel set gamma \t' "$(lines Off 1.8 2.0 2.2 2.4 2.6)"
offers "source offers the second input's names" $'bipanel source \t' "$(lines 'HDMI 1' 'HDMI 2' DP)"
offers "names with a slash" $'bipanel set picture-mode R\t' "$(lines RTS/RPG Reader)"
offers "numbers are not offered" $'bipanel set brightness \t' ""
[[ $output == *"number from 0 to 100"* ]] || fail "no range shown for brightness"
offers "nothing after status" $'bipanel status \t' ""
offers "an unknown id offers nothing" $'bipanel set brightnes \t' ""
offers "nothing after the value" $'bipanel set gamma 2.2 \t' ""
offers "a quoted id" $'bipanel set \'aim-stabilizer\' \t' "$(lines Off On)"

# --- What Tab puts on the line ------------------------------------------------------------------
# leaves <name> <keys> <line>
leaves() {
  type_keys "$2"
  expect "$1" "$line" "$3"
}
leaves "a command word" $'bipanel tog\t' "bipanel toggle "
leaves "a setting id" $'bipanel set color-t\t' "bipanel set color-temp "
leaves "a name with a space is quoted" $'bipanel set color-temp U\t' \
  'bipanel set color-temp User\ Define '
leaves "inside an open quote" $'bipanel set color-temp "U\t' 'bipanel set color-temp "User Define" '
leaves "a percent sign" $'bipanel set osd-transparency 4\t' 'bipanel set osd-transparency 40% '
leaves "a quick-switch name" $'bipanel set quick-left Bl\t' \
  'bipanel set quick-left Black\ Equalizer '

# --- Every setting of the catalogue -------------------------------------------------------------
integer rows=0
local row
local -a fields rows_of_table
rows_of_table=("${(@f)$(<$table)}")
for row in $rows_of_table; do
  (( ++rows ))
  # id, name, largest number or nothing, then the option names; empty fields count.
  fields=("${(@ps:\t:)row}")
  type_keys "bipanel set $fields[1] "$'\t'
  if [[ -n $fields[3] ]]; then
    [[ -z $offered ]] || fail "numeric $fields[1] offers values"
    [[ $output == *"number from 0 to $fields[3]"* ]] || fail "$fields[1] shows no range"
  else
    [[ $offered == "$(lines "${(@)fields[4,-1]}")" ]] || fail "$fields[1] does not offer its option names"
  fi
done
(( rows == $#ids )) || fail "the table has $rows rows, not $#ids"
print -r -- "ok   every setting offers its option names or shows its range ($rows settings)"

finish
