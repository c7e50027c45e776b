#pragma once

// The program's own reader of an MP4 file's boxes and sample table, strict
// about what must fit together: what the output's one audio track says it
// holds, counted frame by frame.

#include "output_track.h"
#include "reasons.h"

#include <QString>

// Reads `path`; `why` is left as none when it is an MP4 file with exactly one
// audio track, and otherwise says what it is not.
AlacTrack read_alac_track(const QString &path, Reason *why);
