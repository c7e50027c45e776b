# Shared by the end-to-end test and scripts/screenshot: a private X server and
# the few moves a person makes in the window. Source it after setting `work` to a
# scratch folder; it defines fail, end_session, start_xvfb, start_window,
# wait_window, wait_gone, focus, type_path, pick_folders, press_convert and
# make_batch.
#
# Every wait looks again and again until its time is up: on a loaded machine a
# window may go away while xdotool looks at it (X's BadWindow error), which
# ends that one look, never the wait.

xvfb_pid=
app_pid=

fail() { echo "FAIL: $*" >&2; exit 1; }

# Ends the program and the X server, if they still run, and removes `work`: for
# `trap end_session EXIT`.
end_session() {
    [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
    rm -rf "$work"
}

# Starts Xvfb on a display number it picks itself, and exports DISPLAY. The
# server must not reset as its last client goes: a program that connects while
# it resets (between two windows, or after an xdotool look) is refused.
start_xvfb() {
    rm -f "$work/display" # a server started before wrote there too
    Xvfb -displayfd 3 -screen 0 1024x600x24 -nolisten tcp -noreset 3>"$work/display" 2>"$work/xvfb.log" &
    xvfb_pid=$!
    for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
    [ -s "$work/display" ] || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
    export DISPLAY=:$(cat "$work/display")
}

# start_window TARNWICK CWD: starts the program there; sets app_pid and main.
start_window() {
    (cd "$2" && QT_QPA_PLATFORM=xcb exec "$1") >"$work/app.log" 2>&1 &
    app_pid=$!
    main=$(wait_window '^Tarnwick$')
    sleep 0.5
}

# wait_window NAME [SECONDS]: the first visible window of that name.
wait_window() {
    local deadline=$((SECONDS + ${2:-60})) found
    while [ $SECONDS -lt $deadline ]; do
        found=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1)
        [ -n "$found" ] && { echo "$found"; return 0; }
        sleep 0.2
    done
    fail "no '$1' window"
}

# wait_gone NAME [SECONDS]: until no visible window has that name.
wait_gone() {
    local deadline=$((SECONDS + ${2:-30}))
    while [ $SECONDS -lt $deadline ]; do
        [ -z "$(xdotool search --onlyvisible --name "$1" 2>/dev/null)" ] && return 0
        sleep 0.2
    done
    fail "the '$1' window stays"
}

# focus WINDOW: gives it the keyboard focus.
focus() {
    local deadline=$((SECONDS + 10))
    while [ $SECONDS -lt $deadline ]; do
        timeout 5 xdotool windowfocus --sync "$1" 2>/dev/null && return 0
        sleep 0.2
    done
    fail "cannot focus window $1"
}

# type_path DIALOG PATH: replaces what the dialog's name field holds and accepts.
type_path() {
    focus "$1"
    sleep 0.3
    xdotool key --clearmodifiers ctrl+a BackSpace
    xdotool type --delay 5 "$2"
    sleep 0.3
    xdotool key Escape 2>/dev/null || true # closes the completion list, if any
    sleep 0.1
    xdotool key Return
    sleep 0.5
}

# pick_folders IN OUT: in the main window, chooses both folders through their
# dialogs, with the mouse and the keyboard; focus is left on the output button.
pick_folders() {
    focus "$main"
    # The FLAC row's button sits at the right edge of the second row, 81 px down
    # (the progress bar keeps its place below Convert while hidden).
    local width
    read -r width _ < <(xdotool getwindowgeometry "$main" | awk '/Geometry/ {split($2, s, "x"); print s[1], s[2]}')
    xdotool mousemove --window "$main" $((width - 60)) 81 click 1
    type_path "$(wait_window '^Select FLAC Folder$')" "$1"
    focus "$main"
    xdotool key Tab space # from the FLAC button to the output button
    type_path "$(wait_window '^Select Output Folder$')" "$2"
}

# press_convert: Convert follows the output button; Return presses it.
press_convert() {
    focus "$main"
    xdotool key Tab Return
}

# make_batch FFMPEG IN OUT: two tones, and a download that stopped: its middle
# third never arrived and reads as zeros. FFmpeg converts what it can of it
# without a word; its earlier good output in OUT must stay.
make_batch() {
    local ffmpeg=$1 in=$2 out=$3 tone size
    for tone in 330 440; do
        "$ffmpeg" -v error -f lavfi -i "sine=frequency=$tone:duration=0.6" -ac 2 -c:a flac "$in/tone $tone.flac"
    done
    "$ffmpeg" -v error -f lavfi -i "sine=frequency=550:duration=4" -ac 2 -c:a flac "$in/broken.flac"
    size=$(stat -c %s "$in/broken.flac")
    dd if=/dev/zero of="$in/broken.flac" bs=1 seek=$((size / 3)) count=$((size / 3)) conv=notrunc status=none
    echo "earlier good output" >"$out/broken.m4a"
}
