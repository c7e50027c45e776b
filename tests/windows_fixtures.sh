#!/usr/bin/env bash
# Makes the files that the suite under Wine reads but cannot make there, with
# Debian's ffmpeg on the Linux side:
#   windows_fixtures.sh FFMPEG FOLDER
set -euo pipefail
ffmpeg=$1
folder=$2
mkdir -p "$folder"
"$ffmpeg" -v error -y -f lavfi -i sine=frequency=440:sample_rate=44100:duration=0.2 -ac 2 \
    -c:a flac "$folder/tiny.flac"
"$ffmpeg" -v error -y -i "$folder/tiny.flac" -vn -c:a alac -sample_fmt s16p "$folder/tiny.m4a"
# A tone of its own on each of two channels, and conversions of the right
# shape with wrong audio (test_support.cpp's duo_filter names the same filters).
"$ffmpeg" -v error -y -f lavfi -i "aevalsrc=0.3*sin(2*PI*220*t)|0.3*sin(2*PI*330*t):s=44100:d=0.5" \
    -c:a flac "$folder/duo.flac"
"$ffmpeg" -v error -y -f lavfi -i "aevalsrc=0.2*sin(2*PI*550*t)|0.2*sin(2*PI*660*t):s=44100:d=0.5" \
    -c:a flac "$folder/other.flac"
for kind in right:anull gain:volume=0.5 'swapped:pan=stereo|c0=c1|c1=c0' 8-bit:aformat=sample_fmts=u8 \
    other:anull; do
    input=$folder/duo.flac
    [ "${kind%%:*}" = other ] && input=$folder/other.flac
    "$ffmpeg" -v error -y -i "$input" -vn -af "${kind#*:}" -c:a alac -sample_fmt s16p \
        "$folder/duo-${kind%%:*}.m4a"
done
# 24-bit, with a tag the MP4 writer keeps and one it drops, and its conversion.
"$ffmpeg" -v error -y -f lavfi -i "aevalsrc=0.3*sin(2*PI*220*t)|0.3*sin(2*PI*330*t):s=48000:d=0.5" \
    -sample_fmt s32 -metadata title=Deep -metadata TRACKTOTAL=12 -c:a flac "$folder/deep.flac"
"$ffmpeg" -v error -y -i "$folder/deep.flac" -vn -c:a alac -sample_fmt s16p "$folder/deep.m4a"
