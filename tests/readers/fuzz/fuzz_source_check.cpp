// Feeds the source check whatever bytes the fuzzer makes, as a FLAC file or an
// Ogg FLAC file, and reads it to its verdict.

#include "fuzz_file.h"
#include "source_check.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const Made<std::unique_ptr<SourceCheck>> opened =
        SourceCheck::open(fuzz::write_file(data, size, "source.flac"));
    SourceCheck *const check = opened.value.get();
    if (!check)
        return 0;
    std::optional<Reason> fault;
    while (!(fault = check->step())) {
    }
    reasons::words(*fault);
    return 0;
}
