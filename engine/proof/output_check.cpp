// What the converter wrote, read by the program's own readers: its boxes and
// sample table strictly, then every frame of its audio.

#include "output_check.h"

#include "audio_comparison.h"
#include "channel_layouts.h"
#include "output_decoder.h"
#include "output_follower.h"

using What = Reason::What;

namespace output_check
{

bool signature_proves(const FlacStream &source)
{
    return source.bits_per_sample == 16 && source.total_samples > 0 && source.md5.size() == 16;
}

Reason check(const QString &path, const FlacStream &source, const AudioPrint *print,
             Tags *output_tags, int helpers, output_follower::Follower *followed)
{
    DecodedOutput file;
    const quint64 source_samples = print ? print->samples() : source.total_samples;
    Reason why = file.open(path, source_samples);
    const AlacTrack &track = file.track();
    if (track.file_size <= 0)
        return Reason::of(What::wrote_nothing);
    if (source.bits_per_sample > 24 && (why.failed() || track.samples == 0))
        return Reason::counted(What::depth_unreadable, source.bits_per_sample);
    // A media header and a configuration of two rates: the one that is not
    // the source's is said.
    if (why.what == What::output_rate) {
        if (why.number == qint64(source.sample_rate))
            why.number = why.expected;
        why.expected = source.sample_rate;
    }
    if (why.failed())
        return why;
    if (track.codec != QLatin1String("alac"))
        return Reason::of(What::output_not_alac, track.codec);
    if (track.channels != source.channels)
        return Reason::counted(What::output_channels, track.channels, source.channels);
    if (track.sample_rate != source.sample_rate)
        return Reason::counted(What::output_rate, track.sample_rate, source.sample_rate);
    if (track.bit_depth != 16)
        return Reason::counted(What::output_depth, track.bit_depth);
    if (source_samples > 0 && track.samples != source_samples) {
        // The length is the sample table's: where frames do not read as it
        // says, that is what is said, not a length the audio does not have.
        for (int i = 0; i < file.frame_count(); ++i) {
            const Reason unreadable = file.decode(i);
            if (unreadable.failed())
                return unreadable;
        }
        return Reason::counted(What::output_length, qint64(track.samples), qint64(source_samples));
    }
    if (print && print->channels() != source.channels)
        return Reason::of(What::source_frames_irregular);
    if (output_tags)
        *output_tags = file.tags();
    // Proven by what was followed and the rest decoded now; whatever it
    // cannot prove is judged frame by frame below, where its fault is found.
    if (followed && (print || signature_proves(source)) &&
        followed->prove(file, source.md5, print, helpers))
        return {};
    if (print)
        return audio_comparison::compare_with_print(file, *print,
                                                    channel_layouts::source_layout(source));
    if (signature_proves(source))
        return audio_comparison::compare_with_signature(
            file, source.md5, source.channels, channel_layouts::source_layout(source), helpers);
    return {};
}

} // namespace output_check
