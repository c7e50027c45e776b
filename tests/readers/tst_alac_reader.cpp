// The program's own reader of ALAC in MP4, held to FFmpeg's decoder sample for
// sample on outputs of every shape the conversion writes, and fed frames made
// by hand with the elements and fields FFmpeg's encoder never writes.

#include "alac.h"
#include "output_decoder.h"
#include "test_support.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#ifndef Q_OS_WIN
#include "libav_decode.h"
#endif

using namespace support;

namespace
{

// Bits written most significant first, as a frame holds them.
class BitWriter
{
public:
    // `bits` bits of `value`, as many as asked: above its 64, zeros.
    void put(quint64 value, unsigned bits)
    {
        for (unsigned i = bits; i-- > 0;)
            bit(i < 64 && ((value >> i) & 1));
    }
    void bit(bool one)
    {
        if (used % 8 == 0)
            bytes.append('\0');
        if (one)
            bytes[bytes.size() - 1] = char(bytes.back() | (0x80 >> (used % 8)));
        ++used;
    }
    QByteArray bytes;
    quint64 used = 0;
};

// An element's header: type, instance, 12 unused bits, then the partial
// frame flag, the shifted bytes and the flag of samples stored as they are.
void element_header(BitWriter &w, unsigned type, bool partial, unsigned shifted, bool stored,
                    quint32 count = 0, quint32 unused = 0)
{
    w.put(type, 3);
    w.put(0, 4);
    w.put(unused, 12);
    w.put(partial, 1);
    w.put(shifted, 2);
    w.put(stored, 1);
    if (partial)
        w.put(count, 32);
}

// Samples stored as they are, channel after channel for each sample.
void stored_samples(BitWriter &w, const QVector<QVector<qint16>> &channels)
{
    for (int i = 0; i < channels.first().size(); ++i) {
        for (const QVector<qint16> &c : channels)
            w.put(quint16(c.at(i)), 16);
    }
}

// The adaptive Rice code of one channel's residuals, written as the decoder
// reads it; the residuals are large enough that no run of zeros is coded.
void rice_residuals(BitWriter &w, const alac::Config &config, unsigned mult,
                    const QVector<qint32> &residuals, unsigned escape_bits = 16)
{
    quint32 history = config.initial_history;
    for (const qint32 r : residuals) {
        const quint32 x = r >= 0 ? quint32(r) * 2 : quint32(-r) * 2 - 1;
        unsigned k = 31 - qCountLeadingZeroBits(quint32((history >> 9) + 3));
        k = qMin(k, config.rice_limit);
        const quint32 m = (1u << k) - 1;
        const quint32 q = k == 1 ? x : x / m;
        if (q >= 9) {
            // Nine 1 bits, then the number as it is, in the samples' bits.
            w.put(0x1ff, 9);
            w.put(x, escape_bits);
        } else {
            w.put((1u << q) - 1, q);
            w.put(0, 1);
        }
        if (q < 9 && k > 1) {
            const quint32 rest = x % m;
            if (rest == 0)
                w.put(0, k - 1);
            else
                w.put(rest + 1, k);
        }
        history = x > 0xffff ? 0xffff : history + x * mult - ((history * mult) >> 9);
        QVERIFY(history >= 128);
    }
}

alac::Config config_of(unsigned channels, quint32 frame_length = 16)
{
    alac::Config config;
    config.frame_length = frame_length;
    config.bit_depth = 16;
    config.history_mult = 40;
    config.initial_history = 10;
    config.rice_limit = 14;
    config.channels = channels;
    config.sample_rate = 44100;
    return config;
}

const QVector<qint16> ramp{-32768, -1000, -1, 0, 1, 2, 1000, 32767};
const QVector<qint16> other{5, 4, 3, 2, 1, 0, -1, -2};

// A frame made by hand, and what decoding it must give.
struct MadeFrame {
    alac::Config config;
    QByteArray bytes;
    alac::FrameFault fault = alac::FrameFault::none;
    QVector<QVector<qint16>> planes; // in WAVE order, when it decodes
};

QByteArray ended(BitWriter &w)
{
    w.put(7, 3);
    return w.bytes;
}

#ifndef Q_OS_WIN
QByteArray box(const char *type, const QByteArray &payload)
{
    return be32(quint64(8 + payload.size())) + QByteArray(type, 4) + payload;
}

// An M4A file of one frame of `samples` samples, as FFmpeg's writer shapes
// one, without its edit list: what FFmpeg's libraries can be asked to play.
QByteArray m4a_of(const alac::Config &c, const QByteArray &frame, unsigned samples)
{
    const QByteArray flags(4, '\0');
    const QByteArray matrix = be32(0x10000) + QByteArray(12, '\0') + be32(0x10000) +
                              QByteArray(12, '\0') + be32(0x40000000);
    const quint64 ms = (quint64(samples) * 1000 + c.sample_rate - 1) / c.sample_rate;
    const QByteArray mvhd = box("mvhd", flags + be32(0) + be32(0) + be32(1000) + be32(ms) +
                                            be32(0x10000) + be32(0x01000000) + QByteArray(8, '\0') +
                                            matrix + QByteArray(24, '\0') + be32(2));
    const QByteArray tkhd =
        box("tkhd", be32(3) + be32(0) + be32(0) + be32(1) + be32(0) + be32(ms) +
                        QByteArray(12, '\0') + be32(0x01000000) + matrix + be32(0) + be32(0));
    const QByteArray mdhd =
        box("mdhd", flags + be32(0) + be32(0) + be32(c.sample_rate) + be32(samples) + be32(0));
    const QByteArray hdlr =
        box("hdlr", flags + be32(0) + QByteArray("soun") + QByteArray(12, '\0') + QByteArray(1, 0));
    const QByteArray cookie = box(
        "alac", flags + be32(c.frame_length) + QByteArray(1, 0) + QByteArray(1, char(c.bit_depth)) +
                    QByteArray(1, char(c.history_mult)) + QByteArray(1, char(c.initial_history)) +
                    QByteArray(1, char(c.rice_limit)) + QByteArray(1, char(c.channels)) +
                    QByteArray(2, '\0') + be32(c.max_frame_bytes) + be32(0) + be32(c.sample_rate));
    const QByteArray entry = box(
        "alac", QByteArray(6, '\0') + QByteArray("\0\1", 2) + QByteArray(8, '\0') +
                    QByteArray(1, 0) + QByteArray(1, char(c.channels)) + QByteArray("\0\x10", 2) +
                    be32(0) + be32(quint64(c.sample_rate) << 16) + cookie);
    const QByteArray ftyp = box("ftyp", QByteArray("M4A ") + be32(0) + QByteArray("isommp42"));
    const auto moov_with = [&](quint64 offset) {
        const QByteArray stbl =
            box("stbl", box("stsd", flags + be32(1) + entry) +
                            box("stts", flags + be32(1) + be32(1) + be32(samples)) +
                            box("stsc", flags + be32(1) + be32(1) + be32(1) + be32(1)) +
                            box("stsz", flags + be32(quint64(frame.size())) + be32(1)) +
                            box("stco", flags + be32(1) + be32(offset)));
        const QByteArray minf = box(
            "minf", box("smhd", flags + be32(0)) +
                        box("dinf", box("dref", flags + be32(1) + box("url ", be32(1)))) + stbl);
        return box("moov", mvhd + box("trak", tkhd + box("mdia", mdhd + hdlr + minf)));
    };
    const quint64 offset = quint64(ftyp.size() + moov_with(0).size() + 8);
    return ftyp + moov_with(offset) + box("mdat", frame);
}
#endif

// A whole frame of `config`'s length, one element of one channel or a pair,
// each predicted by `order` coefficients from `first` on (the same, turned to
// its negative, for the pair's second), shifted by `shift`, on random
// residuals of both signs: mostly hundreds or thousands, some escaping the
// Rice code, some zero.
QByteArray predicted_frame(const alac::Config &config, bool pair, unsigned order, unsigned shift,
                           qint16 first, quint32 seed)
{
    QRandomGenerator random(seed);
    BitWriter w;
    element_header(w, pair ? 1 : 0, false, 0, false);
    w.put(pair ? 2 : 0, 8); // mixed by a shift of 2 and a weight of 1
    w.put(pair ? 1 : 0, 8);
    const unsigned channels = pair ? 2 : 1;
    for (unsigned c = 0; c < channels; ++c) {
        w.put(0, 4);
        w.put(shift, 4);
        w.put(4, 3);
        w.put(order, 5);
        for (unsigned k = 0; k < order; ++k)
            w.put(quint16(c == 0 ? first : qint16(-first - 1)), 16);
    }
    for (unsigned c = 0; c < channels; ++c) {
        QVector<qint32> residuals;
        for (quint32 i = 0; i < config.frame_length; ++i) {
            const quint32 kind = random.bounded(16);
            // Not the first: a zero there would leave the history too low
            // for a run of zeros not to be coded.
            const qint32 size = kind == 0 && i > 0 ? 0
                                : kind == 1        ? random.bounded(20000, 30000)
                                                   : random.bounded(200, 3000);
            residuals.append(random.bounded(2) ? size : -size);
        }
        rice_residuals(w, config, 40, residuals, 16 + channels - 1);
    }
    return ended(w);
}

// Keeps the predictor to its plain path while it lives.
struct PlainPredictor {
    PlainPredictor() { alac::use_vector_predictor(false); }
    ~PlainPredictor() { alac::use_vector_predictor(true); }
    PlainPredictor(const PlainPredictor &) = delete;
    PlainPredictor &operator=(const PlainPredictor &) = delete;
};

// Every sample of every frame of an output, channel after channel.
QVector<qint16> decoded_samples(const QString &path)
{
    DecodedOutput file;
    QVector<qint16> samples;
    if (file.open(path).failed())
        return samples;
    for (int i = 0; i < file.frame_count(); ++i) {
        if (file.decode(i).failed())
            return samples;
        const qsizetype length = qsizetype(file.end_of(i) - file.start_of(i));
        for (unsigned c = 0; c < file.track().channels; ++c)
            samples.append(QVector<qint16>(file.plane(c), file.plane(c) + length));
    }
    return samples;
}

} // namespace

