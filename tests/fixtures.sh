#!/usr/bin/env bash
# Makes the files the suites read, with Debian's ffmpeg on the Linux side, for
# the suites on Linux and under Wine alike; with the Windows ffmpeg.exe and the
# runner that runs it under Wine, it also records what that one prints:
#   fixtures.sh FFMPEG FOLDER [WINDOWS_FFMPEG RUNNER]
set -euo pipefail
ffmpeg=$1
folder=$2
windows_ffmpeg=${3:-}
runner=${4:-}
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$folder"
make() { "$ffmpeg" -nostdin -v error -y "$@"; }
make -f lavfi -i sine=frequency=440:sample_rate=44100:duration=0.2 -ac 2 -c:a flac \
    "$folder/tiny.flac"
make -i "$folder/tiny.flac" -vn -c:a alac -sample_fmt s16p "$folder/tiny.m4a"
# A tone of its own on each of two channels, short and long, and another
# recording of the same shape; 16-bit, so that what a filter keeps is kept to
# the sample.
make -f lavfi -i "aevalsrc=0.3*sin(2*PI*220*t)|0.3*sin(2*PI*330*t):s=44100:d=0.5" \
    -sample_fmt s16 -c:a flac "$folder/duo.flac"
make -f lavfi -i "aevalsrc=0.3*sin(2*PI*220*t)|0.3*sin(2*PI*330*t):s=44100:d=60" \
    -sample_fmt s16 -c:a flac "$folder/long.flac"
make -f lavfi -i "aevalsrc=0.2*sin(2*PI*550*t)|0.2*sin(2*PI*660*t):s=44100:d=0.5" \
    -sample_fmt s16 -c:a flac "$folder/other.flac"
# The long one's conversion, for a converter that writes it slowly.
make -i "$folder/long.flac" -vn -c:a alac -sample_fmt s16p "$folder/long.m4a"
make -i "$folder/long.flac" -vn -c:a alac -sample_fmt s16p -movflags +faststart \
    "$folder/long-index-first.m4a"
# Each case of wrong audio, as its table says it is made, into wrong-N.m4a for
# the table's Nth case; the table's copy beside them names each case's output.
: >"$folder/wrong_audio.tsv"
n=0
while IFS= read -r line; do
    case $line in '#'* | '') continue ;; esac
    IFS=$'\t' read -r name source input filter _ <<<"$line"
    n=$((n + 1))
    from=$folder/$source.flac
    [ "$input" = other ] && from=$folder/other.flac
    make -i "$from" -vn -af "$filter" -c:a alac -sample_fmt s16p "$folder/wrong-$n.m4a"
    printf '%s\twrong-%d.m4a\n' "$line" "$n" >>"$folder/wrong_audio.tsv"
done <"$here/wrong_audio.tsv"
# 24-bit, with a tag the MP4 writer keeps and one it drops, and its conversion.
make -f lavfi -i "aevalsrc=0.3*sin(2*PI*220*t)|0.3*sin(2*PI*330*t):s=48000:d=0.5" \
    -sample_fmt s32 -metadata title=Deep -metadata TRACKTOTAL=12 -c:a flac "$folder/deep.flac"
make -i "$folder/deep.flac" -vn -c:a alac -sample_fmt s16p "$folder/deep.m4a"

