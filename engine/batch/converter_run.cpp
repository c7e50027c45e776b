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
#include "output_follower.h"
#include "outputs.h"
#include "processors.h"
#include "source_check.h"
#include "system_error.h"
#include "tag_arrival.h"

#include <QDir>
#include <QFileInfo>
#include <QFuture>
#include <QGlobalStatic>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <optional>

namespace converter_run
{

namespace
{

// How often a waiting worker looks at the cancel flag and the converter's signs
// of life.
constexpr int poll_ms = 50;

std::atomic<qint64> idle_limit_ms{5 * 60 * 1000};
std::atomic_bool verification{true};

QString absolute_path(const QString &path)
{
    // A relative name would be searched for by the platform (PATH on Unix), and a
    // name starting with "-" would read as an option: always hand over a full path.
    return QDir::isAbsolutePath(path) ? path : QDir::current().absoluteFilePath(path);
}

using What = Reason::What;

// A cause that FFmpeg gives against its unfinished output ("Error closing file
// <file>: No space left on device") is about saving the output: said against
// the output's name, in the program's own words, and never naming the hidden
// folder.
Reason save_failure(const QString &line, const QString &temp_path, const QString &target)
{
    for (const QString &spelling : {temp_path, QDir::fromNativeSeparators(temp_path)}) {
        const int at = line.indexOf(spelling + QLatin1String(": "));
        if (at < 0)
            continue;
        return Reason::from_system(
            What::not_saved, system_error::from_c_library_text(line.mid(at + spelling.size() + 2)),
            QFileInfo(target).fileName());
    }
    return {};
}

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

// What went wrong in a run that has ended by itself: with its source (when it
// was checked), the converter's exit, its words, or what it wrote. None when
// the file at `temp_path` may take the output's name.
Reason fault_of_ended_run(const converter_process::Process &process, const SourceCheck *source,
                          const ConverterWatch &watch, const QString &temp_path,
                          const QString &target, Tags *output_tags,
                          output_follower::Follower *followed = nullptr, int helpers = 0)
{
    const Reason fault = source ? source->fault() : Reason();
    if (fault.failed())
        return fault;
    if (process.crashed())
        return Reason::of(What::converter_crashed);
    if (process.exit_code() != 0) {
        const QString line = watch.cause();
        if (line.isEmpty())
            return Reason::counted(watch.finished_writing() ? What::converter_exited_after_writing
                                                            : What::converter_exited_unfinished,
                                   process.exit_code());
        const Reason save = save_failure(line, temp_path, target);
        if (save.failed())
            return save;
        // The unfinished file's name means nothing to the user; the output's does.
        const QString output_name = QFileInfo(target).fileName();
        QString said = line;
        said.replace(temp_path, output_name)
            .replace(QDir::fromNativeSeparators(temp_path), output_name);
        return Reason::counted(What::converter_exited, process.exit_code(), 0, said);
    }
    if (!watch.decode_error().isEmpty())
        return Reason::of(What::converter_saw_damage, watch.decode_error());
    if (source)
        return output_check::check(temp_path, source->stream(), &source->audio(), output_tags,
                                   helpers, followed);
    if (QFileInfo(temp_path).size() == 0)
        return Reason::of(What::wrote_nothing);
    return {};
}

// The threads that check sources while their converters run. A worker has at
// most one check in flight, and the batch has fewer workers than there are
// cores, so a check waits for a thread only when several batches run at once.
Q_GLOBAL_STATIC(QThreadPool, check_pool)

// Runs one source's check to its end beside the converter, and waits for it
// when it goes out of scope: the check reads the run's own SourceCheck, which
// must outlive it. It gives up early on cancel, or once the run no longer
// needs it.
class CheckBeside
{
public:
    CheckBeside(SourceCheck *source, const std::atomic_bool *cancel)
        : source(source), cancel(cancel)
    {
        // At exit the pool may be gone already; then the check runs in wait().
        if (source && check_pool()) {
            done = QtConcurrent::run(check_pool(), [this] {
                processors::lower_this_thread(processors::Lowered::proofs);
                check();
            });
            beside = true;
        }
    }
    ~CheckBeside()
    {
        abandoned.store(true);
        done.waitForFinished();
    }
    CheckBeside(const CheckBeside &) = delete;
    CheckBeside &operator=(const CheckBeside &) = delete;

