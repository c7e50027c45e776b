#include "test_support.h"

#include "conversion_thread.h"
#include "outputs.h"
#include "source_check.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QMetaEnum>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <dirent.h>

#include <cstdio>
#include <cstdlib>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <signal.h>
#endif

namespace support
{

namespace
{

#ifdef Q_OS_WIN
// The suite under Wine cannot run Debian's tools: its runner makes the fixtures
// on the Linux side and names their folder.
QString fixture_folder()
{
    return qEnvironmentVariable("TARNWICK_TEST_FIXTURES");
}
#else
// The folder the suite's runner made, or one made here on first use by the
// same script.
QString fixture_folder()
{
    // The lambda runs on the first call alone, so the script runs at most once in a test program
    // and later calls return the saved path.
    static const QString folder = [] {
        const QString named = qEnvironmentVariable("TARNWICK_TEST_FIXTURES");
        if (!named.isEmpty())
            return named;
        // Static, so that the folder outlives the lambda: a plain local would delete it on return,
        // while its path is still handed out.
        static QTemporaryDir made;
        const ToolResult result = run_tool(
            QStringLiteral("bash"),
            {QStringLiteral(TARNWICK_TEST_SOURCE_DIR "/fixtures.sh"), real_ffmpeg(), made.path()});
        // A script that could not be started or was killed also ends here, as long as the exit
        // code is not 0. Nothing can be tested without the fixtures, so the whole program stops.
        if (result.exit_code != 0)
            qFatal("could not make the suite's files (is ffmpeg installed?)");
        return made.path();
    }();
    return folder;
}
#endif

} // namespace

QString fixture(const QString &name)
{
    const QString path = fixture_folder() + QLatin1Char('/') + name;
    // Also refuses a folder of that name. Stopping here names the missing path, where a test would
    // otherwise fail later on an empty read.
    if (!QFileInfo(path).isFile())
        qFatal("%s is missing: TARNWICK_TEST_FIXTURES names the folder of the suite's files, "
               "which tests/fixtures.sh makes",
               qPrintable(path));
    return path;
}

QString tiny_flac()
{
    return fixture(QStringLiteral("tiny.flac"));
}

QString tiny_m4a()
{
    return fixture(QStringLiteral("tiny.m4a"));
}

#ifdef Q_OS_WIN
QString real_ffmpeg()
{
    // Empty is also what the search on the other platforms returns for a tool that is not
    // installed.
    return {};
}

QString real_ffprobe()
{
    return {};
}

const char *without_ffmpeg()
{
    return "Debian's ffmpeg, which makes and decodes the test files, runs on the Linux side only";
}

QString real_converter()
{
    const QString path = qEnvironmentVariable("TARNWICK_TEST_CONVERTER");
    // An unset variable gives an empty path, which is no file either, so both cases return an
    // empty string.
    return QFileInfo(path).isFile() ? path : QString();
}

QString fake_ffmpeg()
{
    // Beside the test programs: the build's own path is a Linux one.
    return QCoreApplication::applicationDirPath() + QStringLiteral("/fake_ffmpeg.exe");
}

QString batch_child()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/batch_child.exe");
}
#else
QString real_ffmpeg()
{
    // Searches the saved PATH, so the tool is still found after set_search_path has hidden it from
    // the code under test.
    return QStandardPaths::findExecutable(QStringLiteral("ffmpeg"), tool_path());
}

QString real_ffprobe()
{
    return QStandardPaths::findExecutable(QStringLiteral("ffprobe"), tool_path());
}

const char *without_ffmpeg()
{
    return "ffmpeg is not installed (scripts/setup installs it)";
}

QString real_converter()
{
    return real_ffmpeg();
}

QString fake_ffmpeg()
{
    return QStringLiteral(FAKE_FFMPEG_PATH);
}

QString batch_child()
{
    return QStringLiteral(BATCH_CHILD_PATH);
}
#endif

const QStringList &tool_path()
{
    // Taken once, at the first call, and never read again. Code that changes PATH must have called
    // this before, as set_search_path does.
    static const QStringList folders =
        QString::fromLocal8Bit(qgetenv("PATH")).split(QDir::listSeparator(), Qt::SkipEmptyParts);
    return folders;
}

void set_search_path(const QString &folder)
{
    // Called for its effect: it saves the PATH of now. Without it the first lookup after the
    // change would save the test's folder instead, and the real tools would not be found.
    tool_path();
    qputenv("PATH", QFile::encodeName(QDir::toNativeSeparators(folder)));
}

