// The boxes of an MP4 file and its audio track's sample table, read by the
// program itself: a short file at once, a long one in parts (its boxes'
// headers, its index and each frame's first bytes), never mapped whole.

#include "mp4_index.h"

#include <QFile>

#include <functional>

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
