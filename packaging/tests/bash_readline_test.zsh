#!/usr/bin/env zsh
# The bash completion as a user meets it: an interactive bash on a pseudo-terminal (zsh's zpty)
# loads the installed script, the test types a line and Tab, and reads back the line that
# readline left, quoting included. Nothing waits on a clock: the test types only once bash shows
# its prompt (before that the terminal's own line editing, not readline, would take the keys),
# and each step ends with a command whose output the test reads for.
# usage: bash_readline_test.zsh <installed completion script>
emulate -R zsh
zmodload zsh/zpty || { print "FAIL zsh/zpty is not available"; exit 1 }

script=$1
source ${0:h}/checks.sh
integer steps=0

work=$(mktemp -d)
trap 'zpty -d shell 2>/dev/null; rm -rf -- $work' EXIT
record=$work/record

# Ctrl-X Ctrl-R writes the line being edited to the record.
cat >$work/setup.bash <<EOF
source ${(q)script}
bind -x '"\C-x\C-r": printf "%s\n" "\$READLINE_LINE" >${(q)record}'
PS1='ready> '
echo setup-finished
EOF

zpty shell "TERM=dumb HOME=$work INPUTRC=/dev/null bash --norc --noprofile -i"
zpty -w shell "source $work/setup.bash"
zpty -r -m shell output $'*setup-finished\r\nready> ' || { fail "bash did not start"; exit 1 }

# leaves <name> <keys> <line>: types the keys on an empty line and compares the line left.
leaves() {
  : >$record
  zpty -w -n shell "$2"$'\C-x\C-r\C-u'"echo step-$(( ++steps ))-done"$'\r'
  zpty -r -m shell output $'*\nstep-'$steps$'-done\r\nready> '
  local got=$(<$record)
  if [[ $got == "$3" ]]; then
    print -r -- "ok   $1"
  else
    fail "$1"
    print -r -- "  got:  ${(qqqq)got}"
    print -r -- "  want: ${(qqqq)3}"
  fi
}

leaves "a command word" $'bipanel so\t' 'bipanel source '
leaves "a setting id" $'bipanel set low\t' 'bipanel set low-blue-light '
leaves "a name with a space is escaped" $'bipanel set color-temp U\t' \
  'bipanel set color-temp User\ Define '
leaves "inside double quotes, which Tab closes" $'bipanel set color-temp "U\t' \
  'bipanel set color-temp "User Define" '
leaves "inside single quotes, which Tab closes" $'bipanel set color-temp \'U\t' \
  "bipanel set color-temp 'User Define' "
leaves "an ambiguous start is left as typed" $'bipanel set led Always\\ O\t' \
  'bipanel set led Always\ O'
leaves "after an escaped space" $'bipanel set led Always\\ OF\t' 'bipanel set led Always\ OFF '
leaves "a percent sign" $'bipanel set osd-transparency 4\t' 'bipanel set osd-transparency 40% '
leaves "a slash" $'bipanel set picture-mode RT\t' 'bipanel set picture-mode RTS/RPG '
leaves "the second input after source" $'bipanel source D\t' 'bipanel source DP '
leaves "a number is left alone" $'bipanel set brightness 5\t' 'bipanel set brightness 5'

finish
