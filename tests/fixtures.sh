#!/usr/bin/env bash
# Makes the files the suites read, with Debian's ffmpeg on the Linux side, for
# the suites on Linux and under Wine alike:
#   fixtures.sh FFMPEG FOLDER
set -euo pipefail
ffmpeg=$1
folder=$2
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
# Each case of wrong audio, as its table says it is made: wrong-N.m4a for the
# table's Nth case, counted from 1.
cp "$here/wrong_audio.tsv" "$folder/wrong_audio.tsv"
n=0
while IFS=$'\t' read -r name source input filter _; do
    case $name in '#'* | '') continue ;; esac
    n=$((n + 1))
    from=$folder/$source.flac
    [ "$input" = other ] && from=$folder/other.flac
    make -i "$from" -vn -af "$filter" -c:a alac -sample_fmt s16p "$folder/wrong-$n.m4a"
done <"$here/wrong_audio.tsv"
# 24-bit, with a tag the MP4 writer keeps and one it drops, and its conversion.
make -f lavfi -i "aevalsrc=0.3*sin(2*PI*220*t)|0.3*sin(2*PI*330*t):s=48000:d=0.5" \
    -sample_fmt s32 -metadata title=Deep -metadata TRACKTOTAL=12 -c:a flac "$folder/deep.flac"
make -i "$folder/deep.flac" -vn -c:a alac -sample_fmt s16p "$folder/deep.m4a"
