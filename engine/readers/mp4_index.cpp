// The boxes of an MP4 file and its audio track's sample table, read by the
// program itself as a player reads them: the top-level boxes' headers and the
// index (moov), never the frames. Every box on the way from the index to the
// samples is held to what FFmpeg's writer writes; where a player would read
// one otherwise than this reader does, or not at all, the file is refused with
// what is wrong with it, not read one way.

#include "mp4_index.h"

#include <QFile>
#include <QtEndian>

#include <cstring>
#include <limits>
#include <optional>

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

// One box's payload.
struct Box {
    const uchar *at = nullptr;
    const uchar *end = nullptr;
};

// A box among others: its four-character type and its payload.
struct Child {
    QByteArray type;
    Box box;
};

// The boxes of an MP4 file, read from a byte range that is all in memory.
class Boxes
{
public:
    // How a box's size is read: as in any container, where 0 runs to the
    // container's end and 1 is followed by a 64-bit size; or as FFmpeg's
    // reader reads the entries of a sample description or a data reference,
    // whose 32-bit size is all there is: 0 or 1 there is a file it does not
    // open.
    enum class Sizes { any, plain };
    Boxes(const uchar *begin, const uchar *end, Sizes sizes = Sizes::any)
        : at(begin), end(end), sizes(sizes)
    {
    }

    // The next box; none at the end or at a box that does not fit, which
    // broken() then tells.
    std::optional<Child> next()
    {
        if (at == end)
            return std::nullopt;
        if (end - at < 8)
            return fail();
        quint64 size = be32(at);
        qsizetype header = 8;
        if (size <= 1 && sizes == Sizes::plain)
            return fail();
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
        Child child{QByteArray(reinterpret_cast<const char *>(at + 4), 4),
                    {at + header, at + size}};
        at += size;
        return child;
    }

    // The first box of `type` among these, if there is one.
    std::optional<Box> find(const char *type)
    {
        while (const std::optional<Child> child = next()) {
            if (child->type == type)
                return child->box;
        }
        return std::nullopt;
    }

    bool broken() const { return is_broken; }

private:
    std::nullopt_t fail()
    {
        is_broken = true;
        at = end;
        return std::nullopt;
    }

    const uchar *at;
    const uchar *end;
    const Sizes sizes;
    bool is_broken = false;
};

// Follows a path of nested boxes such as {"mdia", "minf", "stbl"} to the
// last, if they are all there.
std::optional<Box> descend(const Box &from, std::initializer_list<const char *> path)
{
    Box box = from;
    for (const char *type : path) {
        const std::optional<Box> found = Boxes(box.at, box.end).find(type);
        if (!found)
            return std::nullopt;
        box = *found;
    }
    return box;
}

bool fits(const uchar *payload, const uchar *end, quint64 bytes)
{
    return quint64(end - payload) >= bytes;
}

// The boxes of a container, as far as they fit in it.
struct Children {
    Children(const uchar *begin, const uchar *end, Boxes::Sizes sizes = Boxes::Sizes::any)
    {
        Boxes boxes(begin, end, sizes);
        while (const std::optional<Child> child = boxes.next()) {
            types.append(child->type);
            payloads.append(child->box);
        }
    }
    Children(const Box &parent) : Children(parent.at, parent.end) {}

    int count(const char *type) const { return int(types.count(QByteArray(type))); }
    // The one box of `type`: none where there is none. Where there are more,
    // players part: some read the first, FFmpeg's reader mostly the last.
    Made<Box> only(const char *type) const
    {
        const int found = count(type);
        if (found > 1)
            return Made<Box>::refused(Reason::of(What::output_box_twice, QLatin1String(type)));
        return {found ? payloads.at(int(types.indexOf(QByteArray(type)))) : Box(), {}};
    }

    QVector<QByteArray> types;
    QVector<Box> payloads;
};

