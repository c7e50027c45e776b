#!/usr/bin/env bash
# The Debian package as a user gets it: built by scripts/package, checked by
# lintian, desktop-file-validate, appstreamcli and man; then, where this runs as
# root, installed with apt-get, the command run and the window started under
# Xvfb, and purged again.
#   package_check.sh SOURCE_DIR BUILD_DIR
# Exits 77 (skipped) after the checks that need no installing, where it cannot install.
set -euo pipefail
source_dir=$1
build=$2
work=$(mktemp -d)
. "$source_dir/tests/x_session.sh"
trap end_session EXIT

deb=$("$source_dir/scripts/package" "$build" | tail -n 1)
[ -f "$deb" ] || fail "scripts/package made no package"
echo "-- lintian $deb"
lintian --fail-on error,warning "$deb" || fail "lintian reports errors or warnings"

expected=$(cat <<'LIST'
/usr/bin/tarnwick
/usr/bin/tarnwick-convert
/usr/share/applications/org.tarnwick.Tarnwick.desktop
/usr/share/doc/tarnwick/changelog.gz
/usr/share/doc/tarnwick/copyright
/usr/share/icons/hicolor/scalable/apps/org.tarnwick.Tarnwick.svg
/usr/share/man/man1/tarnwick-convert.1.gz
/usr/share/man/man1/tarnwick.1.gz
/usr/share/metainfo/org.tarnwick.Tarnwick.metainfo.xml
LIST
)
contents=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {sub(/^\./, "", $6); print $6}' | sort)
[ "$contents" = "$expected" ] || fail "the package holds: $contents"

echo "-- desktop entry, AppStream data, manual page"
dpkg-deb -x "$deb" "$work/root"
desktop-file-validate "$work/root/usr/share/applications/org.tarnwick.Tarnwick.desktop"
appstreamcli validate --no-net "$work/root/usr/share/metainfo/org.tarnwick.Tarnwick.metainfo.xml"
for page in tarnwick tarnwick-convert; do
    warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -l "$work/root/usr/share/man/man1/$page.1.gz" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "the manual page of $page warns: $warnings"
done

if [ "$(id -u)" -ne 0 ] || ! command -v apt-get >/dev/null; then
    echo "SKIP: installing the package needs root and apt-get"
    exit 77
fi
if dpkg-query -W -f='${Status}' tarnwick 2>/dev/null | grep -q 'install ok installed'; then
    echo "SKIP: a tarnwick package is already installed here; it is left alone"
    exit 77
fi

echo "-- apt-get install $deb"
DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "$deb" >"$work/apt.log" 2>&1 ||
    fail "apt-get install failed: $(tail -n 20 "$work/apt.log")"
trap 'DEBIAN_FRONTEND=noninteractive apt-get purge -y -q tarnwick >/dev/null 2>&1 || true; end_session' EXIT
listed=$(dpkg -L tarnwick | while read -r path; do [ -d "$path" ] || echo "$path"; done | sort)
[ "$listed" = "$expected" ] || fail "dpkg -L lists: $listed"

echo "-- /usr/bin/tarnwick-convert converts with the system's FFmpeg"
mkdir -p "$work/flac" "$work/alac"
ffmpeg -v error -f lavfi -i sine=duration=0.5 -ac 2 -c:a flac "$work/flac/tone.flac"
report=$(cd "$work" && /usr/bin/tarnwick-convert -q flac alac) ||
    fail "tarnwick-convert failed: $report"
[ "$report" = "All files have been converted." ] || fail "tarnwick-convert says: $report"
[ -f "$work/alac/tone.m4a" ] || fail "tarnwick-convert wrote no tone.m4a"

echo "-- start /usr/bin/tarnwick under Xvfb"
start_xvfb
mkdir -p "$work/cwd"
start_window /usr/bin/tarnwick "$work/cwd"
# A window that has converted nothing has not loaded FFmpeg's libraries.
! grep -q 'libavcodec' "/proc/$app_pid/maps" || fail "the window at rest has libavcodec loaded"
kill "$app_pid"
wait "$app_pid" 2>/dev/null || true
app_pid=

# green_of_entry [gone]: starts the installed desktop entry as a desktop
# does (gio launch), and prints the green pixels of the converter's disc once
# the window shows. With an argument, the system's FFmpeg is made to be no
# program first, in a mount namespace of the entry's own.
green_of_entry() {
    local entry=/usr/share/applications/org.tarnwick.Tarnwick.desktop window pid green=0
    if [ $# -gt 0 ]; then
        QT_QPA_PLATFORM=xcb unshare -m --propagation private sh -c \
            'mount --bind /dev/null "$(readlink -f "$(command -v ffmpeg)")" && exec gio launch "$1"' \
            sh "$entry" >"$work/launch.log" 2>&1
    else
        QT_QPA_PLATFORM=xcb gio launch "$entry" >"$work/launch.log" 2>&1
    fi
    window=$(wait_window '^Tarnwick$' 30) || fail "no window from the desktop entry: $(cat "$work/launch.log")"
    sleep 1
    green=$(import -window root png:- 2>/dev/null | convert png:- txt:- | grep -c '#00FF00' || true)
    # Only the program that showed this window: another suite's may run beside.
    pid=$(xdotool getwindowpid "$window") || fail "the window names no process"
    kill "$pid"
    wait_gone '^Tarnwick$' 10
    echo "$green"
}
echo "-- the desktop entry, with the system's FFmpeg installed: the green disc"
[ -x /usr/bin/ffmpeg ] || fail "the test needs the system's FFmpeg installed"
green=$(green_of_entry) || exit 1
[ "$green" -gt 20 ] || fail "started from its desktop entry, the window shows no green disc"
echo "-- the desktop entry, with no FFmpeg there: the red cross"
green=$(green_of_entry gone) || exit 1
[ "$green" -eq 0 ] || fail "the green disc shows though the system's FFmpeg is no program"

echo "-- apt-get purge tarnwick"
DEBIAN_FRONTEND=noninteractive apt-get purge -y -q tarnwick >"$work/apt.log" 2>&1 ||
    fail "apt-get purge failed: $(tail -n 20 "$work/apt.log")"
for path in $expected; do
    [ ! -e "$path" ] || fail "$path is left after purging"
done
[ ! -e /usr/share/doc/tarnwick ] || fail "/usr/share/doc/tarnwick is left after purging"
echo "the package installs, starts and goes cleanly"
