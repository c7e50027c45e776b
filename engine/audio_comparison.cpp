// The proof of an output's audio: the printed blocks of the source decoded
// from the output and digested as the print was.

#include "audio_comparison.h"

#include "output_decoder.h"

#include <QRandomGenerator>
#include <QVector>

#include <algorithm>
#include <memory>

using What = Reason::What;

namespace
{

// The first frame that holds sample `at`.
int frame_holding(const DecodedOutput &file, quint64 at)
{
    int low = 0, high = file.frame_count() - 1;
    while (low < high) {
        const int middle = (low + high + 1) / 2;
        if (file.start_of(middle) <= at)
            low = middle;
        else
            high = middle - 1;
    }
    return low;
}

// For each channel of the output, the source's channel of the same speaker:
// the decoder puts channels in its own layout's order, which for some layouts
// is not the source's (6.1: the rear centre after the rear pair), and names
// the source's side speakers as rear ones. By number where speakers are not named.
QVector<unsigned> source_channels(const DecodedOutput &file, quint32 source_mask, unsigned channels)
{
    QVector<int> source_speaker;
    for (int bit = 0; bit < 32; ++bit) {
        if (source_mask & (1u << bit))
            source_speaker.append(bit);
    }
    QVector<unsigned> order;
    for (unsigned c = 0; c < channels; ++c)
        order.append(c);
    if (source_speaker.size() != int(channels))
        return order;
    // Side left and right (bits 9, 10) stand for rear left and right (4, 5).
    const auto as_rear = [](int bit) { return bit == 9 ? 4 : bit == 10 ? 5 : bit; };
    QVector<unsigned> mapped;
    for (unsigned c = 0; c < channels; ++c) {
        const int speaker = file.speaker(c);
        int found = -1;
        for (int k = 0; k < source_speaker.size() && found < 0; ++k) {
            if (source_speaker[k] == speaker)
                found = k;
        }
        for (int k = 0; k < source_speaker.size() && found < 0; ++k) {
            if (speaker >= 0 && as_rear(source_speaker[k]) == as_rear(speaker))
                found = k;
        }
        if (found < 0 || mapped.contains(unsigned(found)))
            return order;
        mapped.append(unsigned(found));
    }
    return mapped;
}

// Decodes the printed blocks of the spread and compares each with the source's print.
Reason compare_audio(DecodedOutput &file, const AudioPrint &print, quint32 source_mask,
                     ProofSpread spread)
{
    const QVector<unsigned> source_of = source_channels(file, source_mask, print.channels());
    const int printed = print.printed();
    const unsigned stride = qMax(1u, spread.stride);
    // The system's randomness is asked only where something is thinned out.
    QRandomGenerator thinning(stride > 1 ? QRandomGenerator::system()->generate() : 1u);
    for (int p = 0; p < printed; ++p) {
        if (stride > 1 && p != 0 && p + 1 != printed && thinning.bounded(stride) != 0)
            continue;
        const quint64 block = print.printed_block(p);
        const quint64 begin = block * AudioPrint::block_samples;
        const quint64 end = qMin(begin + AudioPrint::block_samples, print.samples());
        QVector<quint64> digests(int(print.channels()), AudioPrint::empty_digest);
        for (int i = frame_holding(file, begin); i < file.frame_count() && file.start_of(i) < end;
             ++i) {
            const Reason error = file.decode(i);
            if (error.failed())
                return error;
            const quint64 from = qMax(begin, file.start_of(i));
            const quint64 to = qMin(end, file.end_of(i));
            for (unsigned c = 0; c < print.channels(); ++c) {
                const qint16 *samples = file.plane(c) + (from - file.start_of(i));
                quint64 digest = digests[int(c)];
                for (quint64 n = 0; n < to - from; ++n)
                    digest = AudioPrint::mix(digest, samples[n]);
                digests[int(c)] = digest;
            }
        }
        QVector<unsigned> differing;
        for (unsigned c = 0; c < print.channels(); ++c) {
            if (digests[int(c)] != print.digest(p, source_of[int(c)]))
                differing.append(source_of[int(c)] + 1);
        }
        std::sort(differing.begin(), differing.end());
        if (!differing.isEmpty()) {
            Reason differs = Reason::in_audio(What::audio_differs, begin, file.rate());
            differs.channels = differing;
            return differs;
        }
    }
    return {};
}

} // namespace

Reason compare_with_print(const QString &path, const AlacTrack &track, const AudioPrint &print,
                          quint32 source_mask, ProofSpread spread, Tags *tags)
{
    Reason unavailable;
    const std::unique_ptr<DecodedOutput> opened = DecodedOutput::make(&unavailable);
    if (!opened)
        return unavailable;
    DecodedOutput &file = *opened;
    AlacTrack decoded;
    const Reason error = file.open(path, &decoded);
    if (error.failed())
        return error;
    if (tags)
        *tags = file.tags();
    if (decoded.codec != track.codec || decoded.channels != track.channels ||
        decoded.sample_rate != track.sample_rate || decoded.bit_depth != track.bit_depth ||
        decoded.samples != track.samples)
        return Reason::of(What::output_sample_table_damaged);
    return compare_audio(file, print, source_mask, spread);
}
