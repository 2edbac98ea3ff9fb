#!/usr/bin/env bash
# lintian, Debian's package checker, on the .deb that `cpack -G DEB` builds from this build
# tree, at every level it has (pedantic and experimental included). Any error or warning fails.
# A hardened build (an optimised one without sanitizers) must also show no tag of missing
# hardening but hardening-no-fortify-functions, which lintian gives a program none of whose
# fortifiable calls has a buffer of a size the compiler knows. Prints every tag it found.
# usage: lintian_test.sh <build dir> hardened|plain
set -uo pipefail
build=$1
flags=$2
source "$(dirname "$0")/checks.sh"

command -v lintian >/dev/null || { fail "lintian is not installed (scripts/bootstrap installs it)"; exit 1; }

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
cpack_deb "$build" "$out" || exit 1

# lintian keeps a cache under $HOME; the test's own folder stands in for it.
HOME=$out lintian --pedantic --display-info --display-experimental --fail-on none \
    "$deb" >"$out/lintian.log" 2>"$out/lintian.err"
status=$?
[ "$status" -eq 0 ] || { cat "$out/lintian.err"; fail "lintian could not check the package (status $status)"; }
tags=$(grep -E '^[A-Z]: ' "$out/lintian.log")
echo "${tags:-no tags}"

grep -E '^[EW]: ' <<<"$tags" && fail "lintian reports errors or warnings"
if [ "$flags" == hardened ]; then
    grep -E ' hardening-' <<<"$tags" | grep -v ' hardening-no-fortify-functions ' &&
        fail "the hardened build lacks hardening"
fi
# Anything lintian prints that is not a tag (a crash, a check that could not run) is a fault.
grep -vE '^[A-Z]: |^N: ' "$out/lintian.log" && fail "lintian printed more than tags"

finish
ok "lintian reports no error and no warning"
