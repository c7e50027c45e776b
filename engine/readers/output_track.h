#pragma once

// What an output's one audio track holds, as the program's reader finds it.

#include "tags.h"

#include <QString>
#include <QtGlobal>

// What an M4A file's one audio track holds, read from its sample table.
struct AlacTrack {
    qint64 file_size = -1; // -1 when there is no such file
    QString codec;         // the sample entry's four-character code, "alac" for Apple Lossless
    unsigned sample_rate = 0;
    unsigned channels = 0;
    unsigned bit_depth = 0;
    quint64 samples = 0; // per channel, by the time-to-sample table
};
