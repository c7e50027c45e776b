#pragma once

// Apple Lossless frames decoded by the program itself, from the format's
// published description: the magic cookie's parameters, then frame by frame
// its channel elements (adaptive Rice codes, an adaptive predictor, stereo
// mixing, or samples stored as they are). Only 16-bit streams are read: the
// conversion writes no other depth, and an output of another is refused from
// its cookie before any frame is read.

#include "reasons.h"

#include <QVector>
#include <QtGlobal>

namespace alac
{

// The codec's own configuration, the 'alac' box of the sample description.
struct Config {
    quint32 frame_length = 0; // samples per channel in a whole frame
    unsigned bit_depth = 0;
    unsigned history_mult = 0;    // pb
    unsigned initial_history = 0; // mb
    unsigned rice_limit = 0;      // kb
    unsigned channels = 0;
    quint32 max_frame_bytes = 0;
    quint32 sample_rate = 0;
};

// Reads the 24 bytes of the cookie that follow its box's version and flags;
// refused as output_no_alac_configuration when there are fewer.
Made<Config> parse_config(const uchar *fields, qsizetype size);

// Why a cookie cannot be decoded by this reader: none, or the first thing that
// is out of its range.
enum class ConfigFault {
    none,
    depth,        // not 16-bit
    channels,     // none, or more than the format's eight
    frame_length, // none, or more than any frame could hold
};
ConfigFault config_fault(const Config &config);

// Why a frame could not be decoded.
enum class FrameFault {
    none,
    cut_short,       // its bits end before its last element does
    unknown_element, // an element the format names that FFmpeg's decoder refuses
    elements,        // its elements do not make up the configuration's channels
    length,          // it claims more samples than a frame holds, or its elements differ
    bitstream,       // any other field out of its range
};

// Whether the predictor may take its vector path, where the processor has one,
// or only its plain one; both give the same samples. Returns whether the
// vector path is taken now. For the tests and the benchmark.
bool use_vector_predictor(bool allowed);

class BitReader;

class FrameDecoder
{
public:
    // `config` must have passed config_fault().
    explicit FrameDecoder(const Config &config);

    // Decodes one whole frame of `size` bytes.
    FrameFault decode(const uchar *data, qsizetype size);
    // The samples of the last frame decoded, per channel.
    unsigned samples() const { return sample_count; }
    // Where the last frame decoded ended: the bytes up to its end element,
    // which a frame's writer pads to a whole byte; -1 where it had none.
    qsizetype ended_at() const { return end_bytes; }
    // Its channel `c`, in WAVE order.
    const qint16 *plane(unsigned c) const { return planes.constData() + qsizetype(c) * stride; }

private:
    FrameFault element(BitReader &bits, bool pair, unsigned first_channel);

    Config config;
    qsizetype stride = 0;
    QVector<qint16> planes;    // channel after channel, `stride` apart
    QVector<qint32> residuals; // of one channel
    QVector<qint32> mixed[2];  // the predicted channels of one element, before unmixing
    unsigned sample_count = 0;
    qsizetype end_bytes = -1;
};

} // namespace alac
