// The program's own reader of an output's MP4 boxes and sample table: hand-made
// files spoilt field by field, and real long conversions read in parts.

#include "mp4_index.h"
#include "output_check.h"
#include "source_check.h"
#include "test_support.h"

#include <QTemporaryDir>
#include <QtTest>

#ifndef Q_OS_WIN
#include "libav_decode.h"
#endif

using namespace support;

namespace
{

// The size field counts the eight bytes of size and type as well as the payload, so a 4-byte
// payload gives a size of 12. Exactly four characters are taken as the type, so a shorter name
// needs its padding, as "url " has. Nesting calls builds containers, since a child box is plain
// payload to its parent.
QByteArray mp4_box(const char *type, const QByteArray &payload)
{
    return be32(quint64(8 + payload.size())) + QByteArray(type, 4) + payload;
}

// What a hand-made M4A file is like, before a row spoils one of its fields.
struct M4aShape {
    bool wide_offsets = false;  // co64 in place of stco
    bool two_tracks = false;    // a second audio track
    bool wide_sizes = false;    // moov with a 64-bit size
    bool open_ended = false;    // mdat with size 0: to the end of the file
    bool frame_table = false;   // one size per frame in place of a fixed size
    bool runs_go_back = false;  // chunk runs that start again at the first chunk
    bool no_edits = false;      // no edit list, which players read as one edit of it all
    bool wide_headers = false;  // the movie, track and media headers of version 1
    bool times_shifted = false; // a composition offset table
    bool fragmented = false;    // moov/mvex: fragments to follow
    // make_m4a writes a frame count of 0 for this shape. The test fills in the real count
    // afterwards, because it depends on the size of the finished file.
    bool threes = false;        // frames of 3 bytes, as many as the file could hold
    bool layout = false;        // a channel layout box beside the configuration, of stereo
};

// The plain shape with one of its choices made.
M4aShape shaped(bool M4aShape::*choice)
{
    M4aShape shape;
    shape.*choice = true;
    return shape;
}

// A header's creation and modification times, timescale where it has one,
// and duration, in 32-bit fields or, `wide`, 64-bit ones.
QByteArray timed(bool wide, const QByteArray &between, quint64 duration)
{
    const QByteArray version(1, wide ? '\1' : '\0');
    if (!wide)
        return version + QByteArray(3, '\0') + be32(0) + be32(0) + between + be32(duration);
    // The 16 zero bytes are both 64-bit times at once. The duration goes out as its high half,
    // then its low half, since the format is big-endian.
    return version + QByteArray(3, '\0') + QByteArray(16, '\0') + between + be32(duration >> 32) +
           be32(duration & 0xffffffff);
}

// A small M4A file of one stereo 16-bit ALAC track at 44.1 kHz, shaped as
// FFmpeg's writer shapes its own: two frames of 4096 samples, 10 bytes each,
// in one chunk; a movie that counts in milliseconds, its 8192 samples 186 of
// them, rounded up; one edit of the whole track.
QByteArray make_m4a(const M4aShape &shape)
{
    const QByteArray version_flags(4, '\0');
    // The identity transform. The first two diagonal entries are 16.16 fixed point, where 0x10000
    // is 1.0, and the last is 2.30, where 0x40000000 is 1.0.
    const QByteArray matrix = be32(0x10000) + be32(0) + be32(0) + be32(0) + be32(0x10000) +
                              be32(0) + be32(0) + be32(0) + be32(0x40000000);
    const bool wide = shape.wide_headers;
    // After the duration come the rate, 1.0 in 16.16, and the volume, whose single byte of 1 is
    // the whole part of an 8.8 number. In version 0 this puts the timescale at byte 20, the
    // duration at 24, the rate at 28 and the volume at 32, which are the positions the rows below
    // spoil.
    const QByteArray mvhd =
        mp4_box("mvhd", timed(wide, be32(1000), 186) + be32(0x10000) + QByteArray(1, 1) +
                            QByteArray(11, '\0') + matrix + QByteArray(24, '\0') + be32(2));
    QByteArray track_flags = timed(wide, be32(1) + be32(0), 186);
    // The version byte comes first and three flag bytes follow, so index 3 is the lowest flag byte
    // in either version. Without it the track would count as disabled, which a row below provokes
    // by zeroing these four bytes.
    track_flags[3] = 3; // enabled, in the movie
    const QByteArray tkhd =
        mp4_box("tkhd", track_flags + QByteArray(8, '\0') + be32(0) + QByteArray(1, 1) +
                            QByteArray(3, '\0') + matrix + be32(0) + be32(0));
    // The one edit lasts 186 movie ticks, starts at media time 0 and runs at rate 1.0. Within the
    // elst box the count is at byte 12, the duration at 16, the media time at 20 and the rate at
    // 24.
    const QByteArray edts =
        shape.no_edits ? QByteArray()
                       : mp4_box("edts", mp4_box("elst", version_flags + be32(1) + be32(186) +
                                                             be32(0) + be32(0x10000)));
    // The handler type lies at byte 16 of the box, after the version and a zero field. The length
    // of 6 for "Sound" takes in its terminating zero.
    const QByteArray hdlr = mp4_box("hdlr", version_flags + be32(0) + QByteArray("soun") +
                                                QByteArray(12, '\0') + QByteArray("Sound", 6));
    QByteArray config = version_flags + be32(4096) + QByteArray(1, '\0') + QByteArray(1, 16) +
                        QByteArray("\x28\x0a\x0e", 3) + QByteArray(1, 2) + QByteArray(2, '\0') +
                        be32(0) + be32(0) + be32(44100);
    // The outer "alac" is the sample entry and the inner one its configuration. A search for the
    // first box of that type therefore finds the entry. Its data reference index ends at byte 15,
    // its version is at 16, and its child boxes start at 36.
    const QByteArray entry = mp4_box(
        "alac",
        QByteArray(6, '\0') + QByteArray("\0\1", 2) + QByteArray(8, '\0') +
            QByteArray("\0\2\0\x10", 4) + be32(0) + be32(44100u << 16) + mp4_box("alac", config) +
            (shape.layout
                 ? mp4_box("chan", version_flags + be32((101u << 16) | 2) + be32(0) + be32(0))
                 : QByteArray()));
    const QByteArray stsd = mp4_box("stsd", version_flags + be32(1) + entry);
    // Both frames 4096 samples long, in a track that counts in samples.
    const QByteArray stts = mp4_box("stts", version_flags + be32(1) + be32(2) + be32(4096));
    const QByteArray ctts = shape.times_shifted
                                ? mp4_box("ctts", version_flags + be32(1) + be32(2) + be32(100))
                                : QByteArray();
    const QByteArray mdhd = mp4_box("mdhd", timed(wide, be32(44100), 8192) + be32(0x55c40000));
    // Byte 12 holds the size shared by all frames and byte 16 the frame count. A shared size of 0
    // means that a table with one size per frame follows, from byte 20.
    const QByteArray stsz =
        shape.frame_table ? mp4_box("stsz", version_flags + be32(0) + be32(2) + be32(10) + be32(10))
        : shape.threes    ? mp4_box("stsz", version_flags + be32(3) + be32(0))
                          : mp4_box("stsz", version_flags + be32(10) + be32(2));
    // Each run is a first chunk, the frames per chunk and a sample description index, at bytes 16,
    // 20 and 24 for the first run. The misordered table starts its runs at chunks 1, 2 and 1, and
    // its later runs hold no frames, so the frame total still comes to two.
    const QByteArray stsc =
        shape.runs_go_back
            ? mp4_box("stsc", version_flags + be32(3) + be32(1) + be32(2) + be32(1) + be32(2) +
                                  be32(0) + be32(1) + be32(1) + be32(0) + be32(1))
            : mp4_box("stsc", version_flags + be32(1) + be32(1) + be32(2) + be32(1));
    const QByteArray smhd = mp4_box("smhd", version_flags + be32(0));
    // A flags value of 1 in the "url " box says that the media is in this same file, so no address
    // follows it.
    const QByteArray dinf =
        mp4_box("dinf", mp4_box("dref", version_flags + be32(1) + mp4_box("url ", be32(1))));
    const QByteArray mvex =
        shape.fragmented ? mp4_box("mvex", mp4_box("trex", version_flags + be32(1) + be32(1) +
                                                               be32(0) + be32(0) + be32(0)))
                         : QByteArray();
    const QByteArray ftyp = mp4_box("ftyp", QByteArray("M4A ") + be32(0) + QByteArray("isommp42"));
    // The chunk's offset is known once the boxes before the frames are.
    const auto moov_with = [&](quint64 offset) {
        const QByteArray stco =
            shape.wide_offsets ? mp4_box("co64", version_flags + be32(1) + be32(0) + be32(offset))
                               : mp4_box("stco", version_flags + be32(1) + be32(offset));
        const QByteArray stbl = mp4_box("stbl", stsd + stts + ctts + stsc + stsz + stco);
        const QByteArray trak =
            mp4_box("trak", tkhd + edts +
                                mp4_box("mdia", mdhd + hdlr + mp4_box("minf", smhd + dinf + stbl)));
        // The second track is a byte-for-byte copy of the first, pointing at the same frames, so
        // only the number of tracks is out of order.
        const QByteArray tracks = mvhd + (shape.two_tracks ? trak + trak : trak) + mvex;
        // A 32-bit size of 1 says that a 64-bit size follows the type. The header is then 16 bytes
        // long, which the size has to include. The high half is at byte 8 and the low half at 12,
        // each spoilt by a row below.
        if (shape.wide_sizes)
            return be32(1) + QByteArray("moov") + be32(0) + be32(quint64(16 + tracks.size())) +
                   tracks;
        return mp4_box("moov", tracks);
    };
    const QByteArray frame("\x20\x00\x00\x01\x02\x03\x04\x05\x06\x07", 10);
    // The 8 is the header of mdat, which the frames follow directly. In the plain shape ftyp takes
    // 24 bytes and moov 578, so the chunk starts at 24 + 578 + 8 = 610 and the file ends at 630.
    const int offset = ftyp.size() + moov_with(0).size() + 8;
    QByteArray mdat = mp4_box("mdat", frame + frame);
    // Only the size field is replaced, so the chunk offset worked out above still holds.
    if (shape.open_ended)
        mdat.replace(0, 4, be32(0));
    return ftyp + moov_with(quint64(offset)) + mdat;
}

} // namespace

