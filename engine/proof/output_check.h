#pragma once

// Checks what the converter wrote before it may take the output's name: an MP4
// file with one ALAC track that holds the source's rate, channels and length,
// and whose every sample, decoded by the program's own reader, is the source's.

#include "audio_print.h"
#include "flac_stream.h"
#include "reasons.h"
#include "tags.h"

#include <QString>

namespace output_follower
{
class Follower;
}

namespace output_check
{

// Compares the output at `path` with the source: what its header says, then
// all of its audio, against `print` where given, or else against the MD5
// signature the source's header carries (a 16-bit source whose signature is
// set). Returns what differs, or none when the output holds all of the
// source; depth_unreadable lays the fault with the source, whose audio this
// FFmpeg cannot read, whatever it wrote. `output_tags`, when given, gets the
// output's tags by the names FFmpeg's reader gives them ("title", "track").
// `helpers`: threads more that may decode the output for its proof. With
// `followed`, the follower of its writing proves what it can of it first.
Reason check(const QString &path, const FlacStream &source, const AudioPrint *print,
             Tags *output_tags = nullptr, int helpers = 0,
             output_follower::Follower *followed = nullptr);

// Whether the source's own signature can prove its output: 16-bit audio of a
// known length, with its MD5 set.
bool signature_proves(const FlacStream &source);

} // namespace output_check
