#!/usr/bin/env bash
# The output folder on a drive with no room left, under Wine: a small file
# system of the test's own, filled to its last block, as a drive letter of the
# prefix. Root only (it mounts). The suite's function checks the report.
#   windows_drive_full.sh RUNNER TST_WINDOWS
set -euo pipefail
runner=$1
tests=$2
prefix=${WINEPREFIX:-$HOME/.wine}
. "$(dirname "$0")/wine_drive.sh"
[ "$(id -u)" -eq 0 ] || { echo "SKIP: mounting a small drive needs root"; exit 77; }
work=$(mktemp -d)
letter=
mounted=
cleanup() {
    [ -n "$letter" ] && rm -f "$prefix/dosdevices/$letter"
    [ -n "$mounted" ] && umount "$work/drive"
    rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/in" "$work/drive"
mount -t tmpfs -o size=256k tmpfs "$work/drive" || { echo "SKIP: cannot mount here"; exit 77; }
mounted=1
mkdir -p "$work/drive/out"
dd if=/dev/zero of="$work/drive/filler" bs=4k 2>/dev/null || true
letter=$(free_letter "$prefix")
[ -n "$letter" ] || { echo "SKIP: no free drive letter in $prefix"; exit 77; }
ln -s "$work/drive" "$prefix/dosdevices/$letter"
TARNWICK_TEST_FULL_IN="Z:$work/in" TARNWICK_TEST_FULL_OUT="${letter^^}\\out" \
    "$runner" "$tests" output_drive_full

# Then a drive that holds some of the outputs and fills mid-batch: six files of
# two seconds of noise onto a drive with room for two and a half of them.
rm -f "$prefix/dosdevices/$letter"
umount "$work/drive"
mkdir -p "$work/noise"
for i in 1 2 3 4 5 6; do
    ffmpeg -v error -y -f lavfi -i "anoisesrc=d=2:c=pink:a=0.3:seed=$i" -ac 2 -ar 44100 \
        -c:a flac "$work/noise/track $i.flac" </dev/null
done
# What one output takes, converted here by the same FFmpeg release.
ffmpeg -v error -y -i "$work/noise/track 1.flac" -vn -c:a alac -sample_fmt s16p \
    "$work/one.m4a" </dev/null
each=$(stat -c %s "$work/one.m4a")
mount -t tmpfs -o size=$(((each * 5 / 2 + 4095) / 4096 * 4096)) tmpfs "$work/drive"
mkdir -p "$work/drive/out"
ln -s "$work/drive" "$prefix/dosdevices/$letter"
TARNWICK_TEST_FULL_IN="Z:$work/noise" TARNWICK_TEST_FULL_OUT="${letter^^}\\out" \
    "$runner" "$tests" output_drive_fills_mid_batch
