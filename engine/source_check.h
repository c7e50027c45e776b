#pragma once

// Checks a FLAC file against its own integrity data with the reference decoder:
// every frame's checksum, the length its header gives, and the audio's MD5.

#include <QString>
#include <QtGlobal>

#include <memory>

// What the header of a FLAC file says about its audio.
struct FlacStream {
    quint64 total_samples = 0; // per channel; 0 when the header does not say
    unsigned sample_rate = 0;
    unsigned channels = 0;
};

// Decodes one file frame by frame, so that the caller can do other work between
// frames (a converter to wait on, a cancel flag to watch).
class SourceCheck
{
public:
    // Opens `path` for the check. A FIFO or device put where the file was must
    // not block the batch: anything but a regular file is refused here.
    static std::unique_ptr<SourceCheck> open(const QString &path, QString *error);
    ~SourceCheck();
    SourceCheck(const SourceCheck &) = delete;
    SourceCheck &operator=(const SourceCheck &) = delete;

    // Decodes a little more; false once the whole file has been read or the
    // check has given up.
    bool step();
    // Once step() has returned false: empty when the file is intact, otherwise
    // what is wrong with it, in words for a person.
    QString damage() const;
    const FlacStream &stream() const { return info; }

private:
    friend struct SourceCallbacks;
    SourceCheck() = default;
    void finish();

    void *decoder = nullptr; // the reference decoder's own handle
    FlacStream info;
    quint64 decoded = 0;  // samples per channel read from the file
    quint64 pending = 0;  // those of the last frame, until the next one moves on
    quint64 position = 0; // in the file, after the last frame
    bool have_stream = false;
    bool frame_error = false;
    bool md5_mismatch = false;
    bool empty_file = false;
    bool done = false;
};
