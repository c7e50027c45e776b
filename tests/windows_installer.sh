#!/usr/bin/env bash
# The Windows installer under Wine, in a prefix of its own: a silent install for
# the user, with every licence and its size in Apps & features; the program
# started through its Start menu entry (in its own folder, beside ffmpeg.exe:
# the green disc); an uninstall or a second install while it runs refused; a
# silent uninstall, and nothing of it left, neither a file nor a registry key.
# The same refusals while the command, tarnwick-convert.exe, runs a batch.
# A folder chosen that holds the user's files or another program's gets a
# Tarnwick folder inside it, or is refused with nothing written; upgrades in
# place replace Tarnwick's files; every file of the user's is kept, byte for
# byte, through installs, upgrades and uninstalls; and the installer's window
# says where it installs and why it will not.
#   windows_installer.sh SETUP_EXE [FAKE_FFMPEG_EXE FFMPEG]
set -euo pipefail
setup=$1
fake=${2:-}
ffmpeg=${3:-}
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
    FFMPEG-SOURCE.txt Uninstall.exe Uninstall.txt; do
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
# The command, in the middle of a batch whose converter never ends: the same.
if [ -n "$fake" ] && [ -n "$ffmpeg" ]; then
    mkdir -p "$work/flac" "$work/alac"
    "$ffmpeg" -v error -f lavfi -i "sine=frequency=440:duration=1" -c:a flac "$work/flac/a.flac"
    FAKE_FFMPEG_MODE=hang FAKE_FFMPEG_LOG="$work/fake.log" wine "$folder/tarnwick-convert.exe" -q \
        --ffmpeg="$(winepath -w "$fake")" "$(winepath -w "$work/flac")" "$(winepath -w "$work/alac")" \
        >/dev/null 2>&1 &
    for _ in $(seq 1 600); do
        grep -q '^start' "$work/fake.log" 2>/dev/null && break
        sleep 0.1
    done
    grep -q '^start' "$work/fake.log" || fail "the command never started its converter"
    wine "$folder/Uninstall.exe" /S _?="$(winepath -w "$folder")" && fail "uninstalled while the command ran"
    [ -f "$folder/tarnwick-convert.exe" ] || fail "the uninstaller removed the running command"
    wine "$setup" /S && fail "installed over the running command"
    wine taskkill /IM tarnwick-convert.exe /F >/dev/null 2>&1 || true
    wine taskkill /IM "$(basename "$fake")" /F >/dev/null 2>&1 || true
    wineserver -w
fi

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
# Running, with its window shown.
shown=$(wait_window '^Tarnwick$' 60)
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
# D:\Apps was made by the install there: it goes with it.
[ ! -e "$second/Apps" ] || fail "D:\\Apps, made by the install on D:, was left"
wine "$folder/Uninstall.exe" /S
wineserver -w
left=$(find "$drive" "$second" -iname '*tarnwick*' | head -5)
[ -z "$left" ] || fail "left after uninstalling: $left"
grep -in tarnwick "$WINEPREFIX/user.reg" "$WINEPREFIX/system.reg" && fail "registry keys left after uninstalling"
echo "installed on D:, upgraded there, refused while running, moved to C: as one copy, uninstalled"

# A folder that holds other files, the user's or another program's: Tarnwick
# goes into a Tarnwick folder inside it, or nowhere with the reason, and never
# writes over a file it did not install. Typed as a user types it, with a space
# and no quotes (wine itself would quote the argument, which /D= does not take).
setup_w=$(winepath -w "$setup")
install_to() { wine cmd /c "$setup_w /S /D=$1" >/dev/null 2>&1; local rc=$?; wineserver -w; return $rc; }
# What a folder holds: each folder's path, and each file's with its sum.
snap() {
    [ -d "$1" ] || { echo "no folder $1"; return; }
    (cd "$1" && find . -mindepth 1 -type d | sort && find . -type f -print0 | sort -z | xargs -0 -r sha256sum)
}
registry_clean() {
    ! grep -qi tarnwick "$WINEPREFIX/user.reg" "$WINEPREFIX/system.reg" || fail "$1: registry keys left"
}
# The installed folder holds its uninstaller and each file its record names,
# and the record names the files that every install writes.
installed_in() {
    local record=$1/Uninstall.txt
    [ -f "$1/Uninstall.exe" ] && [ -f "$record" ] || fail "$2: no uninstaller and record in $1"
    head -n 1 "$record" | grep -q "^; The files that Tarnwick's installer wrote in this folder" ||
        fail "$2: the record has no header"
    for file in tarnwick.exe tarnwick-convert.exe ffmpeg.exe README.md LICENSE.txt COPYING.txt THIRD-PARTY-NOTICES.txt; do
        grep -qx "$file"$'\r' "$record" || fail "$2: the record lacks $file"
    done
    tail -n +2 "$record" | tr -d '\r' | while IFS= read -r file; do
        [ -f "$1/$file" ] || fail "$2: $file is recorded but not in $1"
    done
    cmp -s "$1/README.md" "$here/../README.md" || fail "$2: Tarnwick's README.md is not the one installed"
}

