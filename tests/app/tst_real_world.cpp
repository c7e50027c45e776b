// What real music folders and real machines do: awkward names, damaged and
// unusual files, output folders that go away or fill up, converters killed from
// outside. Each case either converts correctly or is reported with a reason;
// none hangs, loses an earlier output or leaves a temporary file.

#include "batch_plan.h"
#include "batch_report.h"
#include "conversion_thread.h"
#include "converter_app.h"
#include "converter_run.h"
#include "source_folder.h"
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <cmath>

#include <fcntl.h>
#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

using namespace support;

namespace
{

// Mounts a small file system of the test's own; root only.
bool mount_tmpfs(const QString &where, const QString &options)
{
#ifdef Q_OS_WIN
    Q_UNUSED(where);
    Q_UNUSED(options);
    return false;
#else
    if (geteuid() != 0)
        return false;
    return run_tool(QStringLiteral("mount"),
                    {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"), options,
                     QStringLiteral("tmpfs"), where})
               .exit_code == 0;
#endif
}

void unmount(const QString &where)
{
    run_tool(QStringLiteral("umount"), {where});
}

} // namespace

class TestRealWorld : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir tmp;
    QString base;
    QString in;
    QString out;

    // A FLAC file made by the real converter: a tone with a few channels.
    bool tone(const QString &path, int channels = 2, const QString &sample_fmt = "s16",
              double seconds = 0.5, int rate = 44100)
    {
        QStringList parts;
        for (int c = 0; c < channels; ++c)
            parts << QStringLiteral("0.3*sin(2*PI*%1*t)").arg(220 + 110 * c);
        return make_flac(path,
                         QStringLiteral("aevalsrc=%1:s=%2:d=%3")
                             .arg(parts.join(QLatin1Char('|')))
                             .arg(rate)
                             .arg(seconds),
                         {"-sample_fmt", sample_fmt});
    }

    // A FLAC file from raw samples by the flac tool, which writes what the real
    // converter does not: 8 and 32 bits, any channel mask.
    bool flac_from_raw(const QString &path, const QString &raw, int channels, int bits,
                       const QStringList &options = {})
    {
        QStringList args{"--silent",
                         "--force",
                         "--force-raw-format",
                         "--endian=little",
                         "--sign=signed",
                         QStringLiteral("--channels=%1").arg(channels),
                         QStringLiteral("--bps=%1").arg(bits),
                         "--sample-rate=44100"};
        args << options << "-o" << path << raw;
        return run_tool(QStringLiteral("flac"), args).exit_code == 0;
    }

    // A tone of its own on each channel, as raw samples.
    bool raw_tones(const QString &raw, int channels, const QString &format)
    {
        QStringList parts;
        for (int c = 0; c < channels; ++c)
            parts << QStringLiteral("0.3*sin(2*PI*%1*t)").arg(220 + 110 * c);
        return run_tool(real_ffmpeg(),
                        {"-v", "error", "-y", "-f", "lavfi", "-i",
                         QStringLiteral("aevalsrc=%1:s=44100:d=0.5").arg(parts.join('|')), "-f",
                         format, raw})
                   .exit_code == 0;
    }

    // A FLAC file of a depth that neither the real converter nor the flac tool's
    // raw input writes (12 or 20 bits): the flac tool from a WAVE file that says
    // so, a tone of its own on each of two channels.
    bool tone_bits(const QString &path, int bits)
    {
        const int container = bits <= 16 ? 16 : 24;
        const int rate = 44100, frames = rate / 2, channels = 2;
        const auto le = [](quint32 value, int bytes) {
            QByteArray out;
            for (int i = 0; i < bytes; ++i)
                out += char((value >> (8 * i)) & 0xff);
            return out;
        };
        QByteArray data;
        for (int i = 0; i < frames; ++i) {
            for (int c = 0; c < channels; ++c) {
                const double wave = std::sin(2 * M_PI * (220 + 110 * c) * i / rate);
                const qint32 value = qint32(std::lround(0.3 * ((1 << (bits - 1)) - 1) * wave));
                // The valid bits sit at the top of each sample's bytes.
                data += le(quint32(value) << (container - bits), container / 8);
            }
        }
        // WAVE_FORMAT_EXTENSIBLE: 2-byte or 3-byte samples of `bits` valid bits.
        const QByteArray fmt =
            le(0xFFFE, 2) + le(channels, 2) + le(rate, 4) + le(rate * channels * container / 8, 4) +
            le(channels * container / 8, 2) + le(container, 2) + le(22, 2) + le(bits, 2) +
            le(3, 4) + QByteArray::fromHex("0100000000001000800000aa00389b71");
        const QByteArray wave = "WAVE" + QByteArray("fmt ") + le(fmt.size(), 4) + fmt + "data" +
                                le(data.size(), 4) + data;
        const QString wav = base + QStringLiteral("/tones%1.wav").arg(bits);
        write_file(wav, "RIFF" + le(wave.size(), 4) + wave);
        return run_tool(QStringLiteral("flac"), {"--silent", "--force", "-o", path, wav})
                   .exit_code == 0;
    }

    // An 8-bit FLAC file: the real converter does not write those, the flac tool does.
    bool tone8(const QString &path)
    {
        const QString raw = base + QStringLiteral("/tone8.raw");
        ToolResult made = run_tool(real_ffmpeg(), {"-v", "error", "-y", "-f", "lavfi", "-i",
                                                   "sine=frequency=440:duration=0.5", "-f", "s8",
                                                   "-ac", "1", "-ar", "44100", raw});
        if (made.exit_code != 0)
            return false;
        made =
            run_tool(QStringLiteral("flac"), {"--silent", "--force", "--force-raw-format",
                                              "--endian=little", "--sign=signed", "--channels=1",
                                              "--bps=8", "--sample-rate=44100", "-o", path, raw});
        return made.exit_code == 0;
    }

    // A FLAC file carrying a cover picture, which the converter reads as a video stream.
    bool with_cover(const QString &path)
    {
        const QString cover = base + QStringLiteral("/cover.png");
        if (run_tool(real_ffmpeg(), {"-v", "error", "-y", "-f", "lavfi", "-i",
                                     "color=c=red:s=64x64", "-frames:v", "1", cover})
                .exit_code != 0)
            return false;
        return run_tool(real_ffmpeg(), {"-v",
                                        "error",
                                        "-y",
                                        "-f",
                                        "lavfi",
                                        "-i",
                                        "sine=duration=0.5",
                                        "-i",
                                        cover,
                                        "-map",
                                        "0:a",
                                        "-map",
                                        "1:v",
                                        "-c:a",
                                        "flac",
                                        "-c:v",
                                        "png",
                                        "-disposition:v",
                                        "attached_pic",
                                        path})
                   .exit_code == 0;
    }

