// One converter run in its steps: the refusals, the unfinished file, the
// argument vector, the wait, the verdict, and the output taking its name.

#include "converter_run.h"

#include "channel_layouts.h"
#include "converter_process.h"
#include "converter_program.h"
#include "converter_watch.h"
#include "live_runs.h"
#include "native_path.h"
#include "output_check.h"
#include "outputs.h"
#include "processors.h"
#include "source_check.h"
#include "source_file.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFuture>
#include <QGlobalStatic>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <functional>
#include <optional>

namespace converter_run
{

namespace
{

// How often a waiting worker looks at the cancel flag and the converter's signs
// of life.
constexpr int poll_ms = 50;
// How long a converter may be quiet before the run asks whether its source is
// still the file checked, and how often it asks again while it stays quiet.
constexpr qint64 quiet_look_ms = 1000;

std::atomic<qint64> idle_limit_ms{5 * 60 * 1000};
std::atomic_bool verification{true};

QString absolute_path(const QString &path)
{
    // A relative name would be searched for by the platform (PATH on Unix), and a
    // name starting with "-" would read as an option: always hand over a full path.
    return QDir::isAbsolutePath(path) ? path : QDir::current().absoluteFilePath(path);
}

using What = Reason::What;

// Why a converter could not be started, as its start said.
Reason start_failure(const Reason &unstarted, const QString &ffmpeg_path)
{
    // Removed since it was chosen: the system's words ("No such file or
    // directory", Qt's "File not found") would not say that it was there.
    if (!QFileInfo::exists(absolute_path(ffmpeg_path)))
        return Reason::of(What::converter_gone);
    return unstarted;
}

// Whether the drive that holds the unfinished file at `path` lacks the room for
// the rest of an output the size of `input` (ALAC takes about what FLAC does),
// and always when it has less than a few blocks left. The room other runs gave
// back since `released_before` is not counted: the converter may have found
// the drive full a moment before another run's unfinished file was removed.
bool drive_full_at(const QString &path, const QString &input, qint64 released_before)
{
    const std::optional<qint64> free = outputs::bytes_free(QFileInfo(path).absolutePath());
    if (!free)
        return false;
    const qint64 given_back = live_runs::bytes_released() - released_before;
    const qint64 rest = QFileInfo(input).size() - QFileInfo(path).size();
    return *free - given_back < qMax<qint64>(256 * 1024, rest);
}

// The threads that prove outputs once their converters have ended.
Q_GLOBAL_STATIC(QThreadPool, proof_pool)

// Runs `prove` on a proof thread and waits for it; on this thread where, at
// exit, the pool is gone already.
template <typename Prove> void on_proof_thread(Prove prove)
{
    if (!proof_pool()) {
        prove();
        return;
    }
    QtConcurrent::run(proof_pool(), [&prove] {
        processors::lower_this_thread(processors::Lowered::proofs);
        prove();
    }).waitForFinished();
}

// Why the run cannot even begin: cancelled, a converter that is no program, or
// an output folder that is the program's own hidden one. None when it can.
Reason refusal_before_start(const QString &ffmpeg_path, const QString &output_folder,
                            const std::atomic_bool *cancel)
{
    if (cancel && cancel->load())
        return Reason::of(What::cancelled_before_start);
    const Reason refused = converter_program::refusal(ffmpeg_path);
    if (refused.failed())
        return refused;
    if (outputs::is_temp_folder(output_folder))
        return Reason::of(What::folder_is_temp);
    return {};
}

// The converter's argument vector: `input` into `temp_path`, whose ".m4a"
// ending makes it pick the same container as for the real name.
QStringList arguments(const QString &input, const QString &temp_path)
{
    return {QStringLiteral("-y"),          QStringLiteral("-i"),   input,
            QStringLiteral("-vn"),         QStringLiteral("-c:a"), QStringLiteral("alac"),
            QStringLiteral("-sample_fmt"), QStringLiteral("s16p"), temp_path};
}

// Starts the converter, its input the null device. A program that is still
// being written, or that a virus scanner holds while it reads it, cannot start
// for a moment: it is tried again a few times over a second and a half, unless
// it has meanwhile become something that cannot be used. None once it has
// started.
Reason start(converter_process::Process &process, const QString &ffmpeg_path,
             const QStringList &arguments, const std::atomic_bool *cancel)
{
    for (int pause_ms = 50;; pause_ms *= 2) {
        const Reason unstarted = process.start(absolute_path(ffmpeg_path), arguments);
        if (!unstarted.failed())
            return {};
        if (pause_ms > 800)
            return start_failure(unstarted, ffmpeg_path);
        const Reason refused = converter_program::refusal(ffmpeg_path);
        if (refused.failed())
            return refused;
        for (int waited = 0; waited < pause_ms; waited += poll_ms) {
            if (cancel && cancel->load())
                return Reason::of(What::cancelled);
            QThread::msleep(poll_ms);
        }
    }
}

// Waits for the converter to end by itself; kills it on cancel, once it has
// stopped working, or once it is quiet and its source is no longer the file
// checked, and then says why. A source replaced by a pipe or a device before
// the converter opened it holds the converter in its open for good, and any
// other change makes its output worth nothing: neither waits out the idle
// limit. Whatever it left running (a wrapper script's background job) ends
// with the run either way.
Reason wait_for(converter_process::Process &process, live_runs::TrackedRun &run,
                ConverterWatch &watch, const std::atomic_bool *cancel,
                const std::function<bool()> &source_changed)
{
    Reason stopped;
    QElapsedTimer since_asked;
    since_asked.start();
    for (bool finished = false; !finished;) {
        finished = process.wait(poll_ms);
        if (cancel && cancel->load())
            stopped = Reason::of(What::cancelled);
        else if (!finished && watch.stalled())
            stopped = Reason::of(What::converter_stalled);
        else if (!finished && watch.quiet_ms() >= quiet_look_ms &&
                 since_asked.elapsed() >= quiet_look_ms) {
            since_asked.start();
            if (source_changed())
                stopped = Reason::of(What::source_changed);
        }
        if (stopped.failed()) {
            run.kill();
            process.wait(-1);
            break;
        }
    }
    run.finished();
    return stopped;
}

} // namespace

void set_idle_limit(std::chrono::milliseconds limit)
{
    idle_limit_ms.store(limit.count());
}

void set_verification(bool on)
{
    verification.store(on);
}

bool ConverterSlots::take(quint64 turn, const std::atomic_bool *cancel)
{
    QMutexLocker locked(&lock);
    QWaitCondition woken;
    waiting[turn] = &woken;
    // Every run listed before has taken its slot or let it go: files start in
    // the order they were listed.
    for (;;) {
        if (cancel && cancel->load()) {
            waiting.erase(turn);
            decide(turn);
            return false;
        }
        if (free > 0 && turn == next)
            break;
        woken.wait(&lock, poll_ms);
    }
    waiting.erase(turn);
    --free;
    decide(turn);
    return true;
}

void ConverterSlots::pass(quint64 turn)
{
    const QMutexLocker locked(&lock);
    decide(turn);
}

int ConverterSlots::spare()
{
    const QMutexLocker locked(&lock);
    return next >= turns ? free : 0;
}

void ConverterSlots::give_back()
{
    const QMutexLocker locked(&lock);
    ++free;
    wake_next();
}

void ConverterSlots::decide(quint64 turn)
{
    if (turn == next) {
        ++next;
        while (decided_ahead.erase(next) > 0)
            ++next;
    } else {
        decided_ahead.insert(turn);
    }
    wake_next();
}

void ConverterSlots::wake_next()
{
    if (free <= 0)
        return;
    const auto waiter = waiting.find(next);
    if (waiter != waiting.end())
        waiter->second->wakeOne();
}

namespace
{

// A converter slot, held from the converter's start to its end.
class Slot
{
public:
    Slot(ConverterSlots *converters, quint64 turn) : converters(converters), turn(turn) {}
    ~Slot()
    {
        give_back();
        // A run that ends before its converter would start lets its turn go.
        if (converters && !decided)
            converters->pass(turn);
    }
    Slot(const Slot &) = delete;
    Slot &operator=(const Slot &) = delete;

