#!/usr/bin/env bash
# `cmake --install` as a user and a package build run it: into a prefix of its own, and into
# /usr below a DESTDIR, the layout of the .deb. Each tree must hold exactly the files of
# everyday use, where udev, systemd, the desktop, man and the shells look for them, with the
# bytes the build made and the modes they need. The /usr tree is left for the tests of the
# installed files.
# usage: install_tree_test.sh <build dir> <tree> <built bipanel> tray|no-tray <udevadm>
set -uo pipefail
build=$1
tree=$2
program=$3
face=$4
udevadm=$5
sources=$(cd "$(dirname "$0")/.." && pwd)
made=$build/packaging
source "$(dirname "$0")/checks.sh"

rm -rf "$tree"
cmake --install "$build" --prefix "$tree/local" >/dev/null || fail "cmake --install --prefix failed"
DESTDIR="$tree/destdir" cmake --install "$build" --prefix /usr >/dev/null ||
    fail "cmake --install with DESTDIR failed"

# check <root> <prefix> <zsh folder>: the tree below root, installed for prefix, against the list
# of files and their sources. The udev rule names the programs it runs by their installed paths.
check() {
    local root=$1 prefix=$2 zsh_dir=$3
    local rule=$tree/rule-for-${prefix//\//-}
    sed -e "s|@BIPANEL_DISPLAY_I2C@|$prefix/lib/bipanel/bipanel-display-i2c|" \
        -e "s|@BIPANEL_UDEVADM@|$udevadm|" "$sources/60-bipanel-i2c.rules.in" >"$rule"
    grep -q @ "$rule" && fail "the rule keeps a placeholder: $(grep @ "$rule")"
    local -A expected=(
        [bin/bipanel]=$program
        [lib/bipanel/bipanel-display-i2c]=$build/lib/bipanel/bipanel-display-i2c
        [lib/udev/rules.d/60-bipanel-i2c.rules]=$rule
        [lib/modules-load.d/bipanel.conf]=$sources/bipanel-i2c-dev.conf
        [share/man/man1/bipanel.1.gz]=$made/bipanel.1.gz
        [share/bash-completion/completions/bipanel]=$made/bipanel.bash
        [share/fish/vendor_completions.d/bipanel.fish]=$made/bipanel.fish
        [$zsh_dir/_bipanel]=$made/_bipanel
        [share/doc/bipanel/copyright]=$sources/deb/copyright
        [share/doc/bipanel/changelog.gz]=$made/changelog.gz
    )
    if [ "$face" == tray ]; then
        expected[lib/bipanel/bipanel-tray.so]=$build/lib/bipanel/bipanel-tray.so
        expected[share/applications/bipanel.desktop]=$sources/bipanel.desktop
        expected[share/icons/hicolor/scalable/apps/bipanel.svg]=$sources/bipanel.svg
        expected[share/icons/hicolor/symbolic/apps/bipanel-symbolic.svg]=$sources/bipanel-symbolic.svg
    fi

    local got want file
    got=$(cd "$root" && find . -type f -printf '%P\n' | sort)
    want=$(printf '%s\n' "${!expected[@]}" | sort)
    [ "$got" == "$want" ] || fail "$root holds:"$'\n'"$got"$'\n'"  instead of:"$'\n'"$want"

    for file in "${!expected[@]}"; do
        [ -f "$root/$file" ] || continue
        cmp -s "$root/$file" "${expected[$file]}" || fail "$root/$file differs from ${expected[$file]}"
        if [ "$file" == bin/bipanel ] || [ "$file" == lib/bipanel/bipanel-display-i2c ]; then
            [ "$(stat -c %a "$root/$file")" == 755 ] || fail "$file is not mode 755"
        else
            [ "$(stat -c %a "$root/$file")" == 644 ] || fail "$file is not mode 644"
        fi
    done
}

check "$tree/local" "$tree/local" share/zsh/site-functions
check "$tree/destdir/usr" /usr share/zsh/vendor-completions
# Nothing lands outside the prefix.
[ "$(ls -A "$tree/destdir")" == usr ] || fail "the DESTDIR install wrote outside /usr"

finish
echo "ok   both install trees hold every file, and nothing else"
