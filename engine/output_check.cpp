// What the converter wrote, read twice: its boxes and sample table by a small
// reader of the program's own, strict about what must fit together; and its
// audio by FFmpeg's own MP4 reader and ALAC decoder (output_decoder.h), so that
// the converter the user chose has no say in how its work is judged.

#include "output_check.h"

#include "output_decoder.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRandomGenerator>
#include <QVector>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>

using What = Reason::What;

namespace
{

// Outputs up to this size are read into memory rather than mapped.
constexpr qint64 read_whole_bytes = 1 << 20;

// The boxes of an MP4 file, read from a byte range that is all in memory.
class Boxes
{
public:
    Boxes(const uchar *begin, const uchar *end) : at(begin), end(end) {}

    // The next box: its four-character type and its payload. False at the end
    // or at a box that does not fit.
    bool next(QByteArray *type, const uchar **payload, const uchar **payload_end)
    {
        if (end - at < 8)
            return false;
        quint64 size = be32(at);
        qsizetype header = 8;
        if (size == 1) {
            if (end - at < 16)
                return false;
            size = (quint64(be32(at + 8)) << 32) | be32(at + 12);
            header = 16;
        } else if (size == 0) {
            size = quint64(end - at);
        }
        if (size < quint64(header) || size > quint64(end - at))
            return false;
        *type = QByteArray(reinterpret_cast<const char *>(at + 4), 4);
        *payload = at + header;
        *payload_end = at + size;
        at += size;
        return true;
    }

    // The first box of `type` among these.
    bool find(const char *type, const uchar **payload, const uchar **payload_end)
    {
        QByteArray found;
        while (next(&found, payload, payload_end)) {
            if (found == type)
                return true;
        }
        return false;
    }

