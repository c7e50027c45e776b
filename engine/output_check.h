#pragma once

// Checks what the converter wrote before it may take the output's name: an MP4
// file with one ALAC track that holds the source's rate, channels and length,
// and whose audio, decoded by the program's own ALAC decoder, is the source's.

#include "audio_comparison.h"
#include "audio_print.h"
#include "flac_stream.h"
#include "tags.h"

#include <QString>

// Compares the output at `path` with the source: what its header says, and,
// when `print` is given, its audio over `spread`. Returns what differs, or none
// when the output holds all of the source; depth_unreadable lays the fault
// with the source, whose audio this FFmpeg cannot read, whatever it wrote.
// `output_tags`, when given, gets the output's tags as FFmpeg's own reader
// gives them (the file's and its audio track's, by the reader's names:
// "title", "track"), once its audio has been read.
Reason check_output(const QString &path, const FlacStream &source, const AudioPrint *print,
                    ProofSpread spread, Tags *output_tags = nullptr);
