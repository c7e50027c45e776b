#pragma once

// Checks what the converter wrote before it may take the output's name: an MP4
// file with one ALAC track that holds the source's rate, channels and length,
// and whose audio, decoded by the program's own ALAC decoder, is the source's.

#include "audio_print.h"
#include "output_decoder.h"
#include "source_check.h"

#include <QString>

// Reads `path`; `why` is left as none when it is an MP4 file with exactly one
// audio track, and otherwise says what it is not.
AlacTrack read_alac_track(const QString &path, Reason *why);

// How much of the printed audio is decoded and compared: each printed block
// (AudioPrint's blocks, about a tenth of a second) with a chance of one in
// `stride`, drawn afresh for each output, and always the first and the last.
// 1 compares all that was printed.
struct ProofSpread {
    unsigned stride = 1;
};

// Why the source's channels cannot be converted intact, as its header tells:
// a layout FFmpeg's ALAC encoder has none of, and would remix. None when they can.
Reason layout_refusal(const FlacStream &source);

// Compares the output at `path` with the source: what its header says, and,
// when `print` is given, its audio over `spread`. Returns what differs, or none
// when the output holds all of the source; depth_unreadable lays the fault
// with the source, whose audio this FFmpeg cannot read, whatever it wrote.
// `output_tags`, when given, gets the output's tags as FFmpeg's own reader
// gives them (the file's and its audio track's, by the reader's names:
// "title", "track"), once its audio has been read.
Reason check_output(const QString &path, const FlacStream &source, const AudioPrint *print,
                    ProofSpread spread, Tags *output_tags = nullptr);

// The names, as the source spells them, of the source's tags whose value did
// not arrive in `output`; each name once, in the source's order. A tag counts
// as arrived when the output holds its value under the same name, spelled as
// FFmpeg spells it (ALBUMARTIST as album_artist, TRACKNUMBER as track, a
// TRACKTOTAL as the total of track's "3/12"). The channel mask, which the
// layout carries, and the name of the program that wrote the source are no tags
// to keep.
QStringList tags_missing(const Tags &source, const Tags &output);
