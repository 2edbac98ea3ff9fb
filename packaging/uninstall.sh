#!/bin/sh
# Undoes `cmake --install`: removes every file that the install listed in its manifest, then
# each folder that is left empty, up to the prefix's top-level folders (bin, lib, share, ...)
# and share/man, which stay as every system has them. Files that others put in those folders
# are left alone, and so are their folders.
# usage: uninstall.sh <build dir>/install_manifest.txt
set -eu

manifest=${1:?usage: uninstall.sh <build dir>/install_manifest.txt}
[ -r "$manifest" ] || { echo "uninstall.sh: cannot read $manifest" >&2; exit 1; }

# The program is <prefix>/bin/bipanel; everything else was installed below the same prefix.
program=$(grep -m1 '/bin/bipanel$' "$manifest") ||
    { echo "uninstall.sh: $manifest lists no bin/bipanel" >&2; exit 1; }
prefix=$(dirname "$(dirname "$program")")

# The manifest ends without a line feed: its last line is read on its own.
while IFS= read -r file || [ -n "$file" ]; do
    [ -n "$file" ] || continue
    rm -f -- "$file"
done <"$manifest"

keep() {
    case "$1" in
        "$prefix" | "$prefix"/share/man) return 0 ;;
    esac
    [ "$(dirname "$1")" = "$prefix" ]
}

while IFS= read -r file || [ -n "$file" ]; do
    [ -n "$file" ] || continue
    folder=$(dirname "$file")
    while ! keep "$folder" && rmdir -- "$folder" 2>/dev/null; do
        folder=$(dirname "$folder")
    done
done <"$manifest"
