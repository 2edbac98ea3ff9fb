#!/usr/bin/env bash
# The .deb as `cpack -G DEB` builds it from this build tree, into a folder of its own: its name,
# its control fields, its maintainer scripts, its copyright file and changelog, and the files it
# installs, each where the system looks for packaged ones. Prints the file list, the package's
# size and its programs' sizes, unstripped and stripped.
# usage: deb_test.sh <build dir> <packaging source dir> tray|no-tray
set -uo pipefail
build=$1
sources=$2
face=$3
source "$(dirname "$0")/checks.sh"

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

cpack_deb "$build" "$out" || exit 1
if grep -qi warning "$out/cpack.log"; then
    cat "$out/cpack.log"
    fail "cpack warned"
fi
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
[ "$(basename "$deb")" == "bipanel_${version}_$(dpkg --print-architecture).deb" ] ||
    fail "the package is named $(basename "$deb")"

# --- Files ---------------------------------------------------------------------------------------
listing=$(dpkg-deb -c "$deb")
echo "$listing"
echo "size: $(stat -c %s "$deb") bytes"
files=$(awk '$1 !~ /^d/ { print $6 }' <<<"$listing" | sort)
want=(./usr/bin/bipanel
    ./usr/lib/bipanel/bipanel-display-i2c
    ./usr/lib/udev/rules.d/60-bipanel-i2c.rules
    ./usr/lib/modules-load.d/bipanel.conf
    ./usr/share/man/man1/bipanel.1.gz
    ./usr/share/bash-completion/completions/bipanel
    ./usr/share/zsh/vendor-completions/_bipanel
    ./usr/share/fish/vendor_completions.d/bipanel.fish
    ./usr/share/doc/bipanel/copyright
    ./usr/share/doc/bipanel/changelog.gz)
if [ "$face" == tray ]; then
    want+=(./usr/lib/bipanel/bipanel-tray.so
        ./usr/share/applications/bipanel.desktop
        ./usr/share/icons/hicolor/scalable/apps/bipanel.svg
        ./usr/share/icons/hicolor/symbolic/apps/bipanel-symbolic.svg)
fi
[ "$files" == "$(printf '%s\n' "${want[@]}" | sort)" ] || fail "the package holds:"$'\n'"$files"
awk '{ print $2 }' <<<"$listing" | grep -qvx root/root && fail "files not owned by root/root"
grep -q '^-rwxr-xr-x .* ./usr/bin/bipanel$' <<<"$listing" || fail "bipanel is not mode 755"
grep -q '^-rwxr-xr-x .* ./usr/lib/bipanel/bipanel-display-i2c$' <<<"$listing" ||
    fail "bipanel-display-i2c is not mode 755"

# The files are the ones in the source tree, the udev rule runs the programs where the package
# puts them, and the programs are stripped.
dpkg-deb -x "$deb" "$out/root"
udevadm=$(sed -n 's/^BIPANEL_UDEVADM:FILEPATH=//p' "$build/CMakeCache.txt")
sed -e "s|@BIPANEL_DISPLAY_I2C@|/usr/lib/bipanel/bipanel-display-i2c|" \
    -e "s|@BIPANEL_UDEVADM@|$udevadm|" "$sources/60-bipanel-i2c.rules.in" >"$out/rule"
cmp -s "$out/root/usr/lib/udev/rules.d/60-bipanel-i2c.rules" "$out/rule" ||
    fail "the udev rule differs from the source, or does not run /usr/lib/bipanel/bipanel-display-i2c"
for program in usr/bin/bipanel usr/lib/bipanel/bipanel-display-i2c; do
    file "$out/root/$program" | grep -q ', stripped' || fail "$program is not stripped"
done
# The figures the README's install notes point to: each program as this build made it (with
# its debug information) and as the package carries it, stripped.
sizes() {
    local built=$1 packaged=$2
    [ -f "$out/root/$packaged" ] || return 0
    echo "size of $(basename "$packaged"): $(stat -c %s "$build/$built") bytes built," \
        "$(stat -c %s "$out/root/$packaged") bytes stripped"
}
sizes bin/bipanel usr/bin/bipanel
sizes lib/bipanel/bipanel-tray.so usr/lib/bipanel/bipanel-tray.so

# --- Control fields ------------------------------------------------------------------------------
field() {
    dpkg-deb -f "$deb" "$1"
}
[ "$(field Package)" == bipanel ] || fail "Package is $(field Package)"
[ "$(field Section)" == utils ] || fail "Section is $(field Section)"
[ "$(field Priority)" == optional ] || fail "Priority is $(field Priority)"
[[ $(field Maintainer) == *'<'*@*'>' ]] || fail "Maintainer is '$(field Maintainer)'"
description=$(field Description)
[[ $description == "switch PBP and change the settings of an M34WQ monitor over DDC/CI"$'\n'* ]] ||
    fail "the Description has no summary line and long text: $description"
[[ $(field Recommends) == *udev* ]] || fail "does not recommend udev"
if [ "$face" == tray ]; then
    [[ $(field Recommends) == *qt6-wayland* ]] || fail "does not recommend qt6-wayland"
fi

# Depends: what dpkg-shlibdeps found, each with a version, plus Qt's display plugins.
depends=$(field Depends)
needed=(libc6 libstdc++6 libutf8proc2)
[ "$face" == tray ] && needed+=(libqt6core6 libqt6gui6 libqt6widgets6 libqt6dbus6 qt6-qpa-plugins)
for package in "${needed[@]}"; do
    [[ ", $depends," == *", $package"[\ ,]* ]] || fail "Depends lacks $package: $depends"
done
[[ $depends == *"libc6 (>= "* ]] || fail "Depends carries no versions; dpkg-shlibdeps did not run"
echo "Depends: $depends"

# The copyright file is the source's; the changelog is the one the build made, for this version.
cmp -s "$out/root/usr/share/doc/bipanel/copyright" "$sources/deb/copyright" ||
    fail "the copyright file differs from the source"
cmp -s "$out/root/usr/share/doc/bipanel/changelog.gz" "$build/packaging/changelog.gz" ||
    fail "the changelog differs from the one the build made"
[ "$(dpkg-parsechangelog -l "$out/root/usr/share/doc/bipanel/changelog.gz" -S Version)" == "$version" ] ||
    fail "the changelog's newest entry is not version $version"

# --- Maintainer scripts --------------------------------------------------------------------------
dpkg-deb -e "$deb" "$out/control"
for script in postinst postrm; do
    cmp -s "$out/control/$script" "$sources/deb/$script" || fail "$script differs from the source"
    [ -x "$out/control/$script" ] || fail "$script is not executable"
done

finish
echo "ok   the .deb holds every file and names its dependencies"
