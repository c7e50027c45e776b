// The check of one FLAC source with libFLAC: frame checksums, the length in the
// stream's header and the MD5 signature of the decoded audio.

#include "source_check.h"

#include "source_file.h"
#include "system_error.h"

#include <QHash>

#include <FLAC/stream_decoder.h>
#include <ogg/ogg.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace
{

// Why a source could not be opened, in the reasons' terms.
Reason unopened(const system_error::Error &error)
{
    using system_error::Common;
    if (error.common == Common::not_regular)
        return Reason::of(Reason::What::source_not_regular);
    if (error.common == Common::gone)
        return Reason::of(Reason::What::source_gone_by_name);
    return Reason::from_system(Reason::What::source_unopenable, error);
}

// What the Ogg layer of `file` says of it: whether each page passes its
// checksum and follows the one before, and whether the last ends the stream.
// libFLAC skips a page that fails quietly, and FFmpeg writes Ogg FLAC with
// neither length nor MD5 in its header: these are its only integrity data.
struct OggPages {
    bool damaged = false; // bytes that are no page: a page that fails its checksum
    bool missing = false; // a page that does not follow the one before
    bool ended = false;
};

OggPages read_ogg_pages(std::FILE *file)
{
    OggPages pages;
    std::rewind(file);
    ogg_sync_state sync;
    ogg_sync_init(&sync);
    struct Stream {
        long next_page = 0;
        bool ended = false;
    };
    QHash<int, Stream> streams;
    const auto all_ended = [&] {
        return !streams.isEmpty() && std::all_of(streams.cbegin(), streams.cend(),
                                                 [](const Stream &s) { return s.ended; });
    };
    ogg_page page;
    for (;;) {
        const int result = ogg_sync_pageout(&sync, &page);
        if (result < 0) {
            // Bytes that are no page; after the end, a tagger's leftovers.
            pages.damaged = pages.damaged || !all_ended();
            continue;
        }
        if (result == 0) {
            constexpr long chunk = 65536;
            char *buffer = ogg_sync_buffer(&sync, chunk);
            const size_t read = buffer ? std::fread(buffer, 1, chunk, file) : 0;
            if (read == 0)
                break;
            ogg_sync_wrote(&sync, static_cast<long>(read));
            continue;
        }
        Stream &stream = streams[ogg_page_serialno(&page)];
        if (ogg_page_pageno(&page) != stream.next_page || stream.ended)
            pages.missing = true;
        stream.next_page = ogg_page_pageno(&page) + 1;
        stream.ended = ogg_page_eos(&page) != 0;
    }
    ogg_sync_clear(&sync);
    pages.ended = all_ended();
    return pages;
}

} // namespace

struct SourceCallbacks {
    static FLAC__StreamDecoderWriteStatus write(const FLAC__StreamDecoder *decoder,
                                                const FLAC__Frame *frame,
                                                const FLAC__int32 *const buffer[], void *data)
    {
        // Where frames were lost the decoder hands over silence for them before
        // the next frame it could read, all at that frame's position in the
        // file: only the last frame at each position was read from it. It does
        // so without a word where the frames around the loss are sound and
        // only their numbers tell: the loss is the file's damage all the same.
        // In an Ogg stream the decoder knows no position, and every frame counts.
        auto *check = static_cast<SourceCheck *>(data);
        FLAC__uint64 position = 0;
        const bool known = FLAC__stream_decoder_get_decode_position(decoder, &position);
        if (!known || position != check->position)
            check->commit_pending();
        else if (check->pending > 0 && check->decoder_error < 0 && !check->out_of_sequence)
            check->out_of_sequence =
                qMakePair(check->pending_start, quint64(frame->header.number.sample_number));
        check->position = position;
        // A header whose rate the frames do not keep to (FFmpeg takes the
        // header's, so its output would play at another speed) is damaged
        // too, and so is one whose largest block is smaller than a frame's.
        if (frame->header.channels != check->print.channels() ||
            frame->header.bits_per_sample != check->info.bits_per_sample ||
            frame->header.sample_rate != check->info.sample_rate ||
            (check->max_blocksize > 0 && frame->header.blocksize > check->max_blocksize))
            check->print_broken = true;
        if (!check->print_broken)
            check->print.add(buffer, frame->header.blocksize);
        const quint64 start = frame->header.number.sample_number;
        check->follow_sequence(start, frame->header.blocksize);
        check->pending = frame->header.blocksize;
        check->pending_start = start;
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    }

