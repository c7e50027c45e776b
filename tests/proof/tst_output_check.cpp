// The whole check of what a converter wrote against its source: a real
// conversion spoilt the ways a broken or hostile converter could spoil it, and
// the print that chooses which of its blocks are compared.

#include "audio_print.h"
#include "mp4_index.h"
#include "output_check.h"
#include "output_decoder.h"
#include "source_check.h"
#include "test_support.h"

#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#ifndef Q_OS_WIN
#include "libav_decode.h"
#endif

using namespace support;

// Converts FLAC sources to ALAC with a real FFmpeg, spoils the result or the source, and checks
// that output_check names exactly the fault expected. Qt Test calls each slot ending in _data
// first to fill a table, then runs the slot of the same name once per row, with init() before each
// run. The first two pairs patch bytes of a tiny conversion and compare the reason's kind, then
// its words. The third proves a long output by the source's signature, with and without helpers.
// The last drives the Proof object through its calls in order. The rows share only the temporary
// directory and the paths set in init(), and each test skips itself where there is no FFmpeg.
class TestOutputCheck : public QObject
{
    Q_OBJECT

private:
    // One directory serves every row and is removed with the test object, so the file names the
    // tests reuse, such as made.m4a, must be written afresh by each row. That is why FFmpeg is run
    // with -y, which overwrites without asking.
    QTemporaryDir tmp;
    // The tests use in and out as directories and append file names to them. Sources made for a
    // row go under in, conversions and spoilt copies under out.
    QString in, out, log;

private slots:
    // Runs before every row, not just once per test function. If a check fails here, Qt Test does
    // not run the row's body, so the tests can rely on the paths being set.
    void init()
    {
        QVERIFY(tmp.isValid());
        QVERIFY(!start_case(tmp.path(), &in, &out, &log).isEmpty());
    }