// The boxes that FFmpeg's reader acts on by their type alone, in whatever box
// it walks into, and the boxes its writer puts them in ("/": the file's top,
// "entry": an ALAC sample entry, none: nowhere). Found anywhere else, one would be
// read there all the same: a track inside a track, an edit list outside its
// list, tables of another kind than it sits among, or a file that does not
// open.
const char *homes_of(const QByteArray &type)
{
    static const struct {
        char type[5];
        const char *homes;
    } homes[] = {
        {"ftyp", "/"},
        {"moov", "/"},
        {"mdat", "/"},
        {"moof", "/"},
        {"mfra", "/"},
        {"sidx", "/"},
        {"mvhd", "moov"},
        {"trak", "moov"},
        {"mvex", "moov"},
        {"iods", "moov"},
        {"udta", "moov trak"},
        {"meta", "udta"},
        {"ilst", "meta"},
        {"keys", "meta"},
        {"tkhd", "trak"},
        {"edts", "trak"},
        {"mdia", "trak"},
        {"tref", "trak"},
        {"chap", "tref"},
        {"elst", "edts"},
        {"mdhd", "mdia"},
        {"hdlr", "mdia meta"},
        {"minf", "mdia"},
        {"smhd", "minf"},
        {"dinf", "minf"},
        {"stbl", "minf"},
        {"dref", "dinf"},
        {"stsd", "stbl"},
        {"stts", "stbl"},
        {"ctts", "stbl"},
        {"stsc", "stbl"},
        {"stsz", "stbl"},
        {"stz2", "stbl"},
        {"stco", "stbl"},
        {"co64", "stbl"},
        {"stss", "stbl"},
        {"stps", "stbl"},
        {"sdtp", "stbl"},
        {"sgpd", "stbl"},
        {"sbgp", "stbl"},
        {"chpl", "udta"},
        {"alac", "entry"},
        {"chan", "entry"},
        {"wave", ""},
        {"esds", ""},
        {"uuid", ""},
        {"cmov", ""},
        {"trex", ""},
        {"traf", ""},
        {"tfhd", ""},
        {"tfdt", ""},
        {"trun", ""},
        // Other codecs' and other formats' boxes, and encryption's.
        {"SA3D", ""},
        {"sinf", ""},
        {"frma", ""},
        {"schm", ""},
        {"schi", ""},
        {"tenc", ""},
        {"senc", ""},
        {"saiz", ""},
        {"saio", ""},
        {"pssh", ""},
        {"dfLa", ""},
        {"dOps", ""},
        {"dmlp", ""},
        {"wfex", ""},
        {"glbl", ""},
        {"enda", ""},
        {"dac3", ""},
        {"dec3", ""},
        {"ddts", ""},
        {"avcC", ""},
        {"hvcC", ""},
        {"av1C", ""},
        {"vpcC", ""},
        {"strf", ""},
        {"kind", ""},
        {"tmcd", ""},
        {"emsg", ""},
        {"prft", ""},
        {"tfra", ""},
        {"iloc", ""},
        {"iinf", ""},
        {"iprp", ""},
        {"pitm", ""},
        {"idat", ""},
        {"iref", ""},
    };
    for (const auto &home : homes) {
        if (type == QByteArray::fromRawData(home.type, 4))
            return home.homes;
    }
    return nullptr;
}

// Whether `type` may stand in `parent`: a box no player acts on anywhere, or
// one in a box it belongs in.
bool in_place(const QByteArray &type, const char *parent)
{
    const char *homes = homes_of(type);
    if (!homes)
        return true;
    const QList<QByteArray> places = QByteArray(homes).split(' ');
    return places.contains(QByteArray(parent));
}

// The first box in the boxes that FFmpeg's reader walks into, from the
// children of `parent` down, that is out of its place; empty where none is.
QByteArray misplaced(const char *parent, const uchar *begin, const uchar *end, int depth = 0)
{
    static const char *const walked[] = {"moov", "trak", "udta", "meta", "ilst", "edts",
                                         "mdia", "minf", "dinf", "stbl", "tref"};
    Boxes boxes(begin, end);
    while (const std::optional<Child> child = boxes.next()) {
        const QByteArray &type = child->type;
        const uchar *const payload = child->box.at, *const payload_end = child->box.end;
        if (!in_place(type, parent))
            return type;
        if (depth >= 8)
            continue;
        for (const char *container : walked) {
            if (type != container)
                continue;
            // meta is a full box: its version and flags come before its children.
            const uchar *from = payload;
            if (type == "meta")
                from = payload_end - payload >= 4 ? payload + 4 : payload_end;
            const QByteArray below = misplaced(container, from, payload_end, depth + 1);
            if (!below.isEmpty())
                return below;
        }
    }
    return {};
}

// A full box's version, times and duration, in the two layouts of its two
// known versions: 32-bit fields (0) or 64-bit ones (1). Version 2 and above
// are read by FFmpeg as version 0 and by others not at all.
struct Timed {
    unsigned version = 0;
    quint32 timescale = 0; // mvhd and mdhd
    quint64 duration = 0;
    quint32 flags = 0;
};

