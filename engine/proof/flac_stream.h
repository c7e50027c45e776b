#pragma once

// What a FLAC file's header and tags say of it, as the source check reads them
// and the checks of its output and its layout judge by.

#include "tags.h"

#include <QByteArray>

#include <QtGlobal>

// What the header of a FLAC file says about its audio.
struct FlacStream {
    quint64 total_samples = 0; // per channel; 0 when the header does not say
    unsigned sample_rate = 0;
    unsigned channels = 0;
    unsigned bits_per_sample = 0;
    // The MD5 signature of its audio; empty when it was written without one.
    QByteArray md5;
    // The speaker positions its tags name (WAVEFORMATEXTENSIBLE_CHANNEL_MASK),
    // as a WAVE channel mask; -1 when they name none and the channel count's
    // usual layout holds.
    qint64 channel_mask = -1;
    // Its tags (Vorbis comments) as NAME=value, names as written, and how many
    // pictures it holds.
    Tags tags;
    int pictures = 0;
};
