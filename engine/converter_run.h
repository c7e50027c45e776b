#pragma once

// One run of the external converter for one file, from its refusals to its
// output taking its name, and the reasons a run did not give an output.

#include "verdict.h"

#include <QString>

#include <atomic>
#include <chrono>

namespace converter_run
{

// Converts `input_file` into `output_file`, and says what became of it. When
// `cancel` becomes true the converter is killed.
Verdict convert(const QString &ffmpeg_path, const QString &input_file, const QString &output_file,
                const std::atomic_bool *cancel);

// A converter that neither prints nor writes for this long is taken to hang and
// is ended; five minutes unless a test says otherwise.
void set_idle_limit(std::chrono::milliseconds limit);
// Whether each source and output is checked: always, but for the benchmark that
// measures what the checks cost.
void set_verification(bool on);

} // namespace converter_run