ToolResult run_tool(const QString &program, const QStringList &arguments)
{
    QProcess process;
    // A tool that reads its standard input meets the end at once instead of waiting on a pipe that
    // nobody writes to.
    process.setStandardInputFile(QProcess::nullDevice());
    const QString found = QDir::isAbsolutePath(program)
                              ? program
                              : QStandardPaths::findExecutable(program, tool_path());
    // If the lookup found nothing, the name itself is passed on, so that a missing tool shows up
    // as a failed start with QProcess's own error text.
    process.start(found.isEmpty() ? program : found, arguments);
    ToolResult result;
    // The limit is two minutes. On this path exit_code keeps the value a new ToolResult has;
    // callers take 0 for success, so that value must not be 0.
    if (!process.waitForStarted() || !process.waitForFinished(120000)) {
        // Killed and waited for, so that the process is gone before its QProcess is destroyed.
        process.kill();
        process.waitForFinished();
        result.err = process.errorString().toUtf8();
        return result;
    }
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    // The exit code of a crashed process means nothing, so -1 stands in for it and a crash can't
    // pass for success.
    result.exit_code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return result;
}

bool make_flac(const QString &path, const QString &source, const QStringList &options)
{
    QStringList args{QStringLiteral("-v"),
                     QStringLiteral("error"),
                     QStringLiteral("-y"),
                     QStringLiteral("-f"),
                     QStringLiteral("lavfi"),
                     QStringLiteral("-i"),
                     source};
    // The options stand after the input and before the path, which makes ffmpeg apply them to the
    // output. The codec follows them, so it stays FLAC even when they choose an Ogg container.
    args += options;
    args << QStringLiteral("-c:a") << QStringLiteral("flac") << path;
    const ToolResult result = run_tool(real_ffmpeg(), args);
    if (result.exit_code != 0)
        qWarning("making %s failed: %s", qPrintable(path), result.err.constData());
    return result.exit_code == 0;
}

QByteArray decode_pcm16(const QString &path)
{
    // Raw interleaved samples of two bytes without a header: one second of stereo at 44,100 Hz
    // gives 44,100 × 2 × 2 = 176,400 bytes. Mapping the audio alone keeps a cover picture out.
    const ToolResult result = run_tool(
        real_ffmpeg(), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), path,
                        QStringLiteral("-map"), QStringLiteral("0:a"), QStringLiteral("-f"),
                        QStringLiteral("s16le"), QStringLiteral("-c:a"),
                        QStringLiteral("pcm_s16le"), QStringLiteral("-")});
    if (result.exit_code != 0) {
        qWarning("decoding %s failed: %s", qPrintable(path), result.err.constData());
        return {};
    }
    return result.out;
}

QMap<QString, QString> probe(const QString &path)
{
    const ToolResult result = run_tool(
        real_ffprobe(),
        {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
         QStringLiteral("stream=codec_type,codec_name,sample_fmt,channels,sample_rate,bits_"
                        "per_raw_sample:format=format_name:format_tags=title,artist"),
         QStringLiteral("-of"), QStringLiteral("flat"), path});
    QMap<QString, QString> values;
    for (const QByteArray &line : result.out.split('\n')) {
        // Split at the first equals sign, so a value may hold more of them. Lines without one,
        // such as the empty piece after the last line break, are skipped.
        const int eq = line.indexOf('=');
        if (eq < 0)
            continue;
        QString value = QString::fromUtf8(line.mid(eq + 1));
        // Text values come in quotes and numbers without: format.tags.title="Stone" is stored as
        // Stone, while a channel count of 2 is stored as it stands. Escapes inside the quotes are
        // not undone.
        if (value.startsWith(QLatin1Char('"')) && value.endsWith(QLatin1Char('"')))
            value = value.mid(1, value.size() - 2);
        values.insert(QString::fromUtf8(line.left(eq)), value);
    }
    return values;
}

