#pragma once

// One run of the external converter for one file, from its refusals to its
// output taking its name, and the reasons a run did not give an output.

#include "verdict.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <functional>

namespace converter_run
{

// How much of each output's audio is decoded and compared with the source's:
// about one block in so many, chosen at random for each output, and always the
// first and the last.
unsigned proof_stride();

// How closely one output is proven. One block in `print_stride` of the source
// is printed as it is checked; once the converter has ended, every printed block
// is compared, unless `alone` says no other converter of the batch is still
// running: then a proof of more than the usual share would hold up the batch's
// end, and one printed block in `thin_alone` is compared.
struct ProofPlan {
    unsigned print_stride = proof_stride();
    unsigned thin_alone = 1;
    std::function<bool()> alone;
};
// The plan of a run that starts once no file is left waiting for a slot: its
// slot would stand idle after it, so it proves four times as much where other
// converters still run when it ends.
ProofPlan tail_plan(std::function<bool()> alone);

// Converts `input_file` into `output_file`, and says what became of it. When
// `cancel` becomes true the converter is killed.
Verdict convert(const QString &ffmpeg_path, const QString &input_file, const QString &output_file,
                const std::atomic_bool *cancel, const ProofPlan &plan = ProofPlan());

// A converter that neither prints nor writes for this long is taken to hang and
// is ended; five minutes unless a test says otherwise.
void set_idle_limit(std::chrono::milliseconds limit);
// Whether each source and output is checked: always, but for the benchmark that
// measures what the checks cost.
void set_verification(bool on);

} // namespace converter_run
