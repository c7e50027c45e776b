// Which speaker layouts FFmpeg's ALAC encoder keeps as they are.

#include "channel_layouts.h"

#include "speakers.h"

using What = Reason::What;

namespace channel_layouts
{

quint32 source_layout(const FlacStream &source)
{
    if (source.channel_mask > 0)
        return static_cast<quint32>(source.channel_mask);
    // A file whose tags name none (or none in particular, with a mask of 0).
    return speakers::flac_layout(source.channels);
}

Reason layout_refusal(const FlacStream &source)
{
    if (speakers::alac_keeps(source_layout(source), source.channels))
        return {};
    // A mask of 0 in the tags names no layout in particular.
    const quint32 named = source.channel_mask == 0 ? 0 : source_layout(source);
    return Reason::counted(What::layout_remixed, source.channels, named);
}

} // namespace channel_layouts
