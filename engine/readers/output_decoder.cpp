// An output's frames read where its sample table puts them and decoded one by
// one, each held to the length the table gives it.

#include "output_decoder.h"

using What = Reason::What;

Reason DecodedOutput::open(const QString &path, quint64 source_samples)
{
    Made<M4aIndex> read = mp4_index::read(path, source_samples);
    index = std::move(read.value);
    if (read.failed() || index.track.codec != QLatin1String("alac"))
        return read.why;
    switch (alac::config_fault(index.config)) {
    case alac::ConfigFault::none:
        break;
    case alac::ConfigFault::depth:
        return Reason::counted(What::output_depth, index.config.bit_depth);
    case alac::ConfigFault::channels:
    case alac::ConfigFault::frame_length:
        return Reason::of(What::output_configuration_invalid);
    }
    return open_frames(path);
}

Reason DecodedOutput::open_beside(const DecodedOutput &opened)
{
    index = opened.index;
    return open_frames(opened.file.fileName());
}

Reason DecodedOutput::open_frames(const QString &path)
{
    file.setFileName(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return Reason::of(What::output_unreadable, file.errorString());
    decoder = std::make_unique<alac::FrameDecoder>(index.config);
    return {};
}

Reason DecodedOutput::decode(int i)
{
    if (decoded == i)
        return {};
    decoded = -1;
    const M4aFrame &frame = index.frames.at(i);
    const quint64 at = start_of(i);
    // Frames lie one after another: they are read a stretch at a time.
    if (frame.offset < held_from || frame.offset + frame.size > held_from + quint64(held.size())) {
        constexpr qint64 stretch = 1 << 20;
        held_from = frame.offset;
        // No more than the file holds from here: a short output costs a short read.
        const qint64 rest = qMax<qint64>(0, index.track.file_size - qint64(frame.offset));
        held.resize(qsizetype(qMax<qint64>(qMin(stretch, rest), frame.size)));
        qint64 got = -1;
        if (file.seek(qint64(frame.offset)))
            got = file.read(held.data(), held.size());
        held.resize(qMax<qint64>(0, got));
        if (got < qint64(frame.size))
            return Reason::in_audio(What::output_frame_unreadable, at, rate());
    }
    const auto *data =
        reinterpret_cast<const uchar *>(held.constData()) + (frame.offset - held_from);
    switch (decoder->decode(data, qsizetype(frame.size))) {
    case alac::FrameFault::none:
        break;
    case alac::FrameFault::unknown_element:
        return Reason::in_audio(What::output_frame_element, at, rate());
    case alac::FrameFault::elements:
        return Reason::in_audio(What::output_frame_channels, at, rate());
    case alac::FrameFault::length:
        return Reason::in_audio(What::output_frame_length, at, rate());
    // Its bytes are all there: bits that run out before its elements end
    // are a frame that cannot be decoded, not audio cut off.
    case alac::FrameFault::cut_short:
    case alac::FrameFault::bitstream:
        return Reason::in_audio(What::output_frame_undecodable, at, rate());
    }
    if (decoder->samples() != end_of(i) - at)
        return Reason::in_audio(What::output_frame_length, at, rate());
    decoded = i;
    return {};
}
