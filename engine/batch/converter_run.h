#pragma once

// One run of the external converter for one file, from its refusals to its
// output taking its name, and the reasons a run did not give an output.

#include "verdict.h"

#include <QMutex>
#include <QString>
#include <QWaitCondition>

#include <atomic>
#include <chrono>
#include <map>
#include <set>

namespace converter_run
{

// The converters a batch runs at once. A run holds a slot from its converter's
// start to its end and proves its output after, so that the next file's
// converter starts meanwhile.
class ConverterSlots
{
public:
    // `count` slots for a batch of `turns` runs.
    ConverterSlots(int count, quint64 turns) : free(count), turns(turns) {}
    // Waits for a slot, and for every run of a lower `turn` (0, 1, 2, ... in
    // the batch's order) to have taken or passed its own; false when
    // `cancel` became true first.
    bool take(quint64 turn, const std::atomic_bool *cancel);
    // The run of `turn` takes no slot.
    void pass(quint64 turn);
    void give_back();
    // The slots that stand free with no run left to take them: the batch's
    // end, whose processors a proof may share.
    int spare();

private:
    void decide(quint64 turn);
    // Wakes the one run that may take a slot now, if it waits: waking them
    // all, at every change, would cost each run a wake of every other.
    void wake_next();

    QMutex lock;
    std::map<quint64, QWaitCondition *> waiting; // by turn
    int free;
    const quint64 turns;
    quint64 next = 0; // the first turn not yet decided
    std::set<quint64> decided_ahead;
};

// Converts `input_file` into `output_file`, and says what became of it. When
// `cancel` becomes true the converter is killed. With `converters`, its converter
// runs only while it holds one of them, taken in the order of `turn`.
Verdict convert(const QString &ffmpeg_path, const QString &input_file, const QString &output_file,
                const std::atomic_bool *cancel, ConverterSlots *converters = nullptr,
                quint64 turn = 0);

// A converter that neither prints nor writes for this long is taken to hang and
// is ended; five minutes unless a test says otherwise.
void set_idle_limit(std::chrono::milliseconds limit);
// Whether each source and output is checked: always, but for the benchmark that
// measures what the checks cost.
void set_verification(bool on);

} // namespace converter_run
