// Which speaker layouts a source may have for FFmpeg's ALAC encoder to keep its
// channels as they are, judged from its header and tags alone.

#include "channel_layouts.h"
#include "test_support.h"

#include <QtTest>

class TestChannelLayouts : public QObject
{
    Q_OBJECT

private slots:
    // FLAC's usual layout for a count of channels, or the one its tags name,
    // against the layouts the encoder has: its own for each count, and those of
    // FLAC's that it only names otherwise (side speakers as rear ones). Any
    // other is refused, with the layout as a channel mask; 0 where the tags
    // name none in particular. The real encoder's side of it is tried in the
    // real-world suite.
    void layout_refusal_data()
    {
        QTest::addColumn<unsigned>("channels");
        QTest::addColumn<qint64>("mask");    // the tags' channel mask; -1: none
        QTest::addColumn<qint64>("refused"); // the layout refused; -1: kept
        QTest::newRow("mono") << 1u << qint64(-1) << qint64(-1);
        QTest::newRow("stereo") << 2u << qint64(-1) << qint64(-1);
        QTest::newRow("stereo by its mask") << 2u << qint64(0x3) << qint64(-1);
        QTest::newRow("3.0") << 3u << qint64(-1) << qint64(-1);
        QTest::newRow("quadraphonic") << 4u << qint64(-1) << qint64(0x33);
        QTest::newRow("4.0 by its mask") << 4u << qint64(0x107) << qint64(-1);
        QTest::newRow("5.0") << 5u << qint64(-1) << qint64(-1);
        QTest::newRow("5.0 with rear speakers") << 5u << qint64(0x37) << qint64(-1);
        QTest::newRow("5.1") << 6u << qint64(-1) << qint64(-1);
        QTest::newRow("6.1") << 7u << qint64(-1) << qint64(-1);
        QTest::newRow("7.1") << 8u << qint64(-1) << qint64(0x63F);
        QTest::newRow("7.1 by its mask") << 8u << qint64(0x63F) << qint64(0x63F);
        QTest::newRow("7.1 wide by its mask") << 8u << qint64(0xFF) << qint64(-1);
        QTest::newRow("8 channels, no layout named") << 8u << qint64(0) << qint64(0);
        QTest::newRow("two rear speakers alone") << 2u << qint64(0x30) << qint64(0x30);
        QTest::newRow("a mask of more speakers than channels")
            << 2u << qint64(0x3F) << qint64(0x3F);
    }
    void layout_refusal()
    {
        QFETCH(unsigned, channels);
        QFETCH(qint64, mask);
        QFETCH(qint64, refused);
        FlacStream source;
        source.channels = channels;
        source.channel_mask = mask;
        const Reason expected =
            refused < 0 ? Reason()
                        : Reason::counted(Reason::What::layout_remixed, channels, refused);
        QCOMPARE(channel_layouts::layout_refusal(source), expected);
    }
};

TARNWICK_TEST_GUILESS_MAIN(TestChannelLayouts)
#include "tst_channel_layouts.moc"