namespace
{

// Every frame's offset in a FLAC file, from the reference tool's analysis.
QList<int> frame_offsets(const QString &path)
{
    // The analysis is written beside the FLAC file and removed once read. If the tool fails, the
    // list is empty, which make_flac_variant turns into a failure through its check for at least
    // four frames.
    const QString analysis = path + QStringLiteral(".ana");
    if (run_tool(QStringLiteral("flac"), {"-a", "-s", "-f", "-o", analysis, path}).exit_code != 0)
        return {};
    const QList<QByteArray> frames = read_file(analysis).split('\n');
    QFile::remove(analysis);
    QList<int> offsets;
    for (const QByteArray &line : frames) {
        // The searched text is 8 characters long, and the number runs from there to the next tab.
        // In "frame=3", tab, "offset=9021", tab, the match is at 7, the next tab at 19, and 19 - 7
        // - 8 = 4 digits are taken.
        const int at = line.indexOf("\toffset=");
        if (line.startsWith("frame=") && at > 0)
            offsets << line.mid(at + 8, line.indexOf('\t', at + 1) - at - 8).toInt();
    }
    return offsets;
}

// An Ogg page's checksum: CRC-32 of polynomial 0x04c11db7, not reflected, over
// the page with its checksum field zero.
quint32 ogg_crc(const QByteArray &page)
{
    // Starts at zero, with the highest bit first and no final inversion. The single byte 0x01
    // enters as 0x01000000, seven shifts make it 0x80000000, and the eighth gives 0x04c11db7. The
    // cast to quint8 keeps a byte above 0x7f from spreading its sign over the whole word.
    quint32 crc = 0;
    for (const char byte : page) {
        crc ^= quint32(quint8(byte)) << 24;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04c11db7u : crc << 1;
    }
    return crc;
}

// An APEv2 tag as taggers append it: header, one item, footer.
QByteArray ape_tag()
{
    // The value's length (5) and the item's flags, four bytes each, then the key, a zero and the
    // value: 8 + 5 + 1 + 5 = 19 bytes. The explicit size is needed because the literal holds
    // zeros.
    const QByteArray item = QByteArray("\x05\0\0\0\0\0\0\0", 8) + "Title" + '\0' + "Stone";
    // Header and footer are 32 bytes each and differ only in their flags. The size field counts
    // the items and the footer but not the header: 19 + 32 = 51 here, for a tag of 83 bytes in
    // all.
    const auto part = [&](bool header) {
        QByteArray bytes("APETAGEX");
        const quint32 fields[] = {2000, quint32(item.size() + 32), 1,
                                  header ? 0xa0000000u : 0x80000000u};
        // Lowest byte first, so 51 is written as 33 00 00 00 in hex.
        for (quint32 field : fields)
            for (int i = 0; i < 4; ++i)
                bytes += char((field >> (8 * i)) & 0xff);
        return bytes + QByteArray(8, '\0');
    };
    return part(true) + item + part(false);
}

} // namespace

