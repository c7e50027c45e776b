#!/usr/bin/env bash
# Installs the build into a scratch prefix and checks what a desktop needs:
# the program, a valid desktop entry that starts it, and its icon; and the
# command beside it with its manual page.
#   install_check.sh BUILD_DIR
set -euo pipefail
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
fail() { echo "FAIL: $*" >&2; exit 1; }
[ -x "$prefix/bin/tarnwick" ] || fail "bin/tarnwick not installed"
[ -x "$prefix/bin/tarnwick-convert" ] || fail "bin/tarnwick-convert not installed"
[ -f "$prefix/share/man/man1/tarnwick-convert.1.gz" ] || fail "the command's manual page not installed"
entry=$prefix/share/applications/org.tarnwick.Tarnwick.desktop
[ -f "$entry" ] || fail "desktop entry not installed"
desktop-file-validate "$entry" || fail "desktop entry does not validate"
grep -qx 'Exec=tarnwick' "$entry" || fail "desktop entry does not start tarnwick"
# Started from the menu, it takes FFmpeg from the search path.
! grep -q '^Path=' "$entry" || fail "desktop entry names a working folder"
# The program alone: no module of FFmpeg's libraries beside it.
[ ! -e "$prefix/lib/tarnwick" ] || fail "lib/tarnwick installed"
icon=$(sed -n 's/^Icon=//p' "$entry")
[ -f "$prefix/share/icons/hicolor/scalable/apps/$icon.svg" ] || fail "icon $icon not installed"
echo "installed layout is complete"
