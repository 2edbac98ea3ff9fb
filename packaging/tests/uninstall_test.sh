#!/usr/bin/env bash
# packaging/uninstall.sh after `cmake --install` into a prefix of its own that already holds
# the usual top-level folders, another program's desktop entry, and a completion folder that
# another package made and left empty: the prefix must be left as it was before the install,
# with no folder that the install made and every folder that was there before.
# usage: uninstall_test.sh <build dir>
set -uo pipefail
build=$1
uninstall=$(cd "$(dirname "$0")/.." && pwd)/uninstall.sh
source "$(dirname "$0")/checks.sh"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
mkdir -p "$prefix"/{bin,lib,share/man,share/applications,share/zsh/site-functions}
echo "[Desktop Entry]" >"$prefix/share/applications/other.desktop"
tree() {
    (cd "$prefix" && find . | sort)
}
before=$(tree)

cmake --install "$build" --prefix "$prefix" >/dev/null || fail "cmake --install failed"
cp "$build/install_manifest.txt" "$work/manifest"
[ -x "$prefix/bin/bipanel" ] || fail "the install put no bin/bipanel in the prefix"

grep -qx "$prefix/share/zsh/site-functions/" "$work/manifest" &&
    fail "the manifest lists a folder that was there before the install"
grep -qx "$prefix/lib/bipanel/" "$work/manifest" ||
    fail "the manifest does not list a folder the install made"
"$uninstall" "$work/manifest" || fail "uninstall.sh failed"
after=$(tree)
[ "$after" == "$before" ] || fail "after uninstall.sh the prefix holds:"$'\n'"$after"$'\n'"  instead of:"$'\n'"$before"

# A folder the install made that holds another program's file since: the file and folder stay.
cmake --install "$build" --prefix "$prefix" >/dev/null || fail "cmake --install failed"
cp "$build/install_manifest.txt" "$work/manifest"
echo other >"$prefix/lib/bipanel/other-program"
"$uninstall" "$work/manifest" || fail "uninstall.sh failed the second time"
[ -f "$prefix/lib/bipanel/other-program" ] ||
    fail "uninstall.sh removed another program's file"
[ -e "$prefix/bin/bipanel" ] && fail "uninstall.sh left bin/bipanel"

# Without a manifest it says so and changes nothing.
"$uninstall" "$work/missing" 2>"$work/err" && fail "uninstall.sh without a manifest succeeded"
grep -q "cannot read" "$work/err" || fail "uninstall.sh without a manifest said: $(cat "$work/err")"

finish
ok "uninstall.sh leaves the prefix as it was before the install"
