#pragma once

// The program's own reader of an MP4 file's boxes: its one audio track's
// sample table, where each ALAC frame lies and which samples it holds, the
// codec's configuration, and the file's tags. Strict about what must fit
// together; it reads the boxes and the index, never the frames themselves.

#include "alac.h"
#include "output_track.h"
#include "reasons.h"
#include "tags.h"

#include <QString>
#include <QVector>

// Where one frame lies in the file.
struct M4aFrame {
    quint64 offset = 0;
    quint32 size = 0;
};

struct M4aIndex {
    AlacTrack track;
    alac::Config config;
    QVector<M4aFrame> frames;
    // Each frame's first sample, by the sample table, and the end of the last.
    QVector<quint64> starts;
    // The file's tags (moov/udta/meta/ilst), by the names FFmpeg's reader
    // gives them: "title", "track" ("3/12"), a free-form tag by its own name.
    Tags tags;
};

namespace mp4_index
{

// Reads the index of `path`: whole when it is an MP4 file with exactly one
// audio track whose sample table fits together and that a player reads as
// this reader does (one sample description in the file itself, no edits, no
// fragments, headers whose durations are the samples'), and, where that track
// is ALAC, a configuration this reader decodes; otherwise why it is not, with
// what of its track could be read before (its size, its codec).
// `source_samples`, where known, bounds its tables before any is read: no
// more frames and chunks than a source of that length is converted into.
Made<M4aIndex> read(const QString &path, quint64 source_samples = 0);

} // namespace mp4_index
