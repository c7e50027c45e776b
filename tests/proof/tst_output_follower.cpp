// The proof of an output while it is written: real conversions written into
// place the ways a converter may write them (slowly, in bursts, stalling, its
// index first) or spoil them (a frame rewritten once read, cut short, another
// configuration, frames swapped or another file's), each judged exactly as the
// whole proof of the finished file judges it, and taken from the follow only
// where that is sound.

#include "audio_print.h"
#include "mp4_index.h"
#include "output_check.h"
#include "output_follower.h"
#include "source_check.h"
#include "test_support.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace support;
using What = Reason::What;

namespace
{

// The converter, played by the test: the model's bytes written into place a
// stretch at a time.
class Writer
{
public:
    explicit Writer(const QString &path) : file(path)
    {
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    }
    void write(const QByteArray &bytes, qint64 from, qint64 to)
    {
        QVERIFY(file.seek(from));
        QCOMPARE(file.write(bytes.constData() + from, to - from), to - from);
        QVERIFY(file.flush());
    }
    void cut(qint64 size) { QVERIFY(file.resize(size)); }
    void close() { file.close(); }

private:
    QFile file;
};

FlacStream stream_of(const QString &path)
{
    const Made<std::unique_ptr<SourceCheck>> opened = SourceCheck::open(path);
    if (!opened.value || opened.value->read_header().failed())
        return {};
    return opened.value->stream();
}

// Where the first frame of `bytes` that a follower can decode without waiting
// for more ends, over all of `index`'s frames that lie wholly before `written`.
int followable(const M4aIndex &index, qint64 written)
{
    const qint64 most = 4096 * qint64(index.config.channels) * 2 + 64;
    int count = 0;
    while (count < index.frames.size() && qint64(index.frames[count].offset) + most <= written)
        ++count;
    return count;
}

} // namespace

class TestOutputFollower : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir tmp;

