#pragma once

// An M4A file decoded whole by FFmpeg's own libraries: the oracle the suite
// holds the program's reader to, and the anchor the benchmark measures it by.

#include <QString>
#include <QVector>
#include <QtGlobal>

struct LibavAudio {
    QString error; // empty when the whole file decoded
    unsigned rate = 0;
    QVector<int> speakers;           // each channel's, as a bit of a WAVE mask
    QVector<QVector<qint16>> planes; // channel by channel
};

LibavAudio libav_decode(const QString &path);
