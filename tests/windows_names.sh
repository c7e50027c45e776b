#!/usr/bin/env bash
# Names that other systems write and Windows reserves or forbids, as a NAS, WSL or
# a Linux machine leaves them in a folder: made on the Linux side, converted
# under Wine with ffmpeg.exe through the window, and checked on the Linux side.
# Every FLAC file of the folder is either converted to exactly its source's
# audio or named in the report: none is left out, and a batch with a file left
# unconverted is never "All files have been converted.".
#   windows_names.sh RUNNER TST_WINDOWS FFMPEG
set -euo pipefail
runner=$1
tests=$2
ffmpeg=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
in=$work/in
out=$work/out
mkdir -p "$in" "$out"

names=(normal CON aux nul COM1 LPT1 con.backup 'a:b' 'what?' 'a|b' 'a*b' 'trailing dot.' 'trailing space ')
frequency=220
for name in "${names[@]}"; do
    "$ffmpeg" -v error -y -f lavfi -i "sine=frequency=$frequency:duration=0.4" -ac 2 -c:a flac "$in/$name.flac"
    frequency=$((frequency + 55))
done

TARNWICK_TEST_NAMES_IN="Z:$in" TARNWICK_TEST_NAMES_OUT="Z:$out" \
    TARNWICK_TEST_NAMES_REPORT="Z:$work/report.txt" "$runner" "$tests" names_from_other_systems

pcm() { "$ffmpeg" -v error -i "$1" -map 0:a -f s16le -c:a pcm_s16le - | sha256sum | cut -d' ' -f1; }
status=0
report=$(tr -d '\r' <"$work/report.txt")
echo "$report"
converted=0
for name in "${names[@]}"; do
    output=$out/$name.m4a
    if [ -f "$output" ]; then
        if [ "$(pcm "$output")" = "$(pcm "$in/$name.flac")" ]; then
            converted=$((converted + 1))
        else
            echo "differs from its source: $output" >&2
            status=1
        fi
    elif ! grep -qF -- "$name.flac: " <<<"$report"; then
        echo "neither converted nor named: $name.flac" >&2
        status=1
    fi
done
failed=$((${#names[@]} - converted))
if [ $failed -eq 0 ]; then
    head -1 <<<"$report" | grep -qx 'All files have been converted.' || status=1
else
    head -1 <<<"$report" | grep -qx "$failed of ${#names[@]} files could not be converted." ||
        { echo "the report does not say $failed of ${#names[@]} failed" >&2; status=1; }
fi
# What Windows reads as a device, or cuts short, converts.
for name in normal CON aux nul COM1 LPT1 con.backup 'trailing dot.' 'trailing space '; do
    [ -f "$out/$name.m4a" ] || { echo "not converted: $name.flac" >&2; status=1; }
done
[ -z "$(ls -A "$out" | grep '^\.tarnwick')" ] || { echo "unfinished files left" >&2; status=1; }
[ $status -eq 0 ] && echo "every file of the folder was converted or named ($converted converted)"
exit $status
