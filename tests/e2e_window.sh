#!/usr/bin/env bash
# The real program in a real X server, driven from outside with the keyboard and
# the mouse as a person would: choose the folders, press Convert, read the report,
# and check the files it wrote with the real converter.
#   e2e_window.sh TARNWICK FFMPEG [SCREENSHOT_DIR]
set -euo pipefail
tarnwick=$(realpath "$1")
ffmpeg=$(realpath "$2")
shots=${3:-}

work=$(mktemp -d)
step() { echo "-- $*"; }
. "$(dirname "$0")/x_session.sh"
trap end_session EXIT
start_xvfb

mkdir -p "$work/cwd" "$work/in" "$work/out"
ln -s "$ffmpeg" "$work/cwd/ffmpeg.exe" # found in the working directory at start
make_batch "$ffmpeg" "$work/in" "$work/out"

step "start the window"
start_window "$tarnwick" "$work/cwd"
# FFmpeg's libraries come in with the first output to read, not before.
! grep -q 'libavcodec' "/proc/$app_pid/maps" || fail "the window at rest has libavcodec loaded"

step "choose the folders with the mouse and the keyboard"
pick_folders "$work/in" "$work/out"

step "press Convert"
press_convert
box=$(wait_window '^Conversion Complete$' 60)
sleep 0.3
if [ -n "$shots" ] && command -v import >/dev/null; then
    import -window root "$shots/e2e-report.png"
fi
focus "$box"
xdotool key Return

step "check what was written"
for tone in 330 440; do
    out="$work/out/tone $tone.m4a"
    [ -f "$out" ] || fail "missing $out"
    codec=$("${ffmpeg%ffmpeg}ffprobe" -v error -select_streams a:0 -show_entries stream=codec_name -of csv=p=0 "$out")
    [ "$codec" = alac ] || fail "$out holds $codec, not alac"
    cmp <("$ffmpeg" -v error -i "$work/in/tone $tone.flac" -f s16le -) <("$ffmpeg" -v error -i "$out" -f s16le -) ||
        fail "$out does not decode to its source"
done
[ "$(cat "$work/out/broken.m4a")" = "earlier good output" ] || fail "the damaged file replaced its earlier output"
leftovers=$(find "$work/out" -name '.tarnwick-*' | wc -l)
[ "$leftovers" -eq 0 ] || fail "temporary files left behind"
kill -0 "$app_pid" 2>/dev/null || fail "the window went away: $(cat "$work/app.log")"
# Its outputs are read by its own reader: FFmpeg's libraries are never loaded.
! grep -Eq 'libav(codec|format)' "/proc/$app_pid/maps" || fail "the window loaded FFmpeg's libraries"
echo "end-to-end run passed"