    static quint32 be32(const uchar *p)
    {
        return (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | p[3];
    }

private:
    const uchar *at;
    const uchar *end;
};

// Follows a path of nested boxes such as {"mdia", "minf", "stbl"}.
bool descend(const uchar *begin, const uchar *end, std::initializer_list<const char *> path,
             const uchar **payload, const uchar **payload_end)
{
    for (const char *type : path) {
        Boxes boxes(begin, end);
        if (!boxes.find(type, payload, payload_end))
            return false;
        begin = *payload;
        end = *payload_end;
    }
    return true;
}

bool fits(const uchar *payload, const uchar *end, quint64 bytes)
{
    return quint64(end - payload) >= bytes;
}

// Sums the samples of every ALAC frame. A frame holds the track's frame length
// unless its first element's header carries a sample count of its own.
// The first bytes of each frame, where the file lies: in memory, or read from it.
using FrameHead = std::function<const uchar *(quint64 offset, quint32 bytes)>;

bool count_alac_samples(const FrameHead &head_at, quint64 file_size, const uchar *stbl,
                        const uchar *stbl_end, quint32 frame_length, quint64 *samples)
{
    const uchar *stsz, *stsz_end, *stsc, *stsc_end, *stco, *stco_end;
    bool wide_offsets = false;
    if (!descend(stbl, stbl_end, {"stsz"}, &stsz, &stsz_end) ||
        !descend(stbl, stbl_end, {"stsc"}, &stsc, &stsc_end))
        return false;
    if (!descend(stbl, stbl_end, {"stco"}, &stco, &stco_end)) {
        if (!descend(stbl, stbl_end, {"co64"}, &stco, &stco_end))
            return false;
        wide_offsets = true;
    }
    // Each is a full box: version and flags, then its fields.
    if (!fits(stsz, stsz_end, 12) || !fits(stsc, stsc_end, 8) || !fits(stco, stco_end, 8))
        return false;
    const quint32 fixed_size = Boxes::be32(stsz + 4);
    const quint32 frames = Boxes::be32(stsz + 8);
    const quint32 runs = Boxes::be32(stsc + 4);
    const quint32 chunks = Boxes::be32(stco + 4);
    if ((fixed_size == 0 && !fits(stsz, stsz_end, 12 + 4 * quint64(frames))) ||
        !fits(stsc, stsc_end, 8 + 12 * quint64(runs)) ||
        !fits(stco, stco_end, 8 + (wide_offsets ? 8 : 4) * quint64(chunks)))
        return false;

    quint64 total = 0;
    quint32 frame = 0;
    quint32 previous_first = 0;
    for (quint32 run = 0; run < runs; ++run) {
        const uchar *entry = stsc + 8 + 12 * qsizetype(run);
        const quint32 first = Boxes::be32(entry);
        const quint32 per_chunk = Boxes::be32(entry + 4);
        const quint32 last = run + 1 < runs ? Boxes::be32(entry + 12) - 1 : chunks;
        // Runs name their chunks in order, each chunk once: runs that go back
        // would have the same chunks counted again and again.
        if (first <= previous_first || first > chunks || last > chunks)
            return false;
        previous_first = first;
        for (quint32 chunk = first; chunk <= last; ++chunk) {
            const uchar *field = stco + 8 + (wide_offsets ? 8 : 4) * qsizetype(chunk - 1);
            quint64 offset = wide_offsets
                                 ? (quint64(Boxes::be32(field)) << 32) | Boxes::be32(field + 4)
                                 : Boxes::be32(field);
            for (quint32 i = 0; i < per_chunk; ++i, ++frame) {
                if (frame >= frames)
                    return false;
                const quint32 size =
                    fixed_size ? fixed_size : Boxes::be32(stsz + 12 + 4 * qsizetype(frame));
                if (size < 3 || offset > file_size || size > file_size - offset)
                    return false;
                // 3 bits element, 4 bits instance, 12 unused, then the flag
                // that a 32-bit sample count follows two more fields (3 bits).
                const uchar *p = head_at(offset, qMin<quint32>(size, 7));
                if (!p)
                    return false;
                const bool has_size = p[2] & 0x10;
                if (has_size) {
                    if (size < 7)
                        return false;
                    const quint64 bits = (quint64(p[2]) << 32) | (quint64(p[3]) << 24) |
                                         (quint64(p[4]) << 16) | (quint64(p[5]) << 8) | p[6];
                    total += (bits >> 1) & 0xffffffffu;
                } else {
                    total += frame_length;
                }
                offset += size;
            }
        }
    }
    if (frame != frames)
        return false;
    *samples = total;
    return true;
}

} // namespace

AlacTrack read_alac_track(const QString &path, Reason *why)
{
    AlacTrack track;
    QFile file(path);
    // Unbuffered: the frames' first bytes are read one by one, far apart.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        *why = Reason::of(What::output_unreadable, file.errorString());
        track.file_size = file.exists() ? file.size() : -1;
        return track;
    }
    const qint64 size = file.size();
    track.file_size = size;
    if (size == 0) {
        *why = Reason::of(What::output_empty);
        return track;
    }
    // A short file is read at once. Of a long one only its boxes' headers, its
    // index (moov) and each frame's first bytes are read, so that memory stays
    // small however long the file is.
    QByteArray contents;
    const uchar *moov = nullptr, *moov_end = nullptr;
    QByteArray head(8, '\0');
    FrameHead head_at;
    bool mp4 = false;
    if (size <= read_whole_bytes) {
        contents = file.read(size);
        if (contents.size() != size) {
            *why = Reason::of(What::output_unreadable);
            return track;
        }
        const auto *data = reinterpret_cast<const uchar *>(contents.constData());
        const uchar *end = data + size;
        Boxes top(data, end);
        QByteArray first;
        const uchar *p, *p_end;
        mp4 = top.next(&first, &p, &p_end) && first == "ftyp" &&
              descend(data, end, {"moov"}, &moov, &moov_end);
        head_at = [data](quint64 offset, quint32) { return data + offset; };
    } else {
        // The top-level boxes one after another, each whole within the file:
        // the first must be ftyp, and moov is read whole.
        qint64 at = 0;
        bool first = true;
        while (!mp4 && size - at >= 8 && file.seek(at)) {
            const QByteArray header = file.read(16);
            if (header.size() < 8)
                break;
            quint64 box = Boxes::be32(reinterpret_cast<const uchar *>(header.constData()));
            qint64 header_size = 8;
            if (box == 1 && header.size() == 16) {
                const auto *wide = reinterpret_cast<const uchar *>(header.constData()) + 8;
                box = (quint64(Boxes::be32(wide)) << 32) | Boxes::be32(wide + 4);
                header_size = 16;
            } else if (box == 0) {
                box = quint64(size - at);
            }
            if (box < quint64(header_size) || box > quint64(size - at))
                break;
            const QByteArray type = header.mid(4, 4);
            if (first && type != "ftyp")
                break;
            first = false;
            if (type == "moov") {
                // An index larger than this is no conversion's.
                if (box > (quint64(1) << 28) || !file.seek(at + header_size))
                    break;
                contents = file.read(qint64(box) - header_size);
                if (contents.size() != qint64(box) - header_size)
                    break;
                moov = reinterpret_cast<const uchar *>(contents.constData());
                moov_end = moov + contents.size();
                mp4 = true;
            }
            at += qint64(box);
        }
        head_at = [&file, &head](quint64 offset, quint32 bytes) -> const uchar * {
            if (!file.seek(qint64(offset)) || file.read(head.data(), bytes) != bytes)
                return nullptr;
            return reinterpret_cast<const uchar *>(head.constData());
        };
    }
    if (!mp4) {
        *why = Reason::of(What::output_not_mp4);
        return track;
    }

