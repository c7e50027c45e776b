#pragma once

// The speaker layouts of a source, as its header and tags name them, against
// those FFmpeg's ALAC encoder keeps: judged before the converter starts.

#include "flac_stream.h"
#include "reasons.h"

#include <QtGlobal>

namespace channel_layouts
{

// The source's speakers as a WAVE channel mask: the one its tags name, or
// FLAC's usual layout for its channel count.
quint32 source_layout(const FlacStream &source);

// Why the source's channels cannot be converted intact, as its header tells:
// a layout FFmpeg's ALAC encoder has none of, and would remix. None when they can.
Reason layout_refusal(const FlacStream &source);

} // namespace channel_layouts
