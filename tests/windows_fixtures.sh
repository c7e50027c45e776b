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