// Lets QtTest carry a shape in a data column and fetch it again. The macro specialises a Qt
// template, so it has to stand at global scope, outside the unnamed namespace, and before the
// class that uses it.
Q_DECLARE_METATYPE(M4aShape)

class TestMp4Index : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir tmp;
    // Filled in again by init, which QtTest runs before each test function and each of its data
    // rows. The tests use in and out as directories and build their file paths under them.
    QString in, out, log;

private slots:
    void init()
    {
        QVERIFY(tmp.isValid());
        QVERIFY(!start_case(tmp.path(), &in, &out, &log).isEmpty());
    }

    // The reader of what the converter wrote, fed boxes that a broken or
    // hostile converter could write: each gives a reason, never a crash, a read
    // outside the file, a hang or a pass; what a real file may hold passes.
    void m4a_reader_of_hostile_boxes_data()
    {
        QTest::addColumn<M4aShape>("shape");
        QTest::addColumn<QByteArray>("box"); // the first box of this type is spoilt
        QTest::addColumn<int>("field");      // at this many bytes from its start
        QTest::addColumn<quint64>("value");  // with this 32-bit value
        QTest::addColumn<int>("cut");        // or the file cut after this many bytes
        QTest::addColumn<Reason::What>("reason");
        using What = Reason::What;
        const What not_mp4 = What::output_not_mp4;
        const What damaged = What::output_sample_table_damaged;
        const What none = What::output_no_audio_track;
        // A filler for rows that name no box. The test decides by the empty box name, not by this
        // value, so it is not written to a file.
        const quint64 same = ~quint64(0);
        const M4aShape plain;
        QTest::newRow("sound") << plain << QByteArray() << 0 << same << -1 << What::none;
        QTest::newRow("sound, 64-bit chunk offsets")
            << shaped(&M4aShape::wide_offsets) << QByteArray() << 0 << same << -1 << What::none;
        QTest::newRow("sound, a 64-bit box size")
            << shaped(&M4aShape::wide_sizes) << QByteArray() << 0 << same << -1 << What::none;
        QTest::newRow("sound, media to the end of the file")
            << shaped(&M4aShape::open_ended) << QByteArray() << 0 << same << -1 << What::none;
        QTest::newRow("sound, a size per frame")
            << shaped(&M4aShape::frame_table) << QByteArray() << 0 << same << -1 << What::none;
        QTest::newRow("empty") << plain << QByteArray() << 0 << same << 0 << What::wrote_nothing;
        QTest::newRow("cut inside the first box header")
            << plain << QByteArray() << 0 << same << 5 << not_mp4;
        // In the plain file moov covers bytes 24 to 601, so 60 bytes leave its header whole and
        // its contents short.
        QTest::newRow("cut inside moov") << plain << QByteArray() << 0 << same << 60 << not_mp4;
        QTest::newRow("cut inside the frames")
            << plain << QByteArray() << 0 << same << -2 << What::output_frame_cut_short;
        QTest::newRow("a box larger than the file")
            << plain << QByteArray("moov") << 0 << quint64(0x7fffffff) << -1 << not_mp4;
        QTest::newRow("a box smaller than its header")
            << plain << QByteArray("moov") << 0 << quint64(4) << -1 << not_mp4;
        QTest::newRow("a zero-sized box inside its parent")
            << plain << QByteArray("stsz") << 0 << quint64(0) << -1 << damaged;
        // Writes the high half of the size, so the value also has the sign bit of a signed 64-bit
        // number set. A reader that used a signed size here would see a negative one.
        QTest::newRow("a 64-bit size of 2^63")
            << shaped(&M4aShape::wide_sizes) << QByteArray("moov") << 8 << quint64(0x80000000) << -1
            << not_mp4;
        QTest::newRow("a 64-bit size below its header")
            << shaped(&M4aShape::wide_sizes) << QByteArray("moov") << 12 << quint64(8) << -1
            << not_mp4;
        QTest::newRow("a track larger than its parent")
            << plain << QByteArray("trak") << 0 << quint64(0x10000) << -1 << none;
        QTest::newRow("a sample table larger than its parent")
            << plain << QByteArray("stbl") << 0 << quint64(0x10000) << -1
            << What::output_no_sample_table;
        QTest::newRow("a sample size box larger than its parent")
            << plain << QByteArray("stsz") << 0 << quint64(0x1000) << -1 << damaged;
        // Twelve bytes are the header and the version alone. The handler type at byte 16 falls
        // outside the box, so nothing marks the track as audio.
        QTest::newRow("a handler box too short for its type")
            << plain << QByteArray("hdlr") << 0 << quint64(12) << -1 << none;
        QTest::newRow("two audio tracks") << shaped(&M4aShape::two_tracks) << QByteArray() << 0
                                          << same << -1 << What::output_audio_tracks;
        // Sixteen bytes end the box right after its entry count, which still promises one entry.
        QTest::newRow("no sample description entry")
            << plain << QByteArray("stsd") << 0 << quint64(16) << -1
            << What::output_no_sample_description;
        // A size of 0 runs to the end of a container's boxes, but not of these
        // entries, which FFmpeg's reader does not open.
        QTest::newRow("a sample entry of size 0, as if to its box's end")
            << plain << QByteArray("alac") << 0 << quint64(0) << -1 << damaged;
        QTest::newRow("a sample entry too short for its configuration")
            << plain << QByteArray("alac") << 0 << quint64(20) << -1
            << What::output_no_alac_configuration;
        // Ten bytes times 4,294,967,295 frames is 42,949,672,950, more than 32 bits can hold. The
        // count has to be refused on its own evidence, without a table being made for it.
        QTest::newRow("four billion frames of one size")
            << plain << QByteArray("stsz") << 16 << quint64(0xffffffff) << -1 << damaged;
        QTest::newRow("more frame sizes promised than the box holds")
            << shaped(&M4aShape::frame_table) << QByteArray("stsz") << 16 << quint64(3) << -1
            << damaged;
        QTest::newRow("four billion chunk runs promised")
            << plain << QByteArray("stsc") << 12 << quint64(0xffffffff) << -1 << damaged;
        QTest::newRow("four billion chunks promised")
            << plain << QByteArray("stco") << 12 << quint64(0xffffffff) << -1 << damaged;
        QTest::newRow("a chunk run from chunk 0")
            << plain << QByteArray("stsc") << 16 << quint64(0) << -1 << damaged;
        QTest::newRow("chunk runs that go back")
            << shaped(&M4aShape::runs_go_back) << QByteArray() << 0 << same << -1 << damaged;
        // The single chunk would hold three frames where the size box counts two. The next row has
        // it hold one, which leaves the second frame without a place. Both tables must agree
        // exactly.
        QTest::newRow("more frames per chunk than there are")
            << plain << QByteArray("stsc") << 20 << quint64(3) << -1 << damaged;
        QTest::newRow("fewer frames per chunk than there are")
            << plain << QByteArray("stsc") << 20 << quint64(1) << -1 << damaged;
        // The chunk's 20 bytes would end at 4,294,967,300, four past 2^32. In 32-bit arithmetic
        // that end would wrap round to 4 and seem to lie inside the file.
        QTest::newRow("a chunk beyond the end of the file")
            << plain << QByteArray("stco") << 16 << quint64(0xfffffff0) << -1
            << What::output_frames_outside_media;
        // Sets the high half of the offset to 1, which moves the chunk 4 GiB on. A reader that
        // kept only the low half would find the frames where they belong.
        QTest::newRow("a 64-bit chunk offset beyond the end of the file")
            << shaped(&M4aShape::wide_offsets) << QByteArray("co64") << 16 << quint64(1) << -1
            << What::output_frames_outside_media;
        // The time table must account for exactly the two frames of the size box: this row covers
        // one of them, and the next covers three.
        QTest::newRow("times for fewer frames than there are")
            << plain << QByteArray("stts") << 16 << quint64(1) << -1 << damaged;
        QTest::newRow("times for more frames than there are")
            << plain << QByteArray("stts") << 16 << quint64(3) << -1 << damaged;
        QTest::newRow("four billion times promised")
            << plain << QByteArray("stts") << 12 << quint64(0xffffffff) << -1 << damaged;
        QTest::newRow("frames of no length")
            << plain << QByteArray("stts") << 20 << quint64(0) << -1 << damaged;
        QTest::newRow("a track that counts in no unit")
            << plain << QByteArray("mdhd") << 20 << quint64(0) << -1 << damaged;
        QTest::newRow("frames too short for their header")
            << plain << QByteArray("stsz") << 12 << quint64(2) << -1 << damaged;

        // What players read on the way to the samples, as FFmpeg's writer
        // writes it, and each field of it spoilt.
        QTest::newRow("sound, no edit list")
            << shaped(&M4aShape::no_edits) << QByteArray() << 0 << same << -1 << What::none;
        QTest::newRow("sound, headers of version 1")
            << shaped(&M4aShape::wide_headers) << QByteArray() << 0 << same << -1 << What::none;
        const What edited = What::output_edit_list;
        QTest::newRow("an edit that starts a sample in")
            << plain << QByteArray("elst") << 20 << quint64(1) << -1 << edited;
        // The media time is signed, so all ones is -1, which marks an edit that plays nothing for
        // its duration.
        QTest::newRow("an empty edit first")
            << plain << QByteArray("elst") << 20 << quint64(0xffffffff) << -1 << edited;
        QTest::newRow("an edit that ends early")
            << plain << QByteArray("elst") << 16 << quint64(100) << -1 << edited;
        QTest::newRow("an edit that ends late")
            << plain << QByteArray("elst") << 16 << quint64(1000) << -1 << edited;
        // The rate is 16.16 fixed point: 0x8000 / 0x10000 is 0.5.
        QTest::newRow("an edit at half speed")
            << plain << QByteArray("elst") << 24 << quint64(0x8000) << -1 << edited;
        QTest::newRow("two edits promised")
            << plain << QByteArray("elst") << 12 << quint64(2) << -1 << edited;
        QTest::newRow("no edits in the list")
            << plain << QByteArray("elst") << 12 << quint64(0) << -1 << edited;
        // Changing the type and keeping the size leaves the neighbouring boxes where they were.
        // The edts box is still there but no longer holds a list, which is refused, although a
        // file with no edts at all passes.
        QTest::newRow("an edit list box renamed")
            << plain << QByteArray("elst") << 4 << quint64(0x66726565) << -1 << edited;
        const What version = What::output_box_version;
        QTest::newRow("an edit list of version 2")
            << plain << QByteArray("elst") << 8 << quint64(0x02000000) << -1 << version;
        QTest::newRow("a media header of version 2")
            << plain << QByteArray("mdhd") << 8 << quint64(0x02000000) << -1 << version;
        // The low byte stays 3, so the track remains enabled and the version is the only thing
        // wrong.
        QTest::newRow("a track header of version 2")
            << plain << QByteArray("tkhd") << 8 << quint64(0x02000003) << -1 << version;
        QTest::newRow("a movie header of version 2")
            << plain << QByteArray("mvhd") << 8 << quint64(0x02000000) << -1 << version;
        QTest::newRow("a sample entry of version 1")
            << plain << QByteArray("alac") << 16 << quint64(0x00010000) << -1 << version;
        QTest::newRow("no movie header") << plain << QByteArray("mvhd") << 4 << quint64(0x66726565)
                                         << -1 << What::output_no_movie_header;
        QTest::newRow("a movie that counts in no unit")
            << plain << QByteArray("mvhd") << 20 << quint64(0) << -1
            << What::output_no_movie_header;
        const What lasts = What::output_duration;
        // The time table gives 2 × 4096 = 8192 samples and the media header must say the same.
        // Half of that and a single sample more are both refused.
        QTest::newRow("a media header of half the samples")
            << plain << QByteArray("mdhd") << 24 << quint64(4096) << -1 << lasts;
        QTest::newRow("a media header of a sample more")
            << plain << QByteArray("mdhd") << 24 << quint64(8193) << -1 << lasts;
        // 8192 samples are 185.8 ms: FFmpeg rounds up, to 186.
        QTest::newRow("a track header rounded down")
            << plain << QByteArray("tkhd") << 28 << quint64(185) << -1 << lasts;
        QTest::newRow("a movie header a millisecond long")
            << plain << QByteArray("mvhd") << 24 << quint64(187) << -1 << lasts;
        QTest::newRow("a disabled track")
            << plain << QByteArray("tkhd") << 8 << quint64(0) << -1 << What::output_track_disabled;
        const What otherwise = What::output_played_otherwise;
        QTest::newRow("a movie at double pace")
            << plain << QByteArray("mvhd") << 28 << quint64(0x20000) << -1 << otherwise;
        QTest::newRow("a movie of no volume")
            << plain << QByteArray("mvhd") << 32 << quint64(0) << -1 << otherwise;
        QTest::newRow("a track of no volume")
            << plain << QByteArray("tkhd") << 44 << quint64(0) << -1 << otherwise;
        // The balance is the upper 16 bits, a signed 8.8 number: 0xff00 is -1.0, fully to one
        // side.
        QTest::newRow("a sound to the left")
            << plain << QByteArray("smhd") << 12 << quint64(0xff000000) << -1 << otherwise;
        const M4aShape wide = shaped(&M4aShape::wide_headers);
        QTest::newRow("a movie of version 1 at half pace")
            << wide << QByteArray("mvhd") << 40 << quint64(0x8000) << -1 << otherwise;
        QTest::newRow("a track of version 1 of no volume")
            << wide << QByteArray("tkhd") << 56 << quint64(0) << -1 << otherwise;
        QTest::newRow("no sample descriptions") << plain << QByteArray("stsd") << 12 << quint64(0)
                                                << -1 << What::output_sample_descriptions;
        QTest::newRow("two sample descriptions promised")
            << plain << QByteArray("stsd") << 12 << quint64(2) << -1
            << What::output_sample_descriptions;
        QTest::newRow("chunks of sample description 2")
            << plain << QByteArray("stsc") << 24 << quint64(2) << -1
            << What::output_sample_description_index;
        const What elsewhere = What::output_data_elsewhere;
        QTest::newRow("no data reference")
            << plain << QByteArray("dref") << 12 << quint64(0) << -1 << elsewhere;
        QTest::newRow("a data reference to another file")
            << plain << QByteArray("url ") << 8 << quint64(0) << -1 << elsewhere;
        QTest::newRow("a data reference of another kind")
            << plain << QByteArray("url ") << 4 << quint64(0x75726e20) << -1 << elsewhere;
        QTest::newRow("a data reference of size 0, as if to its box's end")
            << plain << QByteArray("url ") << 0 << quint64(0) << -1 << elsewhere;
        QTest::newRow("no data information")
            << plain << QByteArray("dinf") << 4 << quint64(0x66726565) << -1 << elsewhere;
        // The four bytes cover the last two reserved ones, which stay zero, and the 16-bit index
        // after them, which becomes 2 while the dref box lists one reference.
        QTest::newRow("a sample entry of data reference 2")
            << plain << QByteArray("alac") << 12 << quint64(2) << -1 << elsewhere;
        QTest::newRow("a channel layout of its own")
            << shaped(&M4aShape::layout) << QByteArray() << 0 << same << -1
            << What::output_channel_layout;
        // A box that players read by its type wherever it stands, out of its
        // place: read there as it would be in its own.
        const What misplaced = What::output_box_misplaced;
        // Renames the outer edts box, so that a box of the list's type stands directly in the
        // track, with the real list as its contents.
        QTest::newRow("an edit list outside its list")
            << plain << QByteArray("edts") << 4 << quint64(0x656c7374) << -1 << misplaced;
        QTest::newRow("a track inside the track")
            << plain << QByteArray("smhd") << 4 << quint64(0x7472616b) << -1 << misplaced;
        QTest::newRow("a sample description outside the sample table")
            << plain << QByteArray("smhd") << 4 << quint64(0x73747364) << -1 << misplaced;
        QTest::newRow("a uuid box at the top")
            << plain << QByteArray("mdat") << 4 << quint64(0x75756964) << -1 << misplaced;
        QTest::newRow("a spatial audio box beside the configuration")
            << shaped(&M4aShape::layout) << QByteArray("chan") << 4 << quint64(0x53413344) << -1
            << misplaced;
        QTest::newRow("another codec's box beside the configuration")
            << shaped(&M4aShape::layout) << QByteArray("chan") << 4 << quint64(0x77617665) << -1
            << misplaced;
        QTest::newRow("times shifted") << shaped(&M4aShape::times_shifted) << QByteArray() << 0
                                       << same << -1 << What::output_times_shifted;
        QTest::newRow("fragments to follow") << shaped(&M4aShape::fragmented) << QByteArray() << 0
                                             << same << -1 << What::output_fragmented;
        QTest::newRow("a fragment after the index")
            << plain << QByteArray("mdat") << 4 << quint64(0x6d6f6f66) << -1
            << What::output_fragmented;
        // The size box takes the type of the time table, so the sample table has two of one and
        // none of the other. The repeated box is the reason expected, not the absent sizes.
        QTest::newRow("two time tables") << plain << QByteArray("stsz") << 4 << quint64(0x73747473)
                                         << -1 << What::output_box_twice;
        QTest::newRow("a frame outside the media data")
            << plain << QByteArray("stco") << 16 << quint64(8) << -1
            << What::output_frames_outside_media;
        // A 20-byte stsz: frames of 3 bytes, as many as the file holds.
        QTest::newRow("frames of 3 bytes, as many as the file holds")
            << shaped(&M4aShape::threes) << QByteArray() << 0 << same << -1
            << What::output_table_too_large;
    }
    void m4a_reader_of_hostile_boxes()
    {
        QFETCH(M4aShape, shape);
        QFETCH(QByteArray, box);
        QFETCH(int, field);
        QFETCH(quint64, value);
        QFETCH(int, cut);
        QFETCH(Reason::What, reason);
        QByteArray bytes = make_m4a(shape);
        if (!box.isEmpty()) {
            const int at = box_at(bytes, box);
            // A row whose box is not in its shape fails here, where it would otherwise write at a
            // meaningless position.
            QVERIFY(at >= 0);
            // Four bytes replace four, so the file keeps its length and later boxes and chunk
            // offsets stay valid.
            bytes.replace(at + field, 4, be32(value));
        }
        // Comes after the file is built because the count rests on its final size: 630 bytes make
        // 210 frames of 3. Each frame fits by size alone, so it is the bound from the source's
        // length that has to stop the table.
        if (shape.threes)
            bytes.replace(box_at(bytes, "stsz") + 16, 4, be32(quint64(bytes.size() / 3)));
        const QString path = out + QStringLiteral("/hostile.m4a");
        write_file(path, cut_at(bytes, cut));
        // Bounded by a source of the track's own length.
        const Made<M4aIndex> index = mp4_index::read(path, 8192);
        const Reason &error = index.why;
        const AlacTrack &track = index.value.track;
        QCOMPARE(error.what, reason);
        // The bound reported is 8192 / 4096 + 16 = 18 frames, far below the 210 promised.
        if (reason == Reason::What::output_table_too_large)
            QCOMPARE(error.expected, 8192 / 4096 + 16);
#ifndef Q_OS_WIN
        // What is taken is what FFmpeg's reader hands its decoder: the same
        // frames, from the same places, at the same times, none of them cut.
        if (reason == Reason::What::none) {
            const LibavPackets oracle = libav_packets(path);
            QCOMPARE(oracle.error, QString());
            // Comes before the loop, which indexes the reader's lists by the oracle's count.
            // QCOMPARE leaves the test on a mismatch, so the lists have equal lengths from here
            // on.
            QCOMPARE(oracle.packets.size(), index.value.frames.size());
            for (int i = 0; i < oracle.packets.size(); ++i) {
                const LibavPacket &p = oracle.packets.at(i);
                QCOMPARE(quint64(p.pos), index.value.frames.at(i).offset);
                QCOMPARE(quint32(p.size), index.value.frames.at(i).size);
                // Both sides count in samples, because the track's timescale is its sample rate:
                // the two frames start at 0 and 4096.
                QCOMPARE(quint64(p.pts), index.value.starts.at(i));
                QVERIFY(!p.trimmed);
            }
        }
#endif
        if (reason == Reason::What::output_audio_tracks)
            QCOMPARE(error.number, 2);
        if (reason == Reason::What::none) {
            QCOMPARE(track.codec, QStringLiteral("alac"));
            QCOMPARE(track.channels, 2u);
            QCOMPARE(track.bit_depth, 16u);
            QCOMPARE(track.sample_rate, 44100u);
            QCOMPARE(track.samples, quint64(8192));
        }
    }

    // An output of more than a mebibyte is read in parts (its boxes' headers,
    // its index, each frame's first bytes), never whole: as a short one is, it
    // passes when sound and is refused when cut short or its index runs past
    // its end.
    void long_output_read_in_parts_data()
    {
        QTest::addColumn<QString>("variant");
        QTest::addColumn<int>("chop");            // bytes cut from the end
        QTest::addColumn<Reason::What>("reason"); // none: read whole
        using What = Reason::What;
        QTest::newRow("sound") << "" << 0 << What::none;
        QTest::newRow("sound, its index first") << "faststart" << 0 << What::none;
        // FFmpeg writes moov after the media unless told otherwise, so two bytes off the end
        // damage the index. With faststart the index comes first and the same cut falls in the
        // last frame, hence the different reason in the row after next.
        QTest::newRow("its index cut short") << "" << 2 << What::output_not_mp4;
        QTest::newRow("its frames cut short") << "faststart" << 2 << What::output_frame_cut_short;
    }
    void long_output_read_in_parts()
    {
        QFETCH(QString, variant);
        QFETCH(int, chop);
        QFETCH(Reason::What, reason);
        if (real_ffmpeg().isEmpty())
            QSKIP(without_ffmpeg());
        const QString source = in + QStringLiteral("/long.flac");
        // Noise hardly compresses, which keeps the output large: 20 seconds of 16-bit stereo at
        // 44.1 kHz is 3,528,000 bytes before coding. Each channel has its own random generator, so
        // the two differ, and samples stay within ±0.2 of full scale.
        QVERIFY(make_flac(
            source,
            QStringLiteral("aevalsrc=0.4*(random(0)-0.5)|0.4*(random(1)-0.5):s=44100:d=20")));
        const QString path = out + QStringLiteral("/long.m4a");
        QStringList options{"-v",  "error", "-y",   "-i",          source,
                            "-vn", "-c:a",  "alac", "-sample_fmt", "s16p"};
        // Must be added before the output path, since FFmpeg applies options to the file named
        // after them.
        if (variant == QLatin1String("faststart"))
            options << "-movflags"
                    << "+faststart";
        QCOMPARE(run_tool(real_ffmpeg(), options << path).exit_code, 0);
        // Guards the premise of the test: a smaller file would not be one of the long outputs that
        // are read in parts.
        QVERIFY(QFileInfo(path).size() > (1 << 20));
        if (chop > 0)
            write_file(path, read_file(path).chopped(chop));
        // No source length is passed here, unlike in the test of hand-made files.
        const Made<M4aIndex> read = mp4_index::read(path);
        const Reason &error = read.why;
        const AlacTrack &track = read.value.track;
        QCOMPARE(error.what, reason);
        if (reason == Reason::What::none) {
            QCOMPARE(track.samples, quint64(20 * 44100));
            // The full check compares the output with the source, so it needs the source's audio
            // print and a description of its stream. The description is filled in by hand from the
            // values the source was generated with: 20 × 44100 = 882,000 samples, stereo, 16 bits.
            const AudioPrint print = print_of(source);
            FlacStream stream;
            stream.total_samples = 20 * 44100;
            stream.sample_rate = 44100;
            stream.channels = 2;
            stream.bits_per_sample = 16;
            // A default Reason stands for no complaint, so a sound long file must pass the whole
            // output check and not just the index reader.
            QCOMPARE(output_check::check(path, stream, &print).why, Reason());
        }
    }
};

TARNWICK_TEST_GUILESS_MAIN(TestMp4Index)
#include "tst_mp4_index.moc"
