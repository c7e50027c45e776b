#pragma once

// Which of a source's tags arrived in its output, as FFmpeg's MP4 writer keeps
// some and drops others.

#include "tags.h"

#include <QStringList>

namespace tag_arrival
{

// The names, as the source spells them, of the source's tags whose value did
// not arrive in `output`; each name once, in the source's order. A tag counts
// as arrived when the output holds its value under the same name, spelled as
// FFmpeg spells it (ALBUMARTIST as album_artist, TRACKNUMBER as track, a
// TRACKTOTAL as the total of track's "3/12", a "3/12" as the same number and
// total). The channel mask, which the layout carries, and the name of the
// program that wrote the source are no tags to keep.
QStringList tags_missing(const Tags &source, const Tags &output);

} // namespace tag_arrival