Q_DECLARE_METATYPE(MadeFrame)
Q_DECLARE_METATYPE(alac::Config)
Q_DECLARE_METATYPE(alac::ConfigFault)

class TestAlacReader : public QObject
{
    Q_OBJECT

private slots:
    // Every output of tests/fixtures.sh's matrix (1 to 8 channels, 8-bit to
    // 24-bit sources, 8 to 384 kHz, lengths about a frame's edges and an
    // hour, silence, full-scale noise that FFmpeg stores as it is, a square
    // wave at the limits, each compression level and predictor order) read by
    // the program's reader: every sample as FFmpeg's decoder gives it, in its
    // channel order, with the same speakers.
    void reads_what_ffmpeg_decodes_data()
    {
        QTest::addColumn<QString>("name");
        const QDir reader(QFileInfo(fixture(QStringLiteral("tiny.flac")))
                              .dir()
                              .filePath(QStringLiteral("reader")));
        const QStringList made = reader.entryList({QStringLiteral("*.m4a")}, QDir::Files);
        QVERIFY(made.size() >= 27);
        for (const QString &file : made) {
            const QString name = file.chopped(4);
            QTest::newRow(qPrintable(name)) << reader.filePath(name);
        }
    }
    void reads_what_ffmpeg_decodes()
    {
        QFETCH(QString, name);
        DecodedOutput file;
        QCOMPARE(file.open(name + QStringLiteral(".m4a")), Reason());
        const unsigned channels = file.track().channels;
        QVector<QVector<qint16>> planes;
        planes.resize(int(channels));
        QCryptographicHash md5(QCryptographicHash::Md5);
        QVector<qint16> interleaved;
        for (int i = 0; i < file.frame_count(); ++i) {
            QCOMPARE(file.decode(i), Reason());
            const qsizetype length = qsizetype(file.end_of(i) - file.start_of(i));
            interleaved.resize(length * channels);
            for (unsigned c = 0; c < channels; ++c) {
                const qint16 *plane = file.plane(c);
                for (qsizetype n = 0; n < length; ++n)
                    interleaved[n * channels + c] = qToLittleEndian(plane[n]);
                if (file.track().samples < 1000000)
                    planes[int(c)].append(QVector<qint16>(plane, plane + length));
            }
            md5.addData(QByteArray::fromRawData(
                reinterpret_cast<const char *>(interleaved.constData()), interleaved.size() * 2));
        }
        QCOMPARE(QString::fromLatin1(md5.result().toHex()),
                 QString::fromLatin1(read_file(name + QStringLiteral(".md5")).trimmed()));
#ifndef Q_OS_WIN
        // Where they differ, the first sample that does.
        const LibavAudio oracle = libav_decode(name + QStringLiteral(".m4a"));
        QCOMPARE(oracle.error, QString());
        QCOMPARE(oracle.rate, file.rate());
        QCOMPARE(oracle.planes.size(), int(channels));
        for (unsigned c = 0; c < channels; ++c) {
            QCOMPARE(file.speaker(c), oracle.speakers.at(int(c)));
            QCOMPARE(quint64(oracle.planes.at(int(c)).size()), file.track().samples);
            if (planes.at(int(c)).isEmpty())
                continue;
            for (int n = 0; n < planes.at(int(c)).size(); ++n) {
                if (planes.at(int(c)).at(n) != oracle.planes.at(int(c)).at(n))
                    QFAIL(qPrintable(QStringLiteral("channel %1 differs at sample %2: %3, not %4")
                                         .arg(c)
                                         .arg(n)
                                         .arg(planes.at(int(c)).at(n))
                                         .arg(oracle.planes.at(int(c)).at(n))));
            }
        }
#endif
    }

