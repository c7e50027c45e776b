// Feeds the M4A reader, and the comparison built on it, whatever bytes the
// fuzzer makes: the converter's output is read as it is on disk.

#include "fuzz_file.h"
#include "output_check.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString path = fuzz::write_file(data, size, "output.m4a");
    QString error;
    const AlacTrack track = read_alac_track(path, &error);
    Q_UNUSED(track);
    FlacStream source;
    source.total_samples = 8820;
    source.sample_rate = 44100;
    source.channels = 2;
    source.bits_per_sample = 16;
    check_output(path, source);
    return 0;
}
