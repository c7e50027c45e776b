#pragma once

// An output's audio and tags as FFmpeg's own MP4 reader and ALAC decoder read
// them. On Linux they live in a module of their own, loaded the first time an
// output is read: Debian's libavcodec brings every codec library it was built
// with, which a window that has converted nothing has no use for. On Windows
// they are linked into the program.

#include "output_track.h"
#include "reasons.h"

#include <QString>
#include <QtGlobal>

#include <memory>

class DecodedOutput
{
public:
    // A reader of one output; none, with `why` set, when FFmpeg's libraries
    // cannot be had.
    static std::unique_ptr<DecodedOutput> make(Reason *why);
    virtual ~DecodedOutput() = default;

    // Opens the file and its one audio track; what `track` can say is filled
    // in either way.
    virtual Reason open(const QString &path, AlacTrack *track) = 0;
    // The track's frames, by the sample table: how many, where each starts,
    // and where it ends (the last one's end is what it decodes to).
    virtual int frame_count() const = 0;
    virtual quint64 start_of(int i) const = 0;
    virtual quint64 end_of(int i) const = 0;
    // Decodes frame `i`; an error when it cannot be read or decoded, or holds
    // another length than its place. Its samples, 16-bit, a plane a channel.
    virtual Reason decode(int i) = 0;
    virtual const qint16 *plane(unsigned channel) const = 0;
    virtual unsigned rate() const = 0;
    // The file's tags and its audio track's, by the reader's names.
    virtual Tags tags() const = 0;
    // The speaker of channel `i` as the decoder names it, as a bit of a WAVE
    // channel mask; -1 when it names none.
    virtual int speaker(unsigned i) const = 0;
};

// The module's one entry: a new reader.
extern "C" DecodedOutput *tarnwick_decoded_output();