# Where it goes, for the folder chosen (the Windows path), as prepared
# (tools: the user's README.md and a script of theirs; other: another
# program's own uninstaller beside it; empty; none: not there; root: a drive's
# empty root), and what an uninstall leaves: the folder as it was before, or
# nothing where the installer made it or it was empty. In paths, _ is a space.
mkdir -p "$second"
while read -r prepare chosen place after; do
    chosen=${chosen//_/ } place=${place//_/ }
    top=$(winepath -u "$chosen")
    [ "$prepare" = root ] || rm -rf "${top%/}"
    case "$prepare" in
        tools)
            mkdir -p "$top/Scripts"
            printf '# My tools\r\nWhat each of them does.\r\n' >"$top/README.md"
            printf '@echo off\r\necho hello\r\n' >"$top/Scripts/hello.bat" ;;
        other)
            mkdir -p "$top"
            printf 'not a program\r\n' >"$top/other.exe"
            printf 'the other program'"'"'s uninstaller\r\n' >"$top/Uninstall.exe" ;;
        empty) mkdir -p "$top" ;;
        root) find "$second" -mindepth 1 -delete ;;
        none) ;;
    esac
    before=$(snap "$top")
    install_to "$chosen" || fail "$chosen ($prepare): not installed"
    folder_u=$(winepath -u "$place")
    installed_in "$folder_u" "$chosen ($prepare)"
    grep -q "^@=\"${place//\\/\\\\\\\\}\"" "$WINEPREFIX/user.reg" ||
        fail "$chosen ($prepare): the registry does not say it is in $place"
    case "$prepare" in
        tools|other|root)
            # Beside Tarnwick's own folder, all as it was.
            [ "$(snap "$top" | grep -v '\./Tarnwick\(/\|$\)')" = "$before" ] ||
                fail "$chosen ($prepare): the files beside Tarnwick's folder changed: $(diff <(echo "$before") <(snap "$top"))" ;;
    esac
    wine "$folder_u/Uninstall.exe" /S
    wineserver -w
    case "$after" in
        same) [ "$(snap "$top")" = "$before" ] ||
                  fail "$chosen ($prepare): not as it was after the uninstall: $(diff <(echo "$before") <(snap "$top"))" ;;
        gone) [ ! -e "$top" ] || fail "$chosen ($prepare): $top is left after the uninstall" ;;
    esac
    registry_clean "$chosen ($prepare)"
    [ "$prepare" = root ] || rm -rf "${top%/}" "$drive/New"
done <<'TABLE'
tools  C:\My_Tools       C:\My_Tools\Tarnwick   same
tools  C:\My_Tools\      C:\My_Tools\Tarnwick   same
other  C:\Other_App      C:\Other_App\Tarnwick  same
empty  C:\Empty          C:\Empty               gone
empty  C:\Empty\         C:\Empty               gone
none   C:\New\Tarnwick\  C:\New\Tarnwick        gone
root   D:\               D:\Tarnwick            same
TABLE
echo "a folder of the user's or another program's gets a Tarnwick folder inside it, all kept"

# Refused, with nothing written anywhere: a path that is a file (or lies
# under one), and a folder of other files whose Tarnwick, where Tarnwick would
# go, is a file or a folder of other files.
tools="$drive/My Tools"
# All of C: but the temporary files of Windows and of an uninstaller run before.
snap_c() { snap "$drive" | grep -v '\./users/[^/]*/Temp\(/\|$\)'; }
mkdir -p "$tools"
printf '# My tools\r\n' >"$tools/README.md"
while read -r prepare chosen; do
    chosen=${chosen//_/ }
    case "$prepare" in
        file) ;;
        tarnwick-file) printf 'a note\r\n' >"$tools/Tarnwick" ;;
        tarnwick-folder) mkdir -p "$tools/Tarnwick" && printf 'a note\r\n' >"$tools/Tarnwick/note.txt" ;;
    esac
    before=$(snap_c)
    install_to "$chosen" && fail "$chosen ($prepare): installed"
    [ "$(snap_c)" = "$before" ] || fail "$chosen ($prepare): written: $(diff <(echo "$before") <(snap_c))"
    registry_clean "$chosen ($prepare)"
    rm -rf "$tools/Tarnwick"
