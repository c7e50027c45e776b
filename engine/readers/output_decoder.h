#pragma once

// An output's audio and tags as the program's own readers find them: the MP4
// index by mp4_index, the frames by alac. It shares no code with any
// converter, so that the converter the user chose has no say in how its work
// is judged.

#include "alac.h"
#include "mp4_index.h"
#include "reasons.h"
#include "speakers.h"

#include <QFile>
#include <QString>
#include <QtGlobal>

#include <memory>

class DecodedOutput
{
public:
    // Opens the file and reads its index, bounded by `source_samples` where
    // known; what track() can say is filled in either way. An ALAC track of
    // another depth than 16 bits, or of more channels than the format has, is
    // refused here from its configuration.
    Reason open(const QString &path, quint64 source_samples = 0);
    // Opens the file `opened` has open, with its index, for frames to be
    // decoded beside it on another thread.
    Reason open_beside(const DecodedOutput &opened);
    const AlacTrack &track() const { return index.track; }

    // The track's frames, by the sample table: how many, where each starts,
    // and where it ends.
    int frame_count() const { return int(index.frames.size()); }
    quint64 start_of(int i) const { return index.starts.at(i); }
    quint64 end_of(int i) const { return index.starts.at(i + 1); }
    const M4aFrame &frame(int i) const { return index.frames.at(i); }
    const alac::Config &config() const { return index.config; }
    // Decodes frame `i`; an error, with the frame's time, when it cannot be
    // read or decoded, or holds another length than its place. Its samples,
    // 16-bit, a plane a channel, in WAVE order.
    Reason decode(int i);
    const qint16 *plane(unsigned channel) const { return decoder->plane(channel); }
    unsigned rate() const { return index.config.sample_rate; }
    // The file's tags, by the names FFmpeg's reader gives them.
    const Tags &tags() const { return index.tags; }
    // The speaker of channel `i`, as a bit of a WAVE channel mask.
    int speaker(unsigned i) const { return speakers::alac_speaker(index.config.channels, i); }

private:
    Reason open_frames(const QString &path);

    M4aIndex index;
    QFile file;
    std::unique_ptr<alac::FrameDecoder> decoder;
    QByteArray held; // the file's bytes from `held_from` on
    quint64 held_from = 0;
    int decoded = -1;
};
