// Feeds the ALAC frame decoder directly, without the M4A file around it: the
// first 24 bytes are the cookie's fields, then frames, each after its size in
// two bytes (big-endian), as a sample table would cut them.

#include "alac.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    constexpr size_t cookie = 24;
    const Made<alac::Config> config = alac::parse_config(data, qsizetype(size));
    if (config.failed() || alac::config_fault(config.value) != alac::ConfigFault::none)
        return 0;
    alac::FrameDecoder decoder(config.value);
    size_t at = cookie;
    while (size - at >= 2) {
        const size_t frame = size_t(data[at]) << 8 | data[at + 1];
        at += 2;
        if (frame > size - at)
            break;
        if (decoder.decode(data + at, qsizetype(frame)) == alac::FrameFault::none) {
            // Every sample of every channel is read, as a proof reads them.
            qint64 sum = 0;
            for (unsigned c = 0; c < config.value.channels; ++c)
                for (unsigned i = 0; i < decoder.samples(); ++i)
                    sum += decoder.plane(c)[i];
            if (sum == 0x7fffffffffffffffLL)
                __builtin_trap();
        }
        at += frame;
    }
    return 0;
}