// The kind is a list of parts split at ", ". Those that need a tool run first; the byte edits then
// follow in the order listed, each on what the one before left. Frame offsets, the size and the
// header positions describe the file before the edits, so a part that puts bytes in front must be
// listed after those that use them. The result is written only at the end: a false return leaves
// no half-edited file, but may leave the unedited one.
bool make_flac_variant(const QString &path, const QString &kind)
{
    const QStringList parts = kind.split(QStringLiteral(", "));
    // Compares whole parts, so "Ogg by the flac tool" does not count as "Ogg": that variant starts
    // from a native FLAC file, which the flac tool then puts into Ogg.
    const auto has = [&](const char *part) { return parts.contains(QLatin1String(part)); };
    QStringList options{QStringLiteral("-ac"), QStringLiteral("2")};
    if (has("Ogg"))
        options << QStringLiteral("-f") << QStringLiteral("ogg");
    if (!make_flac(path, QStringLiteral("sine=frequency=523:sample_rate=44100:duration=4"),
                   options))
        return false;
    if (has("Ogg by the flac tool")) {
        const QString native = path + QStringLiteral(".native.flac");
        // The native file is moved aside because the tool's output takes its path.
        QFile::rename(path, native);
        const bool made =
            run_tool(QStringLiteral("flac"), {"--ogg", "-s", "-f", "-o", path, native}).exit_code ==
            0;
        QFile::remove(native);
        if (!made)
            return false;
    }
    // Done before the offsets are taken and the bytes read, since new metadata can move the
    // frames.
    if (has("tags and padding") &&
        run_tool(QStringLiteral("metaflac"),
                 {"--set-tag=TITLE=Stone", "--set-tag=ARTIST=Quarry",
                  QStringLiteral("--set-tag=COMMENT=") + QString(3000, QLatin1Char('x')),
                  "--add-padding=65536", path})
                .exit_code != 0)
        return false;
    // Analysed only for the parts that cut or move frames, so the other variants do not depend on
    // this step.
    const QList<int> offsets = has("cut at a frame") || has("checksum flipped") ||
                                       has("a frame repeated") || has("two frames swapped") ||
                                       has("a frame lost") || has("bytes between two frames")
                                   ? frame_offsets(path)
                                   : QList<int>();
    QByteArray data = read_file(path);
    const int size = data.size();
    // fLaC, then the STREAMINFO block's header; its length and MD5 signature end the block.
    const int length_at = 4 + 4 + 13;
    // The block holds 4 bytes of block sizes, 6 of frame sizes and 8 shared by rate, channels,
    // sample depth and length, so the signature starts 18 bytes in, at byte 26 of the file.
    const int md5_at = 4 + 4 + 18;
    for (const QString &part : parts) {
        if (part == QLatin1String("no signature")) {
            // In FLAC a signature of zeros means that none is known, which differs from one that
            // does not match.
            data.replace(md5_at, 16, QByteArray(16, '\0'));
        } else if (part == QLatin1String("wrong signature")) {
            data.replace(md5_at, 16, QByteArray(16, '\x11'));
        } else if (part == QLatin1String("no length")) {
            // The length has 36 bits: the low half of this byte and the four after it. The high
            // half belongs to the sample depth and is kept. Zero means an unknown length.
            data[length_at] = char(data[length_at] & 0xf0);
            data.replace(length_at + 1, 4, QByteArray(4, '\0'));
        } else if (part == QLatin1String("zero run")) {
            // Overwrites the middle third and keeps the size: in a file of 90,000 bytes, bytes
            // 30,000 to 59,999 become zeros.
            data.replace(size / 3, size / 3, QByteArray(size / 3, '\0'));
        } else if (part == QLatin1String("cut at a frame")) {
            if (offsets.size() < 4)
                return false;
            // Cuts where the middle frame starts. What is left ends with a whole frame, while the
            // header still gives the full length.
            data.truncate(offsets.at(offsets.size() / 2));
        } else if (part == QLatin1String("header only")) {
            // Keeps 42 bytes: the marker, the block header and the 34 bytes of STREAMINFO, with no
            // audio at all.
            data.truncate(4 + 4 + 34);
        } else if (part == QLatin1String("flipped bytes")) {
            // XOR with a value other than zero changes the byte whatever it was; a fixed new value
            // might happen to equal the old one.
            data[size / 2] = static_cast<char>(data[size / 2] ^ 0x5a);
            data[size / 2 + 1] = static_cast<char>(data[size / 2 + 1] ^ 0xa5);
        } else if (part == QLatin1String("checksum flipped")) {
            // The last byte of a frame in the middle is its CRC-16.
            if (offsets.size() < 4)
                return false;
            const int at = offsets.at(offsets.size() / 2) - 1;
            data[at] = static_cast<char>(data[at] ^ 0x5a);
        } else if (part == QLatin1String("last checksum flipped")) {
            // The size is the one from before the edits, so a tag appended by an earlier part is
            // not what gets hit.
            data[size - 1] = static_cast<char>(data[size - 1] ^ 0x5a);
        } else if (part == QLatin1String("a frame repeated") ||
                   part == QLatin1String("two frames swapped") ||
                   part == QLatin1String("a frame lost") ||
                   part == QLatin1String("bytes between two frames")) {
            // Frames in the middle, each whole: every frame passes its checksum.
            if (offsets.size() < 4)
                return false;
            const int at = offsets.at(offsets.size() / 2);
            const int next = offsets.at(offsets.size() / 2 + 1);
            const int after = offsets.at(offsets.size() / 2 + 2);
            // With frames starting at 1000, 1500 and 2100, this is bytes 1000 to 1499. Repeating
            // inserts it at 1500; swapping writes 1500 to 2099 first and then this frame, over the
            // same 1,100 bytes; losing it joins 1500 onto 999.
            const QByteArray frame = data.mid(at, next - at);
            if (part == QLatin1String("a frame repeated"))
                data.insert(next, frame);
            else if (part == QLatin1String("two frames swapped"))
                data.replace(at, after - at, data.mid(next, after - next) + frame);
            else if (part == QLatin1String("a frame lost"))
                data.remove(at, next - at);
            else
                data.insert(next, QByteArray(500, '\0'));
        } else if (part == QLatin1String("largest block in the header too small") ||
                   part == QLatin1String("smallest block in the header too small")) {
            // STREAMINFO's smallest and largest block sizes, two bytes each
            // from byte 8; FFmpeg's frames are all of the largest but the last.
            const int field = part.startsWith(QLatin1String("largest")) ? 10 : 8;
            // The two bytes, high one first, now read 16, the smallest block size that FLAC
            // allows.
            data[field] = 0;
            data[field + 1] = 16;
        } else if (part == QLatin1String("pages replayed")) {
            // Two pages of audio once more after the last, the stream's end
            // moved to the new last page and every page numbered in turn, each
            // with its checksum made again: every page passes.
            QList<QByteArray> pages;
            // A page has 27 fixed bytes, the last of which counts its segments, then one length
            // byte for each segment, then the data. Two segments of 255 and 45 bytes make 27 + 2 +
            // 300 = 329. Reading the lengths avoids mistaking audio bytes for a page's start.
            for (int at = 0; at + 27 <= data.size();) {
                const int segments = quint8(data.at(at + 26));
                int length = 27 + segments;
                for (int i = 0; i < segments; ++i)
                    length += quint8(data.at(at + 27 + i));
                pages << data.mid(at, length);
                at += length;
            }
            // With six pages, the two copied below, 3 and 4, are neither the first nor the last.
            if (pages.size() < 6)
                return false;
            // Bit 0x04 of byte 5 marks the stream's end. It must be cleared before the copies are
            // appended, while the old last page is still the last.
            pages.last()[5] = char(pages.last().at(5) & ~0x04);
            pages << pages.at(3) << pages.at(4);
            pages.last()[5] = char(pages.last().at(5) | 0x04);
            data.clear();
            for (int i = 0; i < pages.size(); ++i) {
                QByteArray &page = pages[i];
                for (int b = 0; b < 4; ++b) {
                    // Bytes 18 to 21 hold the page number and 22 to 25 the checksum, both lowest
                    // byte first. The checksum is computed over the page with those four bytes
                    // zero, so the number is set and the field cleared first. The copied pages
                    // keep their old time positions.
                    page[18 + b] = char((quint32(i) >> (8 * b)) & 0xff);
                    page[22 + b] = 0;
                }
                const quint32 crc = ogg_crc(page);
                for (int b = 0; b < 4; ++b)
                    page[22 + b] = char((crc >> (8 * b)) & 0xff);
                data += page;
            }
        } else if (part == QLatin1String("cut between pages")) {
            // Drops the last page whole, and with it the mark of the stream's end.
            data.truncate(data.lastIndexOf("OggS"));
        } else if (part == QLatin1String("a page removed")) {
            // The middle page of the stream, whole: every page left passes
            // its checksum.
            QVector<int> pages;
            for (int at = data.indexOf("OggS"); at >= 0; at = data.indexOf("OggS", at + 1))
                pages.append(at);
            if (pages.size() < 4)
                return false;
            // With four pages, page 2 goes, up to where page 3 starts. The others keep their
            // numbers, so the gap shows in the numbering alone.
            const int middle = pages.size() / 2;
            data.remove(pages.at(middle), pages.at(middle + 1) - pages.at(middle));
        } else if (part == QLatin1String("ID3v1 tag after")) {
            // An ID3v1 tag is exactly 128 bytes: the mark, title and artist fill 3 + 30 + 30 = 63,
            // and zeros fill the other 65.
            QByteArray tag = QByteArray("TAG") + QByteArray("Stone").leftJustified(30, '\0') +
                             QByteArray("Quarry").leftJustified(30, '\0');
            data += tag.leftJustified(128, '\0');
        } else if (part == QLatin1String("APEv2 tag after")) {
            data += ape_tag();
        } else if (part == QLatin1String("zeros after")) {
            data += QByteArray(65536, '\0');
        } else if (part == QLatin1String("ID3v2 tag before")) {
            // Version 2.4, no flags, 1,000 bytes of padding as its size says.
            data.prepend(QByteArray("ID3\x04\0\0\0\0\x07\x68", 10) + QByteArray(1000, '\0'));
        } else if (part == QLatin1String("two ID3v2 tags before")) {
            // Each size byte carries seven bits: 7 × 128 + 104 = 1,000. The size does not count
            // the 10 bytes of the header itself, so the second tag starts at byte 1,010.
            const QByteArray tag =
                QByteArray("ID3\x04\0\0\0\0\x07\x68", 10) + QByteArray(1000, '\0');
            data.prepend(tag + tag);
        } else if (part == QLatin1String("ID3v2 tag shorter than it says before")) {
            // Its size says 1,000 bytes; 1,200 follow it.
            data.prepend(QByteArray("ID3\x04\0\0\0\0\x07\x68", 10) + QByteArray(1200, '\0'));
        } else if (part == QLatin1String("another rate in the header") ||
                   part == QLatin1String("no rate in the header")) {
            // Its frames keep theirs.
            set_header_rate(data, part.startsWith(QLatin1String("another")) ? 48000 : 0);
        } else if (part == QLatin1String("zeros before")) {
            data.prepend(QByteArray(4096, '\0'));
        } else if (part != QLatin1String("Ogg") && part != QLatin1String("Ogg by the flac tool") &&
                   part != QLatin1String("tags and padding") && part != QLatin1String("sound")) {
            // The parts listed above were dealt with before the loop or need no change. Any other
            // name fails, so that a misspelt part does not pass as an ordinary file.
            qWarning("no such variant: %s", qPrintable(part));
            return false;
        }
    }
    write_file(path, data);
    return true;
}

