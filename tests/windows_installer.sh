#!/usr/bin/env bash
# The Windows installer under Wine, in a prefix of its own: a silent install for
# the user, the program started through its Start menu entry (in its own folder,
# beside ffmpeg.exe: the green disc), a silent uninstall, and nothing of it left,
# neither a file nor a registry key.
#   windows_installer.sh SETUP_EXE
set -euo pipefail
setup=$1
if [ ! -f "$setup" ]; then
    echo "no installer at $setup: scripts/windows makes it" >&2
    exit 77
fi
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/tarnwick-setup.XXXXXX")
# No desktop entries on the Linux side for the Start menu's.
export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="winemenubuilder.exe=d"
. "$here/x_session.sh"
finish() {
    wineserver -k >/dev/null 2>&1 || true
    end_session
    rm -rf "$WINEPREFIX"
}
trap finish EXIT
start_xvfb
wineboot -i >/dev/null 2>&1
wineserver -w

drive=$WINEPREFIX/drive_c
profile=$(find "$drive/users" -mindepth 1 -maxdepth 1 -type d ! -name Public | head -n 1)
folder=$profile/AppData/Local/Programs/Tarnwick
menu_link="$profile/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Tarnwick/Tarnwick.lnk"

wine "$setup" /S
wineserver -w
for file in tarnwick.exe ffmpeg.exe README.md LICENSE FFMPEG-LICENSE.txt FFMPEG-SOURCE.txt Uninstall.exe; do
    [ -f "$folder/$file" ] || fail "$file was not installed in $folder"
done
[ -f "$menu_link" ] || fail "no Start menu entry at $menu_link"
grep -q '^\[Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Uninstall\\\\Tarnwick\]' "$WINEPREFIX/user.reg" ||
    fail "no entry in Apps & features (HKCU)"
for value in '"DisplayIcon"=.*tarnwick.exe' '"DisplayVersion"="[0-9]' '"Publisher"="The Tarnwick developers"'; do
    grep -q "$value" "$WINEPREFIX/user.reg" || fail "the Apps & features entry lacks $value"
done
grep -qi tarnwick "$WINEPREFIX/system.reg" && fail "the installer wrote to the machine's registry"

# Through the Start menu entry, as a user starts it.
wine start /unix "$menu_link"
green=0
for _ in $(seq 1 60); do
    sleep 0.5
    green=$(import -window root png:- 2>/dev/null | convert png:- txt:- | grep -c '#00FF00' || true)
    [ "$green" -gt 20 ] && break
done
[ "$green" -gt 20 ] || fail "the window does not show the green disc of ffmpeg.exe found"
import -window root "${TARNWICK_SCREENSHOT:-/dev/null}" 2>/dev/null || true
wine taskkill /IM tarnwick.exe /F >/dev/null 2>&1 || true
wineserver -w

wine "$folder/Uninstall.exe" /S
wineserver -w
left=$(find "$drive" -iname '*tarnwick*' | head -5)
[ -z "$left" ] || fail "left after uninstalling: $left"
grep -in tarnwick "$WINEPREFIX/user.reg" "$WINEPREFIX/system.reg" && fail "registry keys left after uninstalling"
echo "installed, started with the green disc, and uninstalled without a trace"
