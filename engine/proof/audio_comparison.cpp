// The proof of an output's audio: every sample of it decoded and compared
// with its source's, by the source's print or by its signature.

#include "audio_comparison.h"

#include "processors.h"
#include "speakers.h"

#include <QCryptographicHash>
#include <QFuture>
#include <QThreadPool>
#include <QVector>
#include <QtConcurrent/QtConcurrentRun>
#include <QtEndian>

#include <algorithm>
#include <memory>
#include <vector>

using What = Reason::What;

namespace audio_comparison
{

// Two passes match each output speaker, first the same mask bit, then its rear equivalent. What is
// returned names each source channel once, which compare_with_signature needs to invert it. With
// output speakers {2, 0, 1} and mask 0x7 the result is {2, 0, 1}: output channel 0 is the source's
// channel 2.
QVector<unsigned> source_channels(const QVector<int> &output_speakers, quint32 source_mask)
{
    const unsigned channels = unsigned(output_speakers.size());
    QVector<int> source_speaker;
    // A source's channels follow the mask's bits from the lowest up, so a speaker's place in this
    // list is its channel number: mask 0x33 gives {0, 1, 4, 5}, and speaker 4 is channel 2.
    for (int bit = 0; bit < 32; ++bit) {
        if (source_mask & (1u << bit))
            source_speaker.append(bit);
    }
    QVector<unsigned> order;
    for (unsigned c = 0; c < channels; ++c)
        order.append(c);
    if (source_speaker.size() != int(channels))
        return order;
    QVector<unsigned> mapped;
    for (unsigned c = 0; c < channels; ++c) {
        const int speaker = output_speakers.at(int(c));
        int found = -1;
        // The exact speaker is looked for first, so that a source with both side and rear pairs
        // has each matched to its own.
        for (int k = 0; k < source_speaker.size() && found < 0; ++k) {
            if (source_speaker[k] == speaker)
                found = k;
        }
        for (int k = 0; k < source_speaker.size() && found < 0; ++k) {
            // Side speakers stand for rear ones.
            if (speaker >= 0 && speakers::as_rear(source_speaker[k]) == speakers::as_rear(speaker))
                found = k;
        }
        // One speaker unmatched, or two that claim the same source channel, drops the whole
        // mapping: a half-mapped order could name a channel twice and leave another uncompared.
        if (found < 0 || mapped.contains(unsigned(found)))
            return order;
        mapped.append(unsigned(found));
    }
    return mapped;
}

namespace
{

QVector<unsigned> source_channels_of(const DecodedOutput &file, quint32 source_mask,
                                     unsigned channels)
{
    QVector<int> speakers;
    for (unsigned c = 0; c < channels; ++c)
        speakers.append(file.speaker(c));
    return source_channels(speakers, source_mask);
}

} // namespace

// Rebuilds the print's digests from the decoded output, with the same mixing and the same block
// length, and stops at the first block that differs. Only blocks the output has are looked at, so
// an output that ends early on a block boundary passes here; check() compares the lengths
// beforehand.
Reason compare_with_print(DecodedOutput &file, const AudioPrint &print, quint32 source_mask)
{
    const unsigned channels = print.channels();
    const QVector<unsigned> source_of = source_channels_of(file, source_mask, channels);
    QVector<quint64> digests(int(channels), AudioPrint::empty_digest);
    quint64 block = 0;
    quint64 in_block = 0;
    const auto close_block = [&]() -> Reason {
        QVector<unsigned> differing;
        for (unsigned c = 0; c < channels; ++c) {
            // A block past the print's end counts as differing in every channel; tested first, it
            // also keeps digest() within its range.
            if (block >= print.blocks() ||
                digests[int(c)] != print.digest(block, source_of[int(c)]))
                differing.append(source_of[int(c)] + 1);
            digests[int(c)] = AudioPrint::empty_digest;
        }
        // Channels were gathered in the output's order and are reported in the source's, counted
        // from 1.
        std::sort(differing.begin(), differing.end());
        if (!differing.isEmpty()) {
            // The place given is the start of the block, not the exact sample: block 3 is reported
            // at sample 12288.
            Reason differs = Reason::in_audio(What::audio_differs,
                                              block * AudioPrint::block_samples, file.rate());
            differs.channels = differing;
            return differs;
        }
        ++block;
        in_block = 0;
        return {};
    };
    for (int i = 0; i < file.frame_count(); ++i) {
        const Reason error = file.decode(i);
        if (error.failed())
            return error;
        const quint64 length = file.end_of(i) - file.start_of(i);
        for (quint64 done = 0; done < length;) {
            // Frames and blocks need not line up. With 1000 samples already in the block, a frame
            // of 4096 is taken as 3096, which closes the block, and then 1000.
            const quint64 take = qMin(length - done, AudioPrint::block_samples - in_block);
            // The decoded samples are 16 bits already; AudioPrint::add reduces the source's before
            // mixing, so both sides mix equal values.
            const auto as16 = [](qint16 sample) { return sample; };
            unsigned c = 0;
            for (; c + 1 < channels; c += 2)
                AudioPrint::mix_two(digests[int(c)], digests[int(c) + 1], file.plane(c) + done,
                                    file.plane(c + 1) + done, take, as16);
            if (c < channels)
                AudioPrint::mix_one(digests[int(c)], file.plane(c) + done, take, as16);
            done += take;
            in_block += take;
            if (in_block == AudioPrint::block_samples) {
                const Reason differs = close_block();
                if (differs.failed())
                    return differs;
            }
        }
    }
    // The last block may be short, as the one AudioPrint::finish() closes.
    if (in_block > 0)
        return close_block();
    return {};
}

namespace
{

// Frames [from, to) of `file`, decoded and interleaved in the source's
// channel order, little-endian, appended to `pcm`.
Reason interleave(DecodedOutput &file, int from, int to, const QVector<unsigned> &output_of,
                  QByteArray *pcm)
{
    const auto channels = unsigned(output_of.size());
    for (int i = from; i < to; ++i) {
        const Reason error = file.decode(i);
        if (error.failed())
            return error;
        const qsizetype length = qsizetype(file.end_of(i) - file.start_of(i));
        const qsizetype had = pcm->size();
        // Two bytes a sample: 4096 stereo samples add 16384 bytes. The write pointer is taken only
        // after this, since growing may move the buffer.
        pcm->resize(had + length * channels * 2);
        auto *out = reinterpret_cast<uchar *>(pcm->data() + had);
        for (unsigned s = 0; s < channels; ++s) {
            const qint16 *plane = file.plane(output_of[int(s)]);
            // Source channel s starts 2 * s bytes in and steps over the others: in stereo, channel
            // 1 is written at bytes 2, 6, 10.
            uchar *at = out + 2 * s;
            for (qsizetype n = 0; n < length; ++n, at += 2 * channels)
                qToLittleEndian(plane[n], at);
        }
    }
    return {};
}

// The threads that decode frames ahead of a signature at a batch's end.
Q_GLOBAL_STATIC(QThreadPool, helper_pool)

} // namespace

// MD5 depends on the order of its bytes, so only the decoding is spread over threads; this thread
// decodes a share too and does all the hashing.
Reason compare_with_signature(DecodedOutput &file, const QByteArray &md5, unsigned channels,
                              quint32 source_mask, int helpers)
{
    const QVector<unsigned> source_of = source_channels_of(file, source_mask, channels);
    // The output's channel of each of the source's.
    QVector<unsigned> output_of;
    output_of.resize(int(channels));
    // The inverse of source_of: {2, 0, 1} becomes {1, 2, 0}.
    for (unsigned c = 0; c < channels; ++c)
        output_of[int(source_of[int(c)])] = c;
    QCryptographicHash hash(QCryptographicHash::Md5);
    const int frames = file.frame_count();
    // Stretches of frames, each decoded whole before it is signed; as many
    // at once as there are threads to decode them.
    constexpr int per_stretch = 64;
    // Rounded up, so 130 frames make three stretches, the last of two frames.
    const int stretches = (frames + per_stretch - 1) / per_stretch;
    // This thread counts as one, and there are never more than there are stretches: 8 helpers on 3
    // stretches give 3. Without helpers, or once the pool is gone at exit, it decodes alone.
    const int at_once =
        helpers > 0 && stretches > 1 && helper_pool() ? qMin(helpers + 1, stretches) : 1;
    QVector<QByteArray> pcm(at_once);
    // Room for a stretch as its first frame gives it, at most 4 MiB, kept
    // from one stretch to the next (Qt 5 keeps it only so reserved).
    const quint64 first_frame =
        frames > 0 ? qMin<quint64>(file.end_of(0) - file.start_of(0), 1u << 18) : 0;
    const qint64 stretch_bytes = qint64(first_frame) * per_stretch * channels * 2;
    for (QByteArray &room : pcm)
        room.reserve(qsizetype(qMin<qint64>(stretch_bytes, 4 << 20)));
    QVector<Reason> errors(at_once);
    // Entry 0 stays null: this thread reads through `file` itself, and each helper through a
    // decoder of its own.
    std::vector<std::unique_ptr<DecodedOutput>> beside(static_cast<size_t>(at_once));
    // Every helper's file is opened before any helper starts: a helper still
    // decoding into these locals would outlive a return here.
    for (int k = 1; k < at_once; ++k) {
        beside[size_t(k)] = std::make_unique<DecodedOutput>();
        const Reason opened = beside[size_t(k)]->open_beside(file);
        if (opened.failed())
            return opened;
    }
    // Each round covers at_once stretches: with three, rounds start at frames 0, 192 and 384.
    for (int first = 0; first < frames; first += per_stretch * at_once) {
        QVector<QFuture<void>> decoding;
        for (int k = 1; k < at_once; ++k) {
            const int from = first + k * per_stretch;
            if (from >= frames)
                break;
            pcm[k].resize(0);
            // k and from are copied because the loop moves on before the helper may run; the rest
            // is shared by reference, each helper writing only its own entries.
            decoding.append(QtConcurrent::run(helper_pool(), [&, k, from] {
                processors::lower_this_thread(processors::Lowered::proofs);
                errors[k] = interleave(*beside[size_t(k)], from, qMin(frames, from + per_stretch),
                                       output_of, &pcm[k]);
            }));
        }
        pcm[0].resize(0);
        errors[0] = interleave(file, first, qMin(frames, first + per_stretch), output_of, &pcm[0]);
        // No return may come between starting the helpers and this wait, and their errors and
        // bytes are read only after it.
        for (QFuture<void> &done : decoding)
            done.waitForFinished();
        // In order: the first error is the earliest frame's.
        for (int k = 0; k <= decoding.size(); ++k) {
            if (errors[k].failed())
                return errors[k];
            // Only stretches started in this round are hashed; in a short last round the buffers
            // beyond them still hold the previous round's bytes.
            hash.addData(pcm[k]);
        }
    }
    // A mismatch shows only once everything is hashed and gives no place; Proof::prove then turns
    // to the source's print to find one.
    if (hash.result() != md5)
        return Reason::of(What::output_signature_differs);
    return {};
}

} // namespace audio_comparison