Made<Timed> read_timed(const char *type, const Box &box, bool track_header)
{
    using Read = Made<Timed>;
    if (!fits(box.at, box.end, 4))
        return Read::refused(Reason::of(What::output_sample_table_damaged));
    Timed timed;
    timed.version = box.at[0];
    timed.flags = be32(box.at) & 0xffffff;
    if (timed.version > 1)
        return Read::refused(
            Reason::counted(What::output_box_version, timed.version, 0, QLatin1String(type)));
    const bool wide = timed.version == 1;
    // After the version and flags, the creation and modification times; then
    // a track header's ID and 4 reserved bytes, the others' timescale; then
    // the duration.
    const qsizetype times = wide ? 16 : 8;
    const qsizetype at = 4 + times + 4 + (track_header ? 4 : 0);
    if (!fits(box.at, box.end, quint64(at + (wide ? 8 : 4))))
        return Read::refused(Reason::of(What::output_sample_table_damaged));
    if (!track_header)
        timed.timescale = be32(box.at + 4 + times);
    timed.duration = wide ? be64(box.at + at) : be32(box.at + at);
    return Read::of(timed);
}

// `t` in `from` units counted in `to` units, rounded up as FFmpeg's writer
// rounds its headers' durations; none where that does not fit.
std::optional<quint64> rescaled_up(quint64 t, quint32 from, quint32 to)
{
    const quint64 whole = t / from;
    const quint64 part = t % from;
    if (whole > std::numeric_limits<quint64>::max() / to / 2)
        return std::nullopt;
    return whole * to + (part * to + from - 1) / from;
}

// The most frames and chunks an output of `source_samples` may have: the
// source's length in FFmpeg's frames of 4096, with a margin. Without a
// source to go by, no more frames than the file has bytes for.
quint64 most_frames(quint64 source_samples, qint64 file_size)
{
    if (source_samples > 0)
        return source_samples / 4096 + 16;
    return quint64(file_size) / 3 + 1;
}

// The index may hold tags besides its tables: a few MB of them.
quint64 most_index_bytes(quint64 frames)
{
    return qMin<quint64>(quint64(1) << 28, (quint64(4) << 20) + 48 * frames);
}

// Where the media data lies: each mdat's payload, and where it said it ends.
struct Media {
    quint64 begin = 0, end = 0, said_end = 0;
};

// What the file's top-level boxes give: the index (moov) and the media data.
struct Top {
    QByteArray moov;
    QVector<Media> media;
};

// Where each frame lies, from the sample sizes (stsz), the runs of frames per
// chunk (stsc) and the chunks' offsets (stco or co64): refused where they do
// not fit together, reach beyond what the source allows, or name another
// sample description than the one.
Made<QVector<M4aFrame>> list_frames(const Box &stsz, const Box &stsc, const Box &stco,
                                    bool wide_offsets, quint64 file_size, quint64 most)
{
    using Listed = Made<QVector<M4aFrame>>;
    const Listed damaged = Listed::refused(Reason::of(What::output_sample_table_damaged));
    // Each is a full box: version and flags, then its fields.
    if (!fits(stsz.at, stsz.end, 12) || !fits(stsc.at, stsc.end, 8) || !fits(stco.at, stco.end, 8))
        return damaged;
    const quint32 fixed_size = be32(stsz.at + 4);
    const quint32 count = be32(stsz.at + 8);
    const quint32 runs = be32(stsc.at + 4);
    const quint32 chunks = be32(stco.at + 4);
    if ((fixed_size == 0 && !fits(stsz.at, stsz.end, 12 + 4 * quint64(count))) ||
        !fits(stsc.at, stsc.end, 8 + 12 * quint64(runs)) ||
        !fits(stco.at, stco.end, 8 + (wide_offsets ? 8 : 4) * quint64(chunks)))
        return damaged;
    // No more frames than the file has bytes for, nor than the source allows.
    if (count == 0 || quint64(count) * 3 > file_size)
        return damaged;
    for (const quint32 entries : {count, chunks, runs}) {
        if (entries > most)
            return Listed::refused(
                Reason::counted(What::output_table_too_large, entries, qint64(most)));
    }
    QVector<M4aFrame> frames;
    frames.reserve(qsizetype(count));

    quint32 frame = 0;
    quint32 previous_first = 0;
    for (quint32 run = 0; run < runs; ++run) {
        const uchar *entry = stsc.at + 8 + 12 * qsizetype(run);
        const quint32 first = be32(entry);
        const quint32 per_chunk = be32(entry + 4);
        const quint32 description = be32(entry + 8);
        const quint32 last = run + 1 < runs ? be32(entry + 12) - 1 : chunks;
        // Runs name their chunks in order from the first, each chunk once:
        // runs that go back would have the same chunks counted again and
        // again, and a player reads a chunk before the first run by it.
        if ((run == 0 && first != 1) || first <= previous_first || first > chunks ||
            last > chunks || per_chunk == 0)
            return damaged;
        if (description != 1)
            return Listed::refused(
                Reason::counted(What::output_sample_description_index, description));
        previous_first = first;
        for (quint32 chunk = first; chunk <= last; ++chunk) {
            const uchar *field = stco.at + 8 + (wide_offsets ? 8 : 4) * qsizetype(chunk - 1);
            quint64 offset = wide_offsets ? be64(field) : be32(field);
            for (quint32 i = 0; i < per_chunk; ++i, ++frame) {
                if (frame >= count)
                    return damaged;
                const quint32 size =
                    fixed_size ? fixed_size : be32(stsz.at + 12 + 4 * qsizetype(frame));
                if (size < 3 || offset > std::numeric_limits<quint64>::max() / 2)
                    return damaged;
                frames.append({offset, size});
                offset += size;
            }
        }
    }
    return frame == count ? Listed::of(std::move(frames)) : damaged;
}

