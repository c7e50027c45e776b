// Which of a source's tags arrived in its output: compared by value, under the
// names either side gives them.

#include "tag_arrival.h"
#include "test_support.h"

#include <QtTest>

// Table-driven checks of tag_arrival::tags_missing, which gets a source's tags and an output's and
// returns the names of those lost. Qt Test runs the test slot once for each row of its _data slot;
// the row's name=value strings are split into Tags there and the result is compared with the
// expected names. The rows share no state, so one can be added or removed alone.
class TestTagArrival : public QObject
{
    Q_OBJECT

private slots:
    // A source's tag arrived when the output holds its value under its name as
    // FFmpeg's reader spells it; what is left is named as the source names it.
    void tags_missing_data()
    {
        QTest::addColumn<QStringList>("source"); // NAME=value
        QTest::addColumn<QStringList>("output"); // name=value, as libavformat reads them
        QTest::addColumn<QStringList>("missing");
        QTest::newRow("all arrived")
            << QStringList{"TITLE=Song", "ARTIST=Band", "ALBUMARTIST=Band & Co", "DATE=2001"}
            << QStringList{"title=Song", "artist=Band", "album_artist=Band & Co", "date=2001"}
            << QStringList{};
        // A space in a source's name matches the underscore in the output's, besides the
        // difference in case.
        QTest::newRow("names in any case")
            << QStringList{"Title=Song", "album artist=X"}
            << QStringList{"title=Song", "album_artist=X"} << QStringList{};
        // Numbers are compared as numbers, so 03 matches 3. The total is sought behind the slash:
        // disc=1/2 holds DISCTOTAL 2, while track=3 has none, so TRACKTOTAL is missing.
        QTest::newRow("track number and total")
            << QStringList{"TRACKNUMBER=03", "TRACKTOTAL=12", "DISCNUMBER=1", "DISCTOTAL=2"}
            << QStringList{"track=3", "disc=1/2"} << QStringList{"TRACKTOTAL"};
        QTest::newRow("number and total in one value")
            << QStringList{"TRACKNUMBER=3/12", "DISCNUMBER=1/2"}
            << QStringList{"track=3/12", "disc=1/2"} << QStringList{};
        // The number alone is not enough: 3/12 against 3 lacks the total, and 1/2 against 1/3 has
        // a wrong one.
        QTest::newRow("number with its total, the total lost")
            << QStringList{"TRACKNUMBER=3/12", "DISCNUMBER=1/2"}
            << QStringList{"track=3", "disc=1/3"} << QStringList{"TRACKNUMBER", "DISCNUMBER"};
        QTest::newRow("a lone total without its number")
            << QStringList{"TRACKTOTAL=12"} << QStringList{} << QStringList{"TRACKTOTAL"};
        // The output's own encoder tag has no counterpart in the source and is not reported.
        QTest::newRow("dropped: no atom for them")
            << QStringList{"TITLE=Song", "REPLAYGAIN_TRACK_GAIN=-6.5 dB", "MUSICBRAINZ_TRACKID=abc",
                           "ISRC=USX1", "ARTISTSORT=Band, The"}
            << QStringList{"title=Song", "encoder=Lavf59.27.100"}
            << QStringList{"REPLAYGAIN_TRACK_GAIN", "MUSICBRAINZ_TRACKID", "ISRC", "ARTISTSORT"};
        QTest::newRow("a value changed on the way")
            << QStringList{"TITLE=Café"} << QStringList{"title=Caf"} << QStringList{"TITLE"};
        QTest::newRow("the same value under another name is not the tag")
            << QStringList{"ARTIST=Band", "ALBUMARTIST=Band"} << QStringList{"artist=Band"}
            << QStringList{"ALBUMARTIST"};
        QTest::newRow("several values of one name, joined")
            << QStringList{"ARTIST=A", "ARTIST=B"} << QStringList{"artist=A;B"} << QStringList{};
        // Two lost values still give one ISRC in the list.
        QTest::newRow("one of several lost, named once")
            << QStringList{"ISRC=1", "ISRC=2"} << QStringList{} << QStringList{"ISRC"};
        QTest::newRow("what is no tag to keep")
            << QStringList{"WAVEFORMATEXTENSIBLE_CHANNEL_MASK=0x3", "ENCODER=reference", "EMPTY="}
            << QStringList{} << QStringList{};
    }
    void tags_missing()
    {
        QFETCH(QStringList, source);
        QFETCH(QStringList, output);
        QFETCH(QStringList, missing);
        const auto tags = [](const QStringList &pairs) {
            Tags made;
            // Only the first equals sign splits a pair, so a value may hold others; "EMPTY=" gives
            // an empty value.
            for (const QString &pair : pairs)
                made.append(
                    {pair.section(QLatin1Char('='), 0, 0), pair.section(QLatin1Char('='), 1)});
            return made;
        };
        // The lists must agree in order and spelling too, so a row names its missing tags in the
        // source's order.
        QCOMPARE(tag_arrival::tags_missing(tags(source), tags(output)), missing);
    }
};

TARNWICK_TEST_GUILESS_MAIN(TestTagArrival)
#include "tst_tag_arrival.moc"
