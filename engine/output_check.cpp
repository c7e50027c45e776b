// A small reader of an M4A file's boxes and sample table, and the comparison of
// the ALAC track it finds with the FLAC source it was made from.

#include "output_check.h"

#include <QFile>
#include <QVector>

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
bool count_alac_samples(const uchar *file, quint64 file_size, const uchar *stbl,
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
                const uchar *p = file + offset;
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

AlacTrack read_alac_track(const QString &path, QString *error)
{
    AlacTrack track;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("it cannot be read: ") + file.errorString();
        track.file_size = file.exists() ? file.size() : -1;
        return track;
    }
    const qint64 size = file.size();
    track.file_size = size;
    // A short file is read at once: mapping it and unmapping it again costs
    // more than the copy. A long one is mapped, and only the pages that hold
    // its boxes and the frames' first bytes are touched.
    QByteArray contents;
    const uchar *data = nullptr;
    if (size > 0 && size <= read_whole_bytes) {
        contents = file.read(size);
        if (contents.size() == size)
            data = reinterpret_cast<const uchar *>(contents.constData());
    } else if (size > 0) {
        data = file.map(0, size);
    }
    if (!data) {
        *error = size == 0 ? QStringLiteral("it is empty") : QStringLiteral("it cannot be read");
        return track;
    }
    const uchar *end = data + size;
    const uchar *moov, *moov_end;
    Boxes top(data, end);
    QByteArray first;
    const uchar *p, *p_end;
    if (!top.next(&first, &p, &p_end) || first != "ftyp" ||
        !descend(data, end, {"moov"}, &moov, &moov_end)) {
        *error = QStringLiteral("it is not an MP4 file");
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
            *error = QStringLiteral("its audio track has no sample table");
            return track;
        }
    }
    if (audio_tracks != 1) {
        *error = audio_tracks == 0 ? QStringLiteral("it has no audio track")
                                   : QStringLiteral("it has %1 audio tracks").arg(audio_tracks);
        return track;
    }

    // The sample description: one entry, whose type names the codec; an ALAC
    // entry carries the codec's own configuration box after 28 bytes of fields.
    const uchar *stsd, *stsd_end;
    if (!descend(stbl, stbl_end, {"stsd"}, &stsd, &stsd_end) || stsd_end - stsd < 16) {
        *error = QStringLiteral("its audio track has no sample description");
        return track;
    }
    Boxes entries(stsd + 8, stsd_end);
    const uchar *entry, *entry_end;
    QByteArray codec;
    if (!entries.next(&codec, &entry, &entry_end)) {
        *error = QStringLiteral("its audio track has no sample description");
        return track;
    }
    track.codec = QString::fromLatin1(codec);
    if (codec != "alac")
        return track;
    const uchar *config, *config_end;
    if (entry_end - entry < 28 || !descend(entry + 28, entry_end, {"alac"}, &config, &config_end) ||
        config_end - config < 28) {
        *error = QStringLiteral("its ALAC configuration is missing");
        return track;
    }
    const quint32 frame_length = Boxes::be32(config + 4);
    track.bit_depth = config[9];
    track.channels = config[13];
    track.sample_rate = Boxes::be32(config + 24);
    if (!count_alac_samples(data, quint64(size), stbl, stbl_end, frame_length, &track.samples))
        *error = QStringLiteral("its sample table is damaged");
    return track;
}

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

QString channel_count(unsigned channels)
{
    return QStringLiteral("%1 %2").arg(channels).arg(channels == 1 ? QStringLiteral("channel")
                                                                   : QStringLiteral("channels"));
}

} // namespace

QString check_output(const QString &path, const FlacStream &source, bool *source_refused)
{
    bool refused = false;
    if (!source_refused)
        source_refused = &refused;
    *source_refused = true;
    QString error;
    const AlacTrack track = read_alac_track(path, &error);
    if (track.file_size <= 0) {
        *source_refused = false;
        return QStringLiteral("the converter reported success but wrote nothing");
    }
    if (source.bits_per_sample > 24 && (!error.isEmpty() || track.samples == 0))
        return QStringLiteral("the converter read none of its %1-bit audio: this FFmpeg cannot "
                              "decode FLAC files of more than 24 bits")
            .arg(source.bits_per_sample);
    if (!alac_keeps_layout(source)) {
        const QString into = error.isEmpty() && track.channels != source.channels
                                 ? QStringLiteral(" into %1").arg(track.channels)
                                 : QString();
        return QStringLiteral("its %1 (%2) would be remixed%3: FFmpeg's ALAC encoder has no "
                              "layout for these channels")
            .arg(channel_count(source.channels), layout_name(source), into);
    }
    *source_refused = false;
    QString differs;
    if (!error.isEmpty())
        differs = error;
    else if (track.codec != QLatin1String("alac"))
        differs = QStringLiteral("its audio is \"%1\", not ALAC").arg(track.codec);
    else if (track.channels != source.channels)
        differs = QStringLiteral("it has %1, not %2")
                      .arg(channel_count(track.channels))
                      .arg(source.channels);
    else if (track.sample_rate != source.sample_rate)
        differs = QStringLiteral("its sample rate is %1 Hz, not %2 Hz")
                      .arg(track.sample_rate)
                      .arg(source.sample_rate);
    else if (track.bit_depth != 16)
        differs = QStringLiteral("it is %1-bit, not 16-bit").arg(track.bit_depth);
    else if (source.total_samples > 0 && track.samples != source.total_samples)
        differs = QStringLiteral("it holds %1 samples of the source's %2")
                      .arg(track.samples)
                      .arg(source.total_samples);
    if (differs.isEmpty())
        return {};
    return QStringLiteral("the converter's output does not match the source: ") + differs;
}
