#!/bin/sh
# Undoes `cmake --install`: removes every file that the install listed in its manifest, then
# each folder that it lists as made by the install (a line ending in "/"), once it is empty.
# Folders that were there before the install are not listed, and are left alone with whatever
# others put in them; so is a listed folder that others have put files in since.
# usage: uninstall.sh <build dir>/install_manifest.txt
set -eu

manifest=${1:?usage: uninstall.sh <build dir>/install_manifest.txt}
[ -r "$manifest" ] || { echo "uninstall.sh: cannot read $manifest" >&2; exit 1; }
grep -q '/bin/bipanel$' "$manifest" ||
    { echo "uninstall.sh: $manifest lists no bin/bipanel" >&2; exit 1; }

# The manifest ends without a line feed: its last line is read on its own.
while IFS= read -r file || [ -n "$file" ]; do
    case "$file" in
        "" | */) ;;
        *) rm -f -- "$file" ;;
    esac
done <"$manifest"

# The deepest folders first: a folder sorts after every folder inside it.
grep '/$' "$manifest" | sort -r | while IFS= read -r folder; do
    rmdir -- "$folder" 2>/dev/null || true
done
