#!/usr/bin/env bash
# tarnwick-convert.exe under Wine, with the Windows ffmpeg.exe, on real FLAC
# files that Debian's ffmpeg makes here: its exit statuses, and its report as
# UTF-8 bytes on a pipe and in --report's file, names with accents and spaces
# among them. Every output said converted is decoded on the Linux side and
# compared with its source.
#   cli_windows.sh WINE_RUN TARNWICK_CONVERT_EXE FFMPEG_EXE FFMPEG
set -euo pipefail
wine_run=$(realpath "$1")
convert=$(realpath "$2")
ffmpeg_exe=$(realpath "$3")
ffmpeg=$(realpath "$4")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
    echo "FAIL: $*" >&2
    exit 1
}
same() {
    [ "$2" == "$3" ] || fail "$1: expected
$2
got
$3"
}
pcm() { "$ffmpeg" -v error -i "$1" -map 0:a -f s16le -ac 2 - | md5sum | cut -d' ' -f1; }
# run FOLDER ARGUMENTS...: the program in FOLDER (its working folder), its
# standard output in $work/out.txt with the Windows line ends taken off, and
# its status in $status.
run() {
    local folder=$1
    shift
    status=0
    (cd "$folder" && "$wine_run" "$convert" "$@") >"$work/out.raw" 2>"$work/err.txt" || status=$?
    tr -d '\r' <"$work/out.raw" >"$work/out.txt"
}

mkdir -p "$work/sound" "$work/mixed" "$work/out" "$work/bare"
"$ffmpeg" -v error -f lavfi -i "sine=frequency=440:duration=2" -ac 2 -c:a flac "$work/sound/01 plain.flac"
"$ffmpeg" -v error -f lavfi -i "sine=frequency=660:duration=2" -ac 2 -c:a flac \
    -metadata TITLE="Übergang" "$work/sound/02 Ärger – Brücken.flac"
cp "$work/sound/01 plain.flac" "$work/mixed/good.flac"
"$ffmpeg" -v error -f lavfi -i "sine=frequency=330:duration=4" -ac 2 -c:a flac "$work/long.flac"
head -c "$(($(stat -c %s "$work/long.flac") / 2))" "$work/long.flac" >"$work/mixed/Ça coupe – à moitié.flac"
cp "$ffmpeg_exe" "$work/ffmpeg.exe"

# Sound files, the converter found in the working folder: status 0.
run "$work" sound out
same "the status of a sound batch" 0 "$status"
same "the report of a sound batch" "All files have been converted." "$(cat "$work/out.txt")"
for name in "01 plain" "02 Ärger – Brücken"; do
    same "the audio of $name" "$(pcm "$work/sound/$name.flac")" "$(pcm "$work/out/$name.m4a")"
done
[ ! -e "$work/out/.tarnwick-partial" ] || fail "the hidden folder is left behind"

# A damaged file whose name has accents: status 1, and the report in UTF-8,
# on the pipe and in the saved file alike.
rm -rf "$work/out" && mkdir "$work/out"
run "$work" --report=report.txt mixed out
same "the status of a batch with a damaged file" 1 "$status"
iconv -f UTF-8 -t UTF-8 "$work/out.raw" >/dev/null || fail "the report is no UTF-8: $(od -c "$work/out.raw" | head)"
same "the headline" "1 of 2 files could not be converted." "$(head -n1 "$work/out.txt")"
grep -qx "Damaged FLAC files (1):" "$work/out.txt" || fail "no damaged group: $(cat "$work/out.txt")"
grep -q "^    Ça coupe – à moitié.flac: the FLAC file is damaged: " "$work/out.txt" ||
    fail "the damaged file is not named in UTF-8: $(od -c "$work/out.raw" | head -n 20)"
same "the audio of good.flac" "$(pcm "$work/mixed/good.flac")" "$(pcm "$work/out/good.m4a")"
saved=$(tr -d '\r' <"$work/report.txt" | sed -n '6,$p')
same "the saved report" "Conversion Complete

$(cat "$work/out.txt")" "$saved"
grep -q '^Converter: .*\\ffmpeg.exe' <(tr -d '\r' <"$work/report.txt") ||
    fail "the saved report names no converter: $(head -n 4 "$work/report.txt")"

# For scripts: the records, with the accented name as UTF-8.
run "$work" --json -q mixed out
same "the status with --json" 1 "$status"
grep -qF '"kind":"damaged_source"' "$work/out.txt" || fail "the records: $(cat "$work/out.txt")"
grep -qF 'Ça coupe – à moitié.flac' "$work/out.txt" || fail "the records' names: $(cat "$work/out.txt")"

# Set-up and usage errors: status 2, naming what is wrong.
run "$work" --fast sound out
same "the status of an unknown option" 2 "$status"
grep -qF "unrecognized option '--fast'" "$work/err.txt" || fail "the option is not named: $(cat "$work/err.txt")"
run "$work" nowhere out
same "the status of a folder that is not there" 2 "$status"
grep -qF "the FLAC folder" "$work/err.txt" || fail "the folder is not named: $(cat "$work/err.txt")"
run "$work/bare" ../sound ../out
same "the status without a converter" 2 "$status"
grep -qF "no converter found: no ffmpeg.exe in the working folder" "$work/err.txt" ||
    fail "no converter is not said: $(cat "$work/err.txt")"
echo "cli_windows: all cases passed"
