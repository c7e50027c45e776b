#pragma once

// A stream's audio as the conversion writes it, 16 bits a sample, summed up in
// blocks: one digest per channel for each run of `block_samples` samples, so
// that an output can be compared with it block by block without the source's
// samples kept in memory.

#include <QVector>
#include <QtGlobal>

class AudioPrint
{
public:
    static constexpr unsigned block_samples = 4096;

    // The digest of one more sample, the next of its block in one channel.
    static quint64 mix(quint64 digest, qint16 sample)
    {
        digest = (digest ^ quint16(sample)) * 0x9E3779B97F4A7C15ull;
        return digest ^ (digest >> 29);
    }
    static constexpr quint64 empty_digest = 0x243F6A8885A308D3ull;

    // `count` samples of one channel, each as `as16` gives it, mixed into its
    // digest; and of two channels side by side: each digest waits on its own
    // multiply, and two such chains take the time of one.
    template <typename Sample, typename As16>
    static void mix_one(quint64 &digest, const Sample *samples, quint64 count, As16 as16)
    {
        quint64 d = digest;
        for (quint64 i = 0; i < count; ++i)
            d = mix(d, as16(samples[i]));
        digest = d;
    }
    template <typename Sample, typename As16>
    static void mix_two(quint64 &first, quint64 &second, const Sample *one, const Sample *other,
                        quint64 count, As16 as16)
    {
        quint64 a = first, b = second;
        for (quint64 i = 0; i < count; ++i) {
            a = mix(a, as16(one[i]));
            b = mix(b, as16(other[i]));
        }
        first = a;
        second = b;
    }

    // The sample as the conversion writes it from `bits` bits: the top 16 of a
    // wider one (FFmpeg drops the lower bits, it does not round), a narrower
    // one moved up to the top.
    static qint16 reduce(qint32 sample, unsigned bits)
    {
        if (bits > 16)
            return qint16(sample >> (bits - 16));
        return qint16(sample * (qint32(1) << (16 - bits)));
    }

    // A new stream.
    void begin(unsigned channels, unsigned bits)
    {
        channel_count = channels;
        bit_depth = bits;
        running = QVector<quint64>(int(channels), empty_digest);
        digests.clear();
        total = 0;
        in_block = 0;
    }

    // The next `count` samples of every channel, as the reference decoder
    // hands them over.
    void add(const qint32 *const *planes, unsigned count)
    {
        unsigned done = 0;
        while (done < count) {
            const unsigned take = qMin(count - done, block_samples - in_block);
            const unsigned bits = bit_depth;
            const auto as16 = [bits](qint32 sample) { return reduce(sample, bits); };
            unsigned c = 0;
            for (; c + 1 < channel_count; c += 2)
                mix_two(running[int(c)], running[int(c) + 1], planes[c] + done,
                        planes[c + 1] + done, take, as16);
            if (c < channel_count)
                mix_one(running[int(c)], planes[c] + done, take, as16);
            done += take;
            in_block += take;
            total += take;
            if (in_block == block_samples)
                close_block();
        }
    }

    // Once the stream has been read: its last block, however short.
    void finish()
    {
        if (in_block > 0)
            close_block();
    }

    unsigned channels() const { return channel_count; }
    quint64 samples() const { return total; }
    quint64 blocks() const { return channel_count ? quint64(digests.size()) / channel_count : 0; }
    quint64 digest(quint64 block, unsigned channel) const
    {
        return digests.at(qsizetype(block) * channel_count + channel);
    }

private:
    void close_block()
    {
        for (unsigned c = 0; c < channel_count; ++c) {
            digests.append(running[int(c)]);
            running[int(c)] = empty_digest;
        }
        in_block = 0;
    }

    unsigned channel_count = 0;
    unsigned bit_depth = 16;
    QVector<quint64> running;
    QVector<quint64> digests; // block by block, channel by channel
    quint64 total = 0;
    unsigned in_block = 0;
};