done <<'TABLE'
file             C:\My_Tools\README.md
file             C:\My_Tools\README.md\Tarnwick
tarnwick-file    C:\My_Tools
tarnwick-folder  C:\My_Tools\
TABLE
echo "refused where the path is a file, or where its Tarnwick folder would not be Tarnwick's"

# Upgrades in place in the folder an install chose inside the user's: chosen
# again, by its own path with a trailing backslash, by the registry alone (no
# /D), by its record with the registry gone, and by the registry with the
# record gone (an install older than the record). Each replaces Tarnwick's
# files, an older README.md and tarnwick.exe, and keeps every file of the
# user's, beside its folder and in it.
mkdir -p "$tools/Scripts"
printf '@echo off\r\n' >"$tools/Scripts/hello.bat"
install_to 'C:\My Tools' || fail "not installed into C:\\My Tools"
own=$tools/Tarnwick
printf 'my settings\r\n' >"$own/settings.txt"
beside=$(snap "$tools" | grep -v '\./Tarnwick\(/\|$\)')
while read -r prepare chosen; do
    chosen=${chosen//_/ }
    case "$prepare" in
        registry-gone) wine reg delete 'HKCU\Software\The Tarnwick developers\Tarnwick' /f >/dev/null 2>&1
                       wineserver -w
                       ! grep -q 'Tarnwick developers\\\\Tarnwick\]' "$WINEPREFIX/user.reg" ||
                           fail "the registry's location is still there" ;;
        record-gone) rm "$own/Uninstall.txt" ;;
    esac
    printf 'an older README\r\n' >"$own/README.md"
    touch -d '2000-01-01' "$own/tarnwick.exe"
    if [ "$chosen" = - ]; then
        wine "$setup" /S && wineserver -w || fail "no upgrade by the registry"
    else
        install_to "$chosen" || fail "$chosen ($prepare): no upgrade"
    fi
    installed_in "$own" "$chosen ($prepare)"
    [ "$(stat -c %Y "$own/tarnwick.exe")" -gt 946771200 ] || fail "$chosen ($prepare): tarnwick.exe not replaced"
    [ ! -e "$own/Tarnwick" ] || fail "$chosen ($prepare): a second Tarnwick folder inside Tarnwick's own"
    [ "$(tr -d '\r' <"$own/settings.txt")" = "my settings" ] || fail "$chosen ($prepare): the user's settings.txt changed"
    ! grep -q settings.txt "$own/Uninstall.txt" || fail "$chosen ($prepare): the user's file was recorded as Tarnwick's"
    [ "$(snap "$tools" | grep -v '\./Tarnwick\(/\|$\)')" = "$beside" ] ||
        fail "$chosen ($prepare): the user's files beside Tarnwick's folder changed"
done <<'TABLE'
again            C:\My_Tools
own              C:\My_Tools\Tarnwick\
registry         -
registry-gone    C:\My_Tools
record-gone      C:\My_Tools\Tarnwick
TABLE
echo "upgraded in place in C:\\My Tools\\Tarnwick five ways, Tarnwick's files replaced and the user's kept"

# A file an older version installed, which this one does not have, stays in
# the record through an upgrade, for the uninstall to remove.
printf 'old-helper.dll\r\n' >>"$own/Uninstall.txt"
printf 'an older version\r\n' >"$own/old-helper.dll"
install_to 'C:\My Tools' || fail "no upgrade over an older version's file"
grep -qx $'old-helper.dll\r' "$own/Uninstall.txt" || fail "the older version's file left the record"

# A file by one of the installer's names that the record does not hold (an
# ffmpeg.exe of the user's, put there while the FFmpeg component was left out)
# is the user's: the install says so and stops, nothing replaced, and the
# uninstall keeps it, and the user's settings, and removes all of Tarnwick's.
sed -i '/^ffmpeg\.exe\r$/d' "$own/Uninstall.txt"
printf 'my own ffmpeg\r\n' >"$own/ffmpeg.exe"
touch -d '2000-01-01' "$own/tarnwick.exe"
install_to 'C:\My Tools' && fail "installed over the user's ffmpeg.exe"
[ "$(tr -d '\r' <"$own/ffmpeg.exe")" = "my own ffmpeg" ] || fail "the user's ffmpeg.exe was replaced"
[ "$(stat -c %Y "$own/tarnwick.exe")" -le 946771200 ] || fail "written before stopping for the user's ffmpeg.exe"
# A record changed by hand names nothing outside the folder nor more than one
# file: each of these lines would reach a file of the user's.
printf '%s\r\n' '..\README.md' '*.txt' 'settings.tx?' 'C:\My Tools\Scripts\hello.bat' '\My Tools\README.md' \
    'Scripts\..\..\README.md' '; settings.txt' >>"$own/Uninstall.txt"