void write_program(const QString &path)
{
    // Read once and kept, so later copies cost only the write.
    static const QByteArray program = read_file(fake_ffmpeg());
    write_file(path, program);
    QFile::setPermissions(path, QFile::permissions(path) | QFile::ExeOwner | QFile::ExeUser);
}

void write_tiny_flac(const QString &path)
{
    write_file(path, read_file(tiny_flac()));
}

QString make_input(const QString &folder, const QString &name, const QByteArray &content)
{
    const QString path = folder + QLatin1Char('/') + name;
    // Empty content stands for the tiny FLAC file, so an input of zero bytes can't be made with
    // this.
    write_file(path, content.isEmpty() ? read_file(tiny_flac()) : content);
    return path;
}

// The rate takes 20 bits: bytes 18 and 19 and the high half of byte 20, whose low half holds other
// fields and is kept. 48,000 is 0x0bb80, written as 0b, b8 and a high half of 0. The positions
// count from the fLaC marker, so the data must start with it.
void set_header_rate(QByteArray &flac, quint32 rate)
{
    flac[18] = char(rate >> 12);
    flac[19] = char(rate >> 4);
    flac[20] = char(((rate & 0x0f) << 4) | (flac.at(20) & 0x0f));
}

QString make_folder(const QString &parent, const QString &name, const QStringList &files)
{
    const QString folder = parent + QLatin1Char('/') + name;
    QDir().mkpath(folder);
    // Each file holds the four-byte marker alone: enough to be recognised by its start, but with
    // no audio to decode.
    for (const QString &file : files)
        write_file(folder + QLatin1Char('/') + file, "fLaC");
    return folder;
}

