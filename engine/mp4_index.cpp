// The boxes of an MP4 file and its audio track's sample table, read by the
// program itself: the top-level boxes' headers and the index (moov), never
// the frames.

#include "mp4_index.h"

#include <QFile>
#include <QtEndian>

#include <limits>

using What = Reason::What;

namespace
{

quint32 be32(const uchar *p)
{
    return qFromBigEndian<quint32>(p);
}

quint64 be64(const uchar *p)
{
    return qFromBigEndian<quint64>(p);
}

// The boxes of an MP4 file, read from a byte range that is all in memory.
class Boxes
{
public:
    Boxes(const uchar *begin, const uchar *end) : at(begin), end(end) {}

    // The next box: its four-character type and its payload. False at the end
    // or at a box that does not fit, which broken() then tells.
    bool next(QByteArray *type, const uchar **payload, const uchar **payload_end)
    {
        if (at == end)
            return false;
        if (end - at < 8)
            return fail();
        quint64 size = be32(at);
        qsizetype header = 8;
        if (size == 1) {
            if (end - at < 16)
                return fail();
            size = be64(at + 8);
            header = 16;
        } else if (size == 0) {
            size = quint64(end - at);
        }
        if (size < quint64(header) || size > quint64(end - at))
            return fail();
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

    bool broken() const { return is_broken; }

private:
    bool fail()
    {
        is_broken = true;
        at = end;
        return false;
    }

    const uchar *at;
    const uchar *end;
    bool is_broken = false;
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

// Where each frame lies, from the sample sizes (stsz), the runs of frames per
// chunk (stsc) and the chunks' offsets (stco or co64); false where they do not
// fit together or point outside the file.
bool list_frames(const uchar *stbl, const uchar *stbl_end, quint64 file_size,
                 QVector<M4aFrame> *frames)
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
    const quint32 fixed_size = be32(stsz + 4);
    const quint32 count = be32(stsz + 8);
    const quint32 runs = be32(stsc + 4);
    const quint32 chunks = be32(stco + 4);
    if ((fixed_size == 0 && !fits(stsz, stsz_end, 12 + 4 * quint64(count))) ||
        !fits(stsc, stsc_end, 8 + 12 * quint64(runs)) ||
        !fits(stco, stco_end, 8 + (wide_offsets ? 8 : 4) * quint64(chunks)))
        return false;
    // No more frames than the file has bytes for.
    if (count == 0 || quint64(count) * 3 > file_size)
        return false;
    frames->reserve(qsizetype(count));

    quint32 frame = 0;
    quint32 previous_first = 0;
    for (quint32 run = 0; run < runs; ++run) {
        const uchar *entry = stsc + 8 + 12 * qsizetype(run);
        const quint32 first = be32(entry);
        const quint32 per_chunk = be32(entry + 4);
        const quint32 last = run + 1 < runs ? be32(entry + 12) - 1 : chunks;
        // Runs name their chunks in order, each chunk once: runs that go back
        // would have the same chunks counted again and again.
        if (first <= previous_first || first > chunks || last > chunks)
            return false;
        previous_first = first;
        for (quint32 chunk = first; chunk <= last; ++chunk) {
            const uchar *field = stco + 8 + (wide_offsets ? 8 : 4) * qsizetype(chunk - 1);
            quint64 offset = wide_offsets ? be64(field) : be32(field);
            for (quint32 i = 0; i < per_chunk; ++i, ++frame) {
                if (frame >= count)
                    return false;
                const quint32 size =
                    fixed_size ? fixed_size : be32(stsz + 12 + 4 * qsizetype(frame));
                if (size < 3 || offset > file_size || size > file_size - offset)
                    return false;
                frames->append({offset, size});
                offset += size;
            }
        }
    }
    return frame == count;
}

// Each frame's first sample and the end of the last, from the time-to-sample
// table (stts), counted in the track's `timescale` and given in samples at `rate`.
bool list_starts(const uchar *stbl, const uchar *stbl_end, quint32 timescale, quint32 rate,
                 qsizetype frames, QVector<quint64> *starts)
{
    const uchar *stts, *stts_end;
    if (!descend(stbl, stbl_end, {"stts"}, &stts, &stts_end) || !fits(stts, stts_end, 8) ||
        timescale == 0 || rate == 0)
        return false;
    const quint32 entries = be32(stts + 4);
    if (!fits(stts, stts_end, 8 + 8 * quint64(entries)))
        return false;
    starts->reserve(frames + 1);
    quint64 time = 0;
    const auto in_samples = [&](quint64 t, quint64 *samples) {
        // Exact where the track counts in samples, as a conversion's does.
        if (timescale == rate) {
            *samples = t;
            return true;
        }
        // t * rate / timescale, whole: the remainder's share is below 2^64.
        const quint64 seconds = t / timescale;
        const quint64 part = (t % timescale) * rate;
        if (seconds > std::numeric_limits<quint64>::max() / rate || part % timescale != 0)
            return false;
        *samples = seconds * rate + part / timescale;
        return true;
    };
    for (quint32 e = 0; e < entries; ++e) {
        const quint32 run = be32(stts + 8 + 8 * qsizetype(e));
        const quint32 delta = be32(stts + 12 + 8 * qsizetype(e));
        if (quint64(run) > quint64(frames - (starts->size())) || (delta == 0 && run != 0))
            return false;
        for (quint32 i = 0; i < run; ++i) {
            quint64 at;
            if (!in_samples(time, &at))
                return false;
            starts->append(at);
            time += delta;
            if (time >> 56)
                return false;
        }
    }
    quint64 end;
    if (starts->size() != frames || !in_samples(time, &end))
        return false;
    starts->append(end);
    return true;
}

// The timescale of the track's media header.
bool media_timescale(const uchar *trak, const uchar *trak_end, quint32 *timescale)
{
    const uchar *mdhd, *mdhd_end;
    if (!descend(trak, trak_end, {"mdia", "mdhd"}, &mdhd, &mdhd_end) || !fits(mdhd, mdhd_end, 4))
        return false;
    const bool wide = mdhd[0] == 1;
    if (!fits(mdhd, mdhd_end, wide ? 24 : 16))
        return false;
    *timescale = be32(mdhd + (wide ? 20 : 12));
    return true;
}

// An iTunes-style item's name, as FFmpeg's MP4 reader gives it.
QString item_name(const QByteArray &type)
{
    static const struct {
        const char *type;
        const char *name;
    } names[] = {
        {"\xa9nam", "title"},
        {"\xa9"
         "ART",
         "artist"},
        {"aART", "album_artist"},
        {"\xa9"
         "alb",
         "album"},
        {"\xa9"
         "wrt",
         "composer"},
        {"\xa9"
         "com",
         "composer"},
        {"\xa9"
         "day",
         "date"},
        {"\xa9"
         "gen",
         "genre"},
        {"\xa9"
         "cmt",
         "comment"},
        {"\xa9"
         "too",
         "encoder"},
        {"\xa9"
         "enc",
         "encoder"},
        {"\xa9"
         "swr",
         "encoder"},
        {"\xa9"
         "grp",
         "grouping"},
        {"\xa9"
         "lyr",
         "lyrics"},
        {"cprt", "copyright"},
        {"\xa9"
         "cpy",
         "copyright"},
        {"desc", "description"},
        {"ldes", "synopsis"},
        {"trkn", "track"},
        {"disk", "disc"},
        {"cpil", "compilation"},
        {"pgap", "gapless_playback"},
        {"tmpo", "tmpo"},
        {"rtng", "rating"},
        {"stik", "media_type"},
        {"sonm", "sort_name"},
        {"soar", "sort_artist"},
        {"soaa", "sort_album_artist"},
        {"soal", "sort_album"},
        {"soco", "sort_composer"},
        {"sosn", "sort_show"},
        {"tvsh", "show"},
        {"tven", "episode_id"},
        {"tvnn", "network"},
        {"keyw", "keywords"},
        {"\xa9"
         "PRD",
         "producer"},
        {"\xa9"
         "prf",
         "performers"},
        {"\xa9"
         "ope",
         "original_artist"},
    };
    for (const auto &n : names) {
        if (type == QByteArray(n.type, 4))
            return QString::fromLatin1(n.name);
    }
    return {};
}

// The value of one item's data box: text, a number and its total, or an integer.
bool item_value(const QByteArray &type, const uchar *data, const uchar *data_end, QString *value)
{
    if (!fits(data, data_end, 8))
        return false;
    const quint32 kind = be32(data) & 0xffffff;
    const uchar *v = data + 8;
    const qsizetype size = data_end - v;
    if (type == "trkn" || type == "disk") {
        if (size < 6)
            return false;
        const unsigned number = (v[2] << 8) | v[3], total = (v[4] << 8) | v[5];
        *value = total ? QStringLiteral("%1/%2").arg(number).arg(total) : QString::number(number);
        return true;
    }
    switch (kind) {
    case 1: // UTF-8
        *value = QString::fromUtf8(reinterpret_cast<const char *>(v), size);
        return true;
    case 21: // a signed big-endian integer of 1, 2, 4 or 8 bytes
    case 0: {
        if (size != 1 && size != 2 && size != 4 && size != 8)
            return size == 0;
        qint64 number = qint8(v[0]);
        for (qsizetype i = 1; i < size; ++i)
            number = number * 256 + v[i];
        *value = QString::number(number);
        return true;
    }
    default:
        return true; // pictures and other binary data are no text tags
    }
}

// The tags of moov/udta/meta/ilst; false where a box in them does not fit.
bool read_tags(const uchar *moov, const uchar *moov_end, Tags *tags)
{
    const uchar *meta, *meta_end;
    if (!descend(moov, moov_end, {"udta", "meta"}, &meta, &meta_end))
        return true;
    // meta is a full box: its version and flags come before its children.
    if (!fits(meta, meta_end, 4))
        return false;
    const uchar *ilst, *ilst_end;
    Boxes children(meta + 4, meta_end);
    if (!children.find("ilst", &ilst, &ilst_end))
        return !children.broken();
    Boxes items(ilst, ilst_end);
    QByteArray type;
    const uchar *item, *item_end;
    while (items.next(&type, &item, &item_end)) {
        QString name = item_name(type);
        Boxes parts(item, item_end);
        QByteArray part;
        const uchar *p, *p_end;
        while (parts.next(&part, &p, &p_end)) {
            if (part == "name" && type == "----" && fits(p, p_end, 4)) {
                name = QString::fromUtf8(reinterpret_cast<const char *>(p + 4), p_end - p - 4);
            } else if (part == "data") {
                QString value;
                if (!item_value(type, p, p_end, &value))
                    return false;
                if (!name.isEmpty() && !value.isNull())
                    tags->append({name, value});
            }
        }
        if (parts.broken())
            return false;
    }
    return !items.broken();
}

// The file's index: read whole for a short file; for a long one only the
// top-level boxes' headers and moov, whose offset must follow an ftyp.
bool read_index(QFile &file, qint64 size, QByteArray *moov)
{
    constexpr qint64 read_whole_bytes = 1 << 20;
    if (size <= read_whole_bytes) {
        const QByteArray contents = file.read(size);
        if (contents.size() != size)
            return false;
        const auto *data = reinterpret_cast<const uchar *>(contents.constData());
        Boxes top(data, data + size);
        QByteArray first;
        const uchar *p, *p_end;
        if (!top.next(&first, &p, &p_end) || first != "ftyp" ||
            !descend(data, data + size, {"moov"}, &p, &p_end))
            return false;
        *moov = contents.mid(p - data, p_end - p);
        return true;
    }
    qint64 at = 0;
    bool first = true;
    while (size - at >= 8 && file.seek(at)) {
        const QByteArray header = file.read(16);
        if (header.size() < 8)
            return false;
        const auto *h = reinterpret_cast<const uchar *>(header.constData());
        quint64 box = be32(h);
        qint64 header_size = 8;
        if (box == 1 && header.size() == 16) {
            box = be64(h + 8);
            header_size = 16;
        } else if (box == 0) {
            box = quint64(size - at);
        }
        if (box < quint64(header_size) || box > quint64(size - at))
            return false;
        const QByteArray type = header.mid(4, 4);
        if (first && type != "ftyp")
            return false;
        first = false;
        if (type == "moov") {
            // An index larger than this is no conversion's.
            if (box > (quint64(1) << 28) || !file.seek(at + header_size))
                return false;
            *moov = file.read(qint64(box) - header_size);
            return moov->size() == qint64(box) - header_size;
        }
        at += qint64(box);
    }
    return false;
}

Reason read_into(const QString &path, M4aIndex *index)
{
    AlacTrack &track = index->track;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        track.file_size = file.exists() ? file.size() : -1;
        return Reason::of(What::output_unreadable, file.errorString());
    }
    const qint64 size = file.size();
    track.file_size = size;
    if (size == 0)
        return Reason::of(What::wrote_nothing);
    QByteArray contents;
    if (!read_index(file, size, &contents))
        return Reason::of(What::output_not_mp4);
    const auto *moov = reinterpret_cast<const uchar *>(contents.constData());
    const uchar *moov_end = moov + contents.size();