    static void metadata(const FLAC__StreamDecoder *, const FLAC__StreamMetadata *metadata,
                         void *data)
    {
        auto *check = static_cast<SourceCheck *>(data);
        if (metadata->type == FLAC__METADATA_TYPE_VORBIS_COMMENT) {
            // The speaker positions, as FFmpeg also reads them from the tags.
            static const QByteArray tag = QByteArrayLiteral("WAVEFORMATEXTENSIBLE_CHANNEL_MASK=");
            const FLAC__StreamMetadata_VorbisComment &comments = metadata->data.vorbis_comment;
            for (FLAC__uint32 i = 0; i < comments.num_comments; ++i) {
                const QByteArray entry(reinterpret_cast<const char *>(comments.comments[i].entry),
                                       static_cast<int>(comments.comments[i].length));
                const int equals = entry.indexOf('=');
                // A picture kept as a comment, as Ogg files keep their covers:
                // FFmpeg reads it as a picture, and leaves it out as one.
                if (equals > 0 &&
                    entry.left(equals).toUpper() == QByteArrayLiteral("METADATA_BLOCK_PICTURE")) {
                    ++check->info.pictures;
                    continue;
                }
                if (equals > 0)
                    check->info.tags.append({QString::fromUtf8(entry.left(equals)),
                                             QString::fromUtf8(entry.mid(equals + 1))});
                if (!entry.startsWith(tag) && !entry.toUpper().startsWith(tag))
                    continue;
                bool ok = false;
                const qint64 mask = entry.mid(tag.size()).trimmed().toLongLong(&ok, 0);
                if (ok && mask >= 0)
                    check->info.channel_mask = mask;
            }
            return;
        }
        if (metadata->type == FLAC__METADATA_TYPE_PICTURE) {
            ++check->info.pictures;
            return;
        }
        if (metadata->type != FLAC__METADATA_TYPE_STREAMINFO)
            return;
        check->have_stream = true;
        check->info.total_samples = metadata->data.stream_info.total_samples;
        check->info.sample_rate = metadata->data.stream_info.sample_rate;
        check->info.channels = metadata->data.stream_info.channels;
        check->info.bits_per_sample = metadata->data.stream_info.bits_per_sample;
        check->max_blocksize = metadata->data.stream_info.max_blocksize;
        check->print.begin(check->info.channels, check->info.bits_per_sample);
        const FLAC__byte *md5 = metadata->data.stream_info.md5sum;
        check->has_md5 = std::any_of(md5, md5 + 16, [](FLAC__byte b) { return b != 0; });
        if (check->has_md5)
            check->info.md5 = QByteArray(reinterpret_cast<const char *>(md5), 16);
    }

    static void error(const FLAC__StreamDecoder *, FLAC__StreamDecoderErrorStatus status,
                      void *data)
    {
        // Lost sync, a bad frame header, a frame checksum mismatch, or a stream
        // the decoder cannot parse: each means audio that is not what was
        // written, unless every sample the header promises has been read with
        // good checksums already. Then what follows is not audio (a tag of a
        // tagger that appends, an over-long download); the MD5 still judges
        // what was read. Before the stream's header there is no audio to
        // damage: the decoder is searching past what stands before the stream
        // (tags, a tagger's or a download's leftovers), or through a file
        // that is no FLAC file.
        auto *check = static_cast<SourceCheck *>(data);
        if (!check->have_stream || check->decoder_error >= 0 || check->all_promised_read())
            return;
        check->decoder_error = status;
        check->fault_at = check->read_so_far();
    }
};

