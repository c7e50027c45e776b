// Feeds the source check whatever bytes the fuzzer makes, as a FLAC file or an
// Ogg FLAC file, and reads it to its verdict.

#include "fuzz_file.h"
#include "source_check.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Reason error;
    const std::unique_ptr<SourceCheck> check =
        SourceCheck::open(fuzz::write_file(data, size, "source.flac"), &error);
    if (!check)
        return 0;
    while (check->step()) {
    }
    words(check->fault());
    return 0;
}