// Each frame's first sample and the end of the last, from the time-to-sample
// table (stts), in a track that counts in samples.
Made<QVector<quint64>> list_starts(const Box &stts, qsizetype frames, quint64 most)
{
    using Listed = Made<QVector<quint64>>;
    const Listed damaged = Listed::refused(Reason::of(What::output_sample_table_damaged));
    if (!fits(stts.at, stts.end, 8))
        return damaged;
    const quint32 entries = be32(stts.at + 4);
    if (!fits(stts.at, stts.end, 8 + 8 * quint64(entries)))
        return damaged;
    if (entries > most)
        return Listed::refused(
            Reason::counted(What::output_table_too_large, entries, qint64(most)));
    QVector<quint64> starts;
    starts.reserve(frames + 1);
    quint64 time = 0;
    for (quint32 e = 0; e < entries; ++e) {
        const quint32 run = be32(stts.at + 8 + 8 * qsizetype(e));
        const quint32 delta = be32(stts.at + 12 + 8 * qsizetype(e));
        if (quint64(run) > quint64(frames - starts.size()) || (delta == 0 && run != 0))
            return damaged;
        for (quint32 i = 0; i < run; ++i) {
            starts.append(time);
            time += delta;
            if (time >> 56)
                return damaged;
        }
    }
    if (starts.size() != frames)
        return damaged;
    starts.append(time);
    return Listed::of(std::move(starts));
}

// The edit list, where there is one: FFmpeg's writer gives one edit that
// plays the whole track from its start at its own pace, and that is all that
// is taken; any other edits would have players start, stop or stretch the
// audio elsewhere than its samples do.
Reason check_edits(const Children &trak, quint64 movie_duration)
{
    const Made<Box> edts = trak.only("edts");
    if (edts.failed())
        return edts.why;
    if (!edts.value.at)
        return {};
    const Made<Box> elst = Children(edts.value).only("elst");
    if (elst.failed())
        return elst.why;
    const Box &list = elst.value;
    const Reason edited = Reason::of(What::output_edit_list);
    if (!list.at || !fits(list.at, list.end, 8))
        return edited;
    const unsigned version = list.at[0];
    if (version > 1)
        return Reason::counted(What::output_box_version, version, 0, QStringLiteral("elst"));
    const bool wide = version == 1;
    if (be32(list.at + 4) != 1 || !fits(list.at, list.end, 8 + (wide ? 20 : 12)))
        return edited;
    const uchar *entry = list.at + 8;
    const quint64 segment = wide ? be64(entry) : be32(entry);
    const quint64 media_time = wide ? be64(entry + 8) : be32(entry + 4);
    const quint32 rate = be32(entry + (wide ? 16 : 8));
    if (segment != movie_duration || media_time != 0 || rate != 0x00010000)
        return edited;
    return {};
}