void write_file(const QString &path, const QByteArray &content)
{
    QFile file(path);
    // The folder must exist already, since QFile does not make it. A test can't go on without its
    // file, so a failure stops the program.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("cannot write %s", qPrintable(path));
    file.write(content);
}

QByteArray read_file(const QString &path)
{
    QFile file(path);
    // A missing file reads as an empty one. read_log and process_alive build on this: no log yet
    // means no lines, and no /proc entry means no process.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

QStringList entries(const QString &folder)
{
    // Hidden and system entries are included, so leftovers with a leading dot and broken links
    // show up too.
    return QDir(folder).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

QStringList os_order(const QString &folder)
{
    QStringList names;
    DIR *dir = opendir(QFile::encodeName(folder).constData());
    // readdir gives the names in the file system's own order, which a sorted QDir listing would
    // hide. A folder that can't be opened gives an empty list.
    while (dirent *entry = dir ? readdir(dir) : nullptr) {
        const QString name = QFile::decodeName(entry->d_name);
        if (name != QLatin1String(".") && name != QLatin1String(".."))
            names << name;
    }
    if (dir)
        closedir(dir);
    return names;
}

QString case_folder(const QString &root)
{
    // Row "a/b c" of a function named converts gives converts_a_b_c, so rows do not share a folder
    // or make an extra level. Without a row the name ends in an underscore. Only the path is
    // built; nothing is created.
    QString tag = QString::fromUtf8(QTest::currentDataTag());
    tag.replace(QLatin1Char(' '), QLatin1Char('_')).replace(QLatin1Char('/'), QLatin1Char('_'));
    return root + QLatin1Char('/') + QString::fromLatin1(QTest::currentTestFunction()) +
           QLatin1Char('_') + tag;
}

void reset_fake(const QString &log)
{
    // The fake inherits this program's environment, so a setting left by an earlier test would
    // steer the next one's converter.
    qunsetenv("FAKE_FFMPEG_MODE");
    qunsetenv("FAKE_FFMPEG_MATCH");
    qunsetenv("FAKE_FFMPEG_SLEEP_MS");
    qunsetenv("FAKE_FFMPEG_PACE");
    qunsetenv("FAKE_FFMPEG_WRAP");
    qunsetenv("FAKE_FFMPEG_OUTPUT_FOLDER");
    qunsetenv("FAKE_FFMPEG_STDERR");
    qunsetenv("FAKE_FFMPEG_EXIT");
    qunsetenv("FAKE_FFMPEG_REAL");
    qunsetenv("FAKE_FFMPEG_KILL");
    qputenv("FAKE_FFMPEG_LOG", QFile::encodeName(log));
    qputenv("FAKE_FFMPEG_OUTPUT", QFile::encodeName(tiny_m4a()));
}

QString start_case(const QString &root, QString *in, QString *out, QString *log)
{
    const QString base = case_folder(root);
    *in = base + QStringLiteral("/in");
    *out = base + QStringLiteral("/out");
    *log = base + QStringLiteral("/log.txt");
    // On failure the three paths are already set but the fake is not reset, so a caller must check
    // for the empty result before going on.
    if (!QDir().mkpath(*in) || !QDir().mkpath(*out))
        return {};
    reset_fake(*log);
    return base;
}

QStringList temp_files(const QString &folder)
{
    // A temporary folder that does not exist lists as empty, just like one that was cleared.
    return QDir(outputs::temp_folder(folder)).entryList(QDir::Files | QDir::Hidden | QDir::System);
}

int stalled_count(const QString &log)
{
    int stalled = 0;
    // read_log leaves out empty lines, so each entry has a first field to compare.
    for (const QStringList &line : read_log(log))
        stalled += line.first() == QLatin1String("stalled") ? 1 : 0;
    return stalled;
}

QVector<qint64> started_pids(const QString &log)
{
    QVector<qint64> pids;
    for (const QStringList &line : read_log(log)) {
        if (line.first() == QLatin1String("start"))
            pids << line.at(1).toLongLong();
    }
    return pids;
}

QVector<qint64> converter_pids(const QString &log)
{
    QVector<qint64> pids;
    for (const QStringList &line : read_log(log)) {
        // A run through the wrapper script logs two processes, the shell and the converter it
        // starts, and both are returned.
        if (line.first() == QLatin1String("start") || line.first() == QLatin1String("wrapper"))
            pids << line.at(1).toLongLong();
    }
    return pids;
}

QString make_wrapper(const QString &path)
{
#ifdef Q_OS_WIN
    Q_UNUSED(path);
    // Here the fake is told to do the wrapping itself, and the given path stays unused. The
    // setting lasts until reset_fake clears it.
    qputenv("FAKE_FFMPEG_WRAP", "wait");
    return fake_ffmpeg();
#else
    // The script does not use exec, so the shell stays alive as the converter's parent, and
    // stopping the one does not by itself stop the other. It logs its own process id before the
    // converter starts.
    write_file(path, "#!/bin/sh\n"
                     "echo \"wrapper\t$$\" >>\"$FAKE_FFMPEG_LOG\"\n\"" +
                         QFile::encodeName(fake_ffmpeg()) + "\" \"$@\"\n");
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
#endif
}

QVector<QStringList> read_log(const QString &path)
{
    QVector<QStringList> lines;
    // Fields are split at tabs: "start", tab, "4711" becomes a list of two, which the callers
    // index by position.
    for (const QByteArray &line : read_file(path).split('\n')) {
        if (!line.isEmpty())
            lines.append(QString::fromUtf8(line).split(QLatin1Char('\t')));
    }
    return lines;
}

bool run_to_end(ConversionThread &job, int timeout_ms)
{
    int finished = 0;
    // Declared after the counter and so destroyed before it: the connection ends before the
    // variable that the lambda writes to is gone.
    QObject context;
    QObject::connect(&job, &ConversionThread::conversion_finished, &context,
                     [&finished] { ++finished; });
    job.start();
    // The job lives on this thread, so its signal is queued to this loop.
    if (!QTest::qWaitFor([&] { return finished > 0; }, timeout_ms) || !job.wait(5000))
        return false;
    // Reported once, and only once.
    QCoreApplication::processEvents();
    // A second signal still in the queue was counted by the line above, so a job that reports
    // twice gives 2 here and fails.
    return finished == 1;
}

int max_concurrent(const QVector<QStringList> &log)
{
    // Replays the log in order: start, start, end, start counts 1, 2, 1, 2 and gives 2. A process
    // that logged no end, for instance because it was killed, stays counted as running.
    int running = 0;
    int most = 0;
    for (const QStringList &line : log) {
        if (line.first() == QLatin1String("start"))
            most = qMax(most, ++running);
        else if (line.first() == QLatin1String("end"))
            --running;
    }
    return most;
}

#ifdef Q_OS_WIN
bool process_alive(qint64 pid)
{
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    if (!process)
        return false;
    DWORD code = 0;
    // Windows can keep a process object after the process has ended, while a handle to it is open,
    // so opening it proves nothing and the exit code is asked for.
    const bool running = GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
    CloseHandle(process);
    return running;
}

void kill_process(qint64 pid)
{
    if (HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid))) {
        TerminateProcess(process, 1);
        CloseHandle(process);
    }
}
#else
// The id must be above zero: kill takes 0 and negative numbers as groups of processes.
void kill_process(qint64 pid)
{
    ::kill(static_cast<pid_t>(pid), SIGKILL);
}

