/*
 * Reads an audio file through FFmpeg's libraries in two separate ways. One opens the best audio
 * stream's decoder and gathers its 16-bit planar output channel by channel; the other stops at the
 * demuxer and records each audio packet's position, size, time and trimming. Both report failure
 * as text in the result's error field, which also ends their read loops.
 */
#include "libav_decode.h"

#include <QFile>

#include <algorithm>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

LibavAudio libav_decode(const QString &path)
{
    LibavAudio audio;
    av_log_set_level(AV_LOG_QUIET);
    AVFormatContext *format = nullptr;
    if (avformat_open_input(&format, QFile::encodeName(path).constData(), nullptr, nullptr) < 0) {
        audio.error = QStringLiteral("cannot open");
        return audio;
    }
    AVCodecContext *decoder = nullptr;
    AVPacket *packet = av_packet_alloc();
    AVFrame *frame = av_frame_alloc();
    const int stream = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    const AVCodec *codec =
        stream >= 0 ? avcodec_find_decoder(format->streams[stream]->codecpar->codec_id) : nullptr;
    if (codec)
        decoder = avcodec_alloc_context3(codec);
    // A decoder exists only if a stream was found, so the test for null also keeps a negative
    // index from reaching streams[].
    if (!decoder || avcodec_parameters_to_context(decoder, format->streams[stream]->codecpar) < 0 ||
        avcodec_open2(decoder, codec, nullptr) < 0) {
        audio.error = QStringLiteral("no decoder");
    } else {
        audio.rate = unsigned(decoder->sample_rate);
        const int channels = decoder->ch_layout.nb_channels;
        audio.planes.resize(channels);
        for (int c = 0; c < channels; ++c) {
            const int speaker =
                av_channel_layout_channel_from_index(&decoder->ch_layout, unsigned(c));
            // FFmpeg's first 18 channel numbers match the WAVE mask's bits, so front centre is 2
            // in both; anything else becomes -1.
            audio.speakers.append(speaker >= 0 && speaker < 18 ? speaker : -1);
        }
        // Takes frames until the decoder wants more input or has ended. It runs after every
        // packet, so the next send finds room.
        const auto drain = [&] {
            while (avcodec_receive_frame(decoder, frame) >= 0) {
                if (frame->format != AV_SAMPLE_FMT_S16P) {
                    audio.error = QStringLiteral("not 16-bit");
                    return;
                }
                for (int c = 0; c < channels; ++c) {
                    // extended_data reaches every plane, where data holds only eight pointers.
                    const auto *samples = reinterpret_cast<const qint16 *>(frame->extended_data[c]);
                    QVector<qint16> &plane = audio.planes[c];
                    const qsizetype had = plane.size();
                    plane.resize(had + frame->nb_samples);
                    std::copy(samples, samples + frame->nb_samples, plane.begin() + had);
                }
            }
        };
        while (audio.error.isEmpty() && av_read_frame(format, packet) >= 0) {
            if (packet->stream_index == stream && avcodec_send_packet(decoder, packet) < 0)
                audio.error = QStringLiteral("undecodable");
            av_packet_unref(packet);
            drain();
        }
        // A null packet marks the end of input and makes the decoder give up frames it still
        // holds.
        avcodec_send_packet(decoder, nullptr);
        drain();
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&decoder);
    avformat_close_input(&format);
    return audio;
}

LibavPackets libav_packets(const QString &path)
{
    LibavPackets read;
    av_log_set_level(AV_LOG_QUIET);
    AVFormatContext *format = nullptr;
    if (avformat_open_input(&format, QFile::encodeName(path).constData(), nullptr, nullptr) < 0 ||
        avformat_find_stream_info(format, nullptr) < 0) {
        read.error = QStringLiteral("cannot open");
        // A failed open leaves format null, which this call accepts, so both failures can share
        // it.
        avformat_close_input(&format);
        return read;
    }
    const int stream = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (stream < 0)
        read.error = QStringLiteral("no audio");
    AVPacket *packet = av_packet_alloc();
    int got = 0;
    while (read.error.isEmpty() && (got = av_read_frame(format, packet)) >= 0) {
        if (packet->stream_index == stream) {
            LibavPacket p;
            p.pos = packet->pos;
            p.size = packet->size;
            p.pts = packet->pts;
            size_t skip_size = 0;
            const uint8_t *skip =
                av_packet_get_side_data(packet, AV_PKT_DATA_SKIP_SAMPLES, &skip_size);
            // The first 8 bytes are two 32-bit counts, samples to skip at the start and at the
            // end. Skipping 1024 at the start stores 0, 4, 0, 0, and the 4 marks the packet
            // trimmed.
            p.trimmed = (packet->flags & AV_PKT_FLAG_DISCARD) ||
                        (skip && skip_size >= 8 &&
                         std::any_of(skip, skip + 8, [](uint8_t b) { return b != 0; }));
            read.packets.append(p);
        }
        av_packet_unref(packet);
    }
    // Any negative result ends the loop, but only AVERROR_EOF means the packets ran out normally.
    if (read.error.isEmpty() && got != AVERROR_EOF)
        read.error = QStringLiteral("unreadable");
    av_packet_free(&packet);
    avformat_close_input(&format);
    return read;
}
