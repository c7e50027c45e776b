#pragma once

// The speakers of each count of channels, as bits of a WAVE channel mask, in
// whose order (the bits' own, from the lowest) FLAC's decoder and every ALAC
// decoder hand the channels out: FLAC's usual layout, for a file whose tags
// name none, and the layout of an ALAC stream, which FFmpeg's encoder writes
// and every decoder places the channels by.

#include <QtGlobal>

namespace speakers
{

// The speakers as their bits' numbers in a channel mask.
enum Speaker : int {
    front_left = 0,
    front_right = 1,
    front_centre = 2,
    low_frequency = 3,
    rear_left = 4,
    rear_right = 5,
    front_left_of_centre = 6,
    front_right_of_centre = 7,
    rear_centre = 8,
    side_left = 9,
    side_right = 10,
};

// FLAC's usual layout for `channels`; 0 for a count it has none for.
quint32 flac_layout(unsigned channels);
// The layout of an ALAC stream of `channels`; 0 for a count it has none for.
quint32 alac_layout(unsigned channels);
// The speaker of channel `i` of an ALAC stream of `channels`, as its bit's
// number; -1 where there is none.
int alac_speaker(unsigned channels, unsigned i);

// `speaker` as ALAC's layouts name it: side left and right are its rear ones.
int as_rear(int speaker);
// Whether FFmpeg's ALAC encoder writes `layout` of `channels` as it is: its
// own, or FLAC's usual one where that is its own with side speakers for rear
// ones. FLAC's quadraphonic sound and its 7.1 it would remix.
bool alac_keeps(quint32 layout, unsigned channels);

} // namespace speakers
