#pragma once

// Tags as NAME=value pairs, names as the file that holds them spells them: a
// source's Vorbis comments, an output's tags by the names FFmpeg's MP4 reader
// gives them.

#include <QPair>
#include <QString>
#include <QVector>

using Tags = QVector<QPair<QString, QString>>;
