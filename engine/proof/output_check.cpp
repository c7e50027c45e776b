// What the converter wrote, read by the program's own readers: its boxes and
// sample table strictly, then every frame of its audio.

#include "output_check.h"

#include "audio_comparison.h"
#include "channel_layouts.h"
#include "output_decoder.h"
#include "output_follower.h"
#include "processors.h"
#include "source_check.h"
#include "tag_arrival.h"

#include <QFileInfo>
#include <QFuture>
#include <QGlobalStatic>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

using What = Reason::What;

namespace output_check
{

bool signature_proves(const FlacStream &source)
{
    return source.bits_per_sample == 16 && source.total_samples > 0 && source.md5.size() == 16;
}

Checked check(const QString &path, const FlacStream &source, const AudioPrint *print, int helpers,
              output_follower::Follower *followed)
{
    DecodedOutput file;
    const quint64 source_samples = print ? print->samples() : source.total_samples;
    Reason why = file.open(path, source_samples);
    const AlacTrack &track = file.track();
    if (track.file_size <= 0)
        return {Reason::of(What::wrote_nothing), {}};
    if (source.bits_per_sample > 24 && (why.failed() || track.samples == 0))
        return {Reason::counted(What::depth_unreadable, source.bits_per_sample), {}};
    // A media header and a configuration of two rates: the one that is not
    // the source's is said.
    if (why.what == What::output_rate) {
        if (why.number == qint64(source.sample_rate))
            why.number = why.expected;
        why.expected = source.sample_rate;
    }
    if (why.failed())
        return {why, {}};
    if (track.codec != QLatin1String("alac"))
        return {Reason::of(What::output_not_alac, track.codec), {}};
    if (track.channels != source.channels)
        return {Reason::counted(What::output_channels, track.channels, source.channels), {}};
    if (track.sample_rate != source.sample_rate)
        return {Reason::counted(What::output_rate, track.sample_rate, source.sample_rate), {}};
    if (track.bit_depth != 16)
        return {Reason::counted(What::output_depth, track.bit_depth), {}};
    if (source_samples > 0 && track.samples != source_samples) {
        // The length is the sample table's: where frames do not read as it
        // says, that is what is said, not a length the audio does not have.
        for (int i = 0; i < file.frame_count(); ++i) {
            const Reason unreadable = file.decode(i);
            if (unreadable.failed())
                return {unreadable, {}};
        }
        return {Reason::counted(What::output_length, qint64(track.samples), qint64(source_samples)),
                {}};
    }
    if (print && print->channels() != source.channels)
        return {Reason::of(What::source_frames_irregular), {}};
    Checked checked{{}, file.tags()};
    // Proven by what was followed and the rest decoded now; whatever it
    // cannot prove is judged frame by frame below, where its fault is found.
    if (followed && (print || signature_proves(source)) &&
        followed->prove(file, source.md5, print, helpers))
        return checked;
    if (print)
        checked.why = audio_comparison::compare_with_print(file, *print,
                                                           channel_layouts::source_layout(source));
    else if (signature_proves(source))
        checked.why = audio_comparison::compare_with_signature(
            file, source.md5, source.channels, channel_layouts::source_layout(source), helpers);
    return checked;
}

namespace
{

// The threads that check sources while their converters run. A worker has at
// most one check in flight, and the batch has fewer workers than there are
// cores, so a check waits for a thread only when several batches run at once.
Q_GLOBAL_STATIC(QThreadPool, check_pool)

// What the conversion of `source` left out of an output whose tags are
// `output_tags`, said rather than left unsaid.
Verdict::Losses losses(const FlacStream &source, const Tags &output_tags)
{
    Verdict::Losses lost;
    lost.bits_from = source.bits_per_sample > 16 ? source.bits_per_sample : 0;
    lost.pictures = source.pictures;
    lost.tags = tag_arrival::tags_missing(source.tags, output_tags);
    return lost;
}

} // namespace

// Runs one source's check to its end on a thread of the check pool, and waits
// for it when it goes out of scope: the check reads the run's own SourceCheck,
// which must outlive it. It gives up early on cancel, or once the run no
// longer needs it.
class Proof::Beside
{
public:
    Beside(SourceCheck *source, const std::atomic_bool *cancel) : source(source), cancel(cancel)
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
    ~Beside()
    {
        abandoned.store(true);
        done.waitForFinished();
    }
    Beside(const Beside &) = delete;
    Beside &operator=(const Beside &) = delete;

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
        while (!abandoned.load() && !(cancel && cancel->load()) && !source->step()) {
        }
    }

    SourceCheck *const source;
    const std::atomic_bool *const cancel;
    std::atomic_bool abandoned{false};
    bool beside = false;
    QFuture<void> done;
};

Proof::Proof(SourceCheck *source, const QString &path, const std::atomic_bool *cancel)
    : source(source), path(path), cancel(cancel),
      by_signature(source && !source->is_ogg() && signature_proves(source->stream()))
{
    beside = std::make_unique<Beside>(by_signature ? nullptr : source, cancel);
    // The output is decoded as it is written, for either proof.
    if (source) {
        follower =
            std::make_unique<output_follower::Follower>(path, source->stream(), by_signature);
        follower->start();
    }
}

Proof::~Proof() = default;

void Proof::converter_ended()
{
    if (follower)
        follower->ended();
}

void Proof::await_source()
{
    beside->wait();
}

Found Proof::prove(bool whole, const std::function<int()> &helpers)
{
    Found found;
    if (!source) {
        // Nothing to prove it by: only an output that holds nothing is found.
        if (whole && QFileInfo(path).size() == 0)
            found.output = Reason::of(What::wrote_nothing);
        return found;
    }
    const FlacStream &stream = source->stream();
    Checked checked;
    if (by_signature && whole) {
        checked = check(path, stream, nullptr, helpers(), follower.get());
        found.signature = checked.why;
        found.proven = !found.signature.failed();
    }
    if (!by_signature || !whole || found.signature.failed()) {
        if (by_signature) {
            // Whose fault it is: the source, read now, tells.
            Beside now(source, cancel);
            now.wait();
            if (cancel && cancel->load()) {
                found.cancelled = true;
                return found;
            }
        }
        found.source = source->fault();
        // The output is compared block by block only with a source that
        // reads whole, and only where its converter wrote it whole. Where the
        // signature failed, its fault is kept beside: an output that matches
        // the source block by block, yet not the signature, is still
        // refused, for no sample may be taken on trust.
        if (!found.source.failed() && whole) {
            checked = check(path, stream, &source->audio(), helpers(), follower.get());
            found.output = checked.why;
            found.proven = !found.output.failed() && !found.signature.failed();
        }
    }
    found.lost = losses(stream, checked.tags);
    return found;
}

} // namespace output_check
