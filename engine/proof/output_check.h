#pragma once

// Checks what the converter wrote before it may take the output's name: an MP4
// file with one ALAC track that holds the source's rate, channels and length,
// and whose every sample, decoded by the program's own reader, is the source's.
// How each output is proven (by its source's signature or its blocks, followed
// as it is written or read whole) is chosen here alone.

#include "audio_print.h"
#include "flac_stream.h"
#include "reasons.h"
#include "tags.h"
#include "verdict.h"

#include <QString>

#include <atomic>
#include <functional>
#include <memory>

class SourceCheck;

namespace output_follower
{
class Follower;
}

namespace output_check
{

// What the check of one output found: what differs, none when the output holds
// all of the source; and the output's tags by the names FFmpeg's reader gives
// them ("title", "track"), once its header has been read.
struct Checked {
    Reason why;
    Tags tags;
};

// Compares the output at `path` with the source: what its header says, then
// all of its audio, against `print` where given, or else against the MD5
// signature the source's header carries (a 16-bit source whose signature is
// set). depth_unreadable lays the fault with the source, whose audio this
// FFmpeg cannot read, whatever it wrote. `helpers`: threads more that may
// decode the output for its proof. With `followed`, the follower of its
// writing proves what it can of it first.
Checked check(const QString &path, const FlacStream &source, const AudioPrint *print,
              int helpers = 0, output_follower::Follower *followed = nullptr);

// Whether the source's own signature can prove its output: 16-bit audio of a
// known length, with its MD5 set.
bool signature_proves(const FlacStream &source);

// What the proof of one output found, each fault none where it found nothing
// wrong or did not look.
struct Found {
    Reason source;        // the source against its own checks
    Reason output;        // the output against the source's blocks; unproven, whether it holds any
    Reason signature;     // the output against the signature its source carries
    Verdict::Losses lost; // what the conversion left out, where the output was proven
    bool proven = false;  // the whole output decoded, every sample the source's
    bool cancelled = false; // while the source was read, once the converter had ended
};

// The proof of one output, chosen from its source's header as its converter
// starts. A 16-bit source that carries the MD5 of its audio is proven by its
// output alone: the output decoded whole must match that signature, and the
// source is read only where it does not, to tell whose fault it is. Any
// other source is checked beside the converter, on a thread of its own (a
// converter just started shares its parent's processor for a while, so a
// check on the run's thread would wait for it instead of overlapping it), and
// its output compared with it block by block. Either way the output is
// decoded as it is written.
class Proof
{
public:
    // Begins the proof of the output at `path` of `source`, whose converter
    // has just started. Without `source` nothing is proven (the benchmark
    // that measures what the checks cost): only an output that holds nothing
    // is found. Reading the source gives up on `cancel`.
    Proof(SourceCheck *source, const QString &path, const std::atomic_bool *cancel);
    // Gives up what is under way, and waits for it.
    ~Proof();
    Proof(const Proof &) = delete;
    Proof &operator=(const Proof &) = delete;

    // The converter has ended: nothing more will be written.
    void converter_ended();
    // Waits for the check of the source beside the converter, where there is
    // one: on the run's own thread, before the proof takes a thread of its
    // own.
    void await_source();
    // Proves the output once its converter has ended by itself. Only where it
    // wrote `whole` (it exited as if all were well) is the output read;
    // otherwise the source alone, to tell whose fault it is. `helpers`, asked
    // as each decoding of the output begins: threads more that may share it.
    Found prove(bool whole, const std::function<int()> &helpers);

private:
    class Beside;

    SourceCheck *const source;
    const QString path;
    const std::atomic_bool *const cancel;
    const bool by_signature;
    std::unique_ptr<Beside> beside;
    std::unique_ptr<output_follower::Follower> follower;
};

} // namespace output_check
