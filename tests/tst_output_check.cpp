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
#include <QtTest>

using namespace support;

class TestOutputCheck : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir tmp;
    QString in, out, log;

private slots:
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
        QTest::newRow("sound") << "" << none << 0 << none << -1 << What::none;
        QTest::newRow("sound, its index first")
            << "faststart" << none << 0 << none << -1 << What::none;
        QTest::newRow("sound, a cover-less video-less file with tags")
            << "tags" << none << 0 << none << -1 << What::none;
        QTest::newRow("empty") << "" << none << 0 << none << 0 << What::wrote_nothing;
        QTest::newRow("cut inside the first box header") << "" << none << 0 << none << 5 << not_mp4;
        QTest::newRow("cut inside the index, first")
            << "faststart" << none << 0 << none << 200 << not_mp4;
        QTest::newRow("cut inside the index") << "" << none << 0 << none << -2 << not_mp4;
        QTest::newRow("cut inside the frames") << "faststart" << none << 0 << none << -2 << damaged;
        QTest::newRow("two audio tracks")
            << "two tracks" << none << 0 << none << -1 << What::output_audio_tracks;
        QTest::newRow("no audio track") << "" << QByteArray("hdlr") << 16 << QByteArray("vide")
                                        << -1 << What::output_no_audio_track;
        QTest::newRow("a box larger than the file")
            << "" << QByteArray("moov") << 0 << be32(0x7fffffff) << -1 << not_mp4;
        QTest::newRow("a box smaller than its header")
            << "" << QByteArray("moov") << 0 << be32(4) << -1 << not_mp4;
        QTest::newRow("a zero-sized sample size box")
            << "" << QByteArray("stsz") << 0 << be32(0) << -1 << damaged;
        QTest::newRow("four billion frames of one size")
            << "" << QByteArray("stsz") << 16 << max << -1 << damaged;
        QTest::newRow("four billion chunk runs promised")
            << "" << QByteArray("stsc") << 12 << max << -1 << damaged;
        QTest::newRow("four billion chunks promised")
            << "" << QByteArray("stco") << 12 << max << -1 << damaged;
        QTest::newRow("a chunk run from chunk 0")
            << "" << QByteArray("stsc") << 16 << be32(0) << -1 << damaged;
        QTest::newRow("more frames per chunk than there are")
            << "" << QByteArray("stsc") << 20 << be32(7) << -1 << damaged;
        QTest::newRow("a chunk beyond the end of the file")
            << "" << QByteArray("stco") << 16 << be32(0xfffffff0) << -1 << damaged;
        QTest::newRow("a chunk one byte off")
            << "" << QByteArray("stco") << 19 << QByteArray(1, '\x31') << -1
            << What::output_frame_channels;
        QTest::newRow("frames said twice as long")
            << "" << QByteArray("stts") << 20 << be32(8192) << -1 << What::output_frame_length;
        QTest::newRow("another sample rate in the media header")
            << "" << QByteArray("mdhd") << 20 << be32(48000) << -1 << damaged;
        QTest::newRow("an ALAC configuration of 24 bits")
            << "" << QByteArray("alac") << -17 << QByteArray(1, 24) << -1 << What::output_depth;
        QTest::newRow("an ALAC configuration of one channel")
            << "" << QByteArray("alac") << -21 << QByteArray(1, 1) << -1 << What::output_channels;
        QTest::newRow("an ALAC configuration of 9 channels")
            << "" << QByteArray("alac") << -21 << QByteArray(1, 9) << -1
            << What::output_configuration_invalid;
        QTest::newRow("an ALAC configuration of 255 bits")
            << "" << QByteArray("alac") << -17 << QByteArray(1, '\xff') << -1 << What::output_depth;
        QTest::newRow("a frame of other audio")
            << "" << QByteArray("mdat") << 300 << QByteArray("\x5a\xa5\x5a\xa5") << -1
            << What::output_frame_cut_short;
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
        QStringList options{"-v", "error", "-y", "-i", tiny_flac()};
        if (variant == QLatin1String("two tracks"))
            options << "-map"
                    << "0:a"
                    << "-map"
                    << "0:a";
        options << "-vn"
                << "-c:a"
                << "alac"
                << "-sample_fmt"
                << "s16p";
        if (variant == QLatin1String("faststart"))
            options << "-movflags"
                    << "+faststart";
        if (variant == QLatin1String("tags"))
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
        QCOMPARE(print.samples(), quint64(8820));
        const Reason verdict = output_check::check(path, source, &print);
        QCOMPARE(verdict.what, reason);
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
        SourceCheck *const check = opened.value.get();
        QVERIFY(check && check->read_header());
        const FlacStream stream = check->stream();
        QVERIFY(output_check::signature_proves(stream));
        const QString path = out + QStringLiteral("/long.m4a");
        QStringList options{"-v",  "error", "-y",   "-i",          source,
                            "-vn", "-c:a",  "alac", "-sample_fmt", "s16p"};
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
                for (int i = 0; i < 4; ++i)
                    bytes[at + i] = char(~bytes.at(at + i));
            }
            spoilt_at = index.starts.at(300);
            write_file(path, bytes);
        }
        for (const int helpers : {0, 3}) {
            const Reason verdict = output_check::check(path, stream, nullptr, nullptr, helpers);
            QCOMPARE(verdict.what, reason);
            if (spoilt == QLatin1String("frames"))
                QCOMPARE(verdict.at, spoilt_at);
        }
    }
};

TARNWICK_TEST_GUILESS_MAIN(TestOutputCheck)
#include "tst_output_check.moc"
