#!/usr/bin/env bash
# The output folder's drive goes away mid-batch under Wine, as a USB stick pulled
# out: the drive letter is a link in the prefix's dosdevices, and it is removed
# once the first output is there. The suite's function checks the report.
#   windows_drive_removed.sh RUNNER TST_WINDOWS
set -euo pipefail
runner=$1
tests=$2
prefix=${WINEPREFIX:-$HOME/.wine}
. "$(dirname "$0")/wine_drive.sh"
work=$(mktemp -d)
letter=
trap '[ -n "$letter" ] && rm -f "$prefix/dosdevices/$letter"; rm -rf "$work"' EXIT
mkdir -p "$work/in" "$work/stick/out"
letter=$(free_letter "$prefix")
[ -n "$letter" ] || { echo "no free drive letter in $prefix"; exit 77; }
ln -s "$work/stick" "$prefix/dosdevices/$letter"

TARNWICK_TEST_DRIVE_IN="Z:$work/in" TARNWICK_TEST_DRIVE_OUT="${letter^^}\\out" \
    TARNWICK_TEST_DRIVE_LEFT="Z:$work/left" \
    "$runner" "$tests" output_drive_removed_during_the_batch &
test_pid=$!
for _ in $(seq 600); do
    [ -f "$work/stick/out/0.m4a" ] && break
    kill -0 $test_pid 2>/dev/null || break
    sleep 0.1
done
rm -f "$prefix/dosdevices/$letter"
echo "drive $letter removed"
status=0
wait $test_pid || status=$?
[ $status -eq 0 ] || { echo "FAIL: the suite ended with status $status"; exit 1; }
# Every unfinished file still on the drive was named in the report.
named=$(sort "$work/left")
# The hidden folder itself is gone when the batch could remove all it left.
there=$({ find "$work/stick/out/.tarnwick-partial" -type f -printf '%f\n' 2>/dev/null || true; } | sort)
echo "left on the drive: ${there:-nothing}"
[ "$named" = "$there" ] || { echo "FAIL: the report named: ${named:-nothing}"; exit 1; }
