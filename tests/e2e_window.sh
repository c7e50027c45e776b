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
xvfb_pid=
app_pid=
finish() {
    [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap finish EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
step() { echo "-- $*"; }

# Let the X server pick a free display number and tell us which.
Xvfb -displayfd 3 -screen 0 1024x600x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
[ -s "$work/display" ] || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
export DISPLAY=:$(cat "$work/display")

mkdir -p "$work/cwd" "$work/in" "$work/out"
ln -s "$ffmpeg" "$work/cwd/ffmpeg.exe" # found in the working directory at start
for tone in 330 440; do
    "$ffmpeg" -v error -f lavfi -i "sine=frequency=$tone:duration=0.6" -ac 2 -c:a flac "$work/in/tone $tone.flac"
done

step "start the window"
(cd "$work/cwd" && QT_QPA_PLATFORM=xcb exec "$tarnwick") >"$work/app.log" 2>&1 &
app_pid=$!
main=$(timeout 20 xdotool search --sync --onlyvisible --name '^Tarnwick$' | head -n 1) || fail "no window"
sleep 0.5

wait_window() { timeout 20 xdotool search --sync --onlyvisible --name "$1" | head -n 1 || fail "no '$1' window"; }
type_path() {
    local dialog=$1 path=$2
    xdotool windowfocus --sync "$dialog"
    sleep 0.3
    # The name field has the focus; replace whatever it holds with the path.
    xdotool key --clearmodifiers ctrl+a BackSpace
    xdotool type --delay 5 "$path"
    sleep 0.3
    xdotool key Escape 2>/dev/null || true # closes the completion list, if any
    sleep 0.1
    xdotool key Return
}

step "choose the FLAC folder with the mouse and the keyboard"
xdotool windowfocus --sync "$main"
# The FLAC row's button sits at the right edge of the second row.
read -r width _ < <(xdotool getwindowgeometry "$main" | awk '/Geometry/ {split($2, s, "x"); print s[1], s[2]}')
xdotool mousemove --window "$main" $((width - 60)) 98 click 1
dialog=$(wait_window '^Select FLAC Folder$')
type_path "$dialog" "$work/in"
sleep 0.5

step "choose the output folder"
xdotool windowfocus --sync "$main"
xdotool key Tab space # from the FLAC button to the output button
dialog=$(wait_window '^Select Output Folder$')
type_path "$dialog" "$work/out"
sleep 0.5

step "press Convert"
xdotool windowfocus --sync "$main"
xdotool key Tab space
box=$(timeout 60 xdotool search --sync --onlyvisible --name '^Conversion Complete$' | head -n 1) ||
    fail "no report after Convert"
sleep 0.3
if [ -n "$shots" ] && command -v import >/dev/null; then
    import -window root "$shots/e2e-report.png"
fi
xdotool windowfocus --sync "$box"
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
leftovers=$(find "$work/out" -name '.tarnwick-*' | wc -l)
[ "$leftovers" -eq 0 ] || fail "temporary files left behind"
kill -0 "$app_pid" 2>/dev/null || fail "the window went away: $(cat "$work/app.log")"
echo "end-to-end run passed"