private slots:
    void initTestCase() { QVERIFY(tmp.isValid()); }

    // Each way of writing, in both proofs: the verdict is the whole proof's of
    // the finished file, by kind, and the follow's frames are taken only
    // where the finished file is what was followed.
    void follows_what_is_written_data()
    {
        QTest::addColumn<QString>("model");     // the real conversion written
        QTest::addColumn<QString>("plan");      // how it is written, or spoilt
        QTest::addColumn<What>("by_signature"); // the verdict of the signature's proof
        QTest::addColumn<What>("by_print");     // of the print's
        QTest::addColumn<int>("taken");         // 1: from the follow; 0: never; -1: either
        const QString sound = QStringLiteral("long.m4a");
        const What none = What::none;
        QTest::newRow("at once") << sound << "at once" << none << none << 1;
        QTest::newRow("slowly") << sound << "slowly" << none << none << 1;
        QTest::newRow("in bursts, stalling between") << sound << "bursts" << none << none << 1;
        QTest::newRow("its index first") << "long-index-first.m4a"
                                         << "at once" << none << none << 0;
        QTest::newRow("a frame rewritten once read")
            << sound << "rewrite read frame" << What::output_frame_channels
            << What::output_frame_channels << 0;
        QTest::newRow("a spoilt frame rewritten sound once read")
            << sound << "mend read frame" << none << none << -1;
        QTest::newRow("cut short in its frames")
            << sound << "cut in frames" << What::output_not_mp4 << What::output_not_mp4 << 0;
        QTest::newRow("ended before its index")
            << sound << "end early" << What::output_not_mp4 << What::output_not_mp4 << 0;
        // A Rice limit these frames never reach: the same audio, proven whole.
        QTest::newRow("another Rice limit in its index")
            << sound << "other cookie 16 13" << none << none << 0;
        QTest::newRow("another history adaptation in its index")
            << sound << "other cookie 14 20" << What::output_frame_channels
            << What::output_frame_channels << 0;
        QTest::newRow("two frames swapped, and their sizes")
            << sound << "swap frames" << What::output_signature_differs << What::audio_differs << 0;
    }
    void follows_what_is_written()
    {
        QFETCH(QString, model);
        QFETCH(QString, plan);
        QFETCH(What, by_signature);
        QFETCH(What, by_print);
        QFETCH(int, taken);
        const QString source_path = fixture("long.flac");
        const FlacStream source = stream_of(source_path);
        QVERIFY(output_check::signature_proves(source));
        const AudioPrint print = print_of(source_path);
        QByteArray bytes = read_file(fixture(model));
        const Made<M4aIndex> read = mp4_index::read(fixture(model));
        QVERIFY(!read.failed());
        const M4aIndex &index = read.value;
        QVERIFY(index.frames.size() > 8);
        const qint64 audio_end =
            qint64(index.frames.last().offset) + qint64(index.frames.last().size);
        const qint64 audio_start = qint64(index.frames.first().offset);
        // The finished file, as each plan leaves it.
        QByteArray final_bytes = bytes;
        const M4aFrame five = index.frames.at(5);
        // A frame that ends before its first channel: its first element the end.
        if (plan == QLatin1String("rewrite read frame"))
            final_bytes[int(five.offset)] = char(0xe0);
        if (plan.startsWith(QLatin1String("other cookie"))) {
            // "other cookie FIELD VALUE": the field at FIELD bytes from the
            // configuration box's name (14: the history's adaptation, FFmpeg's
            // 40; 16: the Rice limit, its 14).
            const int stsd = box_at(final_bytes, "stsd");
            const int cookie = final_bytes.indexOf("alac", final_bytes.indexOf("alac", stsd) + 4);
            QVERIFY(cookie > 0);
            const int field = plan.section(QLatin1Char(' '), 2, 2).toInt();
            QCOMPARE(int(final_bytes[cookie + field]), field == 14 ? 40 : 14);
            final_bytes[cookie + field] = char(plan.section(QLatin1Char(' '), 3, 3).toInt());
        }
        if (plan == QLatin1String("swap frames")) {
            // Frames 3 and 4 of one chunk, and their sizes in the sample table.
            const M4aFrame three = index.frames.at(3);
            const M4aFrame four = index.frames.at(4);
            const QByteArray a = bytes.mid(int(three.offset), int(three.size));
            const QByteArray b = bytes.mid(int(four.offset), int(four.size));
            final_bytes.replace(int(three.offset), int(three.size + four.size), b + a);
            const int stsz = box_at(final_bytes, "stsz");
            final_bytes.replace(stsz + 20 + 3 * 4, 8, be32(four.size) + be32(three.size));
        }
        if (plan == QLatin1String("cut in frames") || plan == QLatin1String("end early"))
            final_bytes.truncate(int(audio_start + (audio_end - audio_start) / 2));

        for (const bool signature : {true, false}) {
            const QString path =
                tmp.path() +
                QStringLiteral("/%1-%2.m4a").arg(QTest::currentDataTag()).arg(signature);
            // What the whole proof says of the finished file.
            write_file(path, final_bytes);
            const Reason whole =
                output_check::check(path, source, signature ? nullptr : &print).why;
            QCOMPARE(whole.what, signature ? by_signature : by_print);

            output_follower::Follower follower(path, source, signature);
            Writer writer(path);
            follower.start();
            const auto caught_up = [&](qint64 written) {
                const int count = followable(index, written);
                QTRY_VERIFY_WITH_TIMEOUT(follower.frames_followed() >= count || follower.given_up(),
                                         30000);
            };
            if (plan == QLatin1String("slowly")) {
                for (qint64 at = 0; at < bytes.size(); at += 4096)
                    writer.write(final_bytes, at, qMin<qint64>(bytes.size(), at + 4096));
                caught_up(bytes.size());
            } else if (plan == QLatin1String("bursts")) {
                const qint64 third = (audio_end - audio_start) / 3;
                writer.write(final_bytes, 0, audio_start + third);
                caught_up(audio_start + third);
                writer.write(final_bytes, audio_start + third, audio_start + 2 * third);
                caught_up(audio_start + 2 * third);
                writer.write(final_bytes, audio_start + 2 * third, bytes.size());
                caught_up(bytes.size());
            } else if (plan == QLatin1String("rewrite read frame")) {
                // Sound as it is read, spoilt after.
                writer.write(bytes, 0, bytes.size());
                QTRY_VERIFY_WITH_TIMEOUT(follower.frames_followed() > 6, 30000);
                writer.write(final_bytes, qint64(five.offset), qint64(five.offset + five.size));
            } else if (plan == QLatin1String("mend read frame")) {
                QByteArray spoilt = bytes;
                spoilt[int(five.offset + 3)] = char(spoilt[int(five.offset + 3)] ^ 0x40);
                writer.write(spoilt, 0, bytes.size());
                QTRY_VERIFY_WITH_TIMEOUT(follower.frames_followed() > 6 || follower.given_up(),
                                         30000);
                writer.write(bytes, qint64(five.offset), qint64(five.offset + five.size));
            } else if (plan == QLatin1String("cut in frames")) {
                writer.write(bytes, 0, bytes.size());
                caught_up(bytes.size());
                writer.cut(final_bytes.size());
            } else if (plan.startsWith(QLatin1String("other cookie")) ||
                       plan == QLatin1String("swap frames")) {
                writer.write(final_bytes, 0, audio_end);
                caught_up(audio_end);
                writer.write(final_bytes, audio_end, final_bytes.size());
            } else {
                writer.write(final_bytes, 0, final_bytes.size());
                caught_up(final_bytes.size());
            }
            writer.close();
            follower.ended();
            const Reason followed =
                output_check::check(path, source, signature ? nullptr : &print, 3, &follower).why;
            QCOMPARE(followed, whole);
            if (taken == 1)
                QVERIFY(follower.frames_taken() > 0);
            if (taken == 0)
                QCOMPARE(follower.frames_taken(), 0);
        }
    }

    // The follower holds the output open while the converter opens it anew,
    // writes it, and while it is renamed and removed: on Windows, where a
    // file held open without sharing could be none of these.
    void reads_beside_the_writer()
    {
        const QString path = tmp.path() + QStringLiteral("/beside.m4a");
        const QString moved = tmp.path() + QStringLiteral("/moved.m4a");
        const QString source_path = fixture("long.flac");
        const FlacStream source = stream_of(source_path);
        const QByteArray bytes = read_file(fixture("long.m4a"));
        write_file(path, {});
        output_follower::Follower follower(path, source, true);
        follower.follow_now(); // holds it open from here on
        {
            Writer writer(path);
            writer.write(bytes, 0, bytes.size());
        }
        follower.follow_now();
        QVERIFY(follower.frames_followed() > 0);
        QVERIFY(QFile::rename(path, moved));
        QVERIFY(QFile::rename(moved, path));
        follower.ended();
        QCOMPARE(output_check::check(path, source, nullptr, 0, &follower).why, Reason());
        QVERIFY(follower.frames_taken() > 0);
        output_follower::Follower removed(path, source, true);
        removed.follow_now();
        QVERIFY(QFile::remove(path));
    }

    // Every case of wrong audio, written and followed: the same verdict as
    // the whole proof's, by kind and place, in both proofs.
    void wrong_audio_followed_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("output");
        QTest::addColumn<What>("reason");
        QFile table(fixture(QStringLiteral("wrong_audio.tsv")));
        QVERIFY(table.open(QIODevice::ReadOnly | QIODevice::Text));
        const QMetaEnum whats = QMetaEnum::fromType<What>();
        while (!table.atEnd()) {
            const QStringList field =
                QString::fromUtf8(table.readLine()).trimmed().split(QLatin1Char('\t'));
            QCOMPARE(field.size(), 8);
            bool known = false;
            const auto reason = What(whats.keyToValue(qPrintable(field.at(4)), &known));
            QVERIFY(known);
            QTest::newRow(qPrintable(field.at(0))) << field.at(1) << field.at(7) << reason;
        }
    }
    void wrong_audio_followed()
    {
        QFETCH(QString, source);
        QFETCH(QString, output);
        QFETCH(What, reason);
        const FlacStream stream = stream_of(fixture(source + ".flac"));
        const AudioPrint print = print_of(fixture(source + ".flac"));
        const QByteArray bytes = read_file(fixture(output));
        for (const bool signature : {true, false}) {
            const QString path = tmp.path() + QStringLiteral("/wrong-%1.m4a").arg(signature);
            output_follower::Follower follower(path, stream, signature);
            {
                Writer writer(path);
                follower.start();
                writer.write(bytes, 0, bytes.size());
            }
            const Made<M4aIndex> index = mp4_index::read(path);
            const int count = followable(index.value, bytes.size());
            QTRY_VERIFY_WITH_TIMEOUT(follower.frames_followed() >= count || follower.given_up(),
                                     30000);
            follower.ended();
            const AudioPrint *against = signature ? nullptr : &print;
            const Reason followed = output_check::check(path, stream, against, 2, &follower).why;
            QCOMPARE(followed, output_check::check(path, stream, against).why);
            const What expected = signature && reason == What::audio_differs
                                      ? What::output_signature_differs
                                      : reason;
            QCOMPARE(followed.what, expected);
            QCOMPARE(follower.frames_taken() > 0, reason == What::none && count > 0);
        }
    }
};

TARNWICK_TEST_GUILESS_MAIN(TestOutputFollower)
#include "tst_output_follower.moc"
