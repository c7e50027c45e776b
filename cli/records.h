#pragma once

// The batch's end for scripts: one JSON record a line for each file, in the
// order the report names them.

#include "verdict.h"

#include <QString>
#include <QVector>

namespace records
{

// {"input", "output", "converted", "kind" (the verdict's kind by its name),
// "reason" (the reason's kind by its name, or null), "words" (the reason as
// the report says it, or null), "left_out" ({"bits_from", "pictures",
// "tags"}: what the conversion left out of a converted file), "left_behind"
// (an unfinished file that could not be removed, or null)}, each on a line.
QString of(const QVector<Outcome> &outcomes, const QString &output_folder);

} // namespace records
