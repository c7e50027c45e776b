#!/usr/bin/env bash
# The output folder's drive goes away under Wine, as a USB stick pulled out:
# the drive letter is a link in the prefix's dosdevices, and it is removed
# mid-batch once the first output is there; then again in the moment between
# an unfinished file being made and the run taking hold of it, when the suite
# says the file is made. The suite's functions check the report; this checks
# that every unfinished file still on the drive was named in it.
#   windows_drive_removed.sh RUNNER TST_WINDOWS
set -euo pipefail
runner=$1
tests=$2
prefix=${WINEPREFIX:-$HOME/.wine}
. "$(dirname "$0")/wine_drive.sh"
work=
letter=
trap '[ -n "$letter" ] && rm -f "$prefix/dosdevices/$letter"; [ -z "$work" ] || rm -rf "$work"' EXIT

# with_drive_removed FUNCTION WHEN: runs the suite's FUNCTION with the output
# folder on a drive of its own, removes the drive once the file WHEN (under
# the test's folder) is there, and says so in the file "gone" beside it.
with_drive_removed() {
    local function=$1 when=$2
    work=$(mktemp -d)
    mkdir -p "$work/in" "$work/stick/out"
    letter=$(free_letter "$prefix")
    [ -n "$letter" ] || { echo "no free drive letter in $prefix"; exit 77; }
    ln -s "$work/stick" "$prefix/dosdevices/$letter"
    TARNWICK_TEST_DRIVE_IN="Z:$work/in" TARNWICK_TEST_DRIVE_OUT="${letter^^}\\out" \
        TARNWICK_TEST_DRIVE_LEFT="Z:$work/left" TARNWICK_TEST_DRIVE_MADE="Z:$work/made" \
        TARNWICK_TEST_DRIVE_GONE="Z:$work/gone" TARNWICK_TEST_DRIVE_STICK="Z:$work/stick" \
        "$runner" "$tests" "$function" &
    local test_pid=$!
    for _ in $(seq 600); do
        [ -f "$work/$when" ] && break
        kill -0 $test_pid 2>/dev/null || break
        sleep 0.1
    done
    rm -f "$prefix/dosdevices/$letter"
    letter=
    touch "$work/gone"
    echo "$function: drive removed"
    local status=0
    wait $test_pid || status=$?
    [ $status -eq 0 ] || { echo "FAIL: $function ended with status $status"; exit 1; }
    local named there
    named=$(sort "$work/left")
    # The hidden folder itself is gone when the batch could remove all it left.
    there=$({ find "$work/stick/out/.tarnwick-partial" -type f -printf '%f\n' 2>/dev/null ||
              true; } | sort)
    echo "$function: left on the drive: ${there:-nothing}"
    [ "$named" = "$there" ] || { echo "FAIL: the report named: ${named:-nothing}"; exit 1; }
    rm -rf "$work"
    work=
}

with_drive_removed output_drive_removed_during_the_batch stick/out/0.m4a
with_drive_removed output_drive_removed_as_the_unfinished_file_is_made made
