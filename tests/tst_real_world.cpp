// What real music folders and real machines do: awkward names, damaged and
// unusual files, output folders that go away or fill up, converters killed from
// outside. Each case either converts correctly or is reported with a reason;
// none hangs, loses an earlier output or leaves a temporary file.

#include "conversion_thread.h"
#include "converter_app.h"
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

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
    // Gives up before running mount where it could not succeed; the callers turn false into a
    // skip.
    if (geteuid() != 0)
        return false;
    return run_tool(QStringLiteral("mount"),
                    {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"), options,
                     QStringLiteral("tmpfs"), where})
               .exit_code == 0;
#endif
}

// Callers run this before they check anything, because a failed check returns from the test at
// once and would leave the mount over the output folder. The exit code is not looked at.
void unmount(const QString &where)
{
    run_tool(QStringLiteral("umount"), {where});
}

} // namespace

// Runs whole batches, most of them with the real converter, on files and folders made for one
// case. Every case starts in init() with its own "in" and "out" folders below `base`, and
// cleanup() removes them. The usual path is to make the inputs, run a ConversionThread to its end,
// then compare its error list, the output folder's entries and, for good files, the decoded audio.
// Cases that interfere in the middle of a batch start the thread themselves and wait for signs of
// progress. In the error list an empty string stands for a converted file.
class TestRealWorld : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir tmp;
    // The running case's folder. Helper files such as raw PCM and covers go here and not in `in`,
    // where they would lie among the files to be scanned.
    QString base;
    QString in;
    QString out;

    // A FLAC file made by the real converter: a tone with a few channels.
    bool tone(const QString &path, int channels = 2, const QString &sample_fmt = "s16",
              double seconds = 0.5, int rate = 44100)
    {
        // Each channel has its own pitch, 220 Hz and then 110 Hz more per channel, so six channels
        // end at 770 Hz. Channels that were swapped or mixed would therefore fail the comparison
        // of samples.
        QStringList parts;
        for (int c = 0; c < channels; ++c)
            parts << QStringLiteral("0.3*sin(2*PI*%1*t)").arg(220 + 110 * c);
        // aevalsrc makes one channel for each expression between the bars, so the number of parts
        // sets the channel count.
        return make_flac(path,
                         QStringLiteral("aevalsrc=%1:s=%2:d=%3")
                             .arg(parts.join(QLatin1Char('|')))
                             .arg(rate)
                             .arg(seconds),
                         {"-sample_fmt", sample_fmt});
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
        // Raw PCM has no header, so the flac tool has to be told the layout. These options must
        // agree with what the command above wrote: signed 8-bit, one channel, 44100 Hz.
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
        // The tone is mapped before the picture, so audio is stream 0 and the cover stream 1. The
        // sine source is mono, which is why the cover row expects one channel.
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
    // Runs before every data row, so no row sees files of another. The skip here covers the whole
    // suite, including the case that uses the fake converter.
    void init()
    {
        if (real_ffmpeg().isEmpty())
            QSKIP(without_ffmpeg());
        QVERIFY(tmp.isValid());
        QString log;
        // Sets the members that the helpers and tests build their paths from, so nothing may use
        // them earlier.
        base = make_case_folders(tmp.path(), &in, &out, &log);
        QVERIFY(!base.isEmpty());
        reset_fake(log);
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
        // Only the start is compared, so a row can leave out details such as the seconds that
        // could be read.
        QTest::addColumn<QString>("failure"); // start of the reason; empty when converted
        QTest::addColumn<int>("channels");

        const QString damaged = QStringLiteral("the FLAC file is damaged: only ");
        QTest::newRow("spaces and quotes")
            << QByteArray("It's a \"quoted\" name.flac") << "tone" << QString() << 2;
        // A shell would expand both parts of this name; it has to reach the converter as plain
        // text.
        QTest::newRow("dollar") << QByteArray("cost $HOME $(id).flac") << "tone" << QString() << 2;
        QTest::newRow("backslash") << QByteArray("back\\slash.flac") << "tone" << QString() << 2;
        // Looks like converter options when it stands alone; with its folder in front it is a
        // path.
        QTest::newRow("leading dash") << QByteArray("-y -i evil.flac") << "tone" << QString() << 2;
        QTest::newRow("non-ASCII") << QByteArray("Ünïcödé 日本語.flac") << "tone" << QString() << 2;
        // One character of four UTF-8 bytes, which QString holds as two units.
        QTest::newRow("emoji") << QByteArray("music \xF0\x9F\x8E\xB5.flac") << "tone" << QString()
                               << 2;
        QTest::newRow("newline") << QByteArray("two\nlines.flac") << "tone" << QString() << 2;
        // 250 letters and the 5 of ".flac" make 255 bytes, the longest name that common Linux file
        // systems take. The output's ".m4a" name has 254, so a temporary name made by adding to
        // either could be too long.
        QTest::newRow("255 bytes") << QByteArray(250, 'n') + ".flac"
                                   << "tone" << QString() << 2;
        // The bytes FF and FE occur in no valid UTF-8, so the name does not survive the way into a
        // QString and back. The scan must still list the file, and the batch then reports it.
        QTest::newRow("not valid UTF-8") << QByteArray("bad \xFF\xFE name.flac") << "tone"
                                         << "the file could not be opened by its name" << 2;
        // FFmpeg prints the input's name; only its own message at the start of a
        // line says that decoding failed.
        QTest::newRow("named like FFmpeg's error")
            << QByteArray("Error while decoding stream.flac") << "tone" << QString() << 2;
        // The channel count is 0 in rows that fail, since the test returns before it looks at an
        // output.
        QTest::newRow("zero bytes") << QByteArray("empty.flac") << "zero"
                                    << "the file is empty" << 0;
        QTest::newRow("text file") << QByteArray("readme.flac") << "text"
                                   << "the file is not a FLAC file" << 0;
        QTest::newRow("cut short") << QByteArray("cut.flac") << "truncated" << damaged << 0;
        QTest::newRow("header only") << QByteArray("header.flac") << "header only" << damaged << 0;
        QTest::newRow("cover picture") << QByteArray("cover.flac") << "cover" << QString() << 1;
        QTest::newRow("mono") << QByteArray("mono.flac") << "mono" << QString() << 1;
        QTest::newRow("6 channels") << QByteArray("surround.flac") << "six" << QString() << 6;
        QTest::newRow("8-bit") << QByteArray("eight.flac") << "8-bit" << QString() << 1;
        QTest::newRow("24-bit") << QByteArray("deep.flac") << "24-bit" << QString() << 2;
    }
    void inputs()
    {
        QFETCH(QByteArray, name);
        QFETCH(QString, kind);
        QFETCH(QString, failure);
        QFETCH(int, channels);

        // Made under a plain name, then given its real one byte for byte.
        const QString plain = in + QStringLiteral("/plain.flac");
        // Stays true for the kinds that are only written as bytes, as write_file() returns
        // nothing.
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
        else if (kind == QLatin1String("cover"))
            made = with_cover(plain);
        else if (kind == QLatin1String("zero"))
            write_file(plain, QByteArray());
        else if (kind == QLatin1String("text"))
            write_file(plain, "These are the liner notes, not audio.\n");
        QVERIFY(made);
        // The damage is done to a finished file: its header still promises 3 s, while only the
        // first half of the bytes is left.
        if (kind == QLatin1String("truncated")) {
            const QByteArray whole = read_file(plain);
            write_file(plain, whole.left(whole.size() / 2));
        } else if (kind == QLatin1String("header only")) {
            // 42 bytes are the "fLaC" marker (4), one metadata block header (4) and the STREAMINFO
            // block (34), so the length is still stated but no audio frame follows.
            write_file(plain, read_file(plain).left(42));
        }
        // Joined as bytes, because a detour through QString would change the name that is not
        // valid UTF-8.
        const QByteArray raw = QFile::encodeName(in) + '/' + name;
        // The C library's rename takes the bytes as they are, where QFile would need a QString.
        QCOMPARE(::rename(QFile::encodeName(plain).constData(), raw.constData()), 0);

        // Starts false, so the check below passes only if the scan itself reports the folder as
        // readable.
        bool readable = false;
        const QStringList files = ConverterApp::scan_flac_folder(in, &readable);
        QVERIFY(readable);
        QCOMPARE(files.size(), 1); // never silently left out

        ConversionThread job(real_ffmpeg(), files, out, 1);
        QVERIFY(run_to_end(job));
        const QString error = job.file_errors().value(0);
        // Checked before the outcomes part, as neither a failure nor a success may leave temporary
        // files.
        QVERIFY(temp_files(out).isEmpty());
        if (!failure.isEmpty()) {
            QVERIFY2(error.startsWith(failure), qPrintable(error));
            // Hidden entries count too, so a failed file must leave the output folder completely
            // empty.
            QVERIFY(entries(out).isEmpty());
            return;
        }
        QVERIFY2(error.isEmpty(), qPrintable(error));
        // The job's own naming rule gives the path, so the test need not repeat how a name becomes
        // an output name.
        const QString output = ConversionThread::output_path(files.first(), out);
        QCOMPARE(entries(out), QStringList{QFileInfo(output).fileName()});
        const QMap<QString, QString> info = probe(output);
        QCOMPARE(info.value("streams.stream.0.codec_name"), QStringLiteral("alac"));
        // Holds for the 8-bit and 24-bit rows as well: every output here is 16-bit.
        QCOMPARE(info.value("streams.stream.0.sample_fmt"), QStringLiteral("s16p"));
        QCOMPARE(info.value("streams.stream.0.channels").toInt(), channels);
        QVERIFY2(!info.contains("streams.stream.1.codec_type"), "the cover came along as video");
        const QByteArray source = decode_pcm16(files.first());
        // Two failed decodings would both be empty and compare equal, so the source must have
        // given samples first.
        QVERIFY(!source.isEmpty());
        // Both sides are decoded to 16 bits, so a 24-bit source is compared at the depth of its
        // output.
        QCOMPARE(decode_pcm16(output), source);
    }

    // FFmpeg decodes what it can of these, often without a word, and exits with
    // 0; the file's own checksums tell. An earlier good output of the same name
    // stays as it was.
    void damaged_sources_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason"); // empty: intact, converted
        QTest::newRow("zero run") << "zero run"
                                  << "the FLAC file is damaged: only ";
        // The frames that remain are all whole, so no frame checksum fails. What tells is the
        // header's length: 4.0 s stated, 2.0 s there.
        QTest::newRow("cut at a frame")
            << "cut at a frame"
            << "the FLAC file is damaged: only 2.0 s of its 4.0 s could be read";
        QTest::newRow("header only")
            << "header only"
            << "the FLAC file is damaged: only 0.0 s of its 4.0 s could be read";
        QTest::newRow("flipped bytes") << "flipped bytes"
                                       << "the FLAC file is damaged: ";
        // A missing signature alone is no damage. With flipped bytes, in the next row, the
        // checksums of the frames still have to show it.
        QTest::newRow("no signature") << "no signature" << QString();
        QTest::newRow("no signature, flipped bytes") << "no signature, flipped bytes"
                                                     << "the FLAC file is damaged: ";
    }
    void damaged_sources()
    {
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        const QString input = in + QStringLiteral("/song.flac");
        QVERIFY(make_damaged_flac(input, kind));
        // Stands under the name the conversion would use. It is no audio, so it is easy to tell
        // whether it was kept or replaced.
        write_file(out + QStringLiteral("/song.m4a"), "earlier good output");

        ConversionThread job(real_ffmpeg(), {input}, out, 1);
        QVERIFY(run_to_end(job));
        const QString error = job.file_errors().value(0);
        // One entry is right either way: the new output took the old one's place, or the old one
        // stayed. A second entry would be a leftover.
        QCOMPARE(entries(out), QStringList{QStringLiteral("song.m4a")});
        if (reason.isEmpty()) {
            QVERIFY2(error.isEmpty(), qPrintable(error));
            // Also shows that the earlier text was replaced, since that would not decode to the
            // source's samples.
            QCOMPARE(decode_pcm16(out + QStringLiteral("/song.m4a")), decode_pcm16(input));
            return;
        }
        QVERIFY2(error.startsWith(reason), qPrintable(error));
        QCOMPARE(read_file(out + QStringLiteral("/song.m4a")), QByteArray("earlier good output"));
    }

    // What FFmpeg writes for an intact source can still fall short of it: eight
    // channels without a channel mask come out as seven.
    void output_that_differs_from_its_source()
    {
        const QString raw = base + QStringLiteral("/eight.raw");
        QCOMPARE(
            run_tool(real_ffmpeg(), {"-v", "error", "-y", "-f", "lavfi", "-i", "sine=duration=0.5",
                                     "-ac", "8", "-ar", "44100", "-f", "s16le", raw})
                .exit_code,
            0);
        const QString input = in + QStringLiteral("/eight.flac");
        // Without a channel map the flac tool stores no speaker mask, which is the condition this
        // case needs.
        QCOMPARE(run_tool(QStringLiteral("flac"),
                          {"--silent", "--force", "--force-raw-format", "--endian=little",
                           "--sign=signed", "--channels=8", "--bps=16", "--sample-rate=44100",
                           "--channel-map=none", "-o", input, raw})
                     .exit_code,
                 0);
        write_file(out + QStringLiteral("/eight.m4a"), "earlier good output");
        ConversionThread job(real_ffmpeg(), {input}, out, 1);
        QVERIFY(run_to_end(job));
        // The full text is compared here, as both counts are known: 8 channels in the source, 7 in
        // the output.
        QCOMPARE(job.file_errors(),
                 QStringList{"the converter's output does not match the source: it has 7 "
                             "channels, not 8"});
        QCOMPARE(read_file(out + QStringLiteral("/eight.m4a")), QByteArray("earlier good output"));
        QVERIFY(temp_files(out).isEmpty());
    }

    // Outputs land beside their inputs, and a second scan still takes only FLAC files.
    void flac_folder_is_the_output_folder()
    {
        QVERIFY(tone(in + QStringLiteral("/a.flac")));
        QVERIFY(tone(in + QStringLiteral("/b.FLAC")));
        bool readable = false;
        const QStringList files = ConverterApp::scan_flac_folder(in, &readable);
        // The input folder is passed as the output folder too.
        ConversionThread job(real_ffmpeg(), files, in, 2);
        QVERIFY(run_to_end(job));
        QCOMPARE(job.failed_count(), 0);
        // The FLAC files keep their names, capitals included, and each has its output beside it.
        QCOMPARE(entries(in), (QStringList{"a.flac", "a.m4a", "b.FLAC", "b.m4a"}));
        QStringList again = ConverterApp::scan_flac_folder(in, &readable);
        // Sorted because this case is about which files are found, not about their order.
        again.sort();
        QCOMPARE(again, (QStringList{in + "/a.flac", in + "/b.FLAC"}));
    }

    void output_folder_read_only()
    {
        // Made before the mount and in `in`, which the mount does not cover.
        QVERIFY(tone(in + QStringLiteral("/a.flac")));
        if (!mount_tmpfs(out, QStringLiteral("ro,size=64k")))
            QSKIP("cannot mount a read-only file system here (needs root)");
        ConversionThread job(real_ffmpeg(), {in + QStringLiteral("/a.flac")}, out, 1);
        // Kept in a variable and checked only after the unmount, because a failed check would
        // return with the file system still mounted.
        const bool ran = run_to_end(job);
        unmount(out);
        QVERIFY(ran);
        QVERIFY2(job.file_errors().first().startsWith(
                     QLatin1String("could not write to the output folder")),
                 qPrintable(job.file_errors().first()));
    }

    // The folder goes away after the first file: the rest are reported, the batch ends.
    void output_folder_removed_during_the_batch()
    {
        QStringList files;
        for (const char *name : {"a.flac", "b.flac", "c.flac"}) {
            files << in + QLatin1Char('/') + QLatin1String(name);
            write_tiny_flac(files.last());
        }
        // Set before the job starts, so that the converters inherit it, and declared before the
        // job, so that it outlasts it.
        ScopedEnv sleep("FAKE_FFMPEG_SLEEP_MS", "300");
        ConversionThread job(fake_ffmpeg(), files, out, 1);
        bool finished = false;
        // With the test object as context the lambda runs in the test's own thread, while the
        // waits below process events, so the flag needs no lock.
        connect(&job, &ConversionThread::conversion_finished, this, [&] { finished = true; });
        job.start();
        // The output's final name is the sign that the first file is done; only then may the
        // folder go.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(out + QStringLiteral("/a.m4a")), 10000);
        QVERIFY(QDir(out).removeRecursively());
        QTRY_VERIFY_WITH_TIMEOUT(finished, 10000);
        // The signal can arrive before the thread has ended, so the results are read only after
        // this wait.
        QVERIFY(job.wait(5000));
        QCOMPARE(job.file_errors().first(), QString());
        QCOMPARE(job.failed_count(), 2);
        // Either wording will do: it depends on timing whether the converter fails on the lost
        // folder or the job finds it gone.
        for (int i = 1; i < 3; ++i)
            QVERIFY2(job.file_errors().at(i).startsWith(QLatin1String("the converter exited")) ||
                         job.file_errors().at(i).startsWith(QLatin1String("could not")),
                     qPrintable(job.file_errors().at(i)));
    }

    // The converter is killed in the middle of a file: reported, the earlier
    // output of that name intact, nothing half-written left, the rest converted.
    void converter_killed_from_outside()
    {
        // Ten minutes of audio keep the converter busy long enough to be found and killed in the
        // middle.
        const QString long_file = in + QStringLiteral("/long.flac");
        QVERIFY(tone(long_file, 2, QStringLiteral("s16"), 600));
        QVERIFY(tone(in + QStringLiteral("/short.flac")));
        write_file(out + QStringLiteral("/long.m4a"), "earlier good output");

        // The long file comes first, so the short one shows that the batch goes on after the kill.
        ConversionThread job(real_ffmpeg(), {long_file, in + QStringLiteral("/short.flac")}, out,
                             1);
        bool finished = false;
        connect(&job, &ConversionThread::conversion_finished, this, [&] { finished = true; });
        job.start();
        // Find the converter working on the long file, once it is writing.
        qint64 pid = 0;
        QTRY_VERIFY_WITH_TIMEOUT(!temp_files(out).isEmpty(), 10000);
        // The macro evaluates the lambda again on each try, so all of /proc is searched until the
        // process turns up.
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
                    const QByteArray cmdline =
                        read_file(QStringLiteral("/proc/%1/cmdline").arg(entry));
                    // The arguments in cmdline are separated by null bytes, so a plain search
                    // finds the path. The file's name picks the right run, and the program at the
                    // start rules out other processes that mention the file. An entry that is not
                    // a number would give 0, which does not count as found.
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
        // The killed run gets a reason and the short file none.
        QCOMPARE(job.file_errors(), (QStringList{"the converter crashed", QString()}));
        QCOMPARE(read_file(out + QStringLiteral("/long.m4a")), QByteArray("earlier good output"));
        QCOMPARE(entries(out), (QStringList{"long.m4a", "short.m4a"}));
    }

    void disk_full()
    {
        QVERIFY(tone(in + QStringLiteral("/big.flac"), 2, QStringLiteral("s16"), 20));
        // 0.2 s of mono is 8820 samples, under 18 kB even uncompressed, so it fits in the 96 kB
        // once the big file's remains are gone.
        QVERIFY(tone(in + QStringLiteral("/small.flac"), 1, QStringLiteral("s16"), 0.2));
        if (!mount_tmpfs(out, QStringLiteral("size=96k")))
            QSKIP("cannot mount a small file system here (needs root)");
        ConversionThread job(real_ffmpeg(),
                             {in + QStringLiteral("/big.flac"), in + QStringLiteral("/small.flac")},
                             out, 1);
        const bool ran = run_to_end(job);
        // Listed while the small file system is still mounted; afterwards the path would show the
        // plain folder beneath it.
        const QStringList left = entries(out);
        unmount(out);
        QVERIFY(ran);
        // FFmpeg's last line says only "Conversion failed!"; the line before names the cause.
        const QString reason = job.file_errors().first();
        QVERIFY2(reason.startsWith(QLatin1String("the converter exited")), qPrintable(reason));
        // The start and the end are checked apart, because the exit code and the wording between
        // them may vary.
        QVERIFY2(reason.endsWith(QLatin1String(": No space left on device")), qPrintable(reason));
        QCOMPARE(job.file_errors().at(1), QString());
        // The big file's partial output must be gone, and the small one converted into the room
        // that it gave back.
        QCOMPARE(left, QStringList{QStringLiteral("small.m4a")});
    }
};

TARNWICK_TEST_GUILESS_MAIN(TestRealWorld)
#include "tst_real_world.moc"
