#pragma once

// An output's audio, decoded by the program's own reader, against its source:
// every block against the source's print, or all of it against the MD5
// signature its source carries. Channel by channel, speaker by speaker.

#include "audio_print.h"
#include "output_decoder.h"
#include "reasons.h"

#include <QByteArray>
#include <QVector>

namespace audio_comparison
{

// For each channel of the output, whose speakers the reader names in its own
// layout's order (bits of a WAVE channel mask), the source's channel of the
// same speaker: for some layouts that order is not the source's (6.1: the
// rear centre after the rear pair), and the reader names the source's side
// speakers as rear ones. By number where the speakers do not all match.
QVector<unsigned> source_channels(const QVector<int> &output_speakers, quint32 source_mask);

// The audio of `file`, opened, against every block of `print`. `source_mask`
// names the source's speakers. None when every sample is the source's.
Reason compare_with_print(DecodedOutput &file, const AudioPrint &print, quint32 source_mask);

// The audio of `file`, opened, against `md5`: the signature of the source's
// 16-bit samples, interleaved in its channel order, little-endian, as FLAC
// signs them. None when it matches; a decoding error with its time, or
// output_signature_differs. With `helpers`, frames are decoded on that many
// threads more, ahead of the signature, which takes them in order.
Reason compare_with_signature(DecodedOutput &file, const QByteArray &md5, unsigned channels,
                              quint32 source_mask, int helpers = 0);

} // namespace audio_comparison