    void wait()
    {
        if (beside)
            done.waitForFinished();
        else if (source)
            check();
    }

private:
    void check()
    {
        while (!abandoned.load() && !(cancel && cancel->load()) && source->step()) {
        }
    }

    SourceCheck *const source;
    const std::atomic_bool *const cancel;
    std::atomic_bool abandoned{false};
    bool beside = false;
    QFuture<void> done;
};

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

// Waits for the converter to end by itself; kills it on cancel or once it has
// stopped working, and then says why. Whatever it left running (a wrapper
// script's background job) ends with the run either way.
Reason wait_for(converter_process::Process &process, live_runs::TrackedRun &run,
                ConverterWatch &watch, const std::atomic_bool *cancel)
{
    Reason stopped;
    for (bool finished = false; !finished;) {
        finished = process.wait(poll_ms);
        if (cancel && cancel->load())
            stopped = Reason::of(What::cancelled);
        else if (!finished && watch.stalled())
            stopped = Reason::of(What::converter_stalled);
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

// The run from the converter's start to the output taking its name, with its
// unfinished file already reserved at `temp_path`.
Verdict run_converter(const QString &ffmpeg_path, const QString &input, const QString &target,
                      const QString &temp_path, SourceCheck *source, live_runs::TrackedRun &run,
                      const std::atomic_bool *cancel, Slot &slot)
{
    const bool verify = verification.load();
    converter_process::Process process;
    // A name Windows would read as a device (CON.flac) reaches the converter in
    // the form that names exactly that file.
    const QString program_input = native_path::for_program(input);
    ConverterWatch watch(&process, program_input, temp_path,
                         std::chrono::milliseconds(idle_limit_ms.load()));
    const qint64 released_before = live_runs::bytes_released();
    const Reason unstarted =
        start(process, ffmpeg_path, arguments(program_input, temp_path), cancel);
    if (unstarted.failed())
        return Verdict::not_converted(unstarted);
    const Reason unheld = run.started(process.id());
    if (unheld.failed()) {
        // Whatever held it, the converter must not be waited for while it waits.
        process.kill();
        process.wait(-1);
        return Verdict::not_converted(unheld);
    }
    watch.started();

    // A 16-bit source that carries the MD5 of its audio is proven by its
    // output alone: the output decoded whole must match that signature, and
    // the source is read only where it does not. Any other source is checked
    // beside the converter, on a thread of its own: a converter just started
    // shares its parent's processor for a while, so a check on this thread
    // would wait for it instead of overlapping it.
    const bool by_signature =
        verify && source && !source->is_ogg() && output_check::signature_proves(source->stream());
    CheckBeside check(verify && !by_signature ? source : nullptr, cancel);
    // The output is decoded as it is written, for either proof.
    std::unique_ptr<output_follower::Follower> follower;
    if (verify && source) {
        follower =
            std::make_unique<output_follower::Follower>(temp_path, source->stream(), by_signature);
        follower->start();
    }
    const Reason stopped = wait_for(process, run, watch, cancel);
    if (follower)
        follower->ended();
    // The converter has ended: the next file's may start while this one is proven.
    slot.give_back();
    // The drive is asked at once where the converter failed; where it exited
    // as if all were well, only once its output falls short.
    const bool exit_failed = process.crashed() || process.exit_code() != 0;
    const bool full_as_it_failed =
        !stopped.failed() && exit_failed && drive_full_at(temp_path, input, released_before);
    if (stopped.failed())
        return Verdict::not_converted(stopped);
    check.wait();
    if (cancel && cancel->load())
        return Verdict::not_converted(Reason::of(What::cancelled));

    Tags output_tags;
    Reason fault;
    bool cancelled = false;
    // The proof runs on a thread of the proofs' own, below the converters:
    // it takes what processors they leave.
    on_proof_thread([&] {
        Reason unsigned_audio;
        // At the batch's end, the processors of the slots no run will take
        // again share this proof, so that the last file's does not stand alone.
        if (by_signature && !exit_failed && watch.decode_error().isEmpty())
            unsigned_audio = output_check::check(temp_path, source->stream(), nullptr, &output_tags,
                                                 slot.spare(), follower.get());
        if (!by_signature || exit_failed || !watch.decode_error().isEmpty() ||
            unsigned_audio.failed()) {
            if (by_signature) {
                // Whose fault it is: the source, read now, tells.
                CheckBeside now(source, cancel);
                now.wait();
                if (cancel && cancel->load()) {
                    cancelled = true;
                    return;
                }
            }
            fault = fault_of_ended_run(process, verify ? source : nullptr, watch, temp_path, target,
                                       &output_tags, follower.get(), slot.spare());
            // A source that reads whole and an output that matches it block by
            // block, yet not the signature: no sample may be taken on trust.
            if (!fault.failed())
                fault = unsigned_audio;
        }
    });
    if (cancelled)
        return Verdict::not_converted(Reason::of(What::cancelled));
    const bool about_the_output =
        fault.failed() && Verdict::about_the_output(Verdict::kind_of(fault));
    if (about_the_output &&
        (full_as_it_failed || (!exit_failed && drive_full_at(temp_path, input, released_before)))) {
        // A converter that found no room says so in words that differ by
        // platform and version ("No space left on device", "Invalid argument"),
        // or not at all: it may exit as if all were well, with a file cut
        // short. With the drive full under it, that is the cause, and the file
        // may fit on another try.
        return Verdict::not_converted(Reason::from_system(
            What::not_saved, {system_error::Common::drive_full, {}}, QFileInfo(target).fileName()));
    }
    if (source && source->changed_since_opened(input)) {
        // The converter read another file than was checked, or the same one
        // rewritten while it read it: whatever the proof found, the output
        // says nothing sure of the file now at that name.
        return Verdict::not_converted(Reason::of(What::source_changed));
    }
    if (fault.failed())
        return Verdict::not_converted(fault);
    Verdict::Losses lost;
    if (verify && source) {
        // What the fixed conversion leaves out, said rather than left unsaid.
        const FlacStream &stream = source->stream();
        lost.bits_from = stream.bits_per_sample > 16 ? stream.bits_per_sample : 0;
        lost.pictures = stream.pictures;
        lost.tags = tag_arrival::tags_missing(stream.tags, output_tags);
    }
    const system_error::Error unsaved = outputs::replace_file(temp_path, target);
    if (unsaved.failed())
        return Verdict::not_converted(
            Reason::from_system(What::not_saved, unsaved, QFileInfo(target).fileName()));
    run.keep();
    return Verdict::converted_file(lost);
}

// A run that failed while the output folder went away failed for that, however
// it showed: its output had nowhere to go, or its hidden folder vanished under it.
Verdict once_folder_checked(Verdict verdict, const QString &folder)
{
    if (Verdict::may_be_the_folder(verdict.kind) && !QFileInfo(folder).isDir())
        return Verdict::not_converted(Reason::of(What::folder_gone));
    return verdict;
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
    if (!source->read_header()) {
        while (source->step()) {
        }
        const Reason unreadable = source->fault();
        if (unreadable.failed())
            return Verdict::not_converted(unreadable);
    } else {
        const Reason remixed = channel_layouts::layout_refusal(source->stream());
        if (remixed.failed())
            return Verdict::not_converted(remixed);
    }

    // Nothing is written before the run's converter may start.
    if (!slot.take(cancel))
        return Verdict::not_converted(Reason::of(What::cancelled_before_start));

    // The converter writes a new file in the output folder's hidden folder; the
    // output name is only taken over once the result has been checked, so a
    // failed run never leaves a broken file or harms an earlier good one.
    live_runs::TrackedRun run;
    const Made<QString> reserved = outputs::reserve_temp_file(folder, run);
    if (reserved.failed())
        return once_folder_checked(Verdict::not_converted(reserved.why), folder);

    Verdict verdict = once_folder_checked(
        run_converter(ffmpeg_path, input, target, reserved.value, source, run, cancel, slot),
        folder);
    verdict.leftover = run.discard();
    return verdict;
}

} // namespace converter_run
