// Which source channel each output channel is compared with: the speakers
// the reader names for the output against those the source's mask names.

#include "alac_decoder.h"
#include "audio_comparison.h"
#include "test_support.h"

#include <QtTest>

// Table test of the rule that pairs output channels with source channels. Each row gives a channel
// count, a source speaker mask and the expected source channel for each output channel. The body
// asks the decoder for the output's speakers and hands them over with the mask.
class TestAudioComparison : public QObject
{
    Q_OBJECT

private slots:
    void source_channels_data()
    {
        QTest::addColumn<unsigned>("channels");
        QTest::addColumn<quint32>("source_mask");
        QTest::addColumn<QVector<unsigned>>("source_of");
        QTest::newRow("mono") << 1u << quint32(0x4) << QVector<unsigned>{0};
        QTest::newRow("stereo") << 2u << quint32(0x3) << QVector<unsigned>{0, 1};
        QTest::newRow("5.1") << 6u << quint32(0x3f) << QVector<unsigned>{0, 1, 2, 3, 4, 5};
        QTest::newRow("5.1 with side speakers, read as rear")
            << 6u << quint32(0x60f) << QVector<unsigned>{0, 1, 2, 3, 4, 5};
        // Source channels follow the mask's set bits upward, so 0x70f puts the rear centre (0x100)
        // at 4 and the side pair (0x200, 0x400) at 5 and 6. The output has the pair first: 5, 6,
        // 4.
        QTest::newRow("6.1: the rear centre after the rear pair")
            << 7u << quint32(0x70f) << QVector<unsigned>{0, 1, 2, 3, 5, 6, 4};
        QTest::newRow("7.1 with side speakers: not all match, by number")
            << 8u << quint32(0x63f) << QVector<unsigned>{0, 1, 2, 3, 4, 5, 6, 7};
        QTest::newRow("no mask: by number")
            << 6u << quint32(0) << QVector<unsigned>{0, 1, 2, 3, 4, 5};
        QTest::newRow("a mask of fewer speakers than channels: by number")
            << 3u << quint32(0x3) << QVector<unsigned>{0, 1, 2};
        QTest::newRow("speakers the output has not: by number")
            << 2u << quint32(0x30) << QVector<unsigned>{0, 1};
    }
    void source_channels()
    {
        QFETCH(unsigned, channels);
        QFETCH(quint32, source_mask);
        QFETCH(QVector<unsigned>, source_of);
        QVector<int> speakers;
        // The speaker list has one entry per output channel, in output order.
        for (unsigned c = 0; c < channels; ++c)
            speakers.append(alac::speaker(channels, c));
        QCOMPARE(audio_comparison::source_channels(speakers, source_mask), source_of);
    }
};

TARNWICK_TEST_GUILESS_MAIN(TestAudioComparison)
#include "tst_audio_comparison.moc"
