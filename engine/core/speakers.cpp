// The one table of the speakers of each count of channels.

#include "speakers.h"

namespace speakers
{

namespace
{

struct Layouts {
    quint32 flac;
    quint32 alac;
};

// By count of channels, from one: mono is front centre; FLAC's four channels
// are quadraphonic sound, ALAC's front left, right and centre and rear
// centre; in 5.0, 5.1 and 6.1 FLAC has side speakers where ALAC has rear
// ones; FLAC's 7.1 adds side speakers to 5.1, ALAC's front left and right of
// centre.
constexpr Layouts by_count[] = {
    {0x4, 0x4},    {0x3, 0x3},    {0x7, 0x7},     {0x33, 0x107},
    {0x607, 0x37}, {0x60F, 0x3F}, {0x70F, 0x13F}, {0x63F, 0xFF},
};
constexpr unsigned counts = sizeof by_count / sizeof by_count[0];

// `layout` with its side speakers as rear ones.
quint32 as_rear_layout(quint32 layout)
{
    quint32 named = 0;
    for (int bit = 0; bit < 32; ++bit) {
        if (layout & (1u << bit))
            named |= 1u << as_rear(bit);
    }
    return named;
}

} // namespace

quint32 flac_layout(unsigned channels)
{
    return channels >= 1 && channels <= counts ? by_count[channels - 1].flac : 0;
}

quint32 alac_layout(unsigned channels)
{
    return channels >= 1 && channels <= counts ? by_count[channels - 1].alac : 0;
}

int alac_speaker(unsigned channels, unsigned i)
{
    const quint32 layout = alac_layout(channels);
    unsigned seen = 0;
    for (int bit = 0; bit < 32; ++bit) {
        if (!(layout & (1u << bit)))
            continue;
        if (seen++ == i)
            return bit;
    }
    return -1;
}

int as_rear(int speaker)
{
    return speaker == side_left ? rear_left : speaker == side_right ? rear_right : speaker;
}

bool alac_keeps(quint32 layout, unsigned channels)
{
    const quint32 own = alac_layout(channels);
    if (own == 0)
        return false;
    return layout == own || (layout == flac_layout(channels) && as_rear_layout(layout) == own);
}

} // namespace speakers
