#!/usr/bin/env bash
# The real program under a real X server, ended from outside in every way it can
# be while a converter is still writing: SIGTERM, SIGINT, SIGHUP, the X server
# going away, and SIGKILL; each with the converter started directly and through a
# wrapper script that runs it as its own child. Afterwards no converter may run,
# and the output folder may hold only finished files.
#   e2e_endings.sh TARNWICK FAKE_FFMPEG FFMPEG
set -euo pipefail
# Job control: a background job keeps SIGINT, as a program started from a terminal does.
set -m
tarnwick=$(realpath "$1")
fake=$(realpath "$2")
ffmpeg=$(realpath "$3")

work=$(mktemp -d)
. "$(dirname "$0")/x_session.sh"
# Whether the process numbered $1 is still one of this test's converters or
# wrappers: a number from a log may be another program's by now.
ours() {
    tr '\0' ' ' <"/proc/$1/cmdline" 2>/dev/null | grep -qF "$work/"
}
finish() {
    # A converter that outlived a failed case must not outlive the test.
    for pid in $(sed -n 's/^\(start\|wrapper\)\t\([0-9]*\).*/\2/p' "$work"/*/log.txt 2>/dev/null); do
        if ours "$pid"; then kill -KILL "$pid" 2>/dev/null || true; fi
    done
    end_session
}
trap finish EXIT

# A zombie has ended too; only a process still running counts.
alive() {
    local stat
    stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
    stat=${stat##*) }
    [ "${stat:0:1}" != Z ]
}

mkdir -p "$work/direct" "$work/wrapper" "$work/in"
ln -s "$fake" "$work/direct/ffmpeg.exe"
# Runs the converter as its own child, without exec.
printf '#!/bin/sh\necho "wrapper\t$$" >>"$FAKE_FFMPEG_LOG"\n"%s" "$@"\n' "$fake" >"$work/wrapper/ffmpeg.exe"
chmod +x "$work/wrapper/ffmpeg.exe"
# Real FLAC files, and the real conversion that the fake converter writes for
# each, so that a finished file passes the program's checks.
"$ffmpeg" -v error -f lavfi -i sine=duration=0.3 -ac 2 -c:a flac "$work/in/first.flac"
cp "$work/in/first.flac" "$work/in/second.flac"
"$ffmpeg" -v error -i "$work/in/first.flac" -c:a alac -sample_fmt s16p "$work/model.m4a"
export FAKE_FFMPEG_OUTPUT=$work/model.m4a
# One worker on this machine's size: the file listed first finishes, the next one stalls.
stalled_name=$(ls -U "$work/in" | sed -n 2p)
[ -n "$stalled_name" ] || fail "cannot list the inputs"
finished_name=$(ls -U "$work/in" | sed -n 1p)

# run_until_stalled CONVERTER_DIR OUT: a batch whose second converter never finishes.
run_until_stalled() {
    export FAKE_FFMPEG_LOG=$2/../log.txt FAKE_FFMPEG_MODE=stall FAKE_FFMPEG_MATCH=$stalled_name
    start_window "$tarnwick" "$1"
    pick_folders "$work/in" "$2"
    press_convert
    for _ in $(seq 200); do grep -q '^stalled' "$FAKE_FFMPEG_LOG" 2>/dev/null && break; sleep 0.05; done
    grep -q '^stalled' "$FAKE_FFMPEG_LOG" 2>/dev/null || fail "the converter never started: $(cat "$work/app.log")"
    # Both may start together: on a slow machine the first is still being checked.
    for _ in $(seq 200); do [ -f "$2/${finished_name%.flac}.m4a" ] && break; sleep 0.05; done
    [ -n "$(ls -A "$2/.tarnwick-partial" 2>/dev/null)" ] || fail "no unfinished output to clean up"
}

# check_nothing_runs: every converter process of the batch is gone within 3 s.
check_nothing_runs() {
    local pids pid
    pids=$(sed -n 's/^\(start\|wrapper\)\t\([0-9]*\).*/\2/p' "$FAKE_FFMPEG_LOG")
    for pid in $pids; do
        for _ in $(seq 30); do alive "$pid" || break; sleep 0.1; done
        alive "$pid" && fail "converter process $pid still runs"
    done
    return 0
}

# has_signal PID FIELD SIGNAL: /proc's mask FIELD (SigCgt, SigIgn) of PID holds SIGNAL.
has_signal() {
    local mask
    mask=$(sed -n "s/^$2:\t//p" "/proc/$1/status")
    (((0x$mask >> ($3 - 1)) & 1))
}

# check_only_finished OUT: the finished output, and nothing else.
check_only_finished() {
    [ "$(ls -A "$1")" = "${finished_name%.flac}.m4a" ] || fail "output folder holds: $(ls -A "$1" | tr '\n' ' ')"
    cmp -s "$work/model.m4a" "$1/${finished_name%.flac}.m4a" || fail "the finished output was spoiled"
}

start_xvfb
for kind in direct wrapper; do
    for how in TERM INT HUP display KILL; do
        echo "-- $how, $kind converter"
        out=$work/$kind-$how/out
        mkdir -p "$out"
        run_until_stalled "$work/$kind" "$out"
        started=$(date +%s%N)
        case $how in
        display)
            # Losing the display is a write to a closed socket: the program must
            # catch SIGPIPE (or ignore it, as Qt 5 makes it once it has started
            # a process), which would end it without its clean-up, and must not
            # hand it on as ignored to what it starts (the fake converter ignores
            # it itself, as FFmpeg does; the wrapper shows what it was given).
            has_signal "$app_pid" SigCgt 13 || has_signal "$app_pid" SigIgn 13 ||
                fail "SIGPIPE would end the program at once"
            for pid in $(sed -n 's/^wrapper\t\([0-9]*\)$/\1/p' "$FAKE_FFMPEG_LOG"); do
                ! has_signal "$pid" SigIgn 13 || fail "the converter was started with SIGPIPE ignored"
            done
            kill "$xvfb_pid"
            ;;
        # A second signal while it stops must neither hang it nor clean twice.
        TERM) kill -TERM "$app_pid" && kill -TERM "$app_pid" 2>/dev/null || true ;;
        *) kill "-$how" "$app_pid" ;;
        esac
        status=0
        wait "$app_pid" || status=$?
        app_pid=
        ms=$((($(date +%s%N) - started) / 1000000))
        if [ "$how" = KILL ] && [ "$kind" = wrapper ]; then
            # The kernel signals only the direct child of a killed program: the
            # wrapper goes, the converter it started runs on to the end of its file.
            pid=$(sed -n 's/^start\t\([0-9]*\)\t.*'"$stalled_name"'$/\1/p' "$FAKE_FFMPEG_LOG")
            ours "$pid" || fail "the converter the wrapper started ended by itself"
            kill -KILL "$pid"
        fi
        check_nothing_runs
        case $how in
        display) [ "$status" -ne 0 ] || fail "exit status 0 after losing the display" ;;
        KILL) ;;
        *) [ "$status" -eq $((128 + $(kill -l "$how"))) ] || fail "exit status $status, not that of SIG$how" ;;
        esac
        [ "$ms" -lt 3000 ] || fail "took $ms ms to end"
        if [ "$how" = display ]; then
            start_xvfb
        fi
        if [ "$how" = KILL ]; then
            # What a killed program leaves goes with the next batch into that folder.
            export FAKE_FFMPEG_MODE=ok
            start_window "$tarnwick" "$work/$kind"
            pick_folders "$work/in" "$out"
            press_convert
            box=$(wait_window '^Conversion Complete$' 30)
            focus "$box"
            xdotool key Return
            kill "$app_pid"
            wait "$app_pid" || true
            app_pid=
            [ -z "$(ls -A "$out" | grep '^\.tarnwick-')" ] || fail "the next batch left the leftover"
            rm -f "$out/${stalled_name%.flac}.m4a"
        fi
        check_only_finished "$out"
        echo "   ended in $ms ms with status $status; nothing left behind"
    done
done
echo "every way of ending left nothing behind"