Made<std::unique_ptr<SourceCheck>> SourceCheck::open(const QString &path)
{
    using Opened = Made<std::unique_ptr<SourceCheck>>;
    const source_file::Opened source = source_file::open_regular(path);
    if (!source.file)
        return Opened::refused(unopened(source.error));
    FILE *const file = source.file;
    const qint64 size = source.size;
    std::unique_ptr<SourceCheck> check(new SourceCheck);
    FLAC__StreamDecoder *decoder = FLAC__stream_decoder_new();
    if (!decoder) {
        std::fclose(file);
        return Opened::refused(Reason::of(Reason::What::out_of_memory));
    }
    check->decoder = decoder;
    check->file = file;
    check->opened = source_file::identity_of(file);
    check->empty_file = size == 0;
    // FLAC in an Ogg stream, as some programs write it under the same name.
    char magic[4] = {};
    check->ogg = std::fread(magic, 1, sizeof magic, file) == sizeof magic &&
                 std::memcmp(magic, "OggS", sizeof magic) == 0;
    std::rewind(file);
    // A signature of all zeros means the file was written without one; the
    // decoder then skips that comparison by itself.
    FLAC__stream_decoder_set_md5_checking(decoder, true);
    FLAC__stream_decoder_set_metadata_respond(decoder, FLAC__METADATA_TYPE_VORBIS_COMMENT);
    FLAC__stream_decoder_set_metadata_respond(decoder, FLAC__METADATA_TYPE_PICTURE);
    // The decoder owns `file` from here on and closes it when finished.
    const auto init =
        check->ogg ? FLAC__stream_decoder_init_ogg_FILE : FLAC__stream_decoder_init_FILE;
    const FLAC__StreamDecoderInitStatus status =
        init(decoder, file, SourceCallbacks::write, SourceCallbacks::metadata,
             SourceCallbacks::error, check.get());
    if (status == FLAC__STREAM_DECODER_INIT_STATUS_UNSUPPORTED_CONTAINER)
        return Opened::refused(Reason::of(Reason::What::source_ogg_unsupported));
    if (status != FLAC__STREAM_DECODER_INIT_STATUS_OK)
        return Opened::refused(Reason::of(Reason::What::source_unreadable));
    return Opened::of(std::move(check));
}

SourceCheck::~SourceCheck()
{
    if (decoder) {
        auto *flac = static_cast<FLAC__StreamDecoder *>(decoder);
        FLAC__stream_decoder_finish(flac);
        FLAC__stream_decoder_delete(flac);
    }
}

bool SourceCheck::changed_since_opened(const QString &path) const
{
    const source_file::Identity now = source_file::identity_at(path);
    return now.size >= 0 && now != opened;
}

Reason SourceCheck::read_header()
{
    auto *flac = static_cast<FLAC__StreamDecoder *>(decoder);
    // The decoder gives up its search after a tag it skipped where more than
    // the tag stands before the stream (a second ID3v2 tag, one shorter than
    // it says); asked again, it searches on from there. Each search reads on.
    FLAC__uint64 searched = 0;
    while (!done && !have_stream) {
        if (FLAC__stream_decoder_process_until_end_of_metadata(flac) ||
            FLAC__stream_decoder_get_state(flac) != FLAC__STREAM_DECODER_SEARCH_FOR_METADATA)
            break;
        FLAC__uint64 position = 0;
        if (!FLAC__stream_decoder_get_decode_position(flac, &position) || position <= searched)
            break;
        searched = position;
    }
    return header_fault();
}

std::optional<Reason> SourceCheck::step()
{
    if (done)
        return fault();
    // A file that is not FLAC at all, searched on for a frame, would be read
    // to its end: without a stream header there is nothing to check in it.
    if (!have_stream && read_header().failed()) {
        finish();
        return fault();
    }
    auto *flac = static_cast<FLAC__StreamDecoder *>(decoder);
    const bool more = FLAC__stream_decoder_process_single(flac);
    const FLAC__StreamDecoderState state = FLAC__stream_decoder_get_state(flac);
    if (!more || state == FLAC__STREAM_DECODER_END_OF_STREAM ||
        state == FLAC__STREAM_DECODER_ABORTED)
        finish();
    if (!done)
        return std::nullopt;
    return fault();
}

void SourceCheck::follow_sequence(quint64 start, unsigned blocksize)
{
    // Each frame begins where the one before it ended. A frame repeated or
    // lost whole (pages of an Ogg stream replayed, frames of a copy cut out or
    // swapped) passes every checksum of its own; only the sequence shows it.
    // The decoder numbers the frames of a stream of fixed blocks whose header
    // gives two block sizes by the frame, not by the sample: the second frame
    // tells which count the stream keeps. Where the decoder met damage, the
    // damage is said instead.
    if (sequence.last_start) {
        const quint64 by_samples = sequence.next_start;
        const quint64 by_frames = *sequence.last_start + 1;
        if (sequence.counting == Sequence::Counting::unknown)
            sequence.counting = start == by_samples  ? Sequence::Counting::samples
                                : start == by_frames ? Sequence::Counting::frames
                                                     : Sequence::Counting::samples;
        const bool frames = sequence.counting == Sequence::Counting::frames;
        const quint64 expected = frames ? by_frames : by_samples;
        if (start != expected && decoder_error < 0 && !out_of_sequence) {
            const quint64 block = frames ? sequence.first_blocksize : 1;
            out_of_sequence = qMakePair(expected * block, start * block);
        }
    } else {
        sequence.first_blocksize = blocksize;
    }
    sequence.last_start = start;
    sequence.next_start = start + blocksize;
}

