#!/usr/bin/env bash
# tarnwick-convert with Debian's real FFmpeg, on real FLAC files made here:
# sound ones (tags and padding, Ogg FLAC, accents, spaces, a leading dash),
# damaged ones and one the converter spoils; each exit status, the report on
# standard output and in --report's file, the JSON records, progress piped
# and on a pseudo-terminal, and Ctrl+C and SIGTERM in the middle of a batch.
# Every output said converted is decoded and compared with its source.
#   cli_convert.sh TARNWICK_CONVERT FFMPEG
set -euo pipefail
# Job control: a background job keeps SIGINT, as a command started from a terminal does.
set -m
convert=$(realpath "$1")
ffmpeg=$(realpath "$2")
work=$(mktemp -d)
finish() {
    for pid in $(cat "$work"/pids 2>/dev/null); do kill -KILL "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap finish EXIT
fail() {
    echo "FAIL: $*" >&2
    exit 1
}
# same WHAT EXPECTED ACTUAL
same() {
    [ "$2" == "$3" ] || fail "$1: expected
$2
got
$3"
}
alive() {
    local stat
    stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
    stat=${stat##*) }
    [ "${stat:0:1}" != Z ]
}
# The audio of a file as 16-bit PCM, as FFmpeg decodes it: the sources are
# 16-bit, so both sides must give the same bytes.
pcm() { "$ffmpeg" -v error -i "$1" -map 0:a -f s16le -ac 2 - | md5sum | cut -d' ' -f1; }
# check_converted FLAC_FOLDER OUTPUT_FOLDER NAME...: each output holds its source's audio.
check_converted() {
    local in=$1 out=$2 name
    shift 2
    for name in "$@"; do
        [ -f "$out/${name%.*}.m4a" ] || fail "no output for $name"
        same "the audio of $name" "$(pcm "$in/$name")" "$(pcm "$out/${name%.*}.m4a")"
    done
}

# The files.
sound=$work/sound
mkdir -p "$sound"
"$ffmpeg" -v error -f lavfi -i "sine=frequency=440:duration=2" -ac 2 -c:a flac "$sound/01 plain.flac"
"$ffmpeg" -v error -f lavfi -i "sine=frequency=660:duration=2" -ac 2 -c:a flac \
    -metadata TITLE="Übergang" -metadata ARTIST="Band" "$sound/02 Ärger – über Brücken.flac"
metaflac --add-padding=65536 "$sound/02 Ärger – über Brücken.flac"
"$ffmpeg" -v error -f lavfi -i "sine=frequency=550:duration=2" -ac 2 -c:a flac -f ogg \
    "$sound/03 ogg.flac"
sound_names=("01 plain.flac" "02 Ärger – über Brücken.flac" "03 ogg.flac")

mixed=$work/mixed
mkdir -p "$mixed"
cp "$sound/01 plain.flac" "$mixed/good.flac"
"$ffmpeg" -v error -f lavfi -i "sine=frequency=330:duration=4" -ac 2 -c:a flac "$mixed/long.flac"
head -c "$(($(stat -c %s "$mixed/long.flac") / 2))" "$mixed/long.flac" >"$mixed/cut.flac"
rm "$mixed/long.flac"
cp "$sound/01 plain.flac" "$mixed/spoilt.flac"
# A converter that spoils one output: it writes that file's audio at half its
# volume, a sound ALAC file of the wrong audio.
spoiler=$work/spoiler.sh
cat >"$spoiler" <<EOF
#!/bin/bash
arguments=("\$@")
last=\${arguments[-1]}
unset 'arguments[-1]'
case "\$3" in
*spoilt.flac) exec "$ffmpeg" "\${arguments[@]}" -af volume=0.5 "\$last" ;;
esac
exec "$ffmpeg" "\$@"
EOF
chmod +x "$spoiler"

# 1. Every file sound: status 0, the headline alone, every output proven.
out=$work/out-sound
mkdir -p "$out"
status=0
"$convert" --ffmpeg "$ffmpeg" "$sound" "$out" >"$work/report" 2>"$work/progress" || status=$?
same "the status of a sound batch" 0 "$status"
same "the report of a sound batch" "All files have been converted." "$(cat "$work/report")"
check_converted "$sound" "$out" "${sound_names[@]}"
[ ! -e "$out/.tarnwick-partial" ] || fail "the hidden folder is left behind"
# Piped: plain lines, none redrawn, the last with every file.
grep -q $'\r' "$work/progress" && fail "a redrawn line on a pipe: $(cat -A "$work/progress")"
same "the last progress line" "3/3 files" "$(tail -n1 "$work/progress" | cut -d, -f1)"

# 2. Damaged and spoilt files among sound ones: status 1, the box's groups on
# standard output, the exact kinds in the records, the earlier good output of
# the spoilt one kept, and --report's file as Save Details writes it.
out=$work/out-mixed
mkdir -p "$out"
printf 'earlier good output' >"$out/spoilt.m4a"
status=0
"$convert" --ffmpeg="$spoiler" --report "$work/saved.txt" "$mixed" "$out" >"$work/report" \
    2>/dev/null || status=$?
same "the status of a batch with failures" 1 "$status"
report=$(cat "$work/report")
same "the headline" "2 of 3 files could not be converted." "$(head -n1 <<<"$report")"
grep -qx "Damaged FLAC files (1):" <<<"$report" || fail "no damaged group: $report"
grep -q "^    cut.flac: the FLAC file is damaged: " <<<"$report" || fail "no cut.flac line: $report"
grep -qx "Outputs that do not match their source (1):" <<<"$report" || fail "no mismatch group: $report"
grep -q "^    spoilt.flac: the converter's output does not match the source: its converted audio differs from its source at 0.0 s" <<<"$report" ||
    fail "no spoilt.flac line: $report"
check_converted "$mixed" "$out" good.flac
same "the earlier output of a spoilt file" "earlier good output" "$(cat "$out/spoilt.m4a")"
[ ! -e "$out/cut.m4a" ] || fail "an output of a damaged source"
[ ! -e "$out/.tarnwick-partial" ] || fail "the hidden folder is left behind"
head -n1 "$work/saved.txt" | grep -q '^Tarnwick [0-9.]*, report of ' || fail "the saved head: $(head -n3 "$work/saved.txt")"
same "the saved report's origin" "Converter: $spoiler
FLAC folder: $mixed
Output folder: $out" "$(sed -n 2,4p "$work/saved.txt")"
same "the saved report's words" "Conversion Complete

$report" "$(sed -n '6,$p' "$work/saved.txt")"
# The same batch again, for scripts.
status=0
"$convert" --ffmpeg="$spoiler" --json -q "$mixed" "$out" >"$work/records" 2>"$work/progress" || status=$?
same "the status with --json" 1 "$status"
[ ! -s "$work/progress" ] || fail "--quiet printed: $(cat "$work/progress")"
# One record a line, its keys in order: converted, input, kind, left_behind,
# left_out, output, reason, words.
same "the records' inputs, kinds and reasons" \
    "$mixed/cut.flac damaged_source \"audio_cut_short\" false
$mixed/good.flac converted null true
$mixed/spoilt.flac output_mismatch \"audio_differs\" false" \
    "$(sed -E 's/^\{"converted":([a-z]+),"input":"([^"]*)","kind":"([^"]*)",.*"reason":("[^"]*"|null),.*/\2 \3 \4 \1/' "$work/records")"
grep -qF '"left_out":{"bits_from":null,"pictures":0,"tags":[]},"output":"'"$out"'/good.m4a","reason":null,"words":null}' \
    "$work/records" || fail "the record of good.flac: $(cat "$work/records")"
grep -qF '"words":"the FLAC file is damaged: ' "$work/records" || fail "the words of cut.flac: $(cat "$work/records")"

# A library's top, with its albums in sub-folders: its first line says that
# nothing was converted, not that all files were.
library=$work/library
mkdir -p "$library/Album" "$work/out-library"
cp "$sound/01 plain.flac" "$library/Album/"
status=0
"$convert" -q --ffmpeg "$ffmpeg" "$library" "$work/out-library" >"$work/report" || status=$?
same "the status of a folder with no FLAC file" 0 "$status"
same "the report of a folder with no FLAC file" "Nothing was converted: the FLAC folder held no FLAC files.
Sub-folders not entered, which hold FLAC files: 1 folder.

The FLAC folder held no FLAC files: nothing was converted. Only the files directly inside the chosen folder are taken.

Sub-folders not entered, which hold FLAC files (1):
    Album: 1 FLAC file" "$(cat "$work/report")"

# 3. Set-up and usage errors: status 2 before anything starts, naming what is wrong.
out=$work/out-refused
mkdir -p "$out" "$work/no-programs" "$work/-dash in" "$work/-dash out"
printf 'not a program' >"$work/not-a-program"
# usage CASE EXPECTED_WORDS ARGUMENTS...
usage() {
    local case=$1 words=$2 status=0
    shift 2
    (cd "$work/no-programs" && PATH=$work/no-programs "$convert" "$@") >"$work/report" \
        2>"$work/errors" || status=$?
    same "the status of $case" 2 "$status"
    grep -qF -- "$words" "$work/errors" || fail "$case: no \"$words\" in: $(cat "$work/errors")"
    [ ! -s "$work/report" ] || fail "$case: standard output holds $(cat "$work/report")"
    [ -z "$(ls -A "$out")" ] || fail "$case: the output folder holds $(ls -A "$out")"
}
usage "an unknown option" "unrecognized option '--fast'" --fast "$sound" "$out"
usage "an unknown short option" "invalid option -- 'x'" -x "$sound" "$out"
usage "a folder with a dash, without --" "invalid option -- 'd'" --ffmpeg "$ffmpeg" "$work/-dash in" "-dash out"
usage "a missing operand" "missing OUTPUT_FOLDER" --ffmpeg "$ffmpeg" "$sound"
usage "a bad count of jobs" "invalid number of jobs 'many'" --jobs many "$sound" "$out"
usage "a FLAC folder that is not there" "the FLAC folder '$work/nowhere' does not exist" \
    --ffmpeg "$ffmpeg" "$work/nowhere" "$out"
usage "an output folder that is not there" "the output folder '$work/nowhere' does not exist" \
    --ffmpeg "$ffmpeg" "$sound" "$work/nowhere"
usage "a FLAC folder that is a file" "is not a folder" --ffmpeg "$ffmpeg" "$work/not-a-program" "$out"
usage "no converter" "no converter found: no ffmpeg.exe in the working folder and no ffmpeg on the search path" \
    "$sound" "$out"
usage "a converter that is not there" "no converter at '$work/nowhere'" --ffmpeg "$work/nowhere" "$sound" "$out"
usage "a converter that cannot run" "cannot be used as the converter: " --ffmpeg "$work/not-a-program" "$sound" "$out"
if [ "$(id -u)" != 0 ]; then
    mkdir -p "$work/closed"
    chmod 000 "$work/closed"
    usage "a FLAC folder that cannot be read" "the FLAC folder '$work/closed' cannot be read" \
        --ffmpeg "$ffmpeg" "$work/closed" "$out"
    chmod 700 "$work/closed"
fi
# A report that would take the place of what the batch reads or writes, said
# before anything starts: the FLAC file stays as it was.
usage "a report over a FLAC file of the batch" \
    "the report '$sound/01 plain.flac' is one of the FLAC files to convert" \
    --ffmpeg "$ffmpeg" --report "$sound/01 plain.flac" "$sound" "$out"
same "the FLAC file named as the report" fLaC "$(head -c4 "$sound/01 plain.flac")"
usage "a report where an output goes" "is where the output of '02 Ärger – über Brücken.flac' goes" \
    --ffmpeg "$ffmpeg" --report "$out/../$(basename "$out")/02 Ärger – über Brücken.m4a" "$sound" "$out"
usage "a report that is a folder" "the report '$work' is a folder" --ffmpeg "$ffmpeg" \
    --report "$work" "$sound" "$out"
# A name with an escape sequence and a line break: the message keeps to one
# line, and the terminal gets the sequence's symbols, not the sequence.
odd_name=$work/$'odd \e]0;title\a\nline'
usage "a folder whose name holds control characters" "the FLAC folder '$work/odd ␛]0;title␇␊line' does not exist" \
    --ffmpeg "$ffmpeg" "$odd_name" "$out"
same "the lines of that message" 1 "$(wc -l <"$work/errors")"
usage "an ambiguous prefix" "option '--j' is ambiguous; possibilities: '--jobs' '--json'" --j 2 "$sound" "$out"
usage "a value on a flag" "option '--quiet' doesn't allow an argument" --quiet=yes "$sound" "$out"
usage "a missing value" "option '--jobs' requires an argument" "$sound" "$out" --jobs
# Options as GNU tools take them: a value after "=" or as the next argument, a
# long option by a prefix it alone begins, short ones together, options after
# the folders.
# accepted CASE ARGUMENTS...: a sound batch, quiet, with its report in $work/saved.txt.
accepted() {
    local case=$1 status=0
    shift
    rm -rf "$work/out-accepted" "$work/saved.txt" && mkdir -p "$work/out-accepted"
    "$convert" "$@" >"$work/report" 2>"$work/errors" || status=$?
    same "the status of $case" 0 "$status"
    [ ! -s "$work/errors" ] || fail "$case: standard error holds $(cat "$work/errors")"
    same "the report of $case" "All files have been converted." "$(cat "$work/report")"
    [ -f "$work/saved.txt" ] || fail "$case: no report written"
    check_converted "$sound" "$work/out-accepted" "${sound_names[@]}"
}
accepted "values after = and prefixes" --ff="$ffmpeg" --rep="$work/saved.txt" --qu --jobs=1 \
    "$sound" "$work/out-accepted"
accepted "short options together, options last" "$sound" "$work/out-accepted" -qj2 \
    --ffmpeg "$ffmpeg" --report "$work/saved.txt"
# Folders whose names begin with a dash, after --.
cp "$sound/01 plain.flac" "$work/-dash in/-take.flac"
status=0
(cd "$work" && "$convert" -q --ffmpeg "$ffmpeg" -- "-dash in" "-dash out") >"$work/report" || status=$?
same "the status with dashed names" 0 "$status"
check_converted "$work/-dash in" "$work/-dash out" "-take.flac"
# --help and --version, as GNU tools give them.
"$convert" --help >"$work/help"
head -n1 "$work/help" | grep -qx 'Usage: tarnwick-convert \[OPTION\]... FLAC_FOLDER OUTPUT_FOLDER' ||
    fail "--help: $(head -n3 "$work/help")"
"$convert" --version | head -n1 | grep -qx 'tarnwick-convert (Tarnwick) [0-9.]*' ||
    fail "--version: $("$convert" --version)"

# 4. On a pseudo-terminal: one line redrawn in place, ended by one line break,
# and the report alone on standard output, as on a pipe.
out=$work/out-terminal
mkdir -p "$out"
script -qfec "$(printf '%q ' "$convert" --ffmpeg "$ffmpeg" "$sound" "$out") >$(printf '%q' "$work/report")" \
    "$work/typescript" >/dev/null </dev/null
same "the report on a terminal" "All files have been converted." "$(cat "$work/report")"
check_converted "$sound" "$out" "${sound_names[@]}"
# What the program wrote, without script's own lines; the terminal ends each
# line with a carriage return as well.
sed -i -e '/^Script \(started\|done\) on /d' -e 's/\r$//' -e '/^$/d' "$work/typescript"
same "lines on the terminal" 1 "$(wc -l <"$work/typescript")"
[ "$(tr -cd '\r' <"$work/typescript" | wc -c)" -ge 2 ] || fail "no redrawn line: $(cat -A "$work/typescript")"
drawn=$(tr '\r' '\n' <"$work/typescript" | sed '/^$/d')
same "the first drawing" "0/3 files" "$(head -n1 <<<"$drawn" | sed 's/ *$//')"
same "the last drawing" "3/3 files" "$(tail -n1 <<<"$drawn" | cut -d, -f1)"

# 5. Where the report goes wrong: standard output a full drive or closed, the
# report lost, so not the batch's status but 2 and why; standard error closed,
# nothing it would have had written into another file; a reader that stops
# early, no failure; a device or a named pipe as --report's file written to,
# never replaced.
# streams CASE STATUS WORDS REDIRECTION: a sound batch with standard output
# and error as REDIRECTION makes them, its errors in $work/errors where
# standard error is open.
streams() {
    local case=$1 expected=$2 words=$3 status=0
    rm -rf "$work/out-streams" && mkdir -p "$work/out-streams"
    : >"$work/errors"
    eval "\"\$convert\" -q --ffmpeg \"\$ffmpeg\" \"\$sound\" \"\$work/out-streams\" $4" || status=$?
    same "the status with $case" "$expected" "$status"
    [ -z "$words" ] || grep -qxF "tarnwick-convert: $words" "$work/errors" ||
        fail "$case: no \"$words\" in: $(cat "$work/errors")"
    check_converted "$sound" "$work/out-streams" "${sound_names[@]}"
    same "$case: what the output folder holds" "01 plain.m4a
02 Ärger – über Brücken.m4a
03 ogg.m4a" "$(ls -A "$work/out-streams")"
}
streams "standard output a full drive" 2 \
    "the report could not be written to standard output: No space left on device" \
    '>/dev/full 2>"$work/errors"'
streams "standard output closed" 2 "the report could not be written to standard output: Bad file descriptor" \
    '>&- 2>"$work/errors"'
streams "standard error closed" 0 "" '>"$work/report" 2>&-'
same "the report with standard error closed" "All files have been converted." "$(cat "$work/report")"
streams "both closed" 2 "" '>&- 2>&-'
# A reader gone long before the end: the converter takes the audio's 2 s.
slow=$work/slow.sh
printf '#!/bin/sh\necho $$ >>"%s"\nexec "%s" -re "$@"\n' "$work/pids" "$ffmpeg" >"$slow"
chmod +x "$slow"
rm -rf "$work/out-streams" && mkdir -p "$work/out-streams"
(
    status=0
    "$convert" -q --json --ffmpeg "$slow" "$sound" "$work/out-streams" 2>"$work/errors" || status=$?
    echo "$status" >"$work/status"
) | true
same "the status with a reader gone" 0 "$(cat "$work/status")"
[ ! -s "$work/errors" ] || fail "a reader gone was said: $(cat "$work/errors")"
check_converted "$sound" "$work/out-streams" "${sound_names[@]}"
mkfifo "$work/pipe"
cat "$work/pipe" >"$work/piped" &
reader=$!
echo "$reader" >>"$work/pids"
streams "the report to a named pipe" 0 "" '--report "$work/pipe" >/dev/null 2>"$work/errors"'
[ -p "$work/pipe" ] || fail "the named pipe was replaced: $(ls -l "$work/pipe")"
wait "$reader"
same "the report through the named pipe" "All files have been converted." "$(tail -n1 "$work/piped")"
# A named pipe that no program reads: once the batch has ended, Ctrl+C still
# ends the command waiting for its reader.
mkfifo "$work/unread"
mkdir -p "$work/out-unread"
"$convert" -q --ffmpeg "$ffmpeg" --report "$work/unread" "$sound" "$work/out-unread" >/dev/null &
pid=$!
echo "$pid" >>"$work/pids"
for _ in $(seq 600); do
    [ "$(cat "/proc/$pid/wchan" 2>/dev/null)" = wait_for_partner ] && break
    sleep 0.05
done
same "where the command waits for the pipe's reader" wait_for_partner "$(cat "/proc/$pid/wchan")"
kill -s INT "$pid"
status=0
wait "$pid" || status=$?
same "the status after Ctrl+C, the report waiting for its reader" 130 "$status"
check_converted "$sound" "$work/out-unread" "${sound_names[@]}"
# A FLAC folder whose name holds a line break: the saved report still says
# what it is of on one line a folder.
odd_folder=$work/$'odd\nfolder'
mkdir -p "$odd_folder"
cp "$sound/01 plain.flac" "$odd_folder/"
rm -rf "$work/out-streams" && mkdir -p "$work/out-streams"
"$convert" -q --ffmpeg "$ffmpeg" --report "$work/saved.txt" "$odd_folder" "$work/out-streams" >/dev/null
same "the saved report's origin, with a line break in a name" "Converter: $ffmpeg
FLAC folder: $work/odd␊folder
Output folder: $work/out-streams" "$(sed -n 2,4p "$work/saved.txt")"

# 6. FLAC files that come into the folder while the batch runs are not
# converted: the report names them, and the status is not that of all
# converted. Then on a terminal made narrower mid-batch, every line drawn
# after keeps within its width.
came=$work/came
mkdir -p "$came" "$work/out-came"
"$ffmpeg" -v error -f lavfi -i "sine=frequency=440:duration=3" -ac 2 -c:a flac "$came/a.flac"
: >"$work/pids"
"$convert" -q --ffmpeg "$slow" "$came" "$work/out-came" >"$work/report" &
pid=$!
for _ in $(seq 600); do [ -s "$work/pids" ] && break; sleep 0.05; done
[ -s "$work/pids" ] || fail "the converter never started"
cp "$sound/01 plain.flac" "$came/later.flac"
status=0
wait "$pid" || status=$?
same "the status with a file that came during the batch" 1 "$status"
same "the report with a file that came during the batch" "1 file has been converted. 1 FLAC file added to the folder during the conversion was not converted.

FLAC files added to the folder during the conversion, not converted (1):
    later.flac" "$(cat "$work/report")"
check_converted "$came" "$work/out-came" a.flac
[ ! -e "$work/out-came/later.m4a" ] || fail "a file that came during the batch was converted"

narrow=$work/narrow
mkdir -p "$narrow" "$work/out-narrow"
for name in a b c d; do cp "$came/a.flac" "$narrow/$name.flac"; done
: >"$work/typescript"
script -qfec "$(printf '%q ' "$convert" --ffmpeg "$slow" -j1 "$narrow" "$work/out-narrow") >/dev/null" \
    "$work/typescript" >/dev/null </dev/null &
script_pid=$!
for _ in $(seq 600); do grep -q '1/4 files' "$work/typescript" && break; sleep 0.05; done
grep -q '1/4 files' "$work/typescript" || fail "no file finished on the terminal: $(cat -A "$work/typescript")"
terminal=$(readlink "/proc/$(pgrep -n -f -- "-j1 $narrow")/fd/2")
stty -F "$terminal" cols 20
mark=$(wc -c <"$work/typescript")
wait "$script_pid"
# Every drawing after the change within 19 columns; the first after the mark
# may have been drawn before it, and reached the typescript after.
wide=$(tail -c +"$((mark + 1))" "$work/typescript" | sed -e '/^Script done on /d' | tr '\r' '\n' |
    sed '/^$/d' | sed 1d | awk 'length($0) > 19')
same "lines drawn wider than the narrowed terminal" "" "$wide"
check_converted "$narrow" "$work/out-narrow" a.flac b.flac c.flac d.flac

# 7. Ctrl+C and SIGTERM in the middle of a batch: the shell's status of the
# signal, no converter left running, no unfinished file left, the files
# converted before it kept. The converter reads at the audio's own pace.
long=$work/long
mkdir -p "$long"
"$ffmpeg" -v error -f lavfi -i "sine=frequency=440:duration=30" -ac 2 -c:a flac "$long/a.flac"
for name in b c d; do cp "$long/a.flac" "$long/$name.flac"; done
for signal in INT TERM; do
    out=$work/out-$signal
    mkdir -p "$out"
    : >"$work/pids"
    "$convert" --ffmpeg "$slow" -j 2 "$long" "$out" >"$work/report" 2>/dev/null &
    pid=$!
    for _ in $(seq 600); do
        [ "$(wc -l <"$work/pids")" -ge 2 ] && [ -n "$(ls -A "$out/.tarnwick-partial" 2>/dev/null)" ] && break
        sleep 0.05
    done
    [ "$(wc -l <"$work/pids")" -ge 2 ] || fail "SIG$signal: the converters never started"
    kill -s "$signal" "$pid"
    status=0
    wait "$pid" || status=$?
    same "the status after SIG$signal" "$([ $signal = INT ] && echo 130 || echo 143)" "$status"
    for converter in $(cat "$work/pids"); do
        for _ in $(seq 60); do alive "$converter" || break; sleep 0.05; done
        alive "$converter" && fail "SIG$signal: converter $converter still runs"
    done
    same "SIG$signal: what the output folder holds" "" "$(ls -A "$out")"
    grep -qx "Files cancelled (4):" "$work/report" || fail "SIG$signal: the report: $(cat "$work/report")"
done
echo "cli_convert: all cases passed"
