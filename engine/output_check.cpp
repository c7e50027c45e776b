// What the converter wrote, read twice: its boxes and sample table by a small
// reader of the program's own (mp4_index), strict about what must fit
// together; and its audio by FFmpeg's own MP4 reader and ALAC decoder
// (audio_comparison, output_decoder), so that the converter the user chose has
// no say in how its work is judged.

#include "output_check.h"

#include "channel_layouts.h"
#include "mp4_index.h"

using What = Reason::What;

Reason check_output(const QString &path, const FlacStream &source, const AudioPrint *print,
                    ProofSpread spread, Tags *output_tags)
{
    Reason why;
    const AlacTrack track = read_alac_track(path, &why);
    if (track.file_size <= 0)
        return Reason::of(What::wrote_nothing);
    if (source.bits_per_sample > 24 && (why.failed() || track.samples == 0))
        return Reason::counted(What::depth_unreadable, source.bits_per_sample);
    const quint64 source_samples = print ? print->samples() : source.total_samples;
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
    if (source_samples > 0 && track.samples != source_samples)
        return Reason::counted(What::output_length, qint64(track.samples), qint64(source_samples));
    if (print && print->channels() != source.channels)
        return Reason::of(What::source_frames_irregular);
    if (print)
        return compare_with_print(path, track, *print, source_layout(source), spread, output_tags);
    return {};
}
