// Which source channel each output channel is compared with: the speakers
// the reader names for the output against those the source's mask names; the
// helpers that decode ahead of a signature, when one of them cannot open the
// output.

#include "audio_comparison.h"
#include "output_decoder.h"
#include "speakers.h"
#include "test_support.h"

#include <QDir>
#include <QtTest>

#ifndef Q_OS_WIN
#include <sys/resource.h>
#endif

using namespace support;

namespace
{

#ifndef Q_OS_WIN
// The lowest limit of open files at which exactly `more` files can still be
// opened, by the descriptors this process has open now.
rlim_t limit_for(int more)
{
    QVector<int> open;
    const QStringList fds = QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files);
    for (const QString &fd : fds)
        open.append(fd.toInt());
    // The listing's own descriptor is closed again by now.
    rlim_t limit = 0;
    for (int free = 0; free < more; ++limit) {
        if (!open.contains(int(limit)))
            ++free;
    }
    return limit;
}
#endif

} // namespace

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
        QVector<int> output_speakers;
        for (unsigned c = 0; c < channels; ++c)
            output_speakers.append(speakers::alac_speaker(channels, c));
        QCOMPARE(audio_comparison::source_channels(output_speakers, source_mask), source_of);
    }

    // A signature checked with helpers: the output's audio proven or refused,
    // and where a helper cannot open the output (the process out of file
    // descriptors after the first helper's), that is said, and no helper is
    // left decoding into what the check has given back (the sanitizers' build
    // sees a helper that is).
    void helpers_that_cannot_open_the_output_data()
    {
        QTest::addColumn<int>("may_open"); // files the helpers may open; -1: any
        QTest::addColumn<bool>("own_signature");
        QTest::addColumn<Reason::What>("reason");
        QTest::newRow("all open, its signature") << -1 << true << Reason::What::none;
        QTest::newRow("all open, another signature")
            << -1 << false << Reason::What::output_signature_differs;
        QTest::newRow("the second helper's open fails")
            << 1 << true << Reason::What::output_unreadable;
        QTest::newRow("the first helper's open fails")
            << 0 << true << Reason::What::output_unreadable;
    }
    void helpers_that_cannot_open_the_output()
    {
        QFETCH(int, may_open);
        QFETCH(bool, own_signature);
        QFETCH(Reason::What, reason);
#ifdef Q_OS_WIN
        if (may_open >= 0)
            QSKIP("Windows has no limit of open files to run out of");
#endif
        // An hour at 8 kHz, mono: thousands of frames, stretches for every helper.
        const QString name = QStringLiteral("reader/an hour");
        QByteArray md5 = QByteArray::fromHex(read_file(fixture(name + ".md5")).trimmed());
        QCOMPARE(md5.size(), 16);
        if (!own_signature)
            md5[0] = char(md5.at(0) ^ 1);
        DecodedOutput file;
        QCOMPARE(file.open(fixture(name + ".m4a")), Reason());
        QVERIFY(file.frame_count() > 64 * 4);
        Reason verdict;
        {
#ifndef Q_OS_WIN
            rlimit had{};
            QCOMPARE(::getrlimit(RLIMIT_NOFILE, &had), 0);
            if (may_open >= 0) {
                rlimit tight = had;
                tight.rlim_cur = limit_for(may_open);
                QCOMPARE(::setrlimit(RLIMIT_NOFILE, &tight), 0);
            }
#endif
            verdict = audio_comparison::compare_with_signature(file, md5, 1, 0x4, 3);
#ifndef Q_OS_WIN
            QCOMPARE(::setrlimit(RLIMIT_NOFILE, &had), 0);
#endif
        }
        QCOMPARE(verdict.what, reason);
        if (reason == Reason::What::output_unreadable)
            QVERIFY(!verdict.detail.isEmpty());
    }
};

TARNWICK_TEST_GUILESS_MAIN(TestAudioComparison)
#include "tst_audio_comparison.moc"
