#pragma once

// An output's audio, decoded by FFmpeg's own libraries, against the source's
// print: block by block, channel by channel, speaker by speaker.

#include "audio_print.h"
#include "output_track.h"
#include "reasons.h"

#include <QString>

// How much of the printed audio is decoded and compared: each printed block
// (AudioPrint's blocks, about a tenth of a second) with a chance of one in
// `stride`, drawn afresh for each output, and always the first and the last.
// 1 compares all that was printed.
struct ProofSpread {
    unsigned stride = 1;
};

// The audio at `path` as the program's own decoder reads it, compared over
// `spread` with `print`; the decoder must find what `track` (the sample table,
// as the program's own reader read it) says. `source_mask` names the source's
// speakers. `tags`, when given, gets the output's tags as the reader names
// them. None when every compared block is the source's.
Reason compare_with_print(const QString &path, const AlacTrack &track, const AudioPrint &print,
                          quint32 source_mask, ProofSpread spread, Tags *tags);
