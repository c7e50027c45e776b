#pragma once

// One run of the external converter for one file: its argument vector and first
// moments, draining its pipes, and the reasons a run did not give an output.

#include <QString>

#include <atomic>

namespace converter_run
{

// Converts `input_file` into `output_file`. Returns an empty string on success,
// otherwise why the file was not converted. When `cancel` becomes true the
// converter is killed.
QString convert(const QString &ffmpeg_path, const QString &input_file, const QString &output_file,
                const std::atomic_bool *cancel);

} // namespace converter_run
