#!/usr/bin/env bash
# A first run as a new user makes it: scripts/run in a fresh copy of the tree
# shows the window, and has built the program alone, no test program and no
# benchmark, by then.
#   first_run.sh SOURCE_DIR
set -euo pipefail
source_dir=$1
work=$(mktemp -d)
. "$source_dir/tests/x_session.sh"
trap end_session EXIT
mkdir -p "$work/tree"
if git -C "$source_dir" rev-parse --git-dir >/dev/null 2>&1; then
    git -C "$source_dir" ls-files -z --cached --others --exclude-standard |
        (cd "$source_dir" && xargs -0 cp --parents -t "$work/tree")
else
    (cd "$source_dir" && tar --exclude='./build*' -cf - .) | tar -C "$work/tree" -xf -
fi
start_xvfb
started=$SECONDS
(cd "$work/tree" && QT_QPA_PLATFORM=xcb exec scripts/run) >"$work/app.log" 2>&1 &
app_pid=$!
main=$(wait_window '^Tarnwick$' 900)
echo "the window came after $((SECONDS - started)) s"
built=$(find "$work/tree/build" -type f -perm -u+x \( -name 'tst_*' -o -name 'tarnwick_bench' \
    -o -name 'fake_ffmpeg' -o -name 'batch_child' \) | head -5)
[ -z "$built" ] || fail "built before the window came: $built"
[ -x "$work/tree/build/app/tarnwick" ] || fail "no program at build/app/tarnwick"
echo "scripts/run showed the window with the program alone built"