    // Frames made by hand: the elements and fields the format has that
    // FFmpeg's encoder never writes decode as the format describes them; what
    // is cut short, out of range, refused by FFmpeg's decoder, or read
    // differently by the format's two widespread decoders is refused with its
    // own fault, never a crash.
    void frames_made_by_hand_data()
    {
        QTest::addColumn<MadeFrame>("made");
        using Fault = alac::FrameFault;
        const auto stored_mono = [](BitWriter &w) {
            element_header(w, 0, true, 0, true, 8);
            stored_samples(w, {ramp});
        };
        {
            MadeFrame f{config_of(1), {}, Fault::none, {ramp}};
            BitWriter w;
            stored_mono(w);
            f.bytes = ended(w);
            QTest::newRow("samples stored as they are, a partial frame") << f;
        }
        {
            MadeFrame f{config_of(2), {}, Fault::none, {ramp, other}};
            BitWriter w;
            element_header(w, 1, true, 0, true, 8);
            stored_samples(w, {ramp, other});
            f.bytes = ended(w);
            QTest::newRow("a pair stored as it is") << f;
        }
        {
            MadeFrame f{config_of(1), {}, Fault::none, {ramp}};
            BitWriter w;
            element_header(w, 3, true, 0, true, 8);
            stored_samples(w, {ramp});
            f.bytes = ended(w);
            QTest::newRow("a low-frequency element for one channel") << f;
        }
        {
            // Channels 2 and 3 of three, in WAVE order, are the pair; the
            // single channel, first in the frame, is the centre.
            MadeFrame f{config_of(3), {}, Fault::none, {other, ramp, ramp}};
            BitWriter w;
            element_header(w, 0, true, 0, true, 8);
            stored_samples(w, {ramp});
            element_header(w, 1, true, 0, true, 8);
            stored_samples(w, {other, ramp});
            f.bytes = ended(w);
            QTest::newRow("three channels: the centre, then the pair") << f;
        }
        // The predictor's plain running sum (order 31), and run twice (mode
        // 15), on residuals coded by the adaptive Rice code.
        for (const unsigned mode : {0u, 15u}) {
            const QVector<qint32> residuals{300, -250, 400, -500, 123, -77, 60, -61};
            QVector<qint16> expected;
            qint32 once = 0, twice = 0;
            for (const qint32 r : residuals) {
                once += r;
                twice += once;
                expected.append(qint16(mode == 15 ? twice : once));
            }
            // A frame longer than the order, as FFmpeg's decoder requires.
            MadeFrame f{config_of(1, 64), {}, Fault::none, {expected}};
            BitWriter w;
            element_header(w, 0, true, 0, false, 8);
            w.put(0, 8); // no mixing
            w.put(0, 8);
            w.put(mode, 4);
            w.put(9, 4);       // shift, which the running sum does not use
            w.put(4, 3);       // history multiplier, in quarters
            w.put(31, 5);      // order
            w.put(0, 31 * 16); // its coefficients, which the running sum does not use
            rice_residuals(w, f.config, 40, residuals);
            f.bytes = ended(w);
            QTest::newRow(mode == 15 ? "a running sum run twice" : "a running sum") << f;
        }

        const auto refused = [&](const char *name, unsigned channels, Fault fault,
                                 const std::function<void(BitWriter &)> &write, bool end = true) {
            MadeFrame f{config_of(channels), {}, fault, {}};
            BitWriter w;
            write(w);
            f.bytes = end ? ended(w) : w.bytes;
            QTest::newRow(name) << f;
        };
        // Data and fill elements, which FFmpeg's decoder refuses as it does
        // a coupling or a program configuration, wherever they stand.
        const auto data_element = [](BitWriter &w) {
            // 300 bytes, byte-aligned.
            w.put(4, 3);
            w.put(0, 4);
            w.put(1, 1);
            w.put(255, 8);
            w.put(45, 8);
            while (w.used % 8)
                w.bit(false);
            w.put(0, 300 * 8);
        };
        const auto fill_element = [](BitWriter &w) {
            // 20 bytes.
            w.put(6, 3);
            w.put(15, 4);
            w.put(6, 8);
            w.put(0, 20 * 8);
        };
        refused("a data element before the audio", 1, Fault::unknown_element, [&](BitWriter &w) {
            data_element(w);
            stored_mono(w);
        });
        refused("a fill element before the audio", 1, Fault::unknown_element, [&](BitWriter &w) {
            fill_element(w);
            stored_mono(w);
        });
        refused("a fill element after the audio", 1, Fault::unknown_element, [&](BitWriter &w) {
            stored_mono(w);
            fill_element(w);
        });
        refused("a data element between the centre and the pair", 3, Fault::unknown_element,
                [&](BitWriter &w) {
                    stored_mono(w);
                    data_element(w);
                    element_header(w, 1, true, 0, true, 8);
                    stored_samples(w, {other, ramp});
                });
        refused("a coupling element", 1, Fault::unknown_element, [](BitWriter &w) { w.put(2, 3); });
        refused("a program configuration element", 1, Fault::unknown_element,
                [](BitWriter &w) { w.put(5, 3); });
        refused("two single channels for a pair", 2, Fault::elements, [&](BitWriter &w) {
            stored_mono(w);
            stored_mono(w);
        });
        refused("a pair for one channel", 1, Fault::elements, [](BitWriter &w) {
            element_header(w, 1, true, 0, true, 8);
            stored_samples(w, {ramp, other});
        });
        refused("the pair before the centre", 3, Fault::elements, [&](BitWriter &w) {
            element_header(w, 1, true, 0, true, 8);
            stored_samples(w, {ramp, other});
            stored_mono(w);
        });
        refused("an end and no audio", 1, Fault::elements, [](BitWriter &) {});
        // FFmpeg's decoder refuses a frame without its end, whose channels
        // are all there.
        refused("no end in the frame's last bits", 1, Fault::cut_short, stored_mono, false);
        refused("another element once the channels are all there", 1, Fault::elements,
                [&](BitWriter &w) {
                    stored_mono(w);
                    stored_mono(w);
                });
        refused(
            "samples cut short", 1, Fault::cut_short,
            [&](BitWriter &w) {
                element_header(w, 0, true, 0, true, 8);
                stored_samples(w, {ramp.mid(0, 5)});
            },
            false);
        refused(
            "nothing after the header", 1, Fault::cut_short,
            [](BitWriter &w) { element_header(w, 0, true, 0, true, 8); }, false);
        // Refused for what it is before its length is read.
        refused("a data element past the frame's end", 1, Fault::unknown_element, [](BitWriter &w) {
            w.put(4, 3);
            w.put(0, 5);
            w.put(200, 8);
        });
        refused("more samples than a frame holds", 1, Fault::length, [](BitWriter &w) {
            element_header(w, 0, true, 0, true, 17);
            stored_samples(w, {QVector<qint16>(17, 1)});
        });
        refused("a partial frame of no samples", 1, Fault::length,
                [](BitWriter &w) { element_header(w, 0, true, 0, true, 0); });
        refused("elements of other lengths", 3, Fault::length, [&](BitWriter &w) {
            stored_mono(w);
            element_header(w, 1, true, 0, true, 7);
            stored_samples(w, {ramp.mid(0, 7), other.mid(0, 7)});
        });
        refused("low bytes shifted out of 16-bit audio", 1, Fault::bitstream, [](BitWriter &w) {
            element_header(w, 0, true, 1, true, 8);
            stored_samples(w, {ramp});
        });
        refused("unused header bits set", 1, Fault::bitstream, [](BitWriter &w) {
            element_header(w, 0, true, 0, true, 8, 1);
            stored_samples(w, {ramp});
        });
        refused("a prediction mode no decoder reads alike", 1, Fault::bitstream, [](BitWriter &w) {
            element_header(w, 0, true, 0, false, 8);
            w.put(0, 16);
            w.put(3, 4);
            w.put(9, 4);
            w.put(4, 3);
            w.put(0, 5);
            w.put(0, 64);
        });
        // FFmpeg's decoder refuses a running sum without a shift, though
        // the sum has nothing to round, and an order as long as the frame.
        for (const unsigned order : {0u, 31u}) {
            MadeFrame f{config_of(1, 64), {}, Fault::bitstream, {}};
            BitWriter w;
            element_header(w, 0, true, 0, false, 8);
            w.put(0, 16);
            w.put(0, 4);
            w.put(0, 4);
            w.put(4, 3);
            w.put(order, 5);
            w.put(0, order * 16);
            w.put(0, 64);
            f.bytes = ended(w);
            QTest::newRow(order ? "a running sum without a shift" : "no predictor and no shift")
                << f;
        }
        {
            MadeFrame f{config_of(1), {}, Fault::bitstream, {}};
            BitWriter w;
            element_header(w, 0, true, 0, false, 8);
            w.put(0, 16);
            w.put(0, 4);
            w.put(9, 4);
            w.put(4, 3);
            w.put(16, 5);
            w.put(0, 16 * 16);
            w.put(0, 64);
            f.bytes = ended(w);
            QTest::newRow("an order as long as the frame") << f;
        }
        refused("a predictor that rounds by no shift", 1, Fault::bitstream, [](BitWriter &w) {
            element_header(w, 0, true, 0, false, 8);
            w.put(0, 16);
            w.put(0, 4);
            w.put(0, 4);
            w.put(4, 3);
            w.put(1, 5);
            w.put(0, 16);
            w.put(0, 64);
        });
        for (const unsigned limit : {0u, 31u}) {
            MadeFrame f{config_of(1), {}, Fault::bitstream, {}};
            f.config.rice_limit = limit;
            BitWriter w;
            element_header(w, 0, true, 0, false, 8);
            w.put(0, 16);
            w.put(0, 4);
            w.put(9, 4);
            w.put(4, 3);
            w.put(0, 5);
            w.put(0, 64);
            f.bytes = ended(w);
            QTest::newRow(limit ? "a coded frame whose Rice code runs past one word"
                                : "a coded frame with no Rice code")
                << f;
        }
        refused("a pair mixed by a shift past its word", 2, Fault::bitstream, [](BitWriter &w) {
            element_header(w, 1, true, 0, false, 8);
            w.put(40, 8);
            w.put(1, 8);
            w.put(0, 64);
        });
    }
    void frames_made_by_hand()
    {
        QFETCH(MadeFrame, made);
        QCOMPARE(alac::config_fault(made.config), alac::ConfigFault::none);
        alac::FrameDecoder decoder(made.config);
        const auto *data = reinterpret_cast<const uchar *>(made.bytes.constData());
        QCOMPARE(decoder.decode(data, made.bytes.size()), made.fault);
        if (made.fault != alac::FrameFault::none)
            return;
        QCOMPARE(decoder.samples(), unsigned(made.planes.first().size()));
        for (int c = 0; c < made.planes.size(); ++c) {
            const qint16 *plane = decoder.plane(unsigned(c));
            QCOMPARE(QVector<qint16>(plane, plane + decoder.samples()), made.planes.at(c));
        }
#ifndef Q_OS_WIN
        // A frame this reader takes is one FFmpeg's decoder plays alike, and
        // the program's reader takes the file around it.
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString path = folder.filePath(QStringLiteral("made.m4a"));
        write_file(path, m4a_of(made.config, made.bytes, decoder.samples()));
        DecodedOutput file;
        QCOMPARE(file.open(path), Reason());
        QCOMPARE(file.decode(0), Reason());
        const LibavAudio oracle = libav_decode(path);
        QCOMPARE(oracle.error, QString());
        QCOMPARE(oracle.planes, made.planes);
#endif
    }

