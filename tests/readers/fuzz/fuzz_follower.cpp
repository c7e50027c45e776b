// Feeds the follower of an output as a converter writes it, a piece at a time:
// either frames alone behind the boxes that begin an output, decoded by the
// reader of frames as they land with the configuration a conversion of one to
// eight channels is expected to have; or a whole file the fuzzer makes, then
// proven by what was followed and its index.
//   the first byte: its low three bits the channels less one; its next four
//   the pieces' size (1 << n bytes); its top bit, a whole file.

#include "fuzz_file.h"
#include "output_check.h"
#include "output_follower.h"

#include <QByteArray>
#include <QFile>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const unsigned channels = (data[0] & 7) + 1;
    const qsizetype piece = qsizetype(1) << ((data[0] >> 3) & 15);
    const bool whole_file = data[0] & 0x80;
    QByteArray bytes(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    if (!whole_file) {
        // ftyp, free and the audio's box, as FFmpeg begins an output.
        static const char begin[] = "\0\0\0\x1c"
                                    "ftypM4A \0\0\x02\0M4A isomiso2"
                                    "\0\0\0\x08"
                                    "free"
                                    "\0\0\0\0"
                                    "mdat";
        bytes.prepend(QByteArray(begin, sizeof begin - 1));
    }
    const QString path = fuzz::write_file(nullptr, 0, "followed.m4a");
    FlacStream source;
    source.channels = channels;
    source.sample_rate = 44100;
    source.bits_per_sample = 16;
    source.total_samples = 8820;
    source.md5 = QByteArray(16, '\x5a');
    output_follower::Follower follower(path, source, true);
    {
        QFile out(path);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        for (qsizetype at = 0; at < bytes.size(); at += piece) {
            out.write(bytes.constData() + at, qMin(piece, bytes.size() - at));
            out.flush();
            follower.follow_now();
        }
    }
    follower.ended();
    output_check::check(path, source, nullptr, 1, &follower);
    return 0;
}