    int audio_tracks = 0;
    const uchar *audio = nullptr, *audio_end = nullptr;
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
        audio = trak;
        audio_end = trak_end;
        if (!descend(trak, trak_end, {"mdia", "minf", "stbl"}, &stbl, &stbl_end))
            return Reason::of(What::output_no_sample_table);
    }
    if (audio_tracks != 1)
        return audio_tracks == 0 ? Reason::of(What::output_no_audio_track)
                                 : Reason::counted(What::output_audio_tracks, audio_tracks);

    // The sample description: one entry, whose type names the codec; an ALAC
    // entry carries the codec's own configuration box after 28 bytes of fields.
    const uchar *stsd, *stsd_end;
    if (!descend(stbl, stbl_end, {"stsd"}, &stsd, &stsd_end) || stsd_end - stsd < 16)
        return Reason::of(What::output_no_sample_description);
    Boxes entries(stsd + 8, stsd_end);
    const uchar *entry, *entry_end;
    QByteArray codec;
    if (!entries.next(&codec, &entry, &entry_end))
        return Reason::of(What::output_no_sample_description);
    track.codec = QString::fromLatin1(codec);
    if (codec != "alac")
        return {};
    const uchar *cookie, *cookie_end;
    if (entry_end - entry < 28 || !descend(entry + 28, entry_end, {"alac"}, &cookie, &cookie_end) ||
        !alac::parse_config(cookie + 4, cookie_end - cookie - 4, &index->config))
        return Reason::of(What::output_no_alac_configuration);
    const alac::Config &config = index->config;
    track.bit_depth = config.bit_depth;
    track.channels = config.channels;
    track.sample_rate = config.sample_rate;

    quint32 timescale = 0;
    if (!list_frames(stbl, stbl_end, quint64(size), &index->frames) ||
        !media_timescale(audio, audio_end, &timescale) ||
        !list_starts(stbl, stbl_end, timescale, config.sample_rate, index->frames.size(),
                     &index->starts))
        return Reason::of(What::output_sample_table_damaged);
    track.samples = index->starts.last();
    if (!read_tags(moov, moov_end, &index->tags))
        return Reason::of(What::output_tags_damaged);
    return {};
}

} // namespace

namespace mp4_index
{

Made<M4aIndex> read(const QString &path)
{
    Made<M4aIndex> read;
    read.why = read_into(path, &read.value);
    return read;
}

Made<AlacTrack> read_track(const QString &path)
{
    const Made<M4aIndex> index = read(path);
    return {index.value.track, index.why};
}

} // namespace mp4_index