void SourceCheck::commit_pending()
{
    // The first frame read after a fault tells where the audio could be read
    // again. Where that is just where it broke off, the decoder only searched
    // past bytes between two frames (a tagger's or a copy's leftovers): no
    // sample is lost, and what follows is judged as if nothing had happened.
    if (pending > 0 && decoder_error >= 0 && !resumed_at && pending_start >= fault_at) {
        if (decoder_error == FLAC__STREAM_DECODER_ERROR_STATUS_LOST_SYNC &&
            pending_start == fault_at) {
            decoder_error = -1;
            fault_at = 0;
        } else {
            resumed_at = pending_start;
        }
    }
    decoded += pending;
    pending = 0;
}

void SourceCheck::finish()
{
    done = true;
    commit_pending();
    auto *flac = static_cast<FLAC__StreamDecoder *>(decoder);
    const bool reached_end =
        FLAC__stream_decoder_get_state(flac) == FLAC__STREAM_DECODER_END_OF_STREAM;
    if (ogg && reached_end && have_stream) {
        const OggPages pages = read_ogg_pages(file);
        ogg_damaged = pages.damaged;
        ogg_missing = pages.missing;
        ogg_cut = !pages.ended;
    }
    // The MD5 comparison is made here, and only means something for a stream
    // that was read to its end without errors. The decoder closes the file.
    md5_ok = FLAC__stream_decoder_finish(flac);
    file = nullptr;
    md5_mismatch = reached_end && decoder_error < 0 && !md5_ok;
    if (print_broken)
        print.begin(0, 16);
    print.finish();
}

Reason SourceCheck::header_fault() const
{
    using What = Reason::What;
    if (empty_file)
        return Reason::of(What::source_empty);
    if (!have_stream)
        return Reason::of(ogg ? What::source_ogg_without_flac : What::source_not_flac);
    return {};
}

Reason SourceCheck::fault() const
{
    using What = Reason::What;
    const Reason header = header_fault();
    if (header.failed())
        return header;
    const quint64 total = info.total_samples;
    const unsigned rate = info.sample_rate;
    const bool timed = rate > 0;
    const bool lost = decoder_error >= 0;
    // Where the header gives no length, what cannot be read after the last
    // frame is no damage only when the MD5 of all that was read matches: the
    // signature covers the whole audio, so nothing can be missing.
    const bool only_trailing = lost && !resumed_at && total == 0 && fault_at == decoded &&
                               decoded > 0 && has_md5 && md5_ok;
    const bool damaged = lost && !only_trailing;
    // Nothing could be read after the fault: the file may only end there.
    const bool lost_at_end = damaged && !resumed_at && fault_at == decoded;
    // Every fault the check tells, the first that holds the one said: where
    // the audio is damaged before what the Ogg pages say, those before what
    // is only known of the whole (its signature, its length), and no audio
    // at all last.
    const struct {
        bool holds;
        Reason reason;
    } faults[] = {
        {decoder_error == FLAC__STREAM_DECODER_ERROR_STATUS_FRAME_CRC_MISMATCH && timed,
         Reason::in_audio(What::frame_checksum, fault_at, rate)},
        {lost && resumed_at && timed,
         Reason::in_audio(What::audio_unreadable, fault_at, rate, resumed_at.value_or(0))},
        {total > 0 && decoded < total && timed,
         Reason::in_audio(What::audio_cut_short, decoded, rate, total)},
        {ogg_damaged, Reason::of(What::ogg_page_checksum)},
        {ogg_missing, Reason::of(What::ogg_page_missing)},
        {ogg_cut && timed, Reason::in_audio(What::ogg_breaks_off, decoded, rate)},
        {lost_at_end && has_md5, Reason::of(What::audio_md5_mismatch)},
        {lost_at_end && timed, Reason::in_audio(What::maybe_cut_short, decoded, rate)},
        {damaged, Reason::of(What::part_unreadable)},
        {print_broken, Reason::of(What::source_frames_irregular)},
        {out_of_sequence && timed,
         Reason::in_audio(What::audio_out_of_sequence, out_of_sequence->first, rate,
                          out_of_sequence->second)},
        {total > 0 && decoded > total, Reason::of(What::more_than_header)},
        {md5_mismatch, Reason::of(What::audio_md5_mismatch)},
        {decoded == 0, Reason::of(What::source_no_audio)},
    };
    for (const auto &fault : faults) {
        if (fault.holds)
            return fault.reason;
    }
    return {};
}
