// An output read by FFmpeg's own MP4 reader and ALAC decoder: the only file
// of the program that speaks to libavformat and libavcodec.

#include "output_decoder.h"

#include <QFile>
#include <QFileInfo>

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/log.h>
}

using What = Reason::What;

namespace
{

// The file's tags and its audio track's, as the MP4 reader names them.
Tags tags_of(const AVFormatContext *format)
{
    Tags tags;
    const auto add = [&tags](const AVDictionary *dictionary) {
        const AVDictionaryEntry *entry = nullptr;
        while ((entry = av_dict_get(dictionary, "", entry, AV_DICT_IGNORE_SUFFIX)))
            tags.append({QString::fromUtf8(entry->key), QString::fromUtf8(entry->value)});
    };
    add(format->metadata);
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        if (format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
            add(format->streams[i]->metadata);
    }
    return tags;
}

// One output file open for reading, its audio track's frames listed by the
// sample table, and the decoder of that track.
class LibavOutput final : public DecodedOutput
{
public:
    LibavOutput()
    {
        // The library's own messages would go to the terminal; its results say it all.
        static const bool quiet = [] {
            av_log_set_level(AV_LOG_QUIET);
            return true;
        }();
        Q_UNUSED(quiet);
    }
    ~LibavOutput() override
    {
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&decoder);
        avformat_close_input(&format);
    }
    LibavOutput(const LibavOutput &) = delete;
    LibavOutput &operator=(const LibavOutput &) = delete;

    // Opens the file and its one audio track; what `track` can say is filled
    // in either way.
    Reason open(const QString &path, AlacTrack *track) override
    {
        const QFileInfo info(path);
        track->file_size = info.exists() ? info.size() : -1;
        if (track->file_size == 0)
            return Reason::of(What::output_empty);
        AVDictionary *options = nullptr;
        // The frames are read where the sample table puts them, never by a
        // search of the file for something that looks like one.
        av_dict_set(&options, "use_mfra_for", "0", 0);
        // Read as MP4 from the start: a conversion is one, and probing it
        // against every format the library knows would cost more than the
        // reading itself for a short file.
        static const AVInputFormat *const mp4 = av_find_input_format("mov");
        const int opened = avformat_open_input(
            &format, QFile::encodeName(QFileInfo(path).absoluteFilePath()).constData(), mp4,
            &options);
        av_dict_free(&options);
        if (opened < 0) {
            format = nullptr;
            return Reason::of(opened == AVERROR(ENOENT) || opened == AVERROR(EACCES)
                                  ? What::output_unreadable
                                  : What::output_not_mp4);
        }
        if (!format->iformat || std::strcmp(format->iformat->name, "mov,mp4,m4a,3gp,3g2,mj2") != 0)
            return Reason::of(What::output_not_mp4);
        int audio_tracks = 0;
        for (unsigned i = 0; i < format->nb_streams; ++i) {
            if (format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
                stream = format->streams[i];
                ++audio_tracks;
            }
        }
        if (audio_tracks != 1) {
            stream = nullptr;
            return audio_tracks == 0 ? Reason::of(What::output_no_audio_track)
                                     : Reason::counted(What::output_audio_tracks, audio_tracks);
        }
        const AVCodecParameters *parameters = stream->codecpar;
        if (parameters->codec_id != AV_CODEC_ID_ALAC) {
            const quint32 tag = parameters->codec_tag;
            const char code[4] = {char(tag & 0xff), char((tag >> 8) & 0xff),
                                  char((tag >> 16) & 0xff), char(tag >> 24)};
            track->codec = QString::fromLatin1(code, 4);
            return {};
        }
        track->codec = QStringLiteral("alac");
        track->sample_rate = unsigned(qMax(0, parameters->sample_rate));
        track->channels = unsigned(qMax(0, parameters->ch_layout.nb_channels));
        // Looked up once: the library searches its list of codecs for it.
        static const AVCodec *const alac = avcodec_find_decoder(AV_CODEC_ID_ALAC);
        decoder = alac ? avcodec_alloc_context3(alac) : nullptr;
        packet = av_packet_alloc();
        frame = av_frame_alloc();
        if (!decoder || !packet || !frame)
            return Reason::of(What::out_of_memory);
        decoder->thread_count = 1;
        if (avcodec_parameters_to_context(decoder, parameters) < 0 ||
            avcodec_open2(decoder, alac, nullptr) < 0)
            return Reason::of(What::output_no_alac_configuration);
        track->bit_depth = unsigned(qMax(0, decoder->bits_per_raw_sample));
        return list_frames(track);
    }

