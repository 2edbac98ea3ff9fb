#!/usr/bin/env bash
# debian_changelog.cmake, which writes the .deb's changelog from CHANGELOG.md: the project's
# own CHANGELOG.md makes a changelog that dpkg reads as this version's; dated sections get the
# right day of the week; text passes through as it is, semicolons and brackets included; and a
# changelog whose newest section is not the version being built, a heading or a line of
# another shape, or a line too long for Debian's format is refused with the reason.
# usage: changelog_test.sh <packaging source dir> <CHANGELOG.md> <version>
set -uo pipefail
sources=$1
changelog=$2
version=$3
source "$(dirname "$0")/checks.sh"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
maintainer="Bipanel maintainers <maintainers@bipanel.invalid>"

# generate <CHANGELOG.md> <version>: writes $work/out; the status and messages are cmake's.
generate() {
    rm -f "$work/out"
    cmake "-DCHANGELOG=$1" "-DVERSION=$2" "-DMAINTAINER=$maintainer" "-DOUTPUT=$work/out" \
        -P "$sources/debian_changelog.cmake" >"$work/log" 2>&1
}

generate "$changelog" "$version" || { cat "$work/log"; fail "the project's CHANGELOG.md was refused"; }
[ "$(dpkg-parsechangelog -l "$work/out" -S Version 2>&1)" == "$version" ] ||
    fail "dpkg does not read version $version from the project's changelog"
[ "$(dpkg-parsechangelog -l "$work/out" -S Maintainer 2>&1)" == "$maintainer" ] ||
    fail "the changelog is not signed by $maintainer"

cat >"$work/two.md" <<'MD'
# Changelog

Anything before the first section is left out.

## 0.3.0 (unreleased)

- First item; with [brackets] and a
  second line.
- Second item.

## 0.2.0 (2024-02-29)

- A leap day.

## 0.1.0 (2026-03-01)

- The first.
MD
SOURCE_DATE_EPOCH=1781654400 generate "$work/two.md" 0.3.0 || { cat "$work/log"; fail "a changelog of three sections was refused"; }
want="bipanel (0.3.0) UNRELEASED; urgency=medium

  * First item; with [brackets] and a
    second line.
  * Second item.

 -- $maintainer  Wed, 17 Jun 2026 00:00:00 +0000

bipanel (0.2.0) unstable; urgency=medium

  * A leap day.

 -- $maintainer  Thu, 29 Feb 2024 00:00:00 +0000

bipanel (0.1.0) unstable; urgency=medium

  * The first.

 -- $maintainer  Sun, 01 Mar 2026 00:00:00 +0000"
[ "$(cat "$work/out" 2>/dev/null)" == "$want" ] ||
    fail "three sections were written as:"$'\n'"$(cat "$work/out" 2>/dev/null)"$'\n'"  instead of:"$'\n'"$want"
[ "$(dpkg-parsechangelog -l "$work/out" --format rfc822 --all 2>&1 | sed -n 's/^Version: //p' |
    tr '\n' ' ')" == "0.3.0 0.2.0 0.1.0 " ] ||
    fail "dpkg does not read the three versions"

# refused <name> <text of CHANGELOG.md> <version> <part of the message>
refused() {
    printf '%s\n' "$2" >"$work/bad.md"
    if generate "$work/bad.md" "$3"; then
        fail "$1: accepted"
    elif [ -e "$work/out" ]; then
        fail "$1: refused, but wrote a changelog"
    elif ! tr -s ' \n' ' ' <"$work/log" | grep -qF "$4"; then
        fail "$1: refused with:"$'\n'"$(cat "$work/log")"
    else
        ok "$1 is refused"
    fi
}
refused "a newest section of another version" $'## 0.1.0 (unreleased)\n\n- x' 0.2.0 \
    "the newest section is 0.1.0, but the version being built is 0.2.0"
refused "a heading of another shape" $'## 0.1.0 - 2026-03-01\n\n- x' 0.1.0 "a section heading must read"
refused "a line that is no item" $'## 0.1.0 (unreleased)\n\n* x' 0.1.0 "a line starts an item"
refused "no section" $'# Changelog\n\nNothing yet.' 0.1.0 "no section"
refused "a line too long" "## 0.1.0 (unreleased)

- $(printf 'word %.0s' {1..16})" 0.1.0 "longer than 80 characters"

finish
ok "the changelog is written in Debian's format, and malformed ones are refused"
