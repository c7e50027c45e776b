#pragma once

// What a batch will do before it does any of it: where each file's output
// goes, and which files it refuses at once because their outputs cannot be
// theirs alone. Decided from the names only, with nothing read or written.

#include "verdict.h"

#include <QString>
#include <QStringList>
#include <QVector>

namespace batch_plan
{

// The output path for one input: its file name with the last extension
// replaced by ".m4a", inside `output_folder`, with native separators.
QString output_path(const QString &input_file, const QString &output_folder);

// One file the batch runs, by its place in the batch's list, and its output.
struct Run {
    int file = 0;
    QString output;
};

// A file the batch does not run, by its place in the list, and why not.
struct Refusal {
    int file = 0;
    Verdict verdict;
};

struct Plan {
    QVector<Run> runs; // in the list's order
    QVector<Refusal> refused;
};

// Which of `files` the batch runs into `output_folder`, and which it refuses:
// a file whose output another file listed before it writes (as the folder
// compares names: it folds case where `folds_case`), or whose output's name
// no folder of this system can hold.
Plan plan(const QStringList &files, const QString &output_folder, bool folds_case);

} // namespace batch_plan
