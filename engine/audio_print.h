#pragma once

// A stream's audio as the conversion writes it, 16 bits a sample, summed up in
// blocks: one digest per channel for each run of `block_samples` samples. Only
// some blocks are printed, chosen at random as the stream begins, so that no
// converter can know which of its blocks will be looked at; the output's are
// decoded and digested only where they are compared.

#include <QRandomGenerator>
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

    // The sample as the conversion writes it from `bits` bits: the top 16 of a
    // wider one (FFmpeg drops the lower bits, it does not round), a narrower
    // one moved up to the top.
    static qint16 reduce(qint32 sample, unsigned bits)
    {
        if (bits > 16)
            return qint16(sample >> (bits - 16));
        return qint16(sample * (qint32(1) << (16 - bits)));
    }

    // A new stream of `total_samples` per channel (0 when its header does not
    // say). The first and the last block are always printed, and each other
    // one with a chance of one in `stride`, drawn from `seed`. Where the length
    // is not known the last block shows itself only at the end, so every block
    // is printed.
    void begin(unsigned channels, unsigned bits, quint64 total_samples = 0, unsigned stride = 1,
               quint64 seed = 0)
    {
        channel_count = channels;
        bit_depth = bits;
        running = QVector<quint64>(int(channels), empty_digest);
        digests.clear();
        chosen.clear();
        total = 0;
        in_block = 0;
        block = 0;
        every_block = stride <= 1 || total_samples == 0;
        one_in = qMax(1u, stride);
        last_block = total_samples == 0 ? 0 : (total_samples - 1) / block_samples;
        chooser.seed(seed);
        printing = true;
    }

    // The next `count` samples of every channel, as the reference decoder
    // hands them over.
    void add(const qint32 *const *planes, unsigned count)
    {
        unsigned done = 0;
        while (done < count) {
            const unsigned take = qMin(count - done, block_samples - in_block);
            if (printing) {
                for (unsigned c = 0; c < channel_count; ++c) {
                    quint64 digest = running[int(c)];
                    const qint32 *plane = planes[c] + done;
                    for (unsigned i = 0; i < take; ++i)
                        digest = mix(digest, reduce(plane[i], bit_depth));
                    running[int(c)] = digest;
                }
            }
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
    // Every block of the stream, printed or not.
    quint64 blocks() const { return block; }
    // The printed blocks, in order: the i-th one's number, and its digest.
    int printed() const { return chosen.size(); }
    quint64 printed_block(int i) const { return chosen.at(i); }
    quint64 digest(int i, unsigned channel) const
    {
        return digests.at(qsizetype(i) * channel_count + channel);
    }

private:
    void close_block()
    {
        if (printing) {
            chosen.append(block);
            for (unsigned c = 0; c < channel_count; ++c) {
                digests.append(running[int(c)]);
                running[int(c)] = empty_digest;
            }
        }
        in_block = 0;
        ++block;
        printing = every_block || block >= last_block || chooser.bounded(one_in) == 0;
    }

    unsigned channel_count = 0;
    unsigned bit_depth = 16;
    QVector<quint64> running;
    QVector<quint64> chosen;  // the printed blocks' numbers
    QVector<quint64> digests; // printed block by printed block, channel by channel
    quint64 total = 0;
    unsigned in_block = 0;
    quint64 block = 0; // the block being read
    quint64 last_block = 0;
    bool every_block = true;
    unsigned one_in = 1;
    bool printing = true;
    QRandomGenerator chooser;
};