    // The whole check of what the converter wrote, both readers and the audio
    // compared, fed a real conversion spoilt the ways a broken or hostile
    // converter could spoil it: each gives a reason, never a crash, a read
    // outside the file, a hang or a pass; what a real file may hold passes.
    void output_check_of_spoilt_conversions_data()
    {
        QTest::addColumn<QString>("variant");  // how the real converter writes it
        // Offsets count from the box's 4-byte size field. So 0 patches the size, 4 the type, 8 the
        // version, and 12 the first field after version and flags. In the tables, that first field
        // is usually the entry count.
        QTest::addColumn<QByteArray>("box");   // the first box of this type is spoilt
        QTest::addColumn<int>("field");        // at this many bytes from its start
        QTest::addColumn<QByteArray>("value"); // with these bytes
        QTest::addColumn<int>("cut"); // or the file cut after this many bytes (< -1: chopped)
        QTest::addColumn<Reason::What>("reason"); // none for a pass
        using What = Reason::What;
        const What not_mp4 = What::output_not_mp4;
        const What damaged = What::output_sample_table_damaged;
        const QByteArray none;
        const QByteArray max = be32(0xffffffff);
        // A row streams its values in the order of the columns above. An empty box name with a cut
        // of -1 leaves FFmpeg's file untouched, so the rows like this one show that the check does
        // not refuse sound output.
        QTest::newRow("sound") << "" << none << 0 << none << -1 << What::none;
        QTest::newRow("sound, its index first")
            << "faststart" << none << 0 << none << -1 << What::none;
        QTest::newRow("sound, a cover-less video-less file with tags")
            << "tags" << none << 0 << none << -1 << What::none;
        QTest::newRow("sound, with chapters")
            << "chapters" << none << 0 << none << -1 << What::none;
        QTest::newRow("empty") << "" << none << 0 << none << 0 << What::wrote_nothing;
        QTest::newRow("cut inside the first box header") << "" << none << 0 << none << 5 << not_mp4;
        QTest::newRow("cut inside the index, first")
            << "faststart" << none << 0 << none << 200 << not_mp4;
        // The same cut meets different things in the two layouts. FFmpeg writes the index last by
        // default, so taking bytes off the end damages the index. With faststart the index comes
        // first, so the end of the file belongs to the last frame and the index still reads well.
        QTest::newRow("cut inside the index") << "" << none << 0 << none << -2 << not_mp4;
        QTest::newRow("cut inside the frames")
            << "faststart" << none << 0 << none << -2 << What::output_frame_cut_short;
        QTest::newRow("two audio tracks")
            << "two tracks" << none << 0 << none << -1 << What::output_audio_tracks;
        // Byte 16 of hdlr is the handler type, after version, flags and a reserved word. Turning
        // it into "vide" leaves the track whole but no longer an audio one.
        QTest::newRow("no audio track") << "" << QByteArray("hdlr") << 16 << QByteArray("vide")
                                        << -1 << What::output_no_audio_track;
        // The two size rows take the limits from both sides: 0x7fffffff reaches far past the end
        // of the file, and 4 is less than the 8 bytes that the size and type take up themselves.
        QTest::newRow("a box larger than the file")
            << "" << QByteArray("moov") << 0 << be32(0x7fffffff) << -1 << not_mp4;
        QTest::newRow("a box smaller than its header")
            << "" << QByteArray("moov") << 0 << be32(4) << -1 << not_mp4;
        // A box of size 0 would leave a walk that steps from box to box by their sizes standing
        // still, so this row also shows that the reader ends.
        QTest::newRow("a zero-sized sample size box")
            << "" << QByteArray("stsz") << 0 << be32(0) << -1 << damaged;
        QTest::newRow("four billion frames of one size")
            << "" << QByteArray("stsz") << 16 << max << -1 << damaged;
        QTest::newRow("four billion chunk runs promised")
            << "" << QByteArray("stsc") << 12 << max << -1 << damaged;
        QTest::newRow("four billion chunks promised")
            << "" << QByteArray("stco") << 12 << max << -1 << damaged;
        // Chunks are numbered from 1 in stsc, so a run starting at chunk 0 names no chunk. The row
        // after it raises the frames per chunk to 7, where 8820 samples at 4096 a frame make only
        // 3 frames.
        QTest::newRow("a chunk run from chunk 0")
            << "" << QByteArray("stsc") << 16 << be32(0) << -1 << damaged;
        QTest::newRow("more frames per chunk than there are")
            << "" << QByteArray("stsc") << 20 << be32(7) << -1 << damaged;
        QTest::newRow("a chunk beyond the end of the file")
            << "" << QByteArray("stco") << 16 << be32(0xfffffff0) << -1
            << What::output_frames_outside_media;
        // The last frame's last byte in the index's header.
        QTest::newRow("a chunk one byte off")
            << "" << QByteArray("stco") << 19 << QByteArray(1, '\x31') << -1
            << What::output_frames_outside_media;
        // Byte 20 is the length given to each frame of the first run. Two full frames of 8192
        // would already make 16384 samples, well past the source's 8820.
        QTest::newRow("frames said twice as long")
            << "" << QByteArray("stts") << 20 << be32(8192) << -1 << What::output_duration;
        // The sample rate is written in more than one place: as the time scale in mdhd and again
        // in the ALAC configuration. This row and the next change one each, so a check that read
        // only one of them would let the other row pass.
        QTest::newRow("another sample rate in the media header")
            << "" << QByteArray("mdhd") << 20 << be32(48000) << -1 << What::output_rate;
        QTest::newRow("another sample rate in the ALAC configuration")
            << "" << QByteArray("alac") << -32 << be32(48000) << -1 << What::output_rate;

        // What players read on the way to the samples, spoilt field by field
        // in FFmpeg's own output.
        QTest::newRow("sound, no edit list")
            << "" << QByteArray("edts") << 4 << QByteArray("free") << -1 << What::none;
        QTest::newRow("sound, tags, its index first, no edit list")
            << "tags faststart" << QByteArray("edts") << 4 << QByteArray("free") << -1
            << What::none;
        const What edited = What::output_edit_list;
        // An edit holds its length at 16, its start in the media at 20 and its speed at 24. The
        // start counts in samples: 1764 / 44100 is 40 ms skipped. The length counts in the movie's
        // milliseconds: 40 of the 200 that the audio lasts. The speed is 16.16 fixed point, so
        // 0x20000 is 2.0.
        QTest::newRow("an edit that starts later")
            << "" << QByteArray("elst") << 20 << be32(1764) << -1 << edited;
        QTest::newRow("an edit of a second of its five")
            << "" << QByteArray("elst") << 16 << be32(40) << -1 << edited;
        QTest::newRow("an edit at double speed")
            << "" << QByteArray("elst") << 24 << be32(0x20000) << -1 << edited;
        QTest::newRow("two edits promised")
            << "" << QByteArray("elst") << 12 << be32(2) << -1 << edited;
        const What version = What::output_box_version;
        // Byte 8 is the version. In these boxes, version 1 widens the times to 64 bits and so
        // moves the fields after them. The fields of an unknown version therefore cannot be
        // trusted to lie where they are looked for, and the version itself is the reason given.
        QTest::newRow("a media header of version 2")
            << "" << QByteArray("mdhd") << 8 << QByteArray(1, 2) << -1 << version;
        QTest::newRow("a track header of version 2")
            << "" << QByteArray("tkhd") << 8 << QByteArray(1, 2) << -1 << version;
        QTest::newRow("a movie header of version 2")
            << "" << QByteArray("mvhd") << 8 << QByteArray(1, 2) << -1 << version;
        QTest::newRow("an edit list of version 2")
            << "" << QByteArray("elst") << 8 << QByteArray(1, 2) << -1 << version;
        QTest::newRow("a renamed movie header")
            << "" << QByteArray("mvhd") << 4 << QByteArray("mvhx") << -1
            << What::output_no_movie_header;
        const What lasts = What::output_duration;
        // Three headers state the length, each in its own field. The media header counts samples,
        // so 4410 is half of 8820. The track and movie headers count milliseconds: 8820 / 44100 is
        // 200 ms, so 100 is half, and 199 shows that even one unit too few is refused.
        QTest::newRow("a media header of half its samples")
            << "" << QByteArray("mdhd") << 24 << be32(4410) << -1 << lasts;
        QTest::newRow("a track header of half its time")
            << "" << QByteArray("tkhd") << 28 << be32(100) << -1 << lasts;
        QTest::newRow("a movie header a millisecond short")
            << "" << QByteArray("mvhd") << 24 << be32(199) << -1 << lasts;
        // Byte 11 is the lowest byte of the track header's flags. The value 2 keeps the bit for
        // "in the movie" but clears bit 1, "enabled".
        QTest::newRow("a disabled track") << "" << QByteArray("tkhd") << 11 << QByteArray(1, 2)
                                          << -1 << What::output_track_disabled;
        QTest::newRow("a track of no volume")
            << "" << QByteArray("tkhd") << 44 << be32(0) << -1 << What::output_played_otherwise;
        // The movie's rate is 16.16 fixed point with 0x10000 as normal speed, so 0x8000 is half.
        // The samples are all still there and decode alike; only a player would treat them
        // differently.
        QTest::newRow("a movie at half pace") << "" << QByteArray("mvhd") << 28 << be32(0x8000)
                                              << -1 << What::output_played_otherwise;
        QTest::newRow("no sample descriptions")
            << "" << QByteArray("stsd") << 12 << be32(0) << -1 << What::output_sample_descriptions;
        QTest::newRow("chunks of sample description 2")
            << "" << QByteArray("stsc") << 24 << be32(2) << -1
            << What::output_sample_description_index;
        QTest::newRow("no data reference")
            << "" << QByteArray("dref") << 12 << be32(0) << -1 << What::output_data_elsewhere;
        // The lowest flag of a "url " box says that the media lies in this same file. Clearing
        // version and flags together takes that away, though no other file is named.
        QTest::newRow("a data reference to another file")
            << "" << QByteArray("url ") << 8 << be32(0) << -1 << What::output_data_elsewhere;
        QTest::newRow("a fragment after the index")
            << "faststart" << QByteArray("free") << 4 << QByteArray("moof") << -1
            << What::output_fragmented;
        // Renaming stsz gives the table two stts boxes and takes away its sample sizes. The reason
        // expected is the repeated box, not the missing one.
        QTest::newRow("two time tables")
            << "" << QByteArray("stsz") << 4 << QByteArray("stts") << -1 << What::output_box_twice;
        // A 20-byte sample size box: frames of 3 bytes, as many as the file
        // holds, refused before any is listed.
        QTest::newRow("frames of 3 bytes, as many as the file holds")
            << "" << QByteArray("stsz") << 12 << QByteArray("threes") << -1
            << What::output_table_too_large;
        QTest::newRow("an ALAC configuration of 24 bits")
            << "" << QByteArray("alac") << -17 << QByteArray(1, 24) << -1 << What::output_depth;
        // One channel is a valid configuration that merely differs from the source's two. Nine, in
        // the next row, is more than ALAC's eight, so there the configuration itself is refused
        // before any comparison with the source.
        QTest::newRow("an ALAC configuration of one channel")
            << "" << QByteArray("alac") << -21 << QByteArray(1, 1) << -1 << What::output_channels;
        QTest::newRow("an ALAC configuration of 9 channels")
            << "" << QByteArray("alac") << -21 << QByteArray(1, 9) << -1
            << What::output_configuration_invalid;
        QTest::newRow("an ALAC configuration of 255 bits")
            << "" << QByteArray("alac") << -17 << QByteArray(1, '\xff') << -1 << What::output_depth;
        QTest::newRow("a frame of other audio")
            << "" << QByteArray("mdat") << 300 << QByteArray("\x5a\xa5\x5a\xa5") << -1
            << What::output_frame_undecodable;
    }
    void output_check_of_spoilt_conversions()
    {
        QFETCH(QString, variant);
        QFETCH(QByteArray, box);
        QFETCH(int, field);
        QFETCH(QByteArray, value);
        QFETCH(int, cut);
        QFETCH(Reason::What, reason);
        if (real_ffmpeg().isEmpty())
            QSKIP(without_ffmpeg());
        const QString made = out + QStringLiteral("/made.m4a");
        // The order of the arguments matters to FFmpeg: inputs come first, and options placed
        // after them apply to the output file. So the chapters' second -i is added before any
        // output option, and the output's name is added last, when the tool is run.
        QStringList options{"-v", "error", "-y", "-i", tiny_flac()};
        if (variant == QLatin1String("chapters")) {
            // Chapters, as a FLAC file's tags can name them: FFmpeg writes
            // them as a text track beside the audio.
            const QString chapters = out + QStringLiteral("/chapters.txt");
            write_file(chapters, ";FFMETADATA1\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=100\n"
                                 "title=One\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=100\nEND=200\n"
                                 "title=Two\n");
            // The chapter file is input 1, hence -map_chapters 1, while 0:a keeps the audio to the
            // FLAC's. The two chapters of 100 ms each cover the 200 ms of audio.
            options << "-i" << chapters << "-map"
                    << "0:a"
                    << "-map_chapters"
                    << "1";
        }
        if (variant == QLatin1String("two tracks"))
            options << "-map"
                    << "0:a"
                    << "-map"
                    << "0:a";
        // Asking for s16p keeps the output at 16 bits, the depth set in the source description
        // below. -vn leaves out pictures, so that the audio is the only stream beside any
        // chapters.
        options << "-vn"
                << "-c:a"
                << "alac"
                << "-sample_fmt"
                << "s16p";
        if (variant.contains(QLatin1String("faststart")))
            options << "-movflags"
                    << "+faststart";
        if (variant.startsWith(QLatin1String("tags")))
            options << "-metadata"
                    << "title=A title"
                    << "-metadata"
                    << "artist=Ünïcödé";
        QCOMPARE(run_tool(real_ffmpeg(), options << made).exit_code, 0);
        QByteArray bytes = read_file(made);
        if (!box.isEmpty()) {
            // A negative field counts in the box's last copy: the ALAC entry's
            // own configuration, inside the sample entry of the same name.
            const int at = box_at(bytes, box, field < 0);
            QVERIFY(at >= 0);
            // The count depends on how large the conversion came out, so the table holds only a
            // placeholder. It becomes 8 bytes, the common size 3 at 12 and the count at 16, chosen
            // so that all the frames together still fit within the file's size.
            if (value == "threes")
                value = be32(3) + be32(quint64(bytes.size() / 3));
            // Overwrites as many bytes as it puts in, so the file's length and every offset
            // written in it stay as they were, and the patched field is the only thing wrong.
            bytes.replace(at + qAbs(field), value.size(), value);
        }
        const QString path = out + QStringLiteral("/hostile.m4a");
        write_file(path, cut_at(bytes, cut));
        FlacStream source;
        source.total_samples = 8820;
        source.sample_rate = 44100;
        source.channels = 2;
        source.bits_per_sample = 16;
        const AudioPrint print = print_of(tiny_flac());
        // The print must cover the whole source, or a fault in the output could lie where nothing
        // is compared.
        QCOMPARE(print.samples(), quint64(8820));
        const output_check::Checked checked = output_check::check(path, source, &print);
        const Reason verdict = checked.why;
        QCOMPARE(verdict.what, reason);
        // A sound output's tags come back with its check, by the names
        // FFmpeg's reader gives them.
        if (reason == Reason::What::none && variant.startsWith(QLatin1String("tags"))) {
            QVERIFY(checked.tags.contains({QStringLiteral("title"), QStringLiteral("A title")}));
            QVERIFY(checked.tags.contains({QStringLiteral("artist"), QStringLiteral("Ünïcödé")}));
        }
#ifndef Q_OS_WIN
        // What passes is what FFmpeg's libraries play: every sample of the
        // source, no more.
        if (reason == Reason::What::none) {
            const LibavAudio oracle = libav_decode(path);
            QCOMPARE(oracle.error, QString());
            QCOMPARE(oracle.rate, 44100u);
            const QByteArray pcm = decode_pcm16(tiny_flac());
            QCOMPARE(oracle.planes.size(), 2);
            // Decoded PCM takes 4 bytes per sample time, two channels of 2 bytes, so one plane's
            // count times 4 must equal its size: 8820 * 4 is 35280. This also catches padding at
            // the end, which the loop below could not tell apart from audio.
            QCOMPARE(qsizetype(oracle.planes.at(0).size()) * 4, qsizetype(pcm.size()));
            const auto *samples = reinterpret_cast<const qint16 *>(pcm.constData());
            for (int n = 0; n < oracle.planes.at(0).size(); ++n) {
                // The oracle gives one plane per channel while the PCM is interleaved, so channel
                // c of sample n is at 2 * n + c. The PCM is little-endian whatever the machine,
                // hence the conversion.
                for (int c = 0; c < 2; ++c)
                    QCOMPARE(oracle.planes.at(c).at(n), qFromLittleEndian(samples[2 * n + c]));
            }
        }
#endif
    }