    // The predictor's vector path, where the processor has one, gives every
    // sample its plain path gives: on the outputs above, and on frames made by
    // hand of each order, the vector path's (4 to 8) and about them, with
    // coefficients at and about their 16-bit limits, which wrap as they adapt,
    // moderate ones, and large residuals of both signs and zeros, in one
    // channel and in a pair.
    void predictor_paths_agree_data()
    {
        QTest::addColumn<QString>("output");
        QTest::addColumn<QByteArray>("frame");
        QTest::addColumn<alac::Config>("config");
        const QDir reader(QFileInfo(fixture(QStringLiteral("tiny.flac")))
                              .dir()
                              .filePath(QStringLiteral("reader")));
        for (const QString &file : reader.entryList({QStringLiteral("*.m4a")}, QDir::Files)) {
            if (QFileInfo(reader.filePath(file)).size() < 4 * 1024 * 1024)
                QTest::newRow(qPrintable(file))
                    << reader.filePath(file) << QByteArray() << alac::Config();
        }
        quint32 seed = 1;
        for (const bool pair : {false, true}) {
            const alac::Config config = config_of(pair ? 2 : 1, 4096);
            for (const unsigned order : {1u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 16u}) {
                struct {
                    const char *name;
                    unsigned shift;
                    qint16 first;
                } const starts[] = {
                    {"at the top", 15, 32767}, {"at the bottom", 1, -32768}, {"moderate", 9, 300}};
                for (const auto &start : starts) {
                    QTest::addRow("%s, order %u, coefficients %s", pair ? "a pair" : "one channel",
                                  order, start.name)
                        << QString()
                        << predicted_frame(config, pair, order, start.shift, start.first, seed++)
                        << config;
                }
            }
        }
    }
    void predictor_paths_agree()
    {
        QFETCH(QString, output);
        QFETCH(QByteArray, frame);
        QFETCH(alac::Config, config);
        if (!alac::use_vector_predictor(true))
            QSKIP("this processor has no vector path");
        if (!output.isEmpty()) {
            const QVector<qint16> vector = decoded_samples(output);
            QVERIFY(!vector.isEmpty());
            PlainPredictor plain;
            QCOMPARE(decoded_samples(output), vector);
            return;
        }
        const auto decoded = [&] {
            alac::FrameDecoder decoder(config);
            const auto *data = reinterpret_cast<const uchar *>(frame.constData());
            QVector<qint16> samples;
            if (decoder.decode(data, frame.size()) != alac::FrameFault::none)
                return samples;
            for (unsigned c = 0; c < config.channels; ++c)
                samples.append(
                    QVector<qint16>(decoder.plane(c), decoder.plane(c) + decoder.samples()));
            return samples;
        };
        const QVector<qint16> vector = decoded();
        QCOMPARE(vector.size(), qsizetype(config.frame_length * config.channels));
        PlainPredictor plain;
        QCOMPARE(decoded(), vector);
    }