// The data reference: one entry, the file itself (a URL entry whose flag says
// so); a player would look for the audio elsewhere otherwise.
Reason check_data_reference(const Children &minf)
{
    const Made<Box> dinf = minf.only("dinf");
    if (dinf.failed())
        return dinf.why;
    const Reason elsewhere = Reason::of(What::output_data_elsewhere);
    if (!dinf.value.at)
        return elsewhere;
    const Made<Box> dref = Children(dinf.value).only("dref");
    if (dref.failed())
        return dref.why;
    const Box &refs = dref.value;
    if (!refs.at || !fits(refs.at, refs.end, 8) || be32(refs.at + 4) != 1)
        return elsewhere;
    const Children entries(refs.at + 8, refs.end, Boxes::Sizes::plain);
    if (entries.types.size() != 1 || entries.types.first() != "url " ||
        !fits(entries.payloads.first().at, entries.payloads.first().end, 4) ||
        !(be32(entries.payloads.first().at) & 1))
        return elsewhere;
    return {};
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

// The value of one item's data box: text, a number and its total, or an
// integer; a null string for pictures and other binary data, which are no
// text tags.
Made<QString> item_value(const QByteArray &type, const Box &data)
{
    const Made<QString> damaged = Made<QString>::refused(Reason::of(What::output_tags_damaged));
    if (!fits(data.at, data.end, 8))
        return damaged;
    const quint32 kind = be32(data.at) & 0xffffff;
    const uchar *v = data.at + 8;
    const qsizetype size = data.end - v;
    if (type == "trkn" || type == "disk") {
        if (size < 6)
            return damaged;
        const unsigned number = (v[2] << 8) | v[3], total = (v[4] << 8) | v[5];
        return Made<QString>::of(total ? QStringLiteral("%1/%2").arg(number).arg(total)
                                       : QString::number(number));
    }
    switch (kind) {
    case 1: // UTF-8
        return Made<QString>::of(QString::fromUtf8(reinterpret_cast<const char *>(v), size));
    case 21: // a signed big-endian integer of 1, 2, 4 or 8 bytes
    case 0: {
        if (size != 1 && size != 2 && size != 4 && size != 8)
            return size == 0 ? Made<QString>::of({}) : damaged;
        qint64 number = qint8(v[0]);
        for (qsizetype i = 1; i < size; ++i)
            number = number * 256 + v[i];
        return Made<QString>::of(QString::number(number));
    }
    default:
        return Made<QString>::of({});
    }
}

// The tags of moov/udta/meta/ilst, as far as the boxes in them fit.
Made<Tags> read_tags(const Box &moov)
{
    const Made<Tags> damaged = Made<Tags>::refused(Reason::of(What::output_tags_damaged));
    const std::optional<Box> meta = descend(moov, {"udta", "meta"});
    if (!meta)
        return {};
    // meta is a full box: its version and flags come before its children.
    if (!fits(meta->at, meta->end, 4))
        return damaged;
    Boxes children(meta->at + 4, meta->end);
    const std::optional<Box> ilst = children.find("ilst");
    if (!ilst)
        return children.broken() ? damaged : Made<Tags>();
    Tags tags;
    Boxes items(ilst->at, ilst->end);
    while (const std::optional<Child> item = items.next()) {
        const QByteArray &type = item->type;
        QString name = item_name(type);
        Boxes parts(item->box.at, item->box.end);
        while (const std::optional<Child> part = parts.next()) {
            const Box &p = part->box;
            if (part->type == "name" && type == "----" && fits(p.at, p.end, 4)) {
                name =
                    QString::fromUtf8(reinterpret_cast<const char *>(p.at + 4), p.end - p.at - 4);
            } else if (part->type == "data") {
                const Made<QString> value = item_value(type, p);
                if (value.failed())
                    return damaged;
                if (!name.isEmpty() && !value.value.isNull())
                    tags.append({name, value.value});
            }
        }
        if (parts.broken())
            return damaged;
    }
    if (items.broken())
        return damaged;
    return Made<Tags>::of(std::move(tags));
}

// The file's top-level boxes: an ftyp first, one index (moov), which is read
// into `moov`, and the media data, whose stretches go to `media`. A file of up
// to a mebibyte is read whole, a longer one box header by box header. Media
// data that runs past the file's end is taken to its end: frames past it are
// said to be cut off, with their time.
Made<Top> read_top(QFile &file, qint64 size, quint64 most_index)
{
    const Made<Top> not_mp4 = Made<Top>::refused(Reason::of(What::output_not_mp4));
    Top top;
    constexpr qint64 read_whole_bytes = 1 << 20;
    QByteArray whole;
    if (size <= read_whole_bytes) {
        whole = file.read(size);
        if (whole.size() != size)
            return not_mp4;
    }
    qint64 at = 0;
    bool found = false;
    // FFmpeg writes four; a file of thousands of them is no conversion's.
    for (int count = 0; at < size; ++count) {
        if (count == 1024)
            return not_mp4;
        uchar h[16];
        const qint64 want = qMin<qint64>(16, size - at);
        if (!whole.isNull()) {
            std::memcpy(h, whole.constData() + at, size_t(want));
        } else if (!file.seek(at) || file.read(reinterpret_cast<char *>(h), want) != want) {
            return not_mp4;
        }
        if (want < 8)
            return not_mp4;
        quint64 box = be32(h);
        qint64 header = 8;
        if (box == 1) {
            if (want < 16)
                return not_mp4;
            box = be64(h + 8);
            header = 16;
        } else if (box == 0) {
            box = quint64(size - at);
        }
        const QByteArray type(reinterpret_cast<const char *>(h + 4), 4);
        if ((count == 0 && type != "ftyp") || box < quint64(header))
            return not_mp4;
        if (!in_place(type, "/"))
            return Made<Top>::refused(
                Reason::of(What::output_box_misplaced, QString::fromLatin1(type)));
        const quint64 said_end = box > std::numeric_limits<quint64>::max() - quint64(at)
                                     ? std::numeric_limits<quint64>::max()
                                     : quint64(at) + box;
        if (box > quint64(size - at)) {
            if (type != "mdat")
                return not_mp4;
            box = quint64(size - at);
        }
        if (type == "moov") {
            if (found)
                return Made<Top>::refused(
                    Reason::of(What::output_box_twice, QStringLiteral("moov")));
            found = true;
            const quint64 bytes = box - quint64(header);
            if (bytes > most_index)
                return Made<Top>::refused(Reason::counted(What::output_index_too_large,
                                                          qint64(bytes), qint64(most_index)));
            if (!whole.isNull()) {
                top.moov = whole.mid(at + header, qsizetype(bytes));
            } else {
                if (!file.seek(at + header))
                    return not_mp4;
                top.moov = file.read(qint64(bytes));
                if (top.moov.size() != qint64(bytes))
                    return not_mp4;
            }
        } else if (type == "mdat") {
            top.media.append({quint64(at + header), quint64(at) + box, said_end});
        } else if (type == "moof") {
            return Made<Top>::refused(Reason::of(What::output_fragmented));
        }
        at += qint64(box);
    }
    return found ? Made<Top>::of(std::move(top)) : not_mp4;
}

} // namespace

