/*
 * Decodes the best audio stream of a file with FFmpeg's libraries into one plane of 16-bit samples
 * per channel, with the rate and each channel's speaker. Packets go to the decoder one by one and
 * its frames are appended to the planes. A failure noticed is told in audio.error, and samples
 * decoded before it stay in the result.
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
    // A failed open frees the context itself, and nothing else is allocated yet, so returning here
    // leaks nothing.
    if (avformat_open_input(&format, QFile::encodeName(path).constData(), nullptr, nullptr) < 0) {
        audio.error = QStringLiteral("cannot open");
        return audio;
    }
    AVCodecContext *decoder = nullptr;
    AVPacket *packet = av_packet_alloc();
    AVFrame *frame = av_frame_alloc();
    const int stream = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    // Without an audio stream the codec stays null, hence the decoder too, and the test below
    // stops before it indexes streams with a negative number.
    const AVCodec *codec =
        stream >= 0 ? avcodec_find_decoder(format->streams[stream]->codecpar->codec_id) : nullptr;
    if (codec)
        decoder = avcodec_alloc_context3(codec);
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
            // Speakers 0 to 17 keep FFmpeg's number; others become -1, so 3 stays 3 and 18 gives
            // -1.
            audio.speakers.append(speaker >= 0 && speaker < 18 ? speaker : -1);
        }
        const auto drain = [&] {
            while (avcodec_receive_frame(decoder, frame) >= 0) {
                // The cast below holds only for planar 16-bit samples, one plane a channel.
                if (frame->format != AV_SAMPLE_FMT_S16P) {
                    audio.error = QStringLiteral("not 16-bit");
                    return;
                }
                for (int c = 0; c < channels; ++c) {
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
            // Emptied after each packet, since a decoder with frames waiting may refuse the next
            // one, which would be taken for undecodable.
            drain();
        }
        // A null packet marks the end, so the decoder hands over frames it still holds.
        avcodec_send_packet(decoder, nullptr);
        drain();
    }
    // These accept null, so the path without a decoder ends here too.
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&decoder);
    avformat_close_input(&format);
    return audio;
}