    // Real conversions spoilt by hand, and the words their reasons are said
    // in: what differs, and where.
    void words_of_spoilt_conversions_data()
    {
        QTest::addColumn<QString>("variant");
        QTest::addColumn<QByteArray>("box");
        QTest::addColumn<int>("field");
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<int>("cut");
        QTest::addColumn<QString>("words");
        const QString differs =
            QStringLiteral("the converter's output does not match the source: ");
        QTest::newRow("another rate in the configuration than in the media header")
            << "" << QByteArray("alac") << -32 << be32(48000) << -1
            << differs + "its sample rate is 48000 Hz, not 44100 Hz";
        QTest::newRow("another rate in the media header than in the configuration")
            << "" << QByteArray("mdhd") << 20 << be32(22050) << -1
            << differs + "its sample rate is 22050 Hz, not 44100 Hz";
        // The middle frame's flag of samples stored as they are turned on:
        // its bits run out long before 4096 stored samples would.
        QTest::newRow("a bit turned over in the middle frame")
            << "middle frame" << QByteArray() << 2 << QByteArray(1, '\x02') << -1
            << differs + "its audio cannot be decoded at 0.1 s";
        // The last frame, of the last 628 samples, cut.
        QTest::newRow("frames past the end of the file")
            << "faststart" << QByteArray() << 0 << QByteArray() << -300
            << differs + "its audio breaks off at 0.2 s";
        QTest::newRow("a media header of half its samples")
            << "" << QByteArray("mdhd") << 24 << be32(4410) << -1
            << differs + "its media header says it lasts 0.1 s, its samples 0.2 s";
        // The words here have three decimals where the row before has one: rounded to a tenth,
        // 0.199 and 0.200 would both read 0.2 and the message would contradict itself.
        QTest::newRow("a movie header a millisecond short")
            << "" << QByteArray("mvhd") << 24 << be32(199) << -1
            << differs + "its movie header says it lasts 0.199 s, its samples 0.200 s";
        QTest::newRow("an edit that starts later")
            << "" << QByteArray("elst") << 20 << be32(1764) << -1
            << differs + "its edit list would have players start or stop its audio elsewhere "
                         "than its samples do";
        QTest::newRow("a media header of version 2")
            << "" << QByteArray("mdhd") << 8 << QByteArray(1, 2) << -1
            << differs + "its \"mdhd\" box is of version 2, which players do not read alike";
        QTest::newRow("frames of 3 bytes, as many as the file holds")
            << "" << QByteArray("stsz") << 12 << QByteArray("threes") << -1
            << differs + "its sample table has %1 entries, more than its source's length "
                         "allows (18)";
    }
    void words_of_spoilt_conversions()
    {
        QFETCH(QString, variant);
        QFETCH(QByteArray, box);
        QFETCH(int, field);
        QFETCH(QByteArray, value);
        QFETCH(int, cut);
        QFETCH(QString, words);
        if (real_ffmpeg().isEmpty())
            QSKIP(without_ffmpeg());
        const QString made = out + QStringLiteral("/made.m4a");
        QStringList options{"-v",  "error", "-y",   "-i",          tiny_flac(),
                            "-vn", "-c:a",  "alac", "-sample_fmt", "s16p"};
        if (variant == QLatin1String("faststart"))
            options << "-movflags"
                    << "+faststart";
        QCOMPARE(run_tool(real_ffmpeg(), options << made).exit_code, 0);
        QByteArray bytes = read_file(made);
        int at = -1;
        if (variant == QLatin1String("middle frame")) {
            // The frame has no box of its own to search for, so its place is taken from the index.
            // The test first makes sure that there are exactly three frames, which makes frame 1
            // the middle one.
            const Made<M4aIndex> read = mp4_index::read(made);
            QCOMPARE(read.why, Reason());
            QCOMPARE(read.value.frames.size(), 3);
            at = int(read.value.frames.at(1).offset);
            // Turns over only the bits set in the value and leaves the others as the encoder wrote
            // them, unlike the box rows, which overwrite whole bytes.
            bytes[at + field] = char(bytes.at(at + field) ^ value.at(0));
        } else if (!box.isEmpty()) {
            at = box_at(bytes, box, field < 0);
            QVERIFY(at >= 0);
            if (value == "threes") {
                value = be32(3) + be32(quint64(bytes.size() / 3));
                // The message states the number of entries, which is known only now. QFETCH made
                // local copies, so filling in the words leaves the table's row untouched.
                words = words.arg(bytes.size() / 3);
            }
            bytes.replace(at + qAbs(field), value.size(), value);
        }
        const QString path = out + QStringLiteral("/spoilt.m4a");
        write_file(path, cut_at(bytes, cut));
        FlacStream source;
        source.total_samples = 8820;
        source.sample_rate = 44100;
        source.channels = 2;
        source.bits_per_sample = 16;
        const AudioPrint print = print_of(tiny_flac());
        QCOMPARE(reasons::words(output_check::check(path, source, &print).why), words);
    }

