// FFmpeg's own libraries decoding one output, the anchor the program's reader
// is measured against; a program of its own, so that the benchmark's window
// and batches load none of FFmpeg's libraries, as the program loads none.
//   libav_anchor M4A MINUTES    prints libav_decode_cpu_ms_per_audio_minute
#include "libav_decode.h"

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char *argv[])
{
    if (argc != 3)
        return 2;
    const auto cpu_ms = [] {
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        const auto ms = [](const timeval &t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
        return ms(usage.ru_utime) + ms(usage.ru_stime);
    };
    const double before = cpu_ms();
    const LibavAudio audio = libav_decode(QString::fromLocal8Bit(argv[1]));
    const double spent = cpu_ms() - before;
    if (!audio.error.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(audio.error));
        return 1;
    }
    std::printf("libav_decode_cpu_ms_per_audio_minute: %.1f\n", spent / std::atof(argv[2]));
    return 0;
}