namespace mp4_index
{

Made<M4aIndex> read(const QString &path, quint64 source_samples)
{
    M4aIndex index;
    const auto refused = [&index](Reason why) {
        return Made<M4aIndex>{std::move(index), std::move(why)};
    };
    AlacTrack &track = index.track;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        track.file_size = file.exists() ? file.size() : -1;
        return refused(Reason::of(What::output_unreadable, file.errorString()));
    }
    const qint64 size = file.size();
    track.file_size = size;
    if (size == 0)
        return refused(Reason::of(What::wrote_nothing));
    const quint64 most = most_frames(source_samples, size);
    const Made<Top> top = read_top(file, size, most_index_bytes(most));
    if (top.failed())
        return refused(top.why);
    const QVector<Media> &media = top.value.media;
    const auto *moov_at = reinterpret_cast<const uchar *>(top.value.moov.constData());
    const Box moov{moov_at, moov_at + top.value.moov.size()};
    const Children movie(moov);
    if (movie.count("mvex"))
        return refused(Reason::of(What::output_fragmented));

    int audio_tracks = 0;
    Box audio;
    Box stbl;
    for (int i = 0; i < movie.types.size(); ++i) {
        const Box &trak = movie.payloads.at(i);
        if (movie.types.at(i) != "trak")
            continue;
        const std::optional<Box> hdlr = descend(trak, {"mdia", "hdlr"});
        if (!hdlr || hdlr->end - hdlr->at < 12 ||
            QByteArray(reinterpret_cast<const char *>(hdlr->at + 8), 4) != "soun")
            continue;
        ++audio_tracks;
        audio = trak;
        const std::optional<Box> table = descend(trak, {"mdia", "minf", "stbl"});
        if (!table)
            return refused(Reason::of(What::output_no_sample_table));
        stbl = *table;
    }
    if (audio_tracks != 1)
        return refused(audio_tracks == 0
                           ? Reason::of(What::output_no_audio_track)
                           : Reason::counted(What::output_audio_tracks, audio_tracks));

    // Every box on the way to the samples once, in the versions known.
    const Children trak(audio);
    Made<Box> mvhd = movie.only("mvhd"), tkhd = trak.only("tkhd"), mdia = trak.only("mdia");
    for (const Made<Box> *box : {&mvhd, &tkhd, &mdia}) {
        if (box->failed())
            return refused(box->why);
    }
    if (!mvhd.value.at)
        return refused(Reason::of(What::output_no_movie_header));
    const Children media_boxes(mdia.value);
    Made<Box> mdhd = media_boxes.only("mdhd"), hdlr = media_boxes.only("hdlr"),
              minf = media_boxes.only("minf");
    for (const Made<Box> *box : {&mdhd, &hdlr, &minf}) {
        if (box->failed())
            return refused(box->why);
    }
    const Children info(minf.value);
    const Made<Box> table = info.only("stbl");
    if (table.failed())
        return refused(table.why);
    const Children tables(table.value);
    const char *const table_types[] = {"stsd", "stts", "stsc", "stsz", "stco", "co64", "ctts"};
    for (const char *type : table_types) {
        const Made<Box> one = tables.only(type);
        if (one.failed())
            return refused(one.why);
    }
    if (tables.count("stco") && tables.count("co64"))
        return refused(Reason::of(What::output_box_twice, QStringLiteral("stco")));

