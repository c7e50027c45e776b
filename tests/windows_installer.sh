#!/usr/bin/env bash
# The Windows installer under Wine, in a prefix of its own: a silent install for
# the user, with every licence and its size in Apps & features; the program
# started through its Start menu entry (in its own folder, beside ffmpeg.exe:
# the green disc); an uninstall or a second install while it runs refused; a
# silent uninstall, and nothing of it left, neither a file nor a registry key.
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
for file in tarnwick.exe tarnwick-convert.exe ffmpeg.exe README.md LICENSE.txt COPYING.txt THIRD-PARTY-NOTICES.txt \
    LGPL-3.txt QT-COPYRIGHT.txt LIBFLAC-LICENSE.txt LIBOGG-LICENSE.txt FFMPEG-LICENSE.txt \
    FFMPEG-SOURCE.txt Uninstall.exe; do
    [ -f "$folder/$file" ] || fail "$file was not installed in $folder"
done
[ -f "$menu_link" ] || fail "no Start menu entry at $menu_link"
# The notices say which Qt this download holds.
cache=$(dirname "$setup")/CMakeCache.txt
if [ -f "$cache" ]; then
    if grep -q '^TARNWICK_QT_PATCHED:BOOL=ON' "$cache"; then
        grep -q "with Debian's patches," "$folder/THIRD-PARTY-NOTICES.txt" || fail "the notices miss the patched Qt"
    else
        grep -q "without Debian's" "$folder/THIRD-PARTY-NOTICES.txt" || fail "the notices claim a patched Qt"
    fi
fi
grep -q '^\[Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Uninstall\\\\Tarnwick\]' "$WINEPREFIX/user.reg" ||
    fail "no entry in Apps & features (HKCU)"
for value in '"DisplayIcon"=.*tarnwick.exe' '"DisplayVersion"="[0-9]' '"Publisher"="The Tarnwick developers"'; do
    grep -q "$value" "$WINEPREFIX/user.reg" || fail "the Apps & features entry lacks $value"
done
grep -q '"EstimatedSize"=dword:0*[1-9a-f]' "$WINEPREFIX/user.reg" ||
    fail "Apps & features is not told the installed size"
grep -qi tarnwick "$WINEPREFIX/system.reg" && fail "the installer wrote to the machine's registry"
# The program is no optional component; what may be left out says what it is.
nsi=$(dirname "$setup")/_CPack_Packages/win64/NSIS/project.nsi
if [ -f "$nsi" ]; then
    grep -A3 'Section "Tarnwick"' "$nsi" | grep -q 'SectionIn RO' || fail "the program can be left out"
    grep -q 'ffmpeg.exe beside the program' "$nsi" || fail "the FFmpeg component has no description"
fi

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
# While it runs, neither an uninstall nor a second install may take its files:
# silently, each gives up with the program left whole.
wine "$folder/Uninstall.exe" /S _?="$(winepath -w "$folder")" && fail "uninstalled while it ran"
[ -f "$folder/tarnwick.exe" ] || fail "the uninstaller removed the running program"
wine "$setup" /S && fail "installed over the running program"
wine taskkill /IM tarnwick.exe /F >/dev/null 2>&1 || true
wineserver -w

wine "$folder/Uninstall.exe" /S
wineserver -w
left=$(find "$drive" -iname '*tarnwick*' | head -5)
[ -z "$left" ] || fail "left after uninstalling: $left"
grep -in tarnwick "$WINEPREFIX/user.reg" "$WINEPREFIX/system.reg" && fail "registry keys left after uninstalling"
# What it made above its own, where there was nothing: gone once empty.
[ ! -e "$profile/AppData/Local/Programs" ] || fail "the Programs folder it made is left"
! grep -q '^\[Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Uninstall\]' "$WINEPREFIX/user.reg" ||
    fail "the Uninstall key it made is left"
echo "installed, started with the green disc, and uninstalled without a trace"

# A second drive, D:, as a user installs to it.
second=$work/second-drive
mkdir -p "$second"
rm -f "$WINEPREFIX/dosdevices/d:"
ln -s "$second" "$WINEPREFIX/dosdevices/d:"
elsewhere=$second/Apps/Tarnwick
wine "$setup" /S /D='D:\Apps\Tarnwick'
wineserver -w
[ -f "$elsewhere/tarnwick.exe" ] || fail "not installed into D:\\Apps\\Tarnwick"
[ ! -e "$folder" ] || fail "installed into the default folder too"
# Run again, it upgrades where it installed.
touch -d '2000-01-01' "$elsewhere/tarnwick.exe"
wine "$setup" /S
wineserver -w
[ ! -e "$folder" ] || fail "the second run installed into the default folder"
[ "$(stat -c %Y "$elsewhere/tarnwick.exe")" -gt 946771200 ] || fail "the second run did not upgrade D:"
# While it runs there, an upgrade in place, and an install elsewhere that
# would leave it behind, both say so and stop, and nothing is written.
wine start /unix "$menu_link"
for _ in $(seq 1 60); do
    sleep 0.5
    wine tasklist 2>/dev/null | grep -qi tarnwick.exe && break
done
sleep 2
wine "$setup" /S && fail "upgraded over the running program"
wine "$setup" /S /D="$(winepath -w "$folder")" && fail "installed elsewhere while the program ran"
[ ! -e "$folder/tarnwick.exe" ] || fail "a second copy was written while the program ran"
[ -f "$elsewhere/tarnwick.exe" ] || fail "the running copy was removed"
wine taskkill /IM tarnwick.exe /F >/dev/null 2>&1 || true
wineserver -w
# Once closed, it upgrades in place.
touch -d '2000-01-01' "$elsewhere/tarnwick.exe"
wine "$setup" /S
wineserver -w
[ "$(stat -c %Y "$elsewhere/tarnwick.exe")" -gt 946771200 ] || fail "no upgrade once the program closed"
# Installed into the default folder now, the copy on D: goes first: one copy.
wine "$setup" /S /D="$(winepath -w "$folder")"
wineserver -w
[ -f "$folder/tarnwick.exe" ] || fail "not installed into the default folder"
left=$(find "$second" -mindepth 1 -iname '*tarnwick*' | head -5)
[ -z "$left" ] || fail "the copy on D: was left: $left"
wine "$folder/Uninstall.exe" /S
wineserver -w
left=$(find "$drive" "$second" -iname '*tarnwick*' | head -5)
[ -z "$left" ] || fail "left after uninstalling: $left"
grep -in tarnwick "$WINEPREFIX/user.reg" "$WINEPREFIX/system.reg" && fail "registry keys left after uninstalling"
echo "installed on D:, upgraded there, refused while running, moved to C: as one copy, uninstalled"