    int audio_tracks = 0;
    const uchar *stbl = nullptr, *stbl_end = nullptr;
    Boxes traks(moov, moov_end);
    QByteArray type;
    const uchar *trak, *trak_end;
    while (traks.next(&type, &trak, &trak_end)) {
        const uchar *hdlr, *hdlr_end;
        if (type != "trak" || !descend(trak, trak_end, {"mdia", "hdlr"}, &hdlr, &hdlr_end) ||
            hdlr_end - hdlr < 12 ||
            QByteArray(reinterpret_cast<const char *>(hdlr + 8), 4) != "soun")
            continue;
        ++audio_tracks;
        if (!descend(trak, trak_end, {"mdia", "minf", "stbl"}, &stbl, &stbl_end)) {
            *why = Reason::of(What::output_no_sample_table);
            return track;
        }
    }
    if (audio_tracks != 1) {
        *why = audio_tracks == 0 ? Reason::of(What::output_no_audio_track)
                                 : Reason::counted(What::output_audio_tracks, audio_tracks);
        return track;
    }

    // The sample description: one entry, whose type names the codec; an ALAC
    // entry carries the codec's own configuration box after 28 bytes of fields.
    const uchar *stsd, *stsd_end;
    if (!descend(stbl, stbl_end, {"stsd"}, &stsd, &stsd_end) || stsd_end - stsd < 16) {
        *why = Reason::of(What::output_no_sample_description);
        return track;
    }
    Boxes entries(stsd + 8, stsd_end);
    const uchar *entry, *entry_end;
    QByteArray codec;
    if (!entries.next(&codec, &entry, &entry_end)) {
        *why = Reason::of(What::output_no_sample_description);
        return track;
    }
    track.codec = QString::fromLatin1(codec);
    if (codec != "alac")
        return track;
    const uchar *config, *config_end;
    if (entry_end - entry < 28 || !descend(entry + 28, entry_end, {"alac"}, &config, &config_end) ||
        config_end - config < 28) {
        *why = Reason::of(What::output_no_alac_configuration);
        return track;
    }
    const quint32 frame_length = Boxes::be32(config + 4);
    track.bit_depth = config[9];
    track.channels = config[13];
    track.sample_rate = Boxes::be32(config + 24);
    if (!count_alac_samples(head_at, quint64(size), stbl, stbl_end, frame_length, &track.samples))
        *why = Reason::of(What::output_sample_table_damaged);
    return track;
}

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
    QRandomGenerator thinning(QRandomGenerator::system()->generate());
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