bool process_alive(qint64 pid)
{
    // A zombie is not running either; /proc tells the two apart.
    const QByteArray stat = read_file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (stat.isEmpty())
        return false;
    // The program's name stands in brackets and may itself hold spaces or brackets, so the last
    // closing one counts. In "4711 (sh) Z 1" it is at 8, and the state letter two further on, at
    // 10.
    const int close = stat.lastIndexOf(')');
    return close > 0 && stat.mid(close + 2, 1) != "Z";
}
#endif

namespace
{

// The fake converter, told to write nothing and log nothing.
void prepare_quiet_fake(QProcess &process, const QByteArray &mode, const QByteArray &sleep_ms = {})
{
    // Works on a copy, so the test's own settings stay as they are. Without the log variable,
    // these helper processes do not turn up in the counts a test takes from its log.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("FAKE_FFMPEG_LOG"));
    environment.remove(QStringLiteral("FAKE_FFMPEG_WRAP"));
    environment.insert(QStringLiteral("FAKE_FFMPEG_MODE"), QString::fromLatin1(mode));
    environment.insert(QStringLiteral("FAKE_FFMPEG_SLEEP_MS"), QString::fromLatin1(sleep_ms));
    process.setProcessEnvironment(environment);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setProgram(fake_ffmpeg());
}

// Zero until live_pid has started its process; after that the one id shared by all its callers.
qint64 live = 0;

void end_live_process()
{
    kill_process(live);
}

} // namespace