    // A 16-bit source's signature proves its whole output, on this thread
    // alone or with helpers decoding ahead at a batch's end: the same verdict
    // either way, and where a frame cannot be read, the earliest such frame.
    void signature_proves_the_whole_output_data()
    {
        QTest::addColumn<QString>("spoilt");      // how the output differs from the conversion
        QTest::addColumn<Reason::What>("reason"); // none for a pass
        QTest::newRow("sound") << "" << Reason::What::none;
        QTest::newRow("one sample off") << "sample" << Reason::What::output_signature_differs;
        // Each pair's type turned over is a fill element's.
        QTest::newRow("two frames spoilt, the earlier said")
            << "frames" << Reason::What::output_frame_element;
    }
    void signature_proves_the_whole_output()
    {
        QFETCH(QString, spoilt);
        QFETCH(Reason::What, reason);
        if (real_ffmpeg().isEmpty())
            QSKIP(without_ffmpeg());
        const QString source = fixture(QStringLiteral("long.flac"));
        const Made<std::unique_ptr<SourceCheck>> opened = SourceCheck::open(source);
        // A borrowed pointer: opened owns the check and must outlive it. The header has to be read
        // before stream() is asked for, since the stream's description comes from it.
        SourceCheck *const check = opened.value.get();
        QVERIFY(check && !check->read_header().failed());
        const FlacStream stream = check->stream();
        QVERIFY(output_check::signature_proves(stream));
        const QString path = out + QStringLiteral("/long.m4a");
        QStringList options{"-v",  "error", "-y",   "-i",          source,
                            "-vn", "-c:a",  "alac", "-sample_fmt", "s16p"};
        // Adds 1/32768, the smallest step of 16 bits, to one sample of channel 0. Sample 2000000
        // falls in frame 488 (2000000 / 4096), deep inside the file, so a proof that read only the
        // start or the end would miss it. The quotes are for FFmpeg's filter parser, which would
        // otherwise split at the commas.
        if (spoilt == QLatin1String("sample"))
            options << "-af"
                    << "aeval='if(eq(n,2000000)*eq(ch,0),val(ch)+1/32768,val(ch))':c=same";
        QCOMPARE(run_tool(real_ffmpeg(), options << path).exit_code, 0);
        quint64 spoilt_at = 0;
        if (spoilt == QLatin1String("frames")) {
            // Two frames, far apart, each with its first bytes turned over.
            DecodedOutput reader;
            QCOMPARE(reader.open(path), Reason());
            QByteArray bytes = read_file(path);
            const Made<M4aIndex> read = mp4_index::read(path);
            QCOMPARE(read.why, Reason());
            const M4aIndex &index = read.value;
            for (const int frame : {300, 500}) {
                const int at = int(index.frames.at(frame).offset);
                // A pair's type is 001 in the first three bits, and turned over it becomes 110,
                // the fill element.
                for (int i = 0; i < 4; ++i)
                    bytes[at + i] = char(~bytes.at(at + i));
            }
            // The verdict's place is a sample position, not a frame number. Frame 500 is spoilt
            // too, and helpers may come to it before frame 300 is done, so the start of 300 is the
            // only right answer.
            spoilt_at = index.starts.at(300);
            write_file(path, bytes);
        }
        // With no print passed, the signature is the only proof. Zero helpers keeps the work on
        // this thread, and three must not change the verdict or the place.
        for (const int helpers : {0, 3}) {
            const Reason verdict = output_check::check(path, stream, nullptr, helpers).why;
            QCOMPARE(verdict.what, reason);
            if (spoilt == QLatin1String("frames"))
                QCOMPARE(verdict.at, spoilt_at);
        }
    }

