// FFmpeg's libraries linked into the program (Windows, and the fuzzing build):
// the reader is at hand from the start.

#include "output_decoder.h"

std::unique_ptr<DecodedOutput> DecodedOutput::make(Reason *)
{
    return std::unique_ptr<DecodedOutput>(tarnwick_decoded_output());
}