wine "$own/Uninstall.exe" /S
wineserver -w
[ "$(cd "$own" && find . -mindepth 1 | sort | tr '\n' ' ')" = "./ffmpeg.exe ./settings.txt " ] ||
    fail "the uninstall left in Tarnwick's folder: $(cd "$own" && find . -mindepth 1)"
[ "$(tr -d '\r' <"$own/ffmpeg.exe")" = "my own ffmpeg" ] || fail "the uninstall changed the user's ffmpeg.exe"
[ "$(snap "$tools" | grep -v '\./Tarnwick\(/\|$\)')" = "$beside" ] || fail "the uninstall changed the user's files"
registry_clean "the uninstall from C:\\My Tools\\Tarnwick"
left=$(find "$drive" -iname '*tarnwick*' ! -path "$own" | head -5)
[ -z "$left" ] || fail "left after uninstalling: $left"
echo "the user's own ffmpeg.exe in Tarnwick's folder kept through an install and the uninstall"

# The real installer's window, as a user goes through it: a file typed as the
# folder is refused on Next with the reason in a box of its own; C:\My Tools,
# which holds the user's README.md, is then installed into C:\My Tools\Tarnwick,
# as the folder page says, and the finish page starts Tarnwick from there, with
# the green disc of ffmpeg.exe beside it. TARNWICK_INSTALLER_SHOTS, a folder,
# keeps pictures of the refusal and of the folder page.
shots=${TARNWICK_INSTALLER_SHOTS:-}
rm -rf "$tools"
mkdir -p "$tools"
printf '# My tools\r\n' >"$tools/README.md"
before=$(snap "$tools")
setup_windows() { xdotool search --onlyvisible --name '^Tarnwick Setup' 2>/dev/null | wc -l; }
until_setup_windows() {
    local deadline=$((SECONDS + 30))
    while [ $SECONDS -lt $deadline ]; do
        [ "$(setup_windows)" -eq "$1" ] && return 0
        sleep 0.2
    done
    fail "$2"
}
wine "$setup" >/dev/null 2>&1 &
focus "$(wait_window '^Tarnwick Setup' 30)"
# Welcome, the licence, and the folder page, its folder's text selected.
xdotool key Return Return
xdotool type --delay 10 'C:\My Tools\README.md'
xdotool key Return
until_setup_windows 2 "a file as the folder was not refused on Next"
[ -z "$shots" ] || import -window root "$shots/installer-file-refused.png"
xdotool key Return
until_setup_windows 1 "the refusal's box stays"
xdotool key End shift+Home BackSpace
xdotool type --delay 10 'C:\My Tools'
[ -z "$shots" ] || import -window root "$shots/installer-folder-page.png"
# Next to the Start menu page, to the components, and Install.
xdotool key Return Return Return
# Finish, with Run Tarnwick ticked, once the finish page is there: Return is
# ignored while the files are written.
deadline=$((SECONDS + 120))
while [ $SECONDS -lt $deadline ] && [ -z "$(xdotool search --onlyvisible --name '^Tarnwick$' 2>/dev/null)" ]; do
    [ "$(setup_windows)" -eq 1 ] && xdotool key Return
    sleep 0.5
done
shown=$(wait_window '^Tarnwick$' 10)
green=0
for _ in $(seq 1 60); do
    green=$(import -window root png:- 2>/dev/null | convert png:- txt:- | grep -c '#00FF00' || true)
    [ "$green" -gt 20 ] && break
    sleep 0.5
done
[ "$green" -gt 20 ] || fail "Tarnwick started by the finish page does not show the green disc"
wine taskkill /IM tarnwick.exe /F >/dev/null 2>&1 || true
wineserver -w
installed_in "$tools/Tarnwick" "through the window into C:\\My Tools"
[ "$(snap "$tools" | grep -v '\./Tarnwick\(/\|$\)')" = "$before" ] ||
    fail "the install through the window changed the user's files"
wine "$tools/Tarnwick/Uninstall.exe" /S
wineserver -w
[ "$(snap "$tools")" = "$before" ] || fail "the uninstall after the window's install left $tools otherwise than it was"
registry_clean "the uninstall after the window's install"
echo "through the installer's window: a file refused with the reason, C:\\My Tools installed into its Tarnwick folder"