    int frame_count() const override { return int(starts.size()); }
    quint64 start_of(int i) const override { return starts.at(i); }
    // Where frame `i` ends by the table; the last frame's end is what it decodes to.
    quint64 end_of(int i) const override
    {
        return i + 1 < starts.size() ? starts.at(i + 1) : total;
    }

    // Decodes frame `i` into frame(); its samples as 16-bit planes. An error
    // when it cannot be read or decoded, or holds another length than its place.
    Reason decode(int i) override
    {
        if (decoded == i)
            return {};
        decoded = -1;
        const AVIndexEntry *entry = avformat_index_get_entry(stream, i);
        av_packet_unref(packet);
        if (!entry || av_new_packet(packet, entry->size) < 0)
            return Reason::of(What::out_of_memory);
        if (avio_seek(format->pb, entry->pos, SEEK_SET) != entry->pos ||
            avio_read(format->pb, packet->data, entry->size) != entry->size)
            return Reason::in_audio(What::output_frame_unreadable, starts.at(i), rate());
        const bool sent = avcodec_send_packet(decoder, packet) >= 0;
        const bool received = sent && avcodec_receive_frame(decoder, frame) >= 0;
        avcodec_flush_buffers(decoder);
        if (!received || frame->format != AV_SAMPLE_FMT_S16P ||
            frame->ch_layout.nb_channels != decoder->ch_layout.nb_channels)
            return Reason::in_audio(What::output_frame_undecodable, starts.at(i), rate());
        if (i + 1 < starts.size() && quint64(frame->nb_samples) != end_of(i) - starts.at(i))
            return Reason::of(What::output_sample_table_damaged);
        decoded = i;
        return {};
    }
    const qint16 *plane(unsigned channel) const override
    {
        return reinterpret_cast<const qint16 *>(frame->extended_data[channel]);
    }
    unsigned rate() const override { return unsigned(qMax(0, stream->codecpar->sample_rate)); }
    Tags tags() const override { return format ? tags_of(format) : Tags(); }
    // The speaker of channel `i` as the decoder names it, as a bit of a WAVE
    // channel mask; -1 when it names none.
    int speaker(unsigned i) const override
    {
        const AVChannel channel = av_channel_layout_channel_from_index(&decoder->ch_layout, i);
        return channel >= 0 && channel < 18 ? int(channel) : -1;
    }

private:
    // Each frame's first sample, from the sample table, in order; and the
    // length of all of them, once the last has been decoded.
    Reason list_frames(AlacTrack *track)
    {
        const Reason damaged = Reason::of(What::output_sample_table_damaged);
        const int count = avformat_index_get_entries_count(stream);
        if (count <= 0)
            return damaged;
        const AVRational per_sample{1, int(qMax(1u, rate()))};
        starts.reserve(count);
        for (int i = 0; i < count; ++i) {
            const AVIndexEntry *entry = avformat_index_get_entry(stream, i);
            if (!entry || entry->pos < 0 || entry->size <= 0 ||
                entry->pos > track->file_size - entry->size ||
                (entry->flags & AVINDEX_DISCARD_FRAME))
                return damaged;
            const qint64 at = av_rescale_q(entry->timestamp, stream->time_base, per_sample);
            if (at < 0 || (i == 0 && at != 0) || (i > 0 && quint64(at) <= starts.last()))
                return damaged;
            starts.append(quint64(at));
        }
        total = starts.last();
        const Reason error = decode(count - 1);
        if (error.failed())
            return error;
        total = starts.last() + quint64(frame->nb_samples);
        track->samples = total;
        return {};
    }

    AVFormatContext *format = nullptr;
    AVStream *stream = nullptr;
    AVCodecContext *decoder = nullptr;
    AVPacket *packet = nullptr;
    AVFrame *frame = nullptr;
    QVector<quint64> starts;
    quint64 total = 0;
    int decoded = -1;
};

} // namespace

extern "C" Q_DECL_EXPORT DecodedOutput *tarnwick_decoded_output()
{
    return new LibavOutput;
}
