#pragma once

// Helpers shared by the suites: the real converter, FLAC fixtures, decoding for
// comparisons, the fake converter's log, and answering modal dialogs.

#include "audio_print.h"
#include "reasons.h"
#include "verdict.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>
#include <memory>

// QTEST_MAIN and QTEST_GUILESS_MAIN, ending the process once the tests have run
// and reported as the program does: on Windows, mingw's thread runtime can
// deadlock in the static destructors at exit.
#ifdef Q_OS_WIN
#include "process_end.h"

#define TARNWICK_TEST_MAIN_WITH(App, TestObject)                                                   \
    int main(int argc, char *argv[])                                                               \
    {                                                                                              \
        int code = 0;                                                                              \
        {                                                                                          \
            App app(argc, argv);                                                                   \
            TestObject test;                                                                       \
            code = QTest::qExec(&test, argc, argv);                                                \
        }                                                                                          \
        return process_end::leave(code);                                                           \
    }
#define TARNWICK_TEST_MAIN(TestObject) TARNWICK_TEST_MAIN_WITH(QApplication, TestObject)
#define TARNWICK_TEST_GUILESS_MAIN(TestObject) TARNWICK_TEST_MAIN_WITH(QCoreApplication, TestObject)
#else
#define TARNWICK_TEST_MAIN(TestObject) QTEST_MAIN(TestObject)
#define TARNWICK_TEST_GUILESS_MAIN(TestObject) QTEST_GUILESS_MAIN(TestObject)
#endif

class ConversionThread;