qint64 ended_pid()
{
    QProcess process;
    prepare_quiet_fake(process, "empty");
    process.start();
    process.waitForStarted();
    // Read while the process is known to QProcess, since the id is 0 again once it has ended. The
    // wait below then makes sure that it is gone.
    const qint64 pid = process.processId();
    process.waitForFinished();
    return pid > 0 ? pid : 999999;
}

qint64 live_pid()
{
    // Not a child the suite waits for at its end: it is killed then, and ends
    // by itself in five minutes should the suite not get that far.
    if (live == 0) {
        QProcess process;
        prepare_quiet_fake(process, "empty", "300000");
        // Detached, because a QProcess kills its own child when it is destroyed, which happens at
        // the end of this block. The cleanup is registered only if the start succeeded, and runs
        // when the application object goes.
        if (process.startDetached(&live))
            qAddPostRoutine(end_live_process);
    }
    return live;
}

// The old value is taken in the initialisers, before the body overwrites it. Whether it was set is
// kept apart, since an unset variable and an empty one both read as empty.
ScopedEnv::ScopedEnv(const char *name, const QByteArray &value)
    : name(name), had_value(qEnvironmentVariableIsSet(name)), old_value(qgetenv(name))
{
    qputenv(name, value);
}

ScopedEnv::~ScopedEnv()
{
    if (had_value)
        qputenv(name, old_value);
    else
        qunsetenv(name);
}

QVector<Reason> reasons_of(const ConversionThread &job)
{
    // Follows the order of the job's outcomes, with one entry for each, converted files included.
    QVector<Reason> all;
    for (const Verdict &verdict : verdicts_of(job))
        all.append(verdict.why);
    return all;
}

QByteArray be32(quint64 value)
{
    QByteArray bytes(4, '\0');
    // Highest byte first: 0x1234 becomes 00 00 12 34. Bits above the lowest 32 are dropped.
    for (int i = 0; i < 4; ++i)
        bytes[i] = char(value >> (24 - 8 * i));
    return bytes;
}

int box_at(const QByteArray &bytes, const QByteArray &type, bool last)
{
    const int at = last ? bytes.lastIndexOf(type) : bytes.indexOf(type);
    // An MP4 box starts with its four-byte size, ahead of the type: a type found at 36 means a box
    // at 32. The search goes by bytes alone, so the caller picks the first or last match.
    return at < 0 ? -1 : at - 4;
}

QByteArray cut_at(QByteArray bytes, int cut)
{
    // Zero or more is the length to keep; below -1 is the number of bytes to take off the end, so
    // -3 leaves 7 of 10. -1 changes nothing, which is also what box_at returns for a box it did
    // not find.
    if (cut >= 0)
        bytes.truncate(cut);
    else if (cut < -1)
        bytes.chop(-cut);
    return bytes;
}

AudioPrint print_of(const QString &path)
{
    const Made<std::unique_ptr<SourceCheck>> opened = SourceCheck::open(path);
    SourceCheck *const check = opened.value.get();
    if (!check)
        return {};
    // Steps until the check reports its end, and only then asks for the audio's print. A file that
    // could not be opened has already returned an empty one.
    while (!check->step()) {
    }
    return check->audio();
}

QVector<Verdict> verdicts_of(const ConversionThread &job)
{
    QVector<Verdict> all;
    for (const Outcome &outcome : job.outcomes())
        all.append(outcome.verdict);
    return all;
}

QVector<Verdict::Kind> kinds(const ConversionThread &job)
{
    QVector<Verdict::Kind> all;
    for (const Verdict &verdict : verdicts_of(job))
        all.append(verdict.kind);
    return all;
}

QString as_sentence(const QString &words)
{
    // "no room" becomes "No room."; empty words give a lone full stop.
    return words.left(1).toUpper() + words.mid(1) + QLatin1Char('.');
}

Reason refused(Reason::What what, system_error::Common error, const QString &file)
{
    return Reason::from_system(what, {error, {}}, file);
}

Reason no_room_for(const QString &output_name)
{
    return refused(Reason::What::not_saved, system_error::Common::drive_full, output_name);
}

Reason differs_at(quint64 at, unsigned rate, const QVector<unsigned> &channels)
{
    Reason reason = Reason::in_audio(Reason::What::audio_differs, at, rate);
    // in_audio takes the place and the rate only, so the channels are filled in afterwards.
    reason.channels = channels;
    return reason;
}

} // namespace support

char *toString(const Reason &reason)
{
    // valueToKey gives null for a number that the enum does not name, hence the question mark
    // below.
    const char *name = QMetaEnum::fromType<Reason::What>().valueToKey(int(reason.what));
    // QtTest prints this text when a comparison fails and frees it with delete[], which qstrdup's
    // memory fits. Both arguments go in with one call, so a "%1" inside the words is not taken for
    // a place to fill.
    return qstrdup(QStringLiteral("%1 (\"%2\")")
                       .arg(QLatin1String(name ? name : "?"), reasons::words(reason))
                       .toUtf8()
                       .constData());
}
