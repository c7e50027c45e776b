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

// One packet of the audio stream as FFmpeg's demuxer hands it to a decoder:
// where it lies, its time, and whether the edit list has any of it dropped.
struct LibavPacket {
    qint64 pos = -1;
    int size = 0;
    qint64 pts = 0;       // in the stream's time base
    bool trimmed = false; // discarded, or with samples to skip
};
struct LibavPackets {
    QString error; // empty when the file opened and its packets read to the end
    QVector<LibavPacket> packets;
};

// The audio stream's packets of an M4A file, read by FFmpeg's demuxer alone:
// the oracle of a sample table whose frames are no audio.
LibavPackets libav_packets(const QString &path);
