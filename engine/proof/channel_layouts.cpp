// Which speaker layouts FFmpeg's ALAC encoder keeps as they are.

#include "channel_layouts.h"

using What = Reason::What;

namespace channel_layouts
{

namespace
{

// FLAC's usual speaker positions by channel count, as WAVE channel masks, for
// a file whose tags name none (or name none in particular, with a mask of 0).
constexpr quint32 flac_layouts[9] = {0, 0x4, 0x3, 0x7, 0x33, 0x607, 0x60F, 0x70F, 0x63F};
// The layouts FFmpeg's ALAC encoder takes without remixing: its own for each
// channel count, and FLAC's usual ones that it only names as its own (side
// speakers as rear ones). Quadraphonic sound and FLAC's 7.1 are not among them.
constexpr quint32 alac_layouts[9][2] = {{0, 0},        {0x4, 0x4},     {0x3, 0x3},
                                        {0x7, 0x7},    {0x107, 0x107}, {0x37, 0x607},
                                        {0x3F, 0x60F}, {0x13F, 0x70F}, {0xFF, 0xFF}};

} // namespace

quint32 source_layout(const FlacStream &source)
{
    if (source.channel_mask > 0)
        return static_cast<quint32>(source.channel_mask);
    return source.channels < 9 ? flac_layouts[source.channels] : 0;
}

namespace
{

bool alac_keeps_layout(const FlacStream &source)
{
    const quint32 layout = source_layout(source);
    return source.channels >= 1 && source.channels <= 8 &&
           (layout == alac_layouts[source.channels][0] ||
            layout == alac_layouts[source.channels][1]);
}

} // namespace

Reason layout_refusal(const FlacStream &source)
{
    if (alac_keeps_layout(source))
        return {};
    // A mask of 0 in the tags names no layout in particular.
    const quint32 named = source.channel_mask == 0 ? 0 : source_layout(source);
    return Reason::counted(What::layout_remixed, source.channels, named);
}

} // namespace channel_layouts