    // The sample description: one entry, whose type names the codec; an ALAC
    // entry carries the codec's own configuration box after 28 bytes of fields.
    const std::optional<Box> stsd = descend(stbl, {"stsd"});
    if (!stsd || stsd->end - stsd->at < 16)
        return refused(Reason::of(What::output_no_sample_description));
    const quint32 descriptions = be32(stsd->at + 4);
    if (descriptions != 1)
        return refused(Reason::counted(What::output_sample_descriptions, descriptions));
    Boxes entries(stsd->at + 8, stsd->end, Boxes::Sizes::plain);
    const std::optional<Child> described = entries.next();
    if (!described)
        return refused(Reason::of(entries.broken() ? What::output_sample_table_damaged
                                                   : What::output_no_sample_description));
    const QByteArray &codec = described->type;
    const uchar *const entry = described->box.at, *const entry_end = described->box.end;
    track.codec = QString::fromLatin1(codec);
    if (codec != "alac")
        return Made<M4aIndex>::of(std::move(index));
    const std::optional<Box> cookie =
        entry_end - entry < 28 ? std::nullopt : descend({entry + 28, entry_end}, {"alac"});
    if (!cookie)
        return refused(Reason::of(What::output_no_alac_configuration));
    const Made<alac::Config> configured =
        alac::parse_config(cookie->at + 4, cookie->end - cookie->at - 4);
    if (configured.failed())
        return refused(configured.why);
    index.config = configured.value;
    const alac::Config &config = index.config;
    track.bit_depth = config.bit_depth;
    track.channels = config.channels;
    track.sample_rate = config.sample_rate;
    // The entry's data reference is the one there is; its sound fields are
    // those of version 0, which has no more of them before its boxes; the
    // configuration box and the configuration are both of version 0, as
    // Apple's decoder requires.
    if (qFromBigEndian<quint16>(entry + 6) != 1)
        return refused(Reason::of(What::output_data_elsewhere));
    if (const unsigned version = qFromBigEndian<quint16>(entry + 8))
        return refused(
            Reason::counted(What::output_box_version, version, 0, QStringLiteral("alac")));
    if (const unsigned version = cookie->at[0])
        return refused(
            Reason::counted(What::output_box_version, version, 0, QStringLiteral("alac")));
    if (cookie->at[8] != 0)
        return refused(Reason::of(What::output_configuration_invalid));
    // The channels are placed by their count alone, as FFmpeg's decoder
    // places them; a layout box of the entry's own some players follow.
    const Children inside(entry + 28, entry_end);
    if (inside.count("alac") > 1)
        return refused(Reason::of(What::output_box_twice, QStringLiteral("alac")));
    // Beside its configuration, nothing a player would read as another.
    for (const QByteArray &type : inside.types) {
        if (type != "alac" && type != "chan" && homes_of(type))
            return refused(Reason::of(What::output_box_misplaced, QString::fromLatin1(type)));
    }
    const QByteArray out_of_place = misplaced("moov", moov.at, moov.end);
    if (!out_of_place.isEmpty())
        return refused(Reason::of(What::output_box_misplaced, QString::fromLatin1(out_of_place)));
    if (inside.count("chan"))
        return refused(Reason::of(What::output_channel_layout));

    const Made<Timed> timed[] = {read_timed("mvhd", mvhd.value, false),
                                 read_timed("tkhd", tkhd.value, true),
                                 read_timed("mdhd", mdhd.value, false)};
    for (const Made<Timed> &read : timed) {
        if (read.failed())
            return refused(read.why);
    }
    const Timed &movie_header = timed[0].value, &track_header = timed[1].value,
                &media_header = timed[2].value;
    if (movie_header.timescale == 0)
        return refused(Reason::of(What::output_no_movie_header));
    // A disabled track is one that players leave unplayed.
    if (!(track_header.flags & 1))
        return refused(Reason::of(What::output_track_disabled));
    // The pace and loudness players apply: the movie's preferred rate and
    // volume, the track's volume and the sound's balance, as FFmpeg writes
    // them (1, full, full, centred). Version 1 has 12 bytes more of times.
    const qsizetype movie_rate = 20 + (movie_header.version ? 12 : 0);
    const qsizetype track_volume = 36 + (track_header.version ? 12 : 0);
    const Made<Box> smhd = info.only("smhd");
    if (smhd.failed())
        return refused(smhd.why);
    if (!fits(mvhd.value.at, mvhd.value.end, quint64(movie_rate + 6)) ||
        !fits(tkhd.value.at, tkhd.value.end, quint64(track_volume + 2)) ||
        (smhd.value.at && !fits(smhd.value.at, smhd.value.end, 6)))
        return refused(Reason::of(What::output_sample_table_damaged));
    if (be32(mvhd.value.at + movie_rate) != 0x00010000 ||
        qFromBigEndian<quint16>(mvhd.value.at + movie_rate + 4) != 0x0100 ||
        qFromBigEndian<quint16>(tkhd.value.at + track_volume) != 0x0100 ||
        (smhd.value.at && qFromBigEndian<quint16>(smhd.value.at + 4) != 0))
        return refused(Reason::of(What::output_played_otherwise));
    // The track counts its time in samples, as FFmpeg's writer has it count:
    // a track at another rate than its audio's is played at one or the other.
    const quint32 timescale = media_header.timescale;
    if (timescale == 0)
        return refused(Reason::of(What::output_sample_table_damaged));
    if (timescale != config.sample_rate)
        return refused(Reason::counted(What::output_rate, timescale, config.sample_rate));

