# shellcheck shell=bash
# Shared by the tests of the README's shortcut recipes (bash).
# readme_recipe <README> <text>: the first fenced block after the line that holds the text, as
# a reader copies it: without the list item's indent.
readme_recipe() {
    awk -v after="$2" 'index($0, after) { found = 1 }
        found && /^ *```[a-z]*$/ && !inside { inside = 1; next }
        inside && /^ *```$/ { exit }
        inside { sub(/^  /, ""); print }' "$1"
}