private slots:
    void init()
    {
        if (real_ffmpeg().isEmpty())
            QSKIP(without_ffmpeg());
        QVERIFY(tmp.isValid());
        QString log;
        base = start_case(tmp.path(), &in, &out, &log);
        QVERIFY(!base.isEmpty());
    }

    void cleanup()
    {
        // Some names here cannot be carried by QString; rm takes the folder whole.
        run_tool(QStringLiteral("rm"), {QStringLiteral("-rf"), base});
    }

    // One file in a folder of its own: the scan must take it, and the batch
    // converts it correctly or says why not.
    void inputs_data()
    {
        QTest::addColumn<QByteArray>("name"); // raw bytes: not every name is valid text
        QTest::addColumn<QString>("kind");
        QTest::addColumn<Reason::What>("failure"); // none when converted
        QTest::addColumn<int>("channels");

        using What = Reason::What;
        const What converts = What::none;
        const What damaged = What::audio_cut_short;
        QTest::newRow("spaces and quotes")
            << QByteArray("It's a \"quoted\" name.flac") << "tone" << converts << 2;
        QTest::newRow("dollar") << QByteArray("cost $HOME $(id).flac") << "tone" << converts << 2;
        QTest::newRow("backslash") << QByteArray("back\\slash.flac") << "tone" << converts << 2;
        QTest::newRow("leading dash") << QByteArray("-y -i evil.flac") << "tone" << converts << 2;
        QTest::newRow("non-ASCII") << QByteArray("Ünïcödé 日本語.flac") << "tone" << converts << 2;
        QTest::newRow("emoji") << QByteArray("music \xF0\x9F\x8E\xB5.flac") << "tone" << converts
                               << 2;
        QTest::newRow("newline") << QByteArray("two\nlines.flac") << "tone" << converts << 2;
        QTest::newRow("255 bytes") << QByteArray(250, 'n') + ".flac"
                                   << "tone" << converts << 2;
        QTest::newRow("not valid UTF-8")
            << QByteArray("bad \xFF\xFE name.flac") << "tone" << What::source_gone_by_name << 2;
        // FFmpeg prints the input's name; only its own message at the start of a
        // line says that decoding failed.
        QTest::newRow("named like FFmpeg's error")
            << QByteArray("Error while decoding stream.flac") << "tone" << converts << 2;
        QTest::newRow("named like FFmpeg's error on a line of its own")
            << QByteArray("x\nError while decoding stream #0:0: bogus.flac") << "tone" << converts
            << 2;
        QTest::newRow("zero bytes")
            << QByteArray("empty.flac") << "zero" << What::source_empty << 0;
        QTest::newRow("text file")
            << QByteArray("readme.flac") << "text" << What::source_not_flac << 0;
        QTest::newRow("cut short") << QByteArray("cut.flac") << "truncated" << damaged << 0;
        QTest::newRow("header only") << QByteArray("header.flac") << "header only" << damaged << 0;
        QTest::newRow("cover picture") << QByteArray("cover.flac") << "cover" << converts << 1;
        QTest::newRow("mono") << QByteArray("mono.flac") << "mono" << converts << 1;
        QTest::newRow("6 channels") << QByteArray("surround.flac") << "six" << converts << 6;
        QTest::newRow("8-bit") << QByteArray("eight.flac") << "8-bit" << converts << 1;
        QTest::newRow("12-bit") << QByteArray("twelve.flac") << "12-bit" << converts << 2;
        QTest::newRow("20-bit") << QByteArray("twenty.flac") << "20-bit" << converts << 2;
        QTest::newRow("24-bit") << QByteArray("deep.flac") << "24-bit" << converts << 2;
        QTest::newRow("32-bit") << QByteArray("deepest.flac") << "32-bit" << What::depth_unreadable
                                << 0;
        QTest::newRow("no audio") << QByteArray("silent.flac") << "no audio"
                                  << What::source_no_audio << 0;
    }
    void inputs()
    {
        QFETCH(QByteArray, name);
        QFETCH(QString, kind);
        QFETCH(Reason::What, failure);
        QFETCH(int, channels);

        // Made under a plain name, then given its real one byte for byte.
        const QString plain = in + QStringLiteral("/plain.flac");
        bool made = true;
        if (kind == QLatin1String("tone") || kind == QLatin1String("truncated") ||
            kind == QLatin1String("header only"))
            made = tone(plain, 2, QStringLiteral("s16"), kind == QLatin1String("tone") ? 0.5 : 3);
        else if (kind == QLatin1String("mono"))
            made = tone(plain, 1);
        else if (kind == QLatin1String("six"))
            made = tone(plain, 6, QStringLiteral("s16"), 0.5, 48000);
        else if (kind == QLatin1String("24-bit"))
            made = tone(plain, 2, QStringLiteral("s32"), 0.5, 96000);
        else if (kind == QLatin1String("8-bit"))
            made = tone8(plain);
        else if (kind == QLatin1String("12-bit"))
            made = tone_bits(plain, 12);
        else if (kind == QLatin1String("20-bit"))
            made = tone_bits(plain, 20);
        else if (kind == QLatin1String("cover"))
            made = with_cover(plain);
        else if (kind == QLatin1String("32-bit"))
            made = raw_tones(base + QStringLiteral("/tones.raw"), 2, QStringLiteral("s32le")) &&
                   flac_from_raw(plain, base + QStringLiteral("/tones.raw"), 2, 32);
        else if (kind == QLatin1String("no audio"))
            made = flac_from_raw(plain, QProcess::nullDevice(), 2, 16);
        else if (kind == QLatin1String("zero"))
            write_file(plain, QByteArray());
        else if (kind == QLatin1String("text"))
            write_file(plain, "These are the liner notes, not audio.\n");
        QVERIFY(made);
        if (kind == QLatin1String("truncated")) {
            const QByteArray whole = read_file(plain);
            write_file(plain, whole.left(whole.size() / 2));
        } else if (kind == QLatin1String("header only")) {
            write_file(plain, read_file(plain).left(42));
        }
        const QByteArray raw = QFile::encodeName(in) + '/' + name;
        QCOMPARE(::rename(QFile::encodeName(plain).constData(), raw.constData()), 0);
        const std::optional<QStringList> listed = source_folder::scan(in);
        QVERIFY(listed);
        const QStringList &files = *listed;
        QCOMPARE(files.size(), 1); // never silently left out

        ConversionThread job(real_ffmpeg(), files, out, 1);
        QVERIFY(run_to_end(job));
        QVERIFY(temp_files(out).isEmpty());
        QCOMPARE(reasons_of(job).value(0).what, failure);
        if (failure != Reason::What::none) {
            QVERIFY(entries(out).isEmpty());
            return;
        }
        const QString output = batch_plan::output_path(files.first(), out);
        QCOMPARE(entries(out), QStringList{QFileInfo(output).fileName()});
        const QMap<QString, QString> info = probe(output);
        QCOMPARE(info.value("streams.stream.0.codec_name"), QStringLiteral("alac"));
        QCOMPARE(info.value("streams.stream.0.sample_fmt"), QStringLiteral("s16p"));
        QCOMPARE(info.value("streams.stream.0.channels").toInt(), channels);
        QVERIFY2(!info.contains("streams.stream.1.codec_type"), "the cover came along as video");
        const QByteArray source = decode_pcm16(files.first());
        QVERIFY(!source.isEmpty());
        QCOMPARE(decode_pcm16(output), source);
    }

    // The verdict on a source is right both ways. FFmpeg decodes what it can of
    // a damaged file, often without a word, and exits with 0: the file's own
    // checksums tell, and an earlier good output of the same name stays as it
    // was. What real files carry besides their audio (tags before or after it,
    // padding, an Ogg stream) is no damage, and every sample is converted.
    void source_verdicts_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<Reason::What>("reason"); // none: converted
        QTest::addColumn<double>("at");           // where in seconds; -1: anywhere
        QTest::addColumn<double>("to");           // where it ends, or the length; -1: anywhere
        using What = Reason::What;
        const double any = -1;
        for (const char *sound :
             {"sound", "no signature", "no length", "tags and padding", "ID3v2 tag before",
              "two ID3v2 tags before", "ID3v1 tag after", "APEv2 tag after", "zeros after",
              "tags and padding, ID3v2 tag before, APEv2 tag after", "no length, ID3v1 tag after",
              "Ogg", "Ogg by the flac tool", "Ogg, ID3v1 tag after", "bytes between two frames",
              "no length, no signature, bytes between two frames",
              "smallest block in the header too small"})
            QTest::newRow(sound) << sound << What::none << 0.0 << 0.0;

        // Bytes before the stream that are no tag FFmpeg skips: the file is
        // sound, but FFmpeg takes them for a damaged frame, says so, and writes
        // timings of another length than its samples. Its output is refused,
        // in its own words, and the source is not called damaged.
        for (const char *misread : {"ID3v2 tag shorter than it says before", "zeros before",
                                    "no length, no signature, zeros before"})
            QTest::newRow(misread) << misread << What::converter_saw_damage << any << any;

        QTest::newRow("zero run") << "zero run" << What::audio_unreadable << any << any;
        // Frames whole but out of their sequence, which no checksum of their
        // own shows: where neither length nor signature can tell, the
        // sequence does. FFmpeg converts each as it stands.
        for (const char *out_of_sequence :
             {"no length, no signature, a frame repeated",
              "no length, no signature, two frames swapped",
              "no length, no signature, a frame lost", "a frame repeated", "Ogg, pages replayed"})
            QTest::newRow(out_of_sequence)
                << out_of_sequence << What::audio_out_of_sequence << any << any;
        QTest::newRow("largest block in the header too small")
            << "largest block in the header too small" << What::source_frames_irregular << any
            << any;
        QTest::newRow("cut at a frame") << "cut at a frame" << What::audio_cut_short << 2.0 << 4.0;
        QTest::newRow("header only") << "header only" << What::audio_cut_short << 0.0 << 4.0;
        // FFmpeg takes the header's rate (its output plays at another speed),
        // or fails for a rate of 0: whose fault it is, the source tells.
        QTest::newRow("another rate in the header")
            << "another rate in the header" << What::source_frames_irregular << any << any;
        QTest::newRow("no rate in the header")
            << "no rate in the header" << What::source_frames_irregular << any << any;
        // Bytes flipped inside a frame's audio make it unreadable; in its
        // checksum, a frame that fails it, which is said as such.
        QTest::newRow("flipped bytes") << "flipped bytes" << What::audio_unreadable << any << any;
        QTest::newRow("no signature, flipped bytes")
            << "no signature, flipped bytes" << What::audio_unreadable << any << any;
        // A checksum flipped in a file that signs its audio leaves the audio
        // as it was signed: the output's match with that signature proves
        // every sample. Without the signature the checksum is all there is.
        QTest::newRow("checksum flipped") << "checksum flipped" << What::none << 0.0 << 0.0;
        QTest::newRow("last checksum flipped")
            << "last checksum flipped" << What::none << 0.0 << 0.0;
        QTest::newRow("no signature, checksum flipped")
            << "no signature, checksum flipped" << What::frame_checksum << any << 0.0;
        QTest::newRow("no signature, last checksum flipped")
            << "no signature, last checksum flipped" << What::frame_checksum << 4.0 << 0.0;
        QTest::newRow("wrong signature")
            << "wrong signature" << What::audio_md5_mismatch << 0.0 << 0.0;
        // What follows the audio is never taken for the end of a file that
        // has lost its own.
        QTest::newRow("cut at a frame, ID3v1 tag after")
            << "cut at a frame, ID3v1 tag after" << What::audio_cut_short << 2.0 << 4.0;
        QTest::newRow("wrong signature, APEv2 tag after")
            << "wrong signature, APEv2 tag after" << What::audio_md5_mismatch << 0.0 << 0.0;
        QTest::newRow("no length, cut at a frame, ID3v1 tag after")
            << "no length, cut at a frame, ID3v1 tag after" << What::audio_md5_mismatch << 0.0
            << 0.0;
        QTest::newRow("no length, no signature, ID3v1 tag after")
            << "no length, no signature, ID3v1 tag after" << What::maybe_cut_short << 4.0 << 0.0;
        QTest::newRow("Ogg, cut between pages")
            << "Ogg, cut between pages" << What::ogg_breaks_off << any << 0.0;
        QTest::newRow("Ogg, flipped bytes")
            << "Ogg, flipped bytes" << What::ogg_page_checksum << 0.0 << 0.0;
        QTest::newRow("Ogg, a page removed")
            << "Ogg, a page removed" << What::ogg_page_missing << 0.0 << 0.0;
    }
    void source_verdicts()
    {
        QFETCH(QString, kind);
        QFETCH(Reason::What, reason);
        QFETCH(double, at);
        QFETCH(double, to);
        const QString input = in + QStringLiteral("/song.flac");
        QVERIFY(make_flac_variant(input, kind));
        write_file(out + QStringLiteral("/song.m4a"), "earlier good output");

        ConversionThread job(real_ffmpeg(), {input}, out, 1);
        QVERIFY(run_to_end(job));
        const Reason error = reasons_of(job).value(0);
        QCOMPARE(entries(out), QStringList{QStringLiteral("song.m4a")});
        QCOMPARE(error.what, reason);
        if (reason == Reason::What::none) {
            // Every sample of the 4 s, as FFmpeg decodes the source.
            const QByteArray converted = decode_pcm16(out + QStringLiteral("/song.m4a"));
            QCOMPARE(converted.size(), 4 * 44100 * 2 * 2);
            QCOMPARE(converted, decode_pcm16(input));
            return;
        }
        // Where in the audio, to a tenth of a second.
        const auto tenths = [&error](quint64 samples) {
            return qRound(10.0 * double(samples) / qMax(1u, error.rate));
        };
        if (at >= 0)
            QCOMPARE(tenths(error.at), qRound(10 * at));
        if (to >= 0)
            QCOMPARE(tenths(error.to), qRound(10 * to));
        if (reason == Reason::What::audio_unreadable)
            QVERIFY(error.at < error.to);
        QCOMPARE(read_file(out + QStringLiteral("/song.m4a")), QByteArray("earlier good output"));
    }

    // FFmpeg's ALAC encoder has a layout of its own for each channel count, and
    // remixes a source of another layout into one of them: such a file is
    // refused with the reason. FLAC's usual layouts that it only renames (side
    // speakers as rear ones) convert, every channel's samples intact.
    void channel_layouts_data()
    {
        QTest::addColumn<int>("channels");
        QTest::addColumn<QString>("mask");  // the file's channel mask tag; empty for none
        QTest::addColumn<Reason>("reason"); // none: converted
        // The layout as a channel mask; 0 where the tags name none.
        const auto remixed = [](int channels, qint64 layout) {
            return Reason::counted(Reason::What::layout_remixed, channels, layout);
        };
        QTest::newRow("3.0") << 3 << QString() << Reason();
        QTest::newRow("5.0") << 5 << QString() << Reason();
        QTest::newRow("5.1") << 6 << QString() << Reason();
        QTest::newRow("6.1") << 7 << QString() << Reason();
        QTest::newRow("4.0 by its mask") << 4 << "0x107" << Reason();
        QTest::newRow("7.1 wide by its mask") << 8 << "0xFF" << Reason();
        QTest::newRow("quadraphonic") << 4 << QString() << remixed(4, 0x33);
        QTest::newRow("7.1") << 8 << QString() << remixed(8, 0x63F);
        QTest::newRow("7.1 by its mask") << 8 << "0x63F" << remixed(8, 0x63F);
        QTest::newRow("8 channels, no layout named") << 8 << "0x0" << remixed(8, 0);
    }
    void channel_layouts()
    {
        QFETCH(int, channels);
        QFETCH(QString, mask);
        QFETCH(Reason, reason);
        const QString raw = base + QStringLiteral("/tones.raw");
        QVERIFY(raw_tones(raw, channels, QStringLiteral("s16le")));
        const QString input = in + QStringLiteral("/layout.flac");
        QVERIFY(flac_from_raw(input, raw, channels, 16,
                              mask.isEmpty() ? QStringList() : QStringList{"--channel-map=none"}));
        if (!mask.isEmpty())
            QCOMPARE(run_tool(QStringLiteral("metaflac"),
                              {"--remove-tag=WAVEFORMATEXTENSIBLE_CHANNEL_MASK",
                               "--set-tag=WAVEFORMATEXTENSIBLE_CHANNEL_MASK=" + mask, input})
                         .exit_code,
                     0);
        write_file(out + QStringLiteral("/layout.m4a"), "earlier good output");
        // A refusal is made from the header, before any converter starts: the
        // fake one logs a start if it is ever run.
        ConversionThread job(reason.failed() ? fake_ffmpeg() : real_ffmpeg(), {input}, out, 1);
        QVERIFY(run_to_end(job));
        QVERIFY(temp_files(out).isEmpty());
        const QString output = out + QStringLiteral("/layout.m4a");
        QCOMPARE(reasons_of(job), QVector<Reason>{reason});
        if (reason.failed()) {
            QCOMPARE(verdicts_of(job).value(0).kind, Verdict::Kind::not_convertible);
            QCOMPARE(read_file(output), QByteArray("earlier good output"));
            QVERIFY(started_pids(QFile::decodeName(qgetenv("FAKE_FFMPEG_LOG"))).isEmpty());
            return;
        }
        QCOMPARE(probe(output).value("streams.stream.0.channels").toInt(), channels);
        // Each channel of the source is one of the output's, sample for sample.
        const auto split = [channels](const QByteArray &pcm) {
            QVector<QByteArray> each(channels);
            for (int at = 0; at + 2 * channels <= pcm.size(); at += 2 * channels)
                for (int c = 0; c < channels; ++c)
                    each[c] += pcm.mid(at + 2 * c, 2);
            std::sort(each.begin(), each.end());
            return each;
        };
        const QByteArray source = read_file(raw);
        QVERIFY(!source.isEmpty());
        QCOMPARE(split(decode_pcm16(output)), split(source));
    }

    // A source replaced under its name while it is converted (a sync client,
    // a tagger that rewrites whole files): the converter read another file than
    // was checked, and the report says so, not that the converter went wrong.
    void source_replaced_while_converted()
    {
        const QString source = in + QStringLiteral("/song.flac");
        QVERIFY(tone(source, 2, QStringLiteral("s16"), 2.0));
        const QString other = base + QStringLiteral("/other.flac");
        QVERIFY(make_flac(other, QStringLiteral("aevalsrc=0.2*sin(2*PI*330*t)|0.2*sin(2*PI*550*t):"
                                                "s=44100:d=2")));
        const QString wrapper = base + QStringLiteral("/ffmpeg.exe");
        write_file(wrapper, "#!/bin/sh\nmv \"" + QFile::encodeName(other) + "\" \"$3\"\nexec \"" +
                                QFile::encodeName(real_ffmpeg()) + "\" -v error \"$@\"\n");
        QFile::setPermissions(wrapper, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        write_file(out + QStringLiteral("/song.m4a"), "earlier good output");
        ConversionThread job(wrapper, {source}, out, 1);
        QVERIFY(run_to_end(job));
        QCOMPARE(reasons_of(job), QVector<Reason>{Reason::of(Reason::What::source_changed)});
        QCOMPARE(verdicts_of(job).value(0).kind, Verdict::Kind::unreadable_input);
        QCOMPARE(read_file(out + QStringLiteral("/song.m4a")), QByteArray("earlier good output"));
        QVERIFY(temp_files(out).isEmpty());
    }

    // A source removed under its run (a folder moved away, a file deleted):
    // where FFmpeg had read it, the output is proven against the file that
    // was opened and converts; where FFmpeg found nothing to open, the
    // report says the file went, not that the converter failed.
    void source_gone_while_converted_data()
    {
        QTest::addColumn<bool>("before"); // before FFmpeg opens it, or once it has ended
        QTest::addColumn<Reason>("reason");
        QTest::newRow("once the converter has read it") << false << Reason();
        QTest::newRow("before the converter opens it")
            << true << Reason::of(Reason::What::source_gone_by_name);
    }
    void source_gone_while_converted()
    {
        QFETCH(bool, before);
        QFETCH(Reason, reason);
        const QString source = in + QStringLiteral("/song.flac");
        QVERIFY(tone(source, 2, QStringLiteral("s16"), 2.0));
        const QByteArray convert = "\"" + QFile::encodeName(real_ffmpeg()) + "\" -v error \"$@\"\n";
        const QString wrapper = base + QStringLiteral("/ffmpeg.exe");
        write_file(wrapper,
                   "#!/bin/sh\n" + (before ? "rm \"$3\"\nexec " + convert
                                           : convert + "status=$?\nrm \"$3\"\nexit $status\n"));
        QFile::setPermissions(wrapper, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        ConversionThread job(wrapper, {source}, out, 1);
        QVERIFY(run_to_end(job));
        QCOMPARE(reasons_of(job), QVector<Reason>{reason});
        QCOMPARE(entries(out), before ? QStringList() : QStringList{QStringLiteral("song.m4a")});
    }

    // The output folder removed and made again at its name while a file is
    // converted into it: the run's files went with the old folder, and the
    // report says the folder went, not that the converter wrote nothing.
    void output_folder_made_again_under_the_run()
    {
        const QString source = in + QStringLiteral("/song.flac");
        QVERIFY(tone(source));
        const QString wrapper = base + QStringLiteral("/ffmpeg.exe");
        const QByteArray folder = QFile::encodeName(out);
        write_file(wrapper, "#!/bin/sh\n\"" + QFile::encodeName(real_ffmpeg()) +
                                "\" -v error \"$@\"\nstatus=$?\nrm -rf \"" + folder +
                                "\" && mkdir \"" + folder + "\" || exit 9\nexit $status\n");
        QFile::setPermissions(wrapper, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        ConversionThread job(wrapper, {source}, out, 1);
        QVERIFY(run_to_end(job));
        QCOMPARE(reasons_of(job), QVector<Reason>{Reason::of(Reason::What::folder_gone)});
        QCOMPARE(entries(out), QStringList());
    }

    // A source replaced by a named pipe after it was checked, before FFmpeg
    // opens it: FFmpeg waits in its open for a writer that never comes, and
    // prints nothing. The run ends it as soon as it sees the source changed,
    // long before the converter's idle limit, and leaves nothing behind.
    void source_replaced_by_a_pipe_before_the_converter_opens_it()
    {
        const QString source = in + QStringLiteral("/song.flac");
        QVERIFY(tone(source, 2, QStringLiteral("s16"), 2.0));
        const QString wrapper = base + QStringLiteral("/ffmpeg.exe");
        write_file(wrapper, "#!/bin/sh\nrm \"$3\" && mkfifo \"$3\" || exit 9\nexec \"" +
                                QFile::encodeName(real_ffmpeg()) + "\" -v error \"$@\"\n");
        QFile::setPermissions(wrapper, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        write_file(out + QStringLiteral("/song.m4a"), "earlier good output");
        converter_run::set_idle_limit(std::chrono::hours(1));
        ConversionThread job(wrapper, {source}, out, 1);
        const bool ended = run_to_end(job, 60000);
        converter_run::set_idle_limit(std::chrono::minutes(5));
        QVERIFY(ended);
        QCOMPARE(reasons_of(job), QVector<Reason>{Reason::of(Reason::What::source_changed)});
        QCOMPARE(verdicts_of(job).value(0).kind, Verdict::Kind::unreadable_input);
        QCOMPARE(read_file(out + QStringLiteral("/song.m4a")), QByteArray("earlier good output"));
        QVERIFY(temp_files(out).isEmpty());
    }

    // A source rewritten in place while it is converted (a sync tool or a
    // tagger writing four bytes at three quarters of the file, before FFmpeg
    // reads it or after): whatever the proof found, the file changed while it
    // was converted, and the earlier output stays.
    void source_rewritten_in_place_while_converted_data()
    {
        QTest::addColumn<bool>("before"); // before FFmpeg starts, or once it has ended
        QTest::newRow("before the converter reads it") << true;
        QTest::newRow("after the converter has read it") << false;
    }
    void source_rewritten_in_place_while_converted()
    {
        QFETCH(bool, before);
        const QString source = in + QStringLiteral("/song.flac");
        QVERIFY(tone(source, 2, QStringLiteral("s16"), 4.0));
        const QByteArray rewrite =
            "size=$(stat -c %s \"$3\")\n"
            "printf '\\377\\377\\377\\377' | dd of=\"$3\" bs=1 seek=$((size * 3 / 4)) "
            "conv=notrunc 2>/dev/null\n";
        const QByteArray convert = "\"" + QFile::encodeName(real_ffmpeg()) + "\" -v error \"$@\"\n";
        const QString wrapper = base + QStringLiteral("/ffmpeg.exe");
        write_file(wrapper,
                   "#!/bin/sh\n" + (before ? rewrite + "exec " + convert
                                           : convert + "status=$?\n" + rewrite + "exit $status\n"));
        QFile::setPermissions(wrapper, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        write_file(out + QStringLiteral("/song.m4a"), "earlier good output");
        ConversionThread job(wrapper, {source}, out, 1);
        QVERIFY(run_to_end(job));
        QCOMPARE(reasons_of(job), QVector<Reason>{Reason::of(Reason::What::source_changed)});
        QCOMPARE(read_file(out + QStringLiteral("/song.m4a")), QByteArray("earlier good output"));
        QVERIFY(temp_files(out).isEmpty());
    }

    // The fixed conversion writes 16-bit audio without pictures, and FFmpeg's
    // MP4 writer drops tags it has no atom for: each file's losses are found
    // by reading the output's tags, and said in the details, grouped; a file
    // that lost nothing is not named, and nor is a sub-folder without FLAC files.
    // A cover kept as a comment (METADATA_BLOCK_PICTURE), as Ogg files keep
    // theirs: FFmpeg takes it for a picture and leaves it out as one, and the
    // report says a picture was not copied, not that a tag did not arrive.
    void cover_kept_as_a_comment()
    {
        const QString song = in + QStringLiteral("/song.flac");
        QVERIFY(tone(song));
        const QString cover = base + QStringLiteral("/cover.png");
        QCOMPARE(run_tool(real_ffmpeg(), {"-v", "error", "-y", "-f", "lavfi", "-i",
                                          "color=c=red:s=8x8", "-frames:v", "1", cover})
                     .exit_code,
                 0);
        // A FLAC picture block: front cover, its type, no description, its
        // size unsaid, then the image.
        const QByteArray image = read_file(cover);
        const auto be32 = [](quint32 value) {
            QByteArray bytes;
            for (int shift = 24; shift >= 0; shift -= 8)
                bytes += char((value >> shift) & 0xff);
            return bytes;
        };
        const QByteArray block = be32(3) + be32(9) + "image/png" + be32(0) + be32(0) + be32(0) +
                                 be32(0) + be32(0) + be32(quint32(image.size())) + image;
        if (run_tool(QStringLiteral("metaflac"),
                     {QStringLiteral("--set-tag=METADATA_BLOCK_PICTURE=") +
                          QString::fromLatin1(block.toBase64()),
                      "--set-tag=TITLE=Song", song})
                .exit_code != 0)
            QSKIP("the flac tool's metaflac is not at hand");
        ConversionThread job(real_ffmpeg(), {song}, out, 1);
        QVERIFY(run_to_end(job));
        const Verdict verdict = verdicts_of(job).value(0);
        QCOMPARE(verdict.kind, Verdict::Kind::converted);
        QCOMPARE(verdict.lost.pictures, 1);
        QCOMPARE(verdict.lost.tags, QStringList());
    }

    void what_the_conversion_leaves_out()
    {
        QVERIFY(tone(in + QStringLiteral("/deep.flac"), 2, QStringLiteral("s32"), 0.5, 48000));
        QVERIFY(tone(in + QStringLiteral("/plain.flac")));
        const QString tagged = in + QStringLiteral("/tagged.flac");
        QVERIFY(with_cover(tagged));
        ToolResult tagging = run_tool(
            QStringLiteral("metaflac"),
            {"--set-tag=TITLE=Song", "--set-tag=ARTIST=Band", "--set-tag=ALBUMARTIST=Band & Co",
             "--set-tag=TRACKNUMBER=3", "--set-tag=TRACKTOTAL=12", "--set-tag=DISCNUMBER=1",
             "--set-tag=DISCTOTAL=2", "--set-tag=REPLAYGAIN_TRACK_GAIN=-6.5 dB",
             "--set-tag=MUSICBRAINZ_TRACKID=abc", "--set-tag=ISRC=USX1", "--set-tag=DATE=2001",
             tagged});
        if (tagging.exit_code != 0)
            QSKIP("the flac tool's metaflac is not at hand");
        // The plain file carries the tags that do arrive, and only those.
        QCOMPARE(run_tool(QStringLiteral("metaflac"),
                          {"--set-tag=TITLE=Other", "--set-tag=TRACKNUMBER=04",
                           "--set-tag=GENRE=Jazz", in + QStringLiteral("/plain.flac")})
                     .exit_code,
                 0);
        for (const char *folder : {"Disc 2", "Disc 2/Bonus", "Scans"})
            QVERIFY(QDir().mkpath(in + QLatin1Char('/') + QLatin1String(folder)));
        write_tiny_flac(in + QStringLiteral("/Disc 2/01.flac"));
        write_tiny_flac(in + QStringLiteral("/Disc 2/Bonus/02.FLAC"));
        write_file(in + QStringLiteral("/Scans/front.jpg"), "not audio");
        QStringList files = source_folder::scan(in).value_or(QStringList());
        std::sort(files.begin(), files.end());
        QCOMPARE(files.size(), 3);
        ConversionThread job(real_ffmpeg(), files, out, 2);
        job.set_flac_folder(in);
        QVERIFY(run_to_end(job));
        QCOMPARE(kinds(job), QVector<Verdict::Kind>(3, Verdict::Kind::converted));
        const QVector<Verdict> verdicts = verdicts_of(job);
        QCOMPARE(verdicts[0].lost.bits_from, 24u);
        QVERIFY(!verdicts[1].lost.any());
        QCOMPARE(verdicts[2].lost.pictures, 1);
        QCOMPARE(verdicts[2].lost.tags,
                 (QStringList{"TRACKTOTAL", "DISCTOTAL", "REPLAYGAIN_TRACK_GAIN",
                              "MUSICBRAINZ_TRACKID", "ISRC"}));
        QCOMPARE(BatchSummary::of(job.outcomes(), job.subfolders()).losses,
                 QStringLiteral("24-bit audio written as 16-bit: 1 file. Pictures not copied: 1 "
                                "file. Tags that did not arrive: 1 file. Sub-folders not "
                                "entered, which hold FLAC files: 1 folder."));
        QCOMPARE(BatchSummary::of(job.outcomes(), job.subfolders()).details(),
                 QStringLiteral("24-bit audio written as 16-bit (1):\n    deep.flac\n\n"
                                "Pictures not copied (1):\n    tagged.flac (1 picture)\n\n"
                                "Tags that did not arrive (1):\n    tagged.flac: TRACKTOTAL, "
                                "DISCTOTAL, REPLAYGAIN_TRACK_GAIN, MUSICBRAINZ_TRACKID, ISRC\n\n"
                                "Sub-folders not entered, which hold FLAC files (1):\n"
                                "    Disc 2: 2 FLAC files"));
    }

    // Outputs land beside their inputs, and a second scan still takes only FLAC files.
    void flac_folder_is_the_output_folder()
    {
        QVERIFY(tone(in + QStringLiteral("/a.flac")));
        QVERIFY(tone(in + QStringLiteral("/b.FLAC")));
        const QStringList files = source_folder::scan(in).value_or(QStringList());
        ConversionThread job(real_ffmpeg(), files, in, 2);
        QVERIFY(run_to_end(job));
        QCOMPARE(job.failed_count(), 0);
        QCOMPARE(entries(in), (QStringList{"a.flac", "a.m4a", "b.FLAC", "b.m4a"}));
        QStringList again = source_folder::scan(in).value_or(QStringList());
        again.sort();
        QCOMPARE(again, (QStringList{in + "/a.flac", in + "/b.FLAC"}));
    }

    void output_folder_read_only()
    {
        QVERIFY(tone(in + QStringLiteral("/a.flac")));
        if (!mount_tmpfs(out, QStringLiteral("ro,size=64k")))
            QSKIP("cannot mount a read-only file system here (needs root)");
        ConversionThread job(real_ffmpeg(), {in + QStringLiteral("/a.flac")}, out, 1);
        const bool ran = run_to_end(job);
        unmount(out);
        QVERIFY(ran);
        QCOMPARE(reasons_of(job).first(),
                 refused(Reason::What::folder_unwritable, system_error::Common::read_only_drive));
    }

    // The converter is killed in the middle of a file: reported, the earlier
    // output of that name intact, nothing half-written left, the rest converted.
    void converter_killed_from_outside()
    {
        const QString long_file = in + QStringLiteral("/long.flac");
        QVERIFY(tone(long_file, 2, QStringLiteral("s16"), 600));
        QVERIFY(tone(in + QStringLiteral("/short.flac")));
        write_file(out + QStringLiteral("/long.m4a"), "earlier good output");

        ConversionThread job(real_ffmpeg(), {long_file, in + QStringLiteral("/short.flac")}, out,
                             1);
        bool finished = false;
        connect(&job, &ConversionThread::conversion_finished, this, [&] { finished = true; });
        job.start();
        // Find the converter working on the long file, once it is writing.
        qint64 pid = 0;
        QTRY_VERIFY_WITH_TIMEOUT(!temp_files(out).isEmpty(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
                    const QByteArray cmdline =
                        read_file(QStringLiteral("/proc/%1/cmdline").arg(entry));
                    if (cmdline.contains(QFile::encodeName(long_file)) &&
                        cmdline.startsWith(QFile::encodeName(real_ffmpeg())))
                        pid = entry.toLongLong();
                }
                return pid > 0;
            }(),
            10000);
        kill_process(pid);
        QTRY_VERIFY_WITH_TIMEOUT(finished, 60000);
        QVERIFY(job.wait(5000));
        QCOMPARE(reasons_of(job),
                 (QVector<Reason>{Reason::of(Reason::What::converter_crashed), Reason()}));
        QCOMPARE(read_file(out + QStringLiteral("/long.m4a")), QByteArray("earlier good output"));
        QCOMPARE(entries(out), (QStringList{"long.m4a", "short.m4a"}));
    }

    // The output folder is a drive's own folder (a stick chosen whole), and
    // the drive is unmounted once the converter has written, lazily, as a busy
    // one is: the mount point's empty folder stays at the name. The output
    // went with the drive, and the report says the folder went, not that the
    // converter wrote nothing.
    void output_drive_unmounted_under_the_run()
    {
        const QString source = in + QStringLiteral("/song.flac");
        QVERIFY(tone(source));
        if (!mount_tmpfs(out, QStringLiteral("size=16m")))
            QSKIP("cannot mount a small file system here (needs root)");
        const QString wrapper = base + QStringLiteral("/ffmpeg.exe");
        write_file(wrapper, "#!/bin/sh\n\"" + QFile::encodeName(real_ffmpeg()) +
                                "\" -v error \"$@\"\nstatus=$?\numount -l \"" +
                                QFile::encodeName(out) + "\" || exit 9\nexit $status\n");
        QFile::setPermissions(wrapper, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        ConversionThread job(wrapper, {source}, out, 1);
        const bool ran = run_to_end(job);
        const QStringList left = entries(out);
        unmount(out); // where the converter did not
        QVERIFY(ran);
        QCOMPARE(reasons_of(job), QVector<Reason>{Reason::of(Reason::What::folder_gone)});
        QCOMPARE(verdicts_of(job).value(0).kind, Verdict::Kind::folder_gone);
        QCOMPARE(left, QStringList());
    }

    void disk_full()
    {
        QVERIFY(tone(in + QStringLiteral("/big.flac"), 2, QStringLiteral("s16"), 20));
        QVERIFY(tone(in + QStringLiteral("/small.flac"), 1, QStringLiteral("s16"), 0.2));
        if (!mount_tmpfs(out, QStringLiteral("size=96k")))
            QSKIP("cannot mount a small file system here (needs root)");
        ConversionThread job(real_ffmpeg(),
                             {in + QStringLiteral("/big.flac"), in + QStringLiteral("/small.flac")},
                             out, 1);
        const bool ran = run_to_end(job);
        const QStringList left = entries(out);
        unmount(out);
        QVERIFY(ran);
        // FFmpeg's last line says only "Conversion failed!"; the line before names
        // the cause, against the unfinished file, which the reason never names.
        QCOMPARE(reasons_of(job), (QVector<Reason>{no_room_for("big.m4a"), Reason()}));
        QCOMPARE(left, QStringList{QStringLiteral("small.m4a")});
    }

    // A drive with no room left when the converters start: FFmpeg cannot even
    // write the header, and names the cause a line before its last words.
    // Every file reads as a full drive, is tried again alone, and still is.
    void drive_full_from_the_start()
    {
        const QStringList names{"one", "two", "three"};
        QStringList files;
        for (const QString &name : names) {
            files << in + QLatin1Char('/') + name + QStringLiteral(".flac");
            QVERIFY(tone(files.last()));
        }
        if (!mount_tmpfs(out, QStringLiteral("size=64k")))
            QSKIP("cannot mount a small file system here (needs root)");
        // Filled to the last block.
        QFile filler(out + QStringLiteral("/filler"));
        QVERIFY(filler.open(QIODevice::WriteOnly));
        const QByteArray block(4096, 'x');
        while (filler.write(block) == block.size() && filler.flush()) {
        }
        filler.close();
        ConversionThread job(real_ffmpeg(), files, out, 3);
        const bool ran = run_to_end(job);
        const QStringList left = entries(out);
        unmount(out);
        QVERIFY(ran);
        QCOMPARE(left, QStringList{QStringLiteral("filler")});
        for (int i = 0; i < names.size(); ++i) {
            QCOMPARE(verdicts_of(job).at(i).kind, Verdict::Kind::drive_full);
            QCOMPARE(verdicts_of(job).at(i).why, no_room_for(names.at(i) + ".m4a"));
        }
    }

    // Six converters into a drive that holds three of their outputs fill it
    // together, and each fails. Each is then tried again alone: the three that
    // fit are saved, and only those that fail alone are reported.
    void nearly_full_drive_saves_what_fits()
    {
        QStringList files;
        qint64 each = 0;
        for (int i = 0; i < 6; ++i) {
            files << in + QStringLiteral("/track %1.flac").arg(i + 1);
            QVERIFY(make_flac(files.last(),
                              QStringLiteral("anoisesrc=d=30:c=pink:seed=%1:a=0.3").arg(i + 1),
                              {"-ac", "2"}));
            // What its output takes, converted on the suite's own drive.
            const QString alone = base + QStringLiteral("/alone.m4a");
            QCOMPARE(run_tool(real_ffmpeg(), {"-v", "error", "-y", "-i", files.last(), "-vn",
                                              "-c:a", "alac", "-sample_fmt", "s16p", alone})
                         .exit_code,
                     0);
            each = qMax(each, QFileInfo(alone).size());
        }
        // Room for three, and half of a fourth.
        const qint64 room = 3 * each + each / 2;
        if (!mount_tmpfs(out, QStringLiteral("size=%1").arg(room)))
            QSKIP("cannot mount a small file system here (needs root)");
        ConversionThread job(real_ffmpeg(), files, out, 6);
        QVector<int> progress;
        connect(&job, &ConversionThread::file_finished, this,
                [&](int finished, int) { progress << finished; });
        const bool ran = run_to_end(job, 300000);
        const QStringList left = entries(out);
        QMap<QString, QByteArray> saved;
        for (const QString &name : left)
            saved[name] = decode_pcm16(out + QLatin1Char('/') + name);
        unmount(out);
        QVERIFY(ran);
        QCOMPARE(job.failed_count(), 3);
        QCOMPARE(left.size(), 3);
        const QVector<Verdict> verdicts = verdicts_of(job);
        for (int i = 0; i < files.size(); ++i) {
            const QString name = QStringLiteral("track %1.m4a").arg(i + 1);
            if (verdicts.at(i).converted()) {
                QVERIFY(left.contains(name));
                QCOMPARE(saved.value(name), decode_pcm16(files.at(i)));
            } else {
                QVERIFY2(verdicts.at(i).kind == Verdict::Kind::drive_full,
                         qPrintable(verdicts.at(i).reason()));
                QCOMPARE(verdicts.at(i).why, no_room_for(name));
            }
        }
        // Each file counts once, when its outcome is known.
        QCOMPARE(progress, (QVector<int>{1, 2, 3, 4, 5, 6}));
    }
};

TARNWICK_TEST_GUILESS_MAIN(TestRealWorld)
#include "tst_real_world.moc"