    // A cookie this reader cannot decode alike with the format's decoders is
    // refused before any frame is read.
    void configurations_out_of_range_data()
    {
        QTest::addColumn<alac::Config>("config");
        QTest::addColumn<alac::ConfigFault>("fault");
        using Fault = alac::ConfigFault;
        alac::Config c = config_of(2, 4096);
        QTest::newRow("as FFmpeg writes it") << c << Fault::none;
        c = config_of(2, 4096);
        c.bit_depth = 24;
        QTest::newRow("24 bits") << c << Fault::depth;
        c = config_of(0, 4096);
        QTest::newRow("no channels") << c << Fault::channels;
        c = config_of(9, 4096);
        QTest::newRow("nine channels") << c << Fault::channels;
        c = config_of(2, 0);
        QTest::newRow("frames of no length") << c << Fault::frame_length;
        c = config_of(2, 1u << 24);
        QTest::newRow("frames of 16 million samples") << c << Fault::frame_length;
        // FFmpeg's fastest level stores every frame as it is, and gives
        // the Rice code no parameters at all.
        c = config_of(2, 4096);
        c.history_mult = c.initial_history = c.rice_limit = 0;
        QTest::newRow("no Rice code, as for frames stored as they are") << c << Fault::none;
    }
    void configurations_out_of_range()
    {
        QFETCH(alac::Config, config);
        QFETCH(alac::ConfigFault, fault);
        QCOMPARE(alac::config_fault(config), fault);
    }
};

TARNWICK_TEST_GUILESS_MAIN(TestAlacReader)
#include "tst_alac_reader.moc"
