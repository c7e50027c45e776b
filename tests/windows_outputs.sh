#!/usr/bin/env bash
# A real batch with ffmpeg.exe under Wine, checked on the Linux side: every
# output decodes to exactly its source's PCM (Ogg FLAC and tagged files among
# them), an earlier output is replaced, and a.flac and A.flac, one name on
# Windows, give one output.
#   windows_outputs.sh RUNNER TST_WINDOWS FFMPEG
set -euo pipefail
runner=$1
tests=$2
ffmpeg=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
in=$work/in
out=$work/out
mkdir -p "$in" "$out"

tone() { # tone NAME FREQUENCY [OPTIONS...]
    local name=$1 frequency=$2
    shift 2
    "$ffmpeg" -v error -y -f lavfi -i "sine=frequency=$frequency:sample_rate=44100:duration=0.5" \
        "$@" -c:a flac "$in/$name"
}
tone "two words.flac" 220 -ac 2
tone "rock & roll.flac" 330
tone "100% ^caret^ don't wow!.flac" 440 -ac 2
tone "café über.flac" 550 -ac 2 -metadata title=Café
tone "日本.flac" 660 -sample_fmt s32 -ac 2   # 24-bit
tone "a.flac" 770
tone "A.flac" 880
# Sound files with what real ones carry: FLAC in an Ogg stream, tags after the audio.
tone "ogg stream.flac" 990 -ac 2 -f ogg
tone "id3v1 tagged.flac" 1100 -ac 2
{ printf 'TAG%-30s%-30s' Stone Quarry; head -c 65 /dev/zero; } >>"$in/id3v1 tagged.flac"
tone "ape tagged.flac" 1210
{ printf 'APETAGEX\320\007\000\000\040\000\000\000\000\000\000\000\000\000\000\200'; head -c 8 /dev/zero; } \
    >>"$in/ape tagged.flac"
printf 'earlier output' >"$out/café über.m4a"

TARNWICK_TEST_BATCH_IN="Z:$in" TARNWICK_TEST_BATCH_OUT="Z:$out" \
    "$runner" "$tests" real_batch_through_the_window

pcm() { "$ffmpeg" -v error -i "$1" -map 0:a -f s16le -c:a pcm_s16le - | sha256sum | cut -d' ' -f1; }
status=0
for source in "$in"/*.flac; do
    name=$(basename "$source" .flac)
    [ "$name" = A ] && continue
    output=$out/$name.m4a
    [ "$name" = a ] && { [ -f "$output" ] || output=$out/A.m4a; }
    if [ ! -f "$output" ]; then
        echo "missing: $output" >&2
        status=1
    elif [ "$name" = a ]; then
        # Whichever came first in the listing: it holds one source's audio.
        [ "$(pcm "$output")" = "$(pcm "$in/a.flac")" ] || [ "$(pcm "$output")" = "$(pcm "$in/A.flac")" ] ||
            { echo "a.m4a holds neither source's audio" >&2; status=1; }
    elif [ "$(pcm "$output")" != "$(pcm "$source")" ]; then
        echo "differs from its source: $output" >&2
        status=1
    fi
done
count=$(find "$out" -mindepth 1 | wc -l)
[ "$count" -eq 9 ] || { echo "expected 9 entries in the output folder, found $count:" >&2; ls -A "$out" >&2; status=1; }
"$ffmpeg" -v error -i "$out/日本.m4a" -f null - 2>&1 | grep -q . && status=1
[ $status -eq 0 ] && echo "all outputs decode to their sources' audio"
exit $status
