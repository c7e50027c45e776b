#!/usr/bin/env bash
# tarnwick.exe under Wine, in a real X server, driven from outside as a person
# would: the native FLAC folder dialog, Qt's output folder dialog, Convert, and
# the report read through the clipboard (Ctrl+C copies a message box's text);
# then every output decoded on the Linux side against its source.
#   e2e_windows_window.sh TARNWICK_EXE FFMPEG_EXE FFMPEG [SCREENSHOT]
set -euo pipefail
tarnwick=$(realpath "$1")
ffmpeg_exe=$(realpath "$2")
ffmpeg=$3
shot=${4:-}

work=$(mktemp -d)
step() { echo "-- $*"; }
. "$(dirname "$0")/x_session.sh"
WINEPREFIX=$work/prefix
export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="winemenubuilder.exe=d"
finish() {
    wineserver -k >/dev/null 2>&1 || true
    end_session
}
trap finish EXIT
start_xvfb
wineboot -i >/dev/null 2>&1
# A fresh prefix has none of Windows' interface fonts.
for font in "Segoe UI" "MS Shell Dlg" "MS Shell Dlg 2" "Tahoma" "Microsoft Sans Serif"; do
    wine reg add 'HKCU\Software\Wine\Fonts\Replacements' /v "$font" /t REG_SZ /d "DejaVu Sans" /f >/dev/null 2>&1
done
wineserver -w

mkdir -p "$work/cwd" "$work/in" "$work/out"
cp "$ffmpeg_exe" "$work/cwd/ffmpeg.exe" # found in the working directory at start
make_batch "$ffmpeg" "$work/in" "$work/out"
windows_path() { echo "Z:$1" | tr / '\\'; }

step "start the window"
(cd "$work/cwd" && exec wine "$tarnwick") >"$work/app.log" 2>&1 &
app_pid=$!
disown "$app_pid" # ended with the prefix's wineserver, without a word from the shell
main=$(wait_window '^Tarnwick$' 60)
sleep 1

step "choose the FLAC folder in the native dialog"
focus "$main"
xdotool key space # focus starts on the FLAC folder's button
dialog=$(wait_window '^Select Folder$' 60)
focus "$dialog"
sleep 0.5
xdotool type --delay 5 "$(windows_path "$work/in")"
sleep 0.3
xdotool key alt+o # Open
wait_gone '^Select Folder$'

step "choose the output folder in Qt's dialog"
focus "$main"
xdotool key Tab space
type_path "$(wait_window '^Select Output Folder$')" "$(windows_path "$work/out")"
wait_gone '^Select Output Folder$'

if [ -n "$shot" ]; then
    focus "$main"
    sleep 0.5
    import -window "$main" "$shot"
fi

step "press Convert"
press_convert
box=$(wait_window '^Conversion Complete$' 120)
sleep 0.5
focus "$box"
xdotool key ctrl+c
sleep 0.5
report=$(timeout 5 xclip -o -selection clipboard | tr -d '\r')
echo "$report"
grep -qx '1 of 3 files could not be converted.' <<<"$report" || fail "the report does not say 1 of 3 failed"
xdotool key Return

step "check what was written"
for tone in 330 440; do
    out="$work/out/tone $tone.m4a"
    [ -f "$out" ] || fail "missing $out"
    cmp <("$ffmpeg" -v error -i "$work/in/tone $tone.flac" -f s16le -) <("$ffmpeg" -v error -i "$out" -f s16le -) ||
        fail "$out does not decode to its source"
done
[ "$(cat "$work/out/broken.m4a")" = "earlier good output" ] || fail "the damaged file replaced its earlier output"
[ "$(find "$work/out" -name '.tarnwick-*' | wc -l)" -eq 0 ] || fail "temporary files left behind"
echo "end-to-end run under Wine passed"
