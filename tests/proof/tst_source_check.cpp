// The source's check: what arrives as a FLAC file, read with the reference
// decoder and the Ogg library, and the channel mask its tags name.

#include "file_beside.h"
#include "source_check.h"
#include "test_support.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <optional>

using namespace support;

class TestSourceCheck : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir tmp;
    QString in;
    QString out;
    QString log;

private slots:
    void init()
    {
        QVERIFY(tmp.isValid());
        QVERIFY(!start_case(tmp.path(), &in, &out, &log).isEmpty());
    }

    // The source check reads what arrives as a FLAC file with the reference
    // decoder and the Ogg library, and the channel mask of its tags itself:
    // hostile bytes end in a reason, never a crash, a hang or a pass.
    void source_check_of_hostile_bytes_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<Reason::What>("reason");
        using What = Reason::What;
        const What not_flac = What::source_not_flac;
        const What ogg = What::source_ogg_without_flac;
        const QByteArray tiny = read_file(tiny_flac());
        const QByteArray page = QByteArray("OggS\0\x02", 6) + QByteArray(20, '\0');
        QTest::newRow("nothing") << QByteArray() << What::source_empty;
        QTest::newRow("OggS alone") << QByteArray("OggS") << ogg;
        QTest::newRow("an Ogg page header cut short") << page.left(14) << ogg;
        QTest::newRow("an Ogg page of 255 full segments, cut")
            << page + '\xff' + QByteArray(255, '\xff') + QByteArray(100, 'x') << ogg;
        QTest::newRow("fLaC alone") << QByteArray("fLaC") << not_flac;
        QTest::newRow("STREAMINFO cut short") << tiny.left(20) << not_flac;
        QTest::newRow("STREAMINFO longer than the file")
            << QByteArray("fLaC\x80\xff\xff\xff", 8) + tiny.mid(8, 34) << not_flac;
        QByteArray comments = tiny.left(4 + 4 + 34);
        comments[4] = 0x00; // STREAMINFO, not the last block
        // A VORBIS_COMMENT block, the last, promising four billion comments.
        comments += QByteArray("\x84\x00\x00\x10", 4) + QByteArray("\x00\x00\x00\x00", 4) +
                    QByteArray("\xff\xff\xff\xff", 4) + QByteArray(4, 'x');
        QTest::newRow("four billion comments promised") << comments << What::audio_cut_short;
        QTest::newRow("a frame's worth of random bytes")
            << tiny.left(tiny.indexOf(QByteArray("\xff\xf8", 2), 42)) +
                   QByteArray::fromHex("fff8c90c0053a1b2c3d4e5f60718293a4b5c6d7e8f")
            << What::audio_cut_short;
        // The header says one channel; every frame holds two.
        QByteArray one_channel = tiny;
        one_channel[20] = char(one_channel.at(20) & ~0x0e);
        QTest::newRow("frames of more channels than the header's")
            << one_channel << What::source_frames_irregular;
        // The header's sample rate (20 bits from byte 18) other than its frames'.
        const auto with_rate = [&tiny](quint32 rate) {
            QByteArray bytes = tiny;
            set_header_rate(bytes, rate);
            return bytes;
        };
        QTest::newRow("frames of another rate than the header's")
            << with_rate(48000) << What::source_frames_irregular;
        QTest::newRow("a header of no sample rate")
            << with_rate(0) << What::source_frames_irregular;
        QByteArray noise(65536, '\0');
        for (int i = 0; i < noise.size(); ++i)
            noise[i] = char((i * 2654435761u) >> 24);
        QTest::newRow("noise") << noise << not_flac;
        QTest::newRow("noise after fLaC") << QByteArray("fLaC") + noise << not_flac;
        // What stands before a stream is searched past, and is no damage.
        const QByteArray tag = QByteArray("ID3\x03\0\0\0\0\0\x10", 10) + QByteArray(16, '\0');
        QTest::newRow("a stream behind two tags and zeros")
            << tag + tag + QByteArray(300, '\0') + tiny << What::none;
        QTest::newRow("a stream behind text")
            << QByteArray("junk\n").repeated(50) + tiny << What::none;
        QTest::newRow("a tag, then noise") << tag + noise << not_flac;
    }
    void source_check_of_hostile_bytes()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(Reason::What, reason);
        const QString path = in + QStringLiteral("/hostile.flac");
        write_file(path, bytes);
        const Made<std::unique_ptr<SourceCheck>> opened = SourceCheck::open(path);
        SourceCheck *const check = opened.value.get();
        QVERIFY2(check, qPrintable(reasons::words(opened.why)));
        int steps = 0;
        std::optional<Reason> fault;
        while (!(fault = check->step()))
            QVERIFY(++steps < 100000);
        QCOMPARE(fault->what, reason);
        QCOMPARE(check->fault(), *fault);
        QCOMPARE(check->step(), fault);

        // What its header alone tells, before a converter would start: why
        // there is no FLAC stream in it, and nothing of the audio's damage.
        const Made<std::unique_ptr<SourceCheck>> again = SourceCheck::open(path);
        QVERIFY(again.value);
        const bool no_stream = reason == Reason::What::source_empty ||
                               reason == Reason::What::source_not_flac ||
                               reason == Reason::What::source_ogg_without_flac;
        QCOMPARE(again.value->read_header().what, no_stream ? reason : Reason::What::none);
    }

    // What stands at a source's name where it is no file to read: refused
    // with what it is before anything of it is read, by the platform's own
    // open; and the follower's open of an output refuses it too, a device as
    // no regular file.
    void what_cannot_be_opened_data()
    {
        QTest::addColumn<QString>("name"); // in the input folder; "null": the null device
        QTest::addColumn<Reason::What>("reason");
        using What = Reason::What;
        QTest::newRow("no file of that name") << "gone.flac" << What::source_gone_by_name;
        QTest::newRow("a folder on its way gone") << "gone/song.flac" << What::source_gone_by_name;
        QTest::newRow("a folder") << "folder.flac" << What::source_not_regular;
        QTest::newRow("the null device") << "null" << What::source_not_regular;
    }
    void what_cannot_be_opened()
    {
        QFETCH(QString, name);
        QFETCH(Reason::What, reason);
        QVERIFY(QDir(in).mkdir(QStringLiteral("folder.flac")));
#ifdef Q_OS_WIN
        const QString null_device = QStringLiteral("\\\\.\\NUL");
#else
        const QString null_device = QStringLiteral("/dev/null");
#endif
        const bool device = name == QLatin1String("null");
        const QString path = device ? null_device : in + QLatin1Char('/') + name;
        const Made<std::unique_ptr<SourceCheck>> opened = SourceCheck::open(path);
        QVERIFY(!opened.value);
        QCOMPARE(opened.why, Reason::of(reason));
        FileBeside beside;
        const system_error::Error error = beside.open(path);
        QVERIFY(error.failed());
        if (device)
            QCOMPARE(error.common, system_error::Common::not_regular);
    }

    // A channel mask in the tags is read as FFmpeg reads it; a mask that is no
    // number is no mask.
    void channel_mask_tags_data()
    {
        QTest::addColumn<QString>("tag");
        QTest::addColumn<qint64>("mask");
        QTest::newRow("none") << QString() << qint64(-1);
        QTest::newRow("hexadecimal") << "WAVEFORMATEXTENSIBLE_CHANNEL_MASK=0x33" << qint64(0x33);
        QTest::newRow("decimal") << "WAVEFORMATEXTENSIBLE_CHANNEL_MASK=1599" << qint64(1599);
        QTest::newRow("lower case name") << "waveformatextensible_channel_mask=0x3" << qint64(3);
        QTest::newRow("not a number") << "WAVEFORMATEXTENSIBLE_CHANNEL_MASK=0xZZ" << qint64(-1);
        QTest::newRow("negative") << "WAVEFORMATEXTENSIBLE_CHANNEL_MASK=-5" << qint64(-1);
        QTest::newRow("too large")
            << "WAVEFORMATEXTENSIBLE_CHANNEL_MASK=0x1FFFFFFFFFFFFFFFF" << qint64(-1);
    }
    void channel_mask_tags()
    {
        QFETCH(QString, tag);
        QFETCH(qint64, mask);
        const QString path = make_input(in, QStringLiteral("tagged.flac"));
        if (!tag.isEmpty() &&
            run_tool(QStringLiteral("metaflac"), {"--set-tag=" + tag, path}).exit_code != 0)
            QSKIP("the flac tool's metaflac is not at hand");
        const Made<std::unique_ptr<SourceCheck>> opened = SourceCheck::open(path);
        SourceCheck *const check = opened.value.get();
        QVERIFY2(check, qPrintable(reasons::words(opened.why)));
        while (!check->step()) {
        }
        QCOMPARE(check->fault(), Reason());
        QCOMPARE(check->stream().channel_mask, mask);
    }
};

TARNWICK_TEST_GUILESS_MAIN(TestSourceCheck)
#include "tst_source_check.moc"