namespace
{

// FLAC's usual speaker positions by channel count, as WAVE channel masks, for
// a file whose tags name none (or name none in particular, with a mask of 0).
constexpr quint32 flac_layouts[9] = {0, 0x4, 0x3, 0x7, 0x33, 0x607, 0x60F, 0x70F, 0x63F};
// The layouts FFmpeg's ALAC encoder takes without remixing: its own for each
// channel count, and FLAC's usual ones that it only names as its own (side
// speakers as rear ones). Quadraphonic sound and FLAC's 7.1 are not among them.
constexpr quint32 alac_layouts[9][2] = {{0, 0},        {0x4, 0x4},     {0x3, 0x3},
                                        {0x7, 0x7},    {0x107, 0x107}, {0x37, 0x607},
                                        {0x3F, 0x60F}, {0x13F, 0x70F}, {0xFF, 0xFF}};

quint32 source_layout(const FlacStream &source)
{
    if (source.channel_mask > 0)
        return static_cast<quint32>(source.channel_mask);
    return source.channels < 9 ? flac_layouts[source.channels] : 0;
}

bool alac_keeps_layout(const FlacStream &source)
{
    const quint32 layout = source_layout(source);
    return source.channels >= 1 && source.channels <= 8 &&
           (layout == alac_layouts[source.channels][0] ||
            layout == alac_layouts[source.channels][1]);
}

QString layout_name(const FlacStream &source)
{
    if (source.channel_mask == 0)
        return QStringLiteral("no layout named");
    switch (source_layout(source)) {
    case 0x33:
        return QStringLiteral("quadraphonic");
    case 0x63F:
        return QStringLiteral("7.1");
    default:
        return QStringLiteral("channel mask 0x%1").arg(source_layout(source), 0, 16);
    }
}

// The audio as the program's own decoder reads it, compared over `spread`
// with the source's print; the decoder must find what the sample table says.
Reason proven(const QString &path, const AlacTrack &track, const AudioPrint &print,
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

// A tag's name reduced to what tells names apart: letters and digits, in
// lower case; and the name FFmpeg's MP4 reader gives the same tag.
QString tag_key(const QString &name)
{
    QString key;
    for (const QChar c : name) {
        if (c.isLetterOrNumber())
            key += c.toLower();
    }
    static const QHash<QString, QString> same{
        {QStringLiteral("tracknumber"), QStringLiteral("track")},
        {QStringLiteral("discnumber"), QStringLiteral("disc")},
        {QStringLiteral("description"), QStringLiteral("comment")},
        {QStringLiteral("year"), QStringLiteral("date")},
    };
    return same.value(key, key);
}

// "3/12" as its number and its total.
QPair<QString, QString> number_and_total(const QString &value)
{
    const int slash = value.indexOf(QLatin1Char('/'));
    if (slash < 0)
        return {value.trimmed(), QString()};
    return {value.left(slash).trimmed(), value.mid(slash + 1).trimmed()};
}

bool same_number(const QString &a, const QString &b)
{
    bool a_ok = false, b_ok = false;
    const qlonglong x = a.toLongLong(&a_ok), y = b.toLongLong(&b_ok);
    return a_ok && b_ok ? x == y : a == b;
}

} // namespace

QStringList tags_missing(const Tags &source, const Tags &output)
{
    static const QStringList not_kept{QStringLiteral("waveformatextensiblechannelmask"),
                                      QStringLiteral("encoder")};
    QStringList missing;
    for (const auto &tag : source) {
        QString key = tag_key(tag.first);
        const QString value = tag.second.trimmed();
        if (not_kept.contains(key) || value.isEmpty() || missing.contains(tag.first))
            continue;
        // A total travels as the second half of its number.
        bool total = false;
        if (key == QLatin1String("tracktotal") || key == QLatin1String("totaltracks")) {
            key = QStringLiteral("track");
            total = true;
        } else if (key == QLatin1String("disctotal") || key == QLatin1String("totaldiscs")) {
            key = QStringLiteral("disc");
            total = true;
        }
        bool arrived = false;
        for (const auto &out : output) {
            if (arrived || tag_key(out.first) != key)
                continue;
            if (key == QLatin1String("track") || key == QLatin1String("disc")) {
                // "3/12" arrives as the same number with the same total.
                const QPair<QString, QString> number = number_and_total(out.second);
                const QPair<QString, QString> wanted = number_and_total(value);
                arrived = total ? same_number(number.second, value)
                                : same_number(number.first, wanted.first) &&
                                      (wanted.second.isEmpty() ||
                                       same_number(number.second, wanted.second));
            } else {
                // Several values of one name arrive joined by ";".
                arrived = out.second.trimmed() == value ||
                          out.second.split(QLatin1Char(';')).contains(value);
            }
        }
        if (!arrived)
            missing.append(tag.first);
    }
    return missing;
}

Reason layout_refusal(const FlacStream &source)
{
    if (alac_keeps_layout(source))
        return {};
    return Reason::counted(What::layout_remixed, source.channels, 0, layout_name(source));
}

Reason check_output(const QString &path, const FlacStream &source, const AudioPrint *print,
                    ProofSpread spread, Tags *output_tags)
{
    Reason why;
    const AlacTrack track = read_alac_track(path, &why);
    if (track.file_size <= 0)
        return Reason::of(What::wrote_nothing);
    if (source.bits_per_sample > 24 && (why.failed() || track.samples == 0))
        return Reason::counted(What::depth_unreadable, source.bits_per_sample);
    const quint64 source_samples = print ? print->samples() : source.total_samples;
    if (why.failed())
        return why;
    if (track.codec != QLatin1String("alac"))
        return Reason::of(What::output_not_alac, track.codec);
    if (track.channels != source.channels)
        return Reason::counted(What::output_channels, track.channels, source.channels);
    if (track.sample_rate != source.sample_rate)
        return Reason::counted(What::output_rate, track.sample_rate, source.sample_rate);
    if (track.bit_depth != 16)
        return Reason::counted(What::output_depth, track.bit_depth);
    if (source_samples > 0 && track.samples != source_samples)
        return Reason::counted(What::output_length, qint64(track.samples), qint64(source_samples));
    if (print && print->channels() != source.channels)
        return Reason::of(What::source_frames_irregular);
    if (print)
        return proven(path, track, *print, source_layout(source), spread, output_tags);
    return {};
}
