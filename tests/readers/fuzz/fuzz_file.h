#pragma once

// The readers under test take a path, as the program hands them one: each
// input is written to a file in a folder of the fuzzer's own, in memory where
// the system has such a folder.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>

namespace fuzz
{

inline QString write_file(const uint8_t *data, size_t size, const char *name)
{
    static QTemporaryDir folder(QDir(QStringLiteral("/dev/shm")).exists()
                                    ? QStringLiteral("/dev/shm/tarnwick-fuzz-XXXXXX")
                                    : QDir::tempPath() + QStringLiteral("/tarnwick-fuzz-XXXXXX"));
    const QString path = folder.filePath(QLatin1String(name));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("cannot write %s", qPrintable(path));
    file.write(reinterpret_cast<const char *>(data), static_cast<qint64>(size));
    return path;
}

} // namespace fuzz
