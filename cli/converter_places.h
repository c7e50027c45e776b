#pragma once

// Where the command looks for the converter when none is named, as the
// window does (converter_program::default_path), in words.

#include <QString>

namespace converter_places
{

QString said();

} // namespace converter_places