    const Made<Box> stsz = tables.only("stsz"), stsc = tables.only("stsc"),
                    stts = tables.only("stts");
    const bool wide_offsets = !tables.count("stco");
    const Made<Box> stco = tables.only(wide_offsets ? "co64" : "stco");
    if (!stsz.value.at || !stsc.value.at || !stts.value.at || !stco.value.at)
        return refused(Reason::of(What::output_sample_table_damaged));
    Made<QVector<M4aFrame>> frames =
        list_frames(stsz.value, stsc.value, stco.value, wide_offsets, quint64(size), most);
    if (frames.failed())
        return refused(frames.why);
    index.frames = std::move(frames.value);
    Made<QVector<quint64>> starts = list_starts(stts.value, index.frames.size(), most);
    if (starts.failed())
        return refused(starts.why);
    index.starts = std::move(starts.value);
    // Times shifted from their places, which players apply.
    if (tables.count("ctts"))
        return refused(Reason::of(What::output_times_shifted));
    track.samples = index.starts.last();

    // The headers' durations, as FFmpeg's writer gives them: the media
    // header's in samples, the track's and the movie's in the movie's units,
    // rounded up. Where there are other tracks (chapters), the movie lasts as
    // long as its longest.
    const std::optional<quint64> rescaled =
        rescaled_up(track.samples, timescale, movie_header.timescale);
    if (!rescaled)
        return refused(Reason::of(What::output_sample_table_damaged));
    const quint64 in_movie = *rescaled;
    const auto said = [&](const char *box, quint64 duration, quint32 units) {
        const quint64 whole = duration / units;
        const quint64 samples = whole > (quint64(1) << 32)
                                    ? std::numeric_limits<quint64>::max()
                                    : whole * timescale + duration % units * timescale / units;
        Reason r = Reason::in_audio(What::output_duration, samples, timescale, track.samples);
        r.detail = QLatin1String(box);
        return r;
    };
    if (media_header.duration != track.samples)
        return refused(said("mdhd", media_header.duration, timescale));
    if (track_header.duration != in_movie)
        return refused(said("tkhd", track_header.duration, movie_header.timescale));
    if (movie.count("trak") == 1 ? movie_header.duration != in_movie
                                 : movie_header.duration < in_movie)
        return refused(said("mvhd", movie_header.duration, movie_header.timescale));
    for (const Reason &why : {check_edits(trak, in_movie), check_data_reference(info)}) {
        if (why.failed())
            return refused(why);
    }

    // Every frame within the media data, and within the file; a frame in
    // media data that the file ends before is audio cut off.
    // No frame larger than the format's largest, eight channels stored as
    // they are, with their elements' headers.
    const quint64 most_bytes = quint64(qMin<quint32>(config.frame_length, 1u << 18)) * 16 + 64;
    int in = 0;
    for (int i = 0; i < index.frames.size(); ++i) {
        const M4aFrame &frame = index.frames.at(i);
        if (frame.size > most_bytes)
            return refused(Reason::of(What::output_sample_table_damaged));
        const auto holds = [&](const Media &m) {
            return frame.offset >= m.begin && frame.offset <= m.said_end &&
                   frame.size <= m.said_end - frame.offset;
        };
        if (media.isEmpty() || !holds(media.at(in))) {
            in = -1;
            for (int m = 0; m < media.size() && in < 0; ++m) {
                if (holds(media.at(m)))
                    in = m;
            }
            if (in < 0)
                return refused(Reason::of(What::output_frames_outside_media));
        }
        if (frame.offset + frame.size > media.at(in).end)
            return refused(
                Reason::in_audio(What::output_frame_cut_short, index.starts.at(i), timescale));
    }
    Made<Tags> tags = read_tags(moov);
    if (tags.failed())
        return refused(tags.why);
    index.tags = std::move(tags.value);
    return Made<M4aIndex>::of(std::move(index));
}

} // namespace mp4_index
