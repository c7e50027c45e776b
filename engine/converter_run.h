#pragma once

// One run of the external converter for one file, from its refusals to its
// output taking its name, and the reasons a run did not give an output.

#include "verdict.h"

#include <QMutex>
#include <QString>
#include <QWaitCondition>

#include <atomic>
#include <chrono>

namespace converter_run
{

// A batch's slots for converters, handed out in the batch's order: a run
// holds one while its converter runs, so that at most as many converters run
// at once as there are slots, while runs whose converter has ended judge their
// output beside them.
class ConverterTurns
{
public:
    explicit ConverterTurns(int seats) : free(seats) {}

    // Waits until `ticket` (0, 1, 2, ... in the batch's order) is next in line
    // and a slot is free, and takes it; false when cancelled meanwhile.
    bool take(quint64 ticket, const std::atomic_bool *cancel);
    void give_back();

private:
    QMutex lock;
    QWaitCondition changed;
    int free;
    quint64 next = 0;
};

// How one run shares the machine with the rest of its batch.
struct Pace {
    // None: the run starts its converter at once.
    ConverterTurns *turns = nullptr;
    quint64 ticket = 0;
    // How much of the output's audio is decoded and compared with the source's:
    // one block of every `proof_stride`, and always the first and the last.
    unsigned proof_stride = 1;
};

// The spread of the proof that fits beside `workers` converters on `cores`
// processors: all of it where cores are to spare, less where the converters
// and the sources' checks keep them busy.
unsigned proof_stride_for(int cores, int workers);

// Converts `input_file` into `output_file`, and says what became of it. When
// `cancel` becomes true the converter is killed.
Verdict convert(const QString &ffmpeg_path, const QString &input_file, const QString &output_file,
                const std::atomic_bool *cancel, const Pace &pace = {});

// A converter that neither prints nor writes for this long is taken to hang and
// is ended; five minutes unless a test says otherwise.
void set_idle_limit(std::chrono::milliseconds limit);
// Whether each source and output is checked: always, but for the benchmark that
// measures what the checks cost.
void set_verification(bool on);

} // namespace converter_run