# Outputs of every shape the conversion writes, for the program's own reader:
# reader/NAME.m4a, made from reader/NAME.flac, with reader/NAME.md5, the MD5 of
# FFmpeg's own decoding of it (16-bit, interleaved in its channel order).
reader=$folder/reader
mkdir -p "$reader"
# reader_case NAME GRAPH [FLAC_OPTION...] [-- ALAC_OPTION...]: GRAPH is a lavfi source.
reader_case() {
    local name=$1 graph=$2
    shift 2
    local flac_options=() alac_options=()
    while [ $# -gt 0 ] && [ "$1" != -- ]; do flac_options+=("$1"); shift; done
    [ $# -gt 0 ] && shift
    alac_options=("$@")
    make -f lavfi -i "$graph" "${flac_options[@]}" -c:a flac "$reader/$name.flac"
    reader_convert "$name" "${alac_options[@]}"
}
reader_convert() {
    local name=$1
    shift
    make -i "$reader/$name.flac" -vn -c:a alac -sample_fmt s16p "$@" "$reader/$name.m4a"
    "$ffmpeg" -nostdin -v error -i "$reader/$name.m4a" -f s16le - | md5sum | cut -d' ' -f1 \
        >"$reader/$name.md5"
}
tones='0.3*sin(2*PI*220*t)|0.3*sin(2*PI*330*t)|0.2*sin(2*PI*440*t)|0.2*sin(2*PI*550*t)|0.1*sin(2*PI*660*t)+0.05*random(5)|0.1*sin(2*PI*770*t)|0.1*sin(2*PI*880*t)|0.1*sin(2*PI*990*t)'
n=0
for layout in mono stereo 3.0 4.0 5.0 5.1 6.1 7.1\(wide-side\); do
    n=$((n + 1))
    reader_case "channels $n" "aevalsrc=$(echo "$tones" | cut -d'|' -f1-$n):s=44100:d=0.5" \
        -af "aformat=channel_layouts=$layout"
done
stereo="aevalsrc=0.4*sin(2*PI*220*t)+0.1*random(0)|0.4*sin(2*PI*330*t)"
for rate in 8000 96000 192000 384000; do
    reader_case "rate $rate" "$stereo:s=$rate:d=0.3"
done
for samples in 1 4095 4096 4097; do
    reader_case "$samples samples" "$stereo:s=44100:d=1" -af "atrim=end_sample=$samples"
done
reader_case "24-bit source" "$stereo:s=48000:d=0.5" -sample_fmt s32
"$ffmpeg" -nostdin -v error -f lavfi -i "$stereo:s=44100:d=0.5" -f s8 - |
    flac -s -f --force-raw-format --endian=little --sign=signed --channels=2 --bps=8 \
        --sample-rate=44100 -o "$reader/8-bit source.flac" -
reader_convert "8-bit source"
reader_case "silence" "anullsrc=r=44100:cl=stereo:d=0.5"
reader_case "full-scale noise" "anoisesrc=a=1:c=white:r=44100:d=0.5" -ac 2
reader_case "a square wave at the limits" \
    "aevalsrc=if(lt(mod(t*100\,1)\,0.5)\,1\,-1)|if(lt(mod(t*150\,1)\,0.5)\,-1\,1):s=44100:d=0.5"
for level in 0 1; do
    reader_case "compression level $level" "$stereo:s=44100:d=0.5" -- -compression_level "$level"
done
reader_case "prediction order 1" "$stereo:s=44100:d=0.5" -- \
    -min_prediction_order 1 -max_prediction_order 1
reader_case "prediction order 30" "$stereo:s=44100:d=0.5" -- \
    -min_prediction_order 30 -max_prediction_order 30
reader_case "prediction orders 1 to 30" "$stereo:s=44100:d=0.5" -- \
    -min_prediction_order 1 -max_prediction_order 30
reader_case "an hour" "sine=f=440:r=8000:d=3600"

# What real converters print to their error output, at FFmpeg's own log level
# and with the program's argument vector, for the fake converter to replay where
# a run must end with another code: words/SYSTEM/CASE.err and CASE.code, its
# exit code. The input's and output's names in it read @INPUT@ and @OUTPUT@.
# record SYSTEM CASE INPUT OUTPUT [STOP [INPUT_OPTION [OUTPUT_OPTION...]]]: STOP
# kills the converter with that signal once it prints its progress.
record() {
    local system=$1 case=$2 input=$3 output=$4 stop=${5:-} input_option=${6:-}
    shift $(($# < 6 ? $# : 6))
    local converter=("$ffmpeg")
    [ "$system" = windows ] && converter=("$runner" "$windows_ffmpeg")
    local words=$folder/words/$system err=$folder/words/$system/$case.err
    # Run in the folder, by short names, so that the names are found again.
    local code=0
    (
        cd "$words"
        "${converter[@]}" ${input_option:+"$input_option"} -y -i "$input" -vn -c:a alac \
            -sample_fmt s16p "$@" "$output" </dev/null 2>"$err" &
        pid=$!
        if [ -n "$stop" ]; then
            tries=0
            until grep -q 'size=' "$err" || [ $tries -gt 1200 ]; do
                sleep 0.05
                tries=$((tries + 1))
            done
            kill "-$stop" "$pid"
        fi
        wait "$pid"
    ) 2>/dev/null || code=$?
    if ! grep -q '^ffmpeg version' "$err"; then
        echo "fixtures.sh: the $system converter did not run for \"$case\"" >&2
        exit 1
    fi
    echo "$code" >"$words/$case.code"
    sed -i -e "s|$input|@INPUT@|g" -e "s|$output|@OUTPUT@|g" "$err"
    rm -f "$words/$output"
}
record_words() {
    local system=$1 words=$folder/words/$1
    mkdir -p "$words"
    # Tags that read like causes: FFmpeg prints them among its input's and
    # output's metadata, a line of its own for each line of a value.
    make -i "$folder/duo.flac" -c copy -metadata "title=Error writing trailer: I/O error" \
        -metadata "comment=$(printf 'Conversion failed!\nNo space left on device')" \
        "$words/input.flac"
    cp "$folder/long.flac" "$words/minute.flac"
    printf 'this is not a FLAC file\n' >"$words/not-flac.flac"
    record "$system" finished input.flac output.m4a
    # The same run, as far as it had printed before its progress began.
    sed '/^size=/,$d' "$words/finished.err" >"$words/header.err"
    echo 0 >"$words/header.code"
    # Ended from outside mid-run: Task Manager, a virus scanner, a wrapper's
    # killed converter. At the input's own pace, so that it is still running.
    record "$system" killed minute.flac output.m4a KILL -re
    record "$system" not-flac not-flac.flac output.m4a
    record "$system" no-folder input.flac missing-folder/output.m4a
    if [ "$system" = linux ]; then
        # Asked to stop: FFmpeg closes its output and says why it ends.
        record "$system" stopped minute.flac output.m4a TERM -re
        # A drive that is full as FFmpeg writes the header.
        record "$system" drive-full input.flac /dev/full "" "" -f ipod
    fi
    rm -f "$words/input.flac" "$words/minute.flac" "$words/not-flac.flac"
}
record_words linux
if [ -n "$windows_ffmpeg" ]; then
    record_words windows
fi
