#!/usr/bin/env bash
# The README's shortcut recipes against the desktops installed here, as a fresh profile has
# them: the keys they bind are free by default, and GNOME's recipe, run from the README as
# written, adds to the user's custom shortcuts (twice run, still once) instead of replacing them.
# A desktop that is not installed is skipped, and said so.
# usage: shortcut_recipes_test.sh <README.md>
set -uo pipefail
readme=$1
source "$(dirname "$0")/checks.sh"
source "$(dirname "$0")/readme_recipe.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# ---- GNOME -------------------------------------------------------------------------------------
media=org.gnome.settings-daemon.plugins.media-keys
if gsettings list-schemas 2>/dev/null | grep -qx "$media"; then
    # A fresh profile of one's own: the keyfile backend keeps it in a folder, without D-Bus.
    export XDG_CONFIG_HOME=$work/config GSETTINGS_BACKEND=keyfile
    mine=/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/custom0/
    defaults=$(for schema in org.gnome.desktop.wm.keybindings org.gnome.shell.keybindings \
        org.gnome.mutter.keybindings org.gnome.mutter.wayland.keybindings "$media"; do
        gsettings list-recursively "$schema" 2>/dev/null
    done)
    grep -qiE "<(super|shift)><(super|shift)>p'" <<<"$defaults" &&
        fail "GNOME binds Super+Shift+P by default"
    grep -qi "<super>p'" <<<"$defaults" || fail "GNOME no longer binds Super+P: the README says it does"
    script=$(readme_recipe "$readme" '**GNOME**')
    [[ $script == *"<Super><Shift>p"* ]] || fail "the GNOME recipe binds another key: $script"
    k=$(sed -n 's/^k=//p' <<<"$script")
    # From an empty list, and from one that holds a shortcut of the user's; run twice each.
    for list in "@as []" "['$mine']"; do
        gsettings set "$media" custom-keybindings "$list"
        bash -c "$script" && bash -c "$script" || fail "the GNOME recipe failed"
        want="['$k']"
        [ "$list" == "@as []" ] || want="['$mine', '$k']"
        got=$(gsettings get "$media" custom-keybindings)
        [ "$got" == "$want" ] || fail "starting from $list the list is $got, not $want"
    done
    s="$media.custom-keybinding:$k"
    [ "$(gsettings get "$s" binding)" == "'<Super><Shift>p'" ] || fail "GNOME: binding $(gsettings get "$s" binding)"
    [ "$(gsettings get "$s" command)" == "'bipanel --notify toggle'" ] || fail "GNOME: command $(gsettings get "$s" command)"
    ((failures > 0)) || ok "GNOME: the recipe's key is free, and it adds to the user's shortcuts"
else
    echo "skip GNOME: $media is not installed"
fi

# ---- Xfce --------------------------------------------------------------------------------------
xfce=/etc/xdg/xfce4/xfconf/xfce-perchannel-xml/xfce4-keyboard-shortcuts.xml
if [ -f "$xfce" ]; then
    before=$failures
    grep -qiE 'name="&lt;(super|shift)&gt;&lt;(super|shift)&gt;p"' "$xfce" &&
        fail "Xfce binds Super+Shift+P by default"
    grep -qi 'name="&lt;super&gt;p"' "$xfce" || fail "Xfce no longer binds Super+P: the README says it does"
    [[ $(readme_recipe "$readme" '**Xfce**') == *"/commands/custom/<Super><Shift>p"* ]] ||
        fail "the Xfce recipe binds another key"
    ((failures > before)) || ok "Xfce: the recipe's key is free by default"
else
    echo "skip Xfce: no $xfce"
fi

# ---- sway --------------------------------------------------------------------------------------
if [ -f /etc/sway/config ]; then
    grep -qE 'bindsym +\$mod\+(Shift\+)?p ' /etc/sway/config &&
        fail "sway's default configuration binds \$mod+p or \$mod+Shift+p"
    grep -q 'bindsym $mod+p exec bipanel --notify toggle' "$readme" || fail "the sway recipe changed"
    ok "sway: the recipe's keys are free by default"
else
    echo "skip sway: no /etc/sway/config"
fi
finish
