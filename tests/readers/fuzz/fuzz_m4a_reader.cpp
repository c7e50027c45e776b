// Feeds the reading of an output (the program's own MP4 index and ALAC decoder)
// and both proofs built on it, against a print and against a signature,
// whatever bytes the fuzzer makes: the converter's output is read as it is on disk.

#include "fuzz_file.h"
#include "mp4_index.h"
#include "output_check.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString path = fuzz::write_file(data, size, "output.m4a");
    reasons::words(mp4_index::read(path).why);
    // Bounded by the source, as every proof is.
    reasons::words(mp4_index::read(path, 8820).why);
    FlacStream source;
    source.total_samples = 8820;
    source.sample_rate = 44100;
    source.channels = 2;
    source.bits_per_sample = 16;
    // A print of silence as long as the source: every block of it compared.
    AudioPrint print;
    print.begin(2, 16);
    const qint32 zeros[1024] = {};
    const qint32 *const planes[2] = {zeros, zeros};
    for (int i = 0; i < 8; ++i)
        print.add(planes, 1024);
    print.add(planes, 628);
    print.finish();
    reasons::words(output_check::check(path, source, &print).why);
    source.md5 = QByteArray(16, '\x5a');
    reasons::words(output_check::check(path, source, nullptr).why);
    return 0;
}
