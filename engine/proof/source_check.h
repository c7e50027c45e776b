#pragma once

// Checks a FLAC file against its own integrity data with the reference decoder:
// every frame's checksum, the length its header gives, and the audio's MD5.

#include "audio_print.h"
#include "flac_stream.h"
#include "reasons.h"
#include "source_file.h"
#include "tags.h"

#include <QPair>
#include <QString>
#include <QVector>
#include <QtGlobal>

#include <cstdio>
#include <memory>
#include <optional>

// Decodes one file frame by frame, so that the caller can do other work between
// frames (a converter to wait on, a cancel flag to watch).
class SourceCheck
{
public:
    // Opens `path` for the check. A FIFO or device put where the file was must
    // not block the batch: anything but a regular file is refused here.
    static Made<std::unique_ptr<SourceCheck>> open(const QString &path);
    ~SourceCheck();
    SourceCheck(const SourceCheck &) = delete;
    SourceCheck &operator=(const SourceCheck &) = delete;

    // Reads the stream's header and tags, and nothing of its audio, so that
    // stream() tells what the file holds before the converter starts. None
    // once it has; otherwise why the file has no header to read: it is empty,
    // or no FLAC file as far as the decoder searched. What stands before the
    // stream (tags, leftovers) is searched past, and is no damage.
    Reason read_header();
    // Decodes a little more: nothing while there is more to read; once the
    // whole file has been read or the check has given up, what fault() says.
    std::optional<Reason> step();
    // Once step() has answered: none when the file is intact, otherwise what
    // is wrong with it: damage to the audio of a FLAC file, or a file that is
    // no FLAC file or holds no audio at all.
    Reason fault() const;
    const FlacStream &stream() const { return info; }
    // Whether the file is FLAC in an Ogg stream, whose pages carry checksums
    // of their own.
    bool is_ogg() const { return ogg; }
    // Whether what stands at `path` now is another file than was opened, or
    // the same file written to since. A name where nothing answers (the file
    // removed or moved away with its folder, a share that hesitates) is no
    // change: the file opened is still there to be read whole.
    bool changed_since_opened(const QString &path) const;
    // The audio read, as the conversion should write it; complete once step()
    // has returned false. Empty of channels when the frames do not keep to the
    // stream's header.
    const AudioPrint &audio() const { return print; }

private:
    friend struct SourceCallbacks;
    SourceCheck() = default;
    void finish();
    void follow_sequence(quint64 start, unsigned blocksize);
    void commit_pending();
    Reason header_fault() const;

    quint64 read_so_far() const { return decoded + pending; }
    bool all_promised_read() const
    {
        return info.total_samples > 0 && read_so_far() >= info.total_samples;
    }

    void *decoder = nullptr;   // the reference decoder's own handle
    std::FILE *file = nullptr; // the decoder's, until it is finished
    source_file::Identity opened;
    FlacStream info;
    AudioPrint print;
    bool print_broken = false;  // a frame of other channels, depth, rate or size than the header's
    unsigned max_blocksize = 0; // the header's largest block; 0 where it gives none
    // The frames' sequence as the decoder numbers them, and where the first
    // frame out of it should have begun and began, in samples.
    struct Sequence {
        enum class Counting { unknown, samples, frames } counting = Counting::unknown;
        std::optional<quint64> last_start;
        quint64 next_start = 0;
        unsigned first_blocksize = 0;
    } sequence;
    std::optional<QPair<quint64, quint64>> out_of_sequence;
    quint64 decoded = 0;       // samples per channel read from the file
    quint64 pending = 0;       // those of the last frame, until the next one moves on
    quint64 pending_start = 0; // the first sample of that frame in the stream
    quint64 position = 0;      // in the file, after the last frame
    bool have_stream = false;
    bool ogg = false;
    bool ogg_damaged = false; // a page fails its checksum
    bool ogg_missing = false; // a page is missing, or comes after the stream's end
    bool ogg_cut = false;     // its last Ogg page does not end the stream
    bool has_md5 = false;
    bool md5_ok = false;
    // The first fault inside the audio: what it was, how much had been read
    // when it came, and how much once frames could be read again after it.
    int decoder_error = -1; // the decoder's error status; -1 for none
    quint64 fault_at = 0;
    std::optional<quint64> resumed_at;
    bool md5_mismatch = false;
    bool empty_file = false;
    bool done = false;
};