namespace support
{

// A file that tests/fixtures.sh makes once for the suite with Debian's ffmpeg:
// "duo.flac" and "long.flac" (a tone of its own on each of two channels, 0.5
// and 60 s; "long.m4a" the long one's conversion), "other.flac" (another
// recording of duo's shape), "deep.flac" and "deep.m4a" (24 bits and their
// conversion), and "wrong-N.m4a", the Nth case of "wrong_audio.tsv".
QString fixture(const QString &name);
// A short real FLAC file, and its real conversion: what the fake converter
// writes for it, so that a fake run passes the checks of source and output
// that every run goes through.
QString tiny_flac();
QString tiny_m4a();

// The search path as the suite found it, where its tools are looked for by name
// whatever set_search_path() has made of the process's own.
const QStringList &tool_path();
// Makes `folder` the search path of the process and of what it starts: the
// window takes a converter named ffmpeg from there at start.
void set_search_path(const QString &folder);

// Debian's ffmpeg and ffprobe, which make and decode the suite's files, or an
// empty string. On Windows they run on the Linux side only: empty.
QString real_ffmpeg();
QString real_ffprobe();
// Why a test that needs them is skipped.
const char *without_ffmpeg();
// The real converter that the program runs: Debian's ffmpeg, or on Windows the
// ffmpeg.exe that TARNWICK_TEST_CONVERTER names; empty when there is none.
QString real_converter();
// The suite's fake converter, and its program that runs a batch until killed.
QString fake_ffmpeg();
QString batch_child();

struct ToolResult {
    int exit_code = -1;
    QByteArray out;
    QByteArray err;
};
ToolResult run_tool(const QString &program, const QStringList &arguments);

// Writes a FLAC file with the real converter from a lavfi source such as
// "sine=frequency=440:duration=1", with extra output options.
bool make_flac(const QString &path, const QString &source, const QStringList &options = {});
// Raw interleaved 16-bit little-endian PCM, as the real converter decodes the file.
QByteArray decode_pcm16(const QString &path);
// Key/value pairs from ffprobe for the first audio stream and the container.
QMap<QString, QString> probe(const QString &path);

// A 4 s stereo FLAC file made by the real converter, then changed as real
// files arrive. `kind` joins parts with ", ". Sound ones: "sound" (as made),
// "no signature" (written without an MD5 signature), "no length" (its header
// gives none), "tags and padding" (large tags and padding before the audio),
// "ID3v2 tag before", "two ID3v2 tags before", "ID3v2 tag shorter than it says
// before", "zeros before", "ID3v1 tag after", "APEv2 tag after", "zeros after" (a
// preallocated download), "bytes between two frames", "smallest block in the
// header too small" (a header of two block sizes over frames of one), "Ogg"
// (FLAC in an Ogg stream, as FFmpeg writes it: no length, no signature), "Ogg
// by the flac tool". Damaged ones: "zero run" (a
// download that stopped), "cut at a frame" (a copy cut short exactly between
// two frames), "header only", "another rate in the header", "no rate in the
// header" (its frames keep theirs), "flipped bytes", "checksum flipped" (a
// frame's in the middle), "last checksum flipped", "wrong signature", "cut
// between pages" and "pages replayed" (an Ogg file: two pages again after the
// last, every page numbered in turn), "a frame repeated", "two frames
// swapped", "a frame lost" (each frame whole), "largest block in the header
// too small".
bool make_flac_variant(const QString &path, const QString &kind);
// A program at `path` that the converter test takes: a copy of the fake
// converter (on Windows a converter must be a program image).
void write_program(const QString &path);
// A copy of tiny_flac() at `path`.
void write_tiny_flac(const QString &path);
// A FLAC file `name` in `folder`: the tiny one, which passes every check, unless
// `content` is given. Returns its path.
QString make_input(const QString &folder, const QString &name, const QByteArray &content = {});
// Sets the sample rate that the STREAMINFO of a native FLAC file's bytes
// gives (20 bits from byte 18), its frames left as they are.
void set_header_rate(QByteArray &flac, quint32 rate);
// A folder `name` in `parent`, made with each of `files` in it, each holding
// only "fLaC": enough for the scan. Returns its path.
QString make_folder(const QString &parent, const QString &name, const QStringList &files);

void write_file(const QString &path, const QByteArray &content);
QByteArray read_file(const QString &path);
// Every entry of a folder, hidden ones too, sorted.
QStringList entries(const QString &folder);
// The names of a folder's entries in the order the system lists them.
QStringList os_order(const QString &folder);

// A folder for the running test function and data row, below `root`.
QString case_folder(const QString &root);
// Plain behaviour for the fake converter, logging to `log` and writing a copy of
// tiny_m4a().
void reset_fake(const QString &log);
// Where each test function of the batch suites starts: that folder with its
// "in" and "out" folders, and the fake converter reset to log there. Returns
// the folder, or an empty string when the folders could not be made.
QString start_case(const QString &root, QString *in, QString *out, QString *log);
// The job's temporary files for an output folder.
QStringList temp_files(const QString &folder);

// One line of the fake converter's log, split at tabs.
QVector<QStringList> read_log(const QString &path);
// Starts `job` and runs the calling thread's event loop until it has reported
// and ended; false unless it reported exactly once.
bool run_to_end(ConversionThread &job, int timeout_ms = 120000);

// The largest number of runs that had started and not yet ended, in log order.
int max_concurrent(const QVector<QStringList> &log);
// How many converters of the "stall" mode are writing: their files are made
// before they start, so a file in the hidden folder does not tell.
int stalled_count(const QString &log);
QVector<qint64> started_pids(const QString &log);
// Every process of the converter runs in the log: the fake's own, and those of
// the wrapper scripts that started it.
QVector<qint64> converter_pids(const QString &log);
// Writes a converter at `path` that is a shell script running the fake converter
// as its own child (no exec), as an installed wrapper script would. Windows has
// no such scripts: there the fake converter is told to be its own wrapper.
QString make_wrapper(const QString &path);
bool process_alive(qint64 pid);
void kill_process(qint64 pid);
// The pid of a process that has ended, and of one that runs as long as the suite.
qint64 ended_pid();
qint64 live_pid();

// Sets an environment variable for the life of the object.
class ScopedEnv
{
public:
    ScopedEnv(const char *name, const QByteArray &value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv &) = delete;
    ScopedEnv &operator=(const ScopedEnv &) = delete;

private:
    const char *name;
    bool had_value;
    QByteArray old_value;
};

// A 32-bit big-endian field, as MP4 boxes hold them.
QByteArray be32(quint64 value);
// Where the first box of `type` (the last with `last`) in an MP4 file's bytes
// starts, at its size field; -1 where there is none.
int box_at(const QByteArray &bytes, const QByteArray &type, bool last = false);
// `bytes` cut to `cut` bytes, or shortened by -`cut` bytes where `cut` is below
// -1; whole where it is -1.
QByteArray cut_at(QByteArray bytes, int cut);
// The print of a source, made as a run makes it.
AudioPrint print_of(const QString &path);

// Each file's verdict, in input order.
QVector<Verdict> verdicts_of(const ConversionThread &job);
// Each file's reason, in input order; none for a file that was converted.
QVector<Reason> reasons_of(const ConversionThread &job);
// Each file's kind of verdict, in input order.
QVector<Verdict::Kind> kinds(const ConversionThread &job);
// Words as a box shows them on their own: a capital first, a full stop last.
QString as_sentence(const QString &words);
// The reason of an output that could not be saved for want of room.
Reason no_room_for(const QString &output_name);
// The reason of a file the system refused with a common error.
Reason refused(Reason::What what, system_error::Common error, const QString &file = {});
// The reason of a run whose converted audio differs from its source's from
// sample `at` on, in `channels` (numbered from 1).
Reason differs_at(quint64 at, unsigned rate, const QVector<unsigned> &channels);

} // namespace support

Q_DECLARE_METATYPE(Reason)

// A reason as QCOMPARE shows it: its kind's name, then its words.
char *toString(const Reason &reason);