    bool take(const std::atomic_bool *cancel)
    {
        held = !converters || converters->take(turn, cancel);
        decided = true;
        return held;
    }
    void give_back()
    {
        if (held && converters)
            converters->give_back();
        held = false;
    }
    int spare() const { return converters ? converters->spare() : 0; }

private:
    ConverterSlots *const converters;
    const quint64 turn;
    bool held = false;
    bool decided = false;
};

// Where a run stands, for what it finds out on its way to its verdict.
struct Place {
    QString input;
    QString target;
    QString folder;
    QString temp_path;
    live_runs::TrackedRun *run = nullptr;
    // The output folder as its file was reserved.
    source_file::Identity folder_at_start;
};

// Whether the output folder is still the folder it was. One removed or moved
// and made again at its name, a link put there in its place, or a drive
// unmounted under it (lazily, as a busy one is, which leaves its mount point's
// empty folder at the name) took the run's files with it. Where the system
// gives a folder no number, its drive alone tells.
bool folder_still_there(const Place &place)
{
    if (!QFileInfo(place.folder).isDir())
        return false;
    const source_file::Identity now = source_file::identity_at(place.folder);
    const source_file::Identity &then = place.folder_at_start;
    if (now.size < 0 || then.size < 0)
        return true;
    const bool numbered = now.file != 0 && then.file != 0;
    return now.drive == then.drive && (!numbered || now.file == then.file);
}

// The verdict of what a run found, once the output folder has been looked
// at; a run that all went well for gives its output its name, and is judged
// again only where that fails.
Verdict judged(RunFacts facts, const Place &place)
{
    facts.folder_there = folder_still_there(place);
    Verdict verdict = Verdict::judge(facts);
    if (!verdict.converted())
        return verdict;
    facts.saved = outputs::replace_file(place.temp_path, place.target);
    if (!facts.saved.failed()) {
        place.run->keep();
        return verdict;
    }
    // The save may have failed because the folder went as it was made.
    facts.folder_there = folder_still_there(place);
    return Verdict::judge(facts);
}

// The run from the converter's start to the output taking its name, with its
// unfinished file already reserved at `place.temp_path`.
Verdict run_converter(const QString &ffmpeg_path, const Place &place, SourceCheck *source,
                      const std::atomic_bool *cancel, Slot &slot)
{
    live_runs::TrackedRun &run = *place.run;
    const QString &temp_path = place.temp_path;
    RunFacts facts;
    facts.temp_path = temp_path;
    facts.output_name = QFileInfo(place.target).fileName();
    converter_process::Process process;
    // A name Windows would read as a device (CON.flac) reaches the converter in
    // the form that names exactly that file.
    const QString program_input = native_path::for_program(place.input);
    ConverterWatch watch(&process, program_input, temp_path,
                         std::chrono::milliseconds(idle_limit_ms.load()));
    const qint64 released_before = live_runs::bytes_released();
    facts.unstarted = start(process, ffmpeg_path, arguments(program_input, temp_path), cancel);
    if (facts.unstarted.failed())
        return judged(facts, place);
    facts.unstarted = run.started(process.id());
    if (facts.unstarted.failed()) {
        // Whatever held it, the converter must not be waited for while it waits.
        process.kill();
        process.wait(-1);
        return judged(facts, place);
    }
    watch.started();

    output_check::Proof proof(verification.load() ? source : nullptr, temp_path, cancel);
    facts.stopped = wait_for(process, run, watch, cancel,
                             [&] { return source->changed_since_opened(place.input); });
    proof.converter_ended();
    // The converter has ended: the next file's may start while this one is proven.
    slot.give_back();
    facts.crashed = process.crashed();
    facts.exit_code = process.exit_code();
    if (!facts.crashed && facts.exit_code != 0)
        facts.cause = watch.cause();
    facts.finished_writing = watch.finished_writing();
    facts.decode_error = watch.decode_error();
    // The drive is asked at once where the converter failed, before others
    // fill it further; where it exited as if all were well, once its output
    // has been proven.
    if (!facts.stopped.failed() && facts.converter_failed())
        facts.drive_full = drive_full_at(temp_path, place.input, released_before);
    if (facts.stopped.failed())
        return judged(facts, place);
    proof.await_source();
    facts.cancelled = cancel && cancel->load();
    if (facts.cancelled)
        return judged(facts, place);

    // The proof runs on a thread of the proofs' own, below the converters:
    // it takes what processors they leave. At the batch's end, the
    // processors of the slots no run will take again share it, so that the
    // last file's does not stand alone.
    output_check::Found found;
    on_proof_thread(
        [&] { found = proof.prove(!facts.converter_failed(), [&slot] { return slot.spare(); }); });
    facts.cancelled = found.cancelled;
    facts.source_fault = found.source;
    facts.output_fault = found.output;
    facts.signature_fault = found.signature;
    facts.lost = found.lost;
    facts.output_proven = found.proven;
    if (!facts.converter_failed())
        facts.drive_full = drive_full_at(temp_path, place.input, released_before);
    facts.source_changed = source->changed_since_opened(place.input);
    // Asked by the platform's own spelling of the name first: Windows reads
    // some plain names (CON.flac) as devices.
    facts.source_gone =
        source_file::identity_at(place.input).size < 0 && !QFileInfo::exists(place.input);
    return judged(facts, place);
}

} // namespace

Verdict convert(const QString &ffmpeg_path, const QString &input_file, const QString &output_file,
                const std::atomic_bool *cancel, ConverterSlots *converters, quint64 turn)
{
    Slot slot(converters, turn);
    const QString target = absolute_path(output_file);
    const QString folder = QFileInfo(target).absolutePath();
    const Reason refused = refusal_before_start(ffmpeg_path, folder, cancel);
    if (refused.failed())
        return Verdict::not_converted(refused);
    // One spelling of the input for the check and the converter alike.
    const QString input = QDir::toNativeSeparators(absolute_path(input_file));

    // The source is opened, and checked against its own checksums while the
    // converter works: a file that FFmpeg would decode only in part must never
    // pass as converted.
    const Made<std::unique_ptr<SourceCheck>> opened = SourceCheck::open(input);
    if (opened.failed())
        return Verdict::not_converted(opened.why);
    SourceCheck *const source = opened.value.get();
    // What its header already decides is refused before a whole conversion:
    // a file with no FLAC header to read (empty, or no FLAC stream) starts no
    // converter at all.
    const Reason header = source->read_header();
    if (header.failed())
        return Verdict::not_converted(header);
    const Reason remixed = channel_layouts::layout_refusal(source->stream());
    if (remixed.failed())
        return Verdict::not_converted(remixed);

    // Nothing is written before the run's converter may start.
    if (!slot.take(cancel))
        return Verdict::not_converted(Reason::of(What::cancelled_before_start));

    // The converter writes a new file in the output folder's hidden folder; the
    // output name is only taken over once the result has been checked, so a
    // failed run never leaves a broken file or harms an earlier good one.
    live_runs::TrackedRun run;
    const source_file::Identity folder_at_start = source_file::identity_at(folder);
    const Made<QString> reserved = outputs::reserve_temp_file(folder, run);
    const Place place{input, target, folder, reserved.value, &run, folder_at_start};
    if (reserved.failed()) {
        RunFacts unreserved;
        unreserved.unstarted = reserved.why;
        return judged(unreserved, place);
    }

    Verdict verdict = run_converter(ffmpeg_path, place, source, cancel, slot);
    verdict.leftover = run.discard();
    return verdict;
}

} // namespace converter_run
