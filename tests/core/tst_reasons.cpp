// The reasons in the program's words, each from its facts, and the verdict
// each kind of reason gives.

#include "reasons.h"
#include "test_support.h"
#include "verdict.h"

#include <QMetaEnum>
#include <QSet>
#include <QtTest>

using namespace support;

class TestReasons : public QObject
{
    Q_OBJECT

private slots:
    // Every reason is put into words from its facts in one place: times to a
    // tenth of a second (more where two would read alike), channels counted
    // from 1, and the words of the system or the converter kept as they came.
    void reason_words_data()
    {
        QTest::addColumn<Reason>("reason");
        QTest::addColumn<QString>("words");
        using What = Reason::What;
        QTest::newRow("a frame's checksum")
            << Reason::in_audio(What::frame_checksum, 432180, 44100)
            << "the FLAC file is damaged: its frame at 9.8 s fails its checksum";
        QTest::newRow("audio that cannot be read")
            << Reason::in_audio(What::audio_unreadable, 57330, 44100, 119070)
            << "the FLAC file is damaged: its audio from 1.3 s to 2.7 s cannot be read";
        QTest::newRow("cut short")
            << Reason::in_audio(What::audio_cut_short, 101430, 44100, 176400)
            << "the FLAC file is damaged: only 2.3 s of its 4.0 s could be read";
        QTest::newRow("cut short by a few samples, said apart")
            << Reason::in_audio(What::audio_cut_short, 176300, 44100, 176400)
            << "the FLAC file is damaged: only 3.998 s of its 4.000 s could be read";
        QTest::newRow("may be cut short")
            << Reason::in_audio(What::maybe_cut_short, 176400, 44100)
            << "the FLAC file may be damaged: it cannot be read past 4.0 s, and its header gives "
               "neither its length nor a checksum to tell whether that is its end";
        QTest::newRow("a remixed layout")
            << Reason::counted(What::layout_remixed, 4, 0x33)
            << "its 4 channels (quadraphonic) would be remixed: FFmpeg's ALAC encoder has no "
               "layout for these channels";
        QTest::newRow("a layout by its mask alone")
            << Reason::counted(What::layout_remixed, 6, 0x3F0)
            << "its 6 channels (channel mask 0x3f0) would be remixed: FFmpeg's ALAC encoder has "
               "no layout for these channels";
        QTest::newRow("no layout named")
            << Reason::counted(What::layout_remixed, 8, 0)
            << "its 8 channels (no layout named) would be remixed: FFmpeg's ALAC encoder has no "
               "layout for these channels";
        Reason both = Reason::in_audio(What::audio_differs, 52920, 44100);
        both.channels = {1, 2, 5};
        QTest::newRow("audio that differs")
            << both
            << "the converter's output does not match the source: its converted audio differs "
               "from its source at 1.2 s (channels 1, 2 and 5)";
        QTest::newRow("one channel fewer")
            << Reason::counted(What::output_channels, 1, 2)
            << "the converter's output does not match the source: it has 1 channel, not 2";
        QTest::newRow("a shorter output")
            << Reason::counted(What::output_length, 4410, 8820)
            << "the converter's output does not match the source: it holds 4410 samples of the "
               "source's 8820";
        const QString differs =
            QStringLiteral("the converter's output does not match the source: ");
        QTest::newRow("a rate that differs")
            << Reason::counted(What::output_rate, 48000, 44100)
            << differs + "its sample rate is 48000 Hz, not 44100 Hz";
        QTest::newRow("a frame that cannot be decoded")
            << Reason::in_audio(What::output_frame_undecodable, 110250, 44100)
            << differs + "its audio cannot be decoded at 2.5 s";
        QTest::newRow("audio cut off")
            << Reason::in_audio(What::output_frame_cut_short, 110250, 44100)
            << differs + "its audio breaks off at 2.5 s";
        Reason media_header = Reason::in_audio(What::output_duration, 110250, 44100, 220500);
        media_header.detail = "mdhd";
        QTest::newRow("a media header of half the samples")
            << media_header << differs + "its media header says it lasts 2.5 s, its samples 5.0 s";
        Reason movie_header = Reason::in_audio(What::output_duration, 220456, 44100, 220500);
        movie_header.detail = "mvhd";
        QTest::newRow("a movie header a millisecond short, said apart")
            << movie_header
            << differs + "its movie header says it lasts 4.999 s, its samples 5.000 s";
        Reason track_header = Reason::in_audio(What::output_duration, 0, 44100, 220500);
        track_header.detail = "tkhd";
        QTest::newRow("a track header of no length")
            << track_header << differs + "its track header says it lasts 0.0 s, its samples 5.0 s";
        QTest::newRow("a box of an unknown version")
            << Reason::counted(What::output_box_version, 2, 0, "mdhd")
            << differs + "its \"mdhd\" box is of version 2, which players do not read alike";
        QTest::newRow("a box twice")
            << Reason::of(What::output_box_twice, "stts")
            << differs + "it holds more than one \"stts\" box, of which players read one";
        QTest::newRow("no sample descriptions")
            << Reason::counted(What::output_sample_descriptions, 0)
            << differs + "it has 0 sample descriptions, not one";
        QTest::newRow("chunks of another sample description")
            << Reason::counted(What::output_sample_description_index, 2)
            << differs + "its chunks name sample description 2, which it does not have";
        QTest::newRow("a table beyond its source")
            << Reason::counted(What::output_table_too_large, 52000000, 38776)
            << differs + "its sample table has 52000000 entries, more than its source's length "
                         "allows (38776)";
        QTest::newRow("an index beyond its source")
            << Reason::counted(What::output_index_too_large, 200000000, 6055248)
            << differs + "its index takes 200000000 bytes, more than its source's length allows "
                         "(6055248)";
        QTest::newRow("an exit code alone")
            << Reason::counted(What::converter_exited, 1) << "the converter exited with code 1";
        QTest::newRow("an exit code with the converter's words")
            << Reason::counted(What::converter_exited, 3, 0, "a.flac: Invalid data")
            << "the converter exited with code 3: a.flac: Invalid data";
        QTest::newRow("ended without a word, before its output was complete")
            << Reason::counted(What::converter_exited_unfinished, 1)
            << "the converter ended with code 1 before it had finished, without saying why "
               "(another program may have ended it)";
        QTest::newRow("ended without a word, after its summary")
            << Reason::counted(What::converter_exited_after_writing, 137)
            << "the converter ended with code 137 after it had finished writing, without saying "
               "why";
        QTest::newRow("not saved, a common error")
            << no_room_for("a.m4a") << "could not save a.m4a: the drive is full";
        QTest::newRow("not saved, in the system's own words")
            << Reason::from_system(What::not_saved,
                                   {system_error::Common::other, "Stale file handle"}, "a.m4a")
            << "could not save a.m4a: Stale file handle";
        Reason line_break = Reason::with_file(What::name_impossible, "a\nb.m4a");
        line_break.number = '\n';
        QTest::newRow("a name with a line break")
            << line_break
            << "its output's name, a\nb.m4a, cannot exist in the output folder: Windows allows no "
               "\"\u240A\" in a name";
        Reason quote = Reason::with_file(What::name_impossible, "a\"b.m4a");
        quote.number = '"';
        QTest::newRow("a name with a double quote")
            << quote
            << "its output's name, a\"b.m4a, cannot exist in the output folder: Windows allows no "
               "double quote (\") in a name";
        QTest::newRow("not saved, a folder in the way")
            << Reason::from_system(What::not_saved, {system_error::Common::is_folder, {}}, "b.m4a")
            << "could not save b.m4a: a folder of that name is in the way";
        QTest::newRow("the same output") << Reason::with_file(What::same_output, "a.flac", "a.m4a")
                                         << "skipped: a.flac has the same output name, a.m4a";
        QTest::newRow("none") << Reason() << "";
    }
    void reason_words()
    {
        QFETCH(Reason, reason);
        QFETCH(QString, words);
        QCOMPARE(reasons::words(reason), words);
    }

    // No reason goes without words, and no two kinds read alike.
    void every_reason_has_words()
    {
        const QMetaEnum whats = QMetaEnum::fromType<Reason::What>();
        QSet<QString> said;
        for (int i = 0; i < whats.keyCount(); ++i) {
            const auto what = Reason::What(whats.value(i));
            if (what == Reason::What::none)
                continue;
            Reason reason = Reason::of(what, QStringLiteral("detail"));
            reason.file = QStringLiteral("a.m4a");
            reason.channels = {1};
            const QString text = reasons::words(reason);
            QVERIFY2(!text.isEmpty(), whats.key(i));
            QVERIFY2(!said.contains(text), qPrintable(text));
            said.insert(text);
            // And a verdict of its own: no reason leaves its file undecided.
            QVERIFY2(Verdict::kind_of(reason) != Verdict::Kind::undecided, whats.key(i));
        }
    }
};

TARNWICK_TEST_GUILESS_MAIN(TestReasons)
#include "tst_reasons.moc"