    // The one choice of how an output is proven, from its source's header: by
    // the signature where it proves the output, the source read only where
    // that fails, to tell whose fault it is; by its blocks, read beside the
    // converter, where it cannot (no signature, Ogg); the output read only
    // where its converter wrote it whole.
    void proof_chosen_from_the_source_data()
    {
        QTest::addColumn<QString>("source"); // a kind of make_flac_variant, or none
        QTest::addColumn<QString>("output"); // "sound", "a sample off", "empty"
        QTest::addColumn<bool>("whole");     // the converter exited as if all were well
        QTest::addColumn<Reason::What>("source_fault");
        QTest::addColumn<Reason::What>("output_fault");
        QTest::addColumn<Reason::What>("signature_fault");
        using W = Reason::What;
        QTest::newRow("by its signature, sound")
            << "sound"
            << "sound" << true << W::none << W::none << W::none;
        QTest::newRow("by its signature, a sample off: then block by block")
            << "sound"
            << "a sample off" << true << W::none << W::audio_differs << W::output_signature_differs;
        QTest::newRow("by its signature, not written whole: the source alone")
            << "sound"
            << "a sample off" << false << W::none << W::none << W::none;
        // The output is a sample off as well, yet no fault is laid on it: the signature's mismatch
        // leads to reading the source, and a source that fails its own checksum takes the blame.
        QTest::newRow("by its signature, a damaged source: whose fault it is")
            << "checksum flipped"
            << "a sample off" << true << W::frame_checksum << W::none
            << W::output_signature_differs;
        QTest::newRow("a damaged source, not written whole")
            << "checksum flipped"
            << "sound" << false << W::frame_checksum << W::none << W::none;
        QTest::newRow("no signature: by its blocks, sound")
            << "no signature"
            << "sound" << true << W::none << W::none << W::none;
        QTest::newRow("no signature: by its blocks, a sample off")
            << "no signature"
            << "a sample off" << true << W::none << W::audio_differs << W::none;
        QTest::newRow("Ogg: by its blocks, a sample off")
            << "Ogg"
            << "a sample off" << true << W::none << W::audio_differs << W::none;
        QTest::newRow("Ogg with a signature: by its blocks all the same")
            << "Ogg by the flac tool"
            << "a sample off" << true << W::none << W::audio_differs << W::none;
        QTest::newRow("a damaged source by its blocks")
            << "no signature, checksum flipped"
            << "sound" << true << W::frame_checksum << W::none << W::none;
        QTest::newRow("nothing to prove it by: an empty output")
            << ""
            << "empty" << true << W::none << W::wrote_nothing << W::none;
        QTest::newRow("nothing to prove it by: not written whole")
            << ""
            << "empty" << false << W::none << W::none << W::none;
        // The sample that is off goes unseen here, since there is no source to compare with.
        // Without one, only an empty output is a fault, and only if the converter claims to have
        // written it whole.
        QTest::newRow("nothing to prove it by: an output that holds something")
            << ""
            << "a sample off" << true << W::none << W::none << W::none;
    }
    void proof_chosen_from_the_source()
    {
        QFETCH(QString, source);
        QFETCH(QString, output);
        QFETCH(bool, whole);
        QFETCH(Reason::What, source_fault);
        QFETCH(Reason::What, output_fault);
        QFETCH(Reason::What, signature_fault);
        if (real_ffmpeg().isEmpty())
            QSKIP(without_ffmpeg());
        // The output is converted from a sound copy of the source, as a
        // converter that read past its damage would write it.
        const QString sound = in + QStringLiteral("/sound.flac");
        const QString damaged = in + QStringLiteral("/source.flac");
        QString kind = source;
        // The longer text has to go first. "no signature, checksum flipped" then becomes "no
        // signature"; removing the shorter first would leave a trailing comma and space, which
        // names another kind. Plain "checksum flipped" becomes empty and is made as "sound".
        kind.remove(QStringLiteral(", checksum flipped"))
            .remove(QStringLiteral("checksum flipped"));
        QVERIFY(make_flac_variant(sound, kind.isEmpty() ? QStringLiteral("sound") : kind));
        if (source.contains(QLatin1String("checksum flipped")))
            QVERIFY(make_flac_variant(damaged, source));
        else
            QVERIFY(QFile::copy(sound, damaged));
        const QString path = out + QStringLiteral("/.unfinished.m4a");
        if (output == QLatin1String("empty")) {
            write_file(path, {});
        } else {
            QStringList options{"-v",  "error", "-y",   "-i",          sound,
                                "-vn", "-c:a",  "alac", "-sample_fmt", "s16p"};
            // Here the step is put on channel 1 at sample 100000, in frame 24, so that finding it
            // takes a look at both channels and beyond the first frames.
            if (output == QLatin1String("a sample off"))
                options << "-af"
                        << "aeval='if(eq(n,100000)*eq(ch,1),val(ch)+1/32768,val(ch))':c=same";
            QCOMPARE(run_tool(real_ffmpeg(), options << path).exit_code, 0);
        }

        const Made<std::unique_ptr<SourceCheck>> opened = SourceCheck::open(damaged);
        QCOMPARE(opened.why, Reason());
        // Rows without a source hand the proof a null check, its sign that there is nothing to
        // compare with. The file is still opened and its header read, so every row goes through
        // the same steps.
        SourceCheck *const check = source.isEmpty() ? nullptr : opened.value.get();
        QCOMPARE(opened.value->read_header(), Reason());
        // The proof is given this flag's address and the borrowed check. Both are declared before
        // it and so are destroyed after it.
        const std::atomic_bool cancel{false};
        output_check::Proof proof(check, path, &cancel);
        // The proof is told that the converter has ended and then waits for the source before
        // prove() is asked for its findings. Each finding is compared separately, so a fault laid
        // on the wrong side fails the row even if some fault was expected.
        proof.converter_ended();
        proof.await_source();
        const output_check::Found found = proof.prove(whole, [] { return 1; });
        QCOMPARE(found.source.what, source_fault);
        QCOMPARE(found.output.what, output_fault);
        QCOMPARE(found.signature.what, signature_fault);
        QVERIFY(!found.cancelled);
        // What the conversion left out: its pictures and tags, its depth.
        QCOMPARE(found.lost.bits_from, 0u);
        QCOMPARE(found.lost.pictures, 0);
    }
};

TARNWICK_TEST_GUILESS_MAIN(TestOutputCheck)
#include "tst_output_check.moc"
