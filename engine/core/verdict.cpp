// Which kind of verdict each kind of reason gives.

#include "verdict.h"

#include <QDir>

Verdict::Kind Verdict::kind_of(const Reason &why)
{
    using What = Reason::What;
    // One case a kind, and no default: a kind without its verdict does not compile.
    switch (why.what) {
    case What::none:
        return Kind::converted;
    case What::source_not_regular:
    case What::source_gone_by_name:
    case What::source_changed:
    case What::source_unopenable:
    case What::source_unreadable:
    case What::source_ogg_unsupported:
    case What::out_of_memory:
        return Kind::unreadable_input;
    case What::source_empty:
    case What::source_ogg_without_flac:
    case What::source_not_flac:
    case What::source_no_audio:
    case What::layout_remixed:
    case What::depth_unreadable:
        return Kind::not_convertible;
    case What::frame_checksum:
    case What::audio_unreadable:
    case What::audio_cut_short:
    case What::ogg_page_checksum:
    case What::ogg_page_missing:
    case What::ogg_breaks_off:
    case What::audio_md5_mismatch:
    case What::maybe_cut_short:
    case What::part_unreadable:
    case What::source_frames_irregular:
    case What::more_than_header:
    case What::audio_out_of_sequence:
        return Kind::damaged_source;
    case What::converter_gone:
    case What::converter_is_folder:
    case What::converter_not_executable:
    case What::converter_script:
    case What::converter_not_runnable:
    case What::converter_shortcut:
    case What::converter_batch_file:
    case What::converter_not_windows_program:
    case What::converter_unstartable:
    case What::converter_crashed:
    case What::converter_exited:
    case What::converter_exited_unfinished:
    case What::converter_exited_after_writing:
    case What::converter_stalled:
    case What::converter_saw_damage:
        return Kind::converter_failed;
    case What::wrote_nothing:
    case What::output_unreadable:
    case What::output_not_mp4:
    case What::output_no_audio_track:
    case What::output_audio_tracks:
    case What::output_no_sample_table:
    case What::output_no_sample_description:
    case What::output_no_alac_configuration:
    case What::output_sample_table_damaged:
    case What::output_not_alac:
    case What::output_channels:
    case What::output_rate:
    case What::output_depth:
    case What::output_length:
    case What::output_frame_unreadable:
    case What::output_frame_undecodable:
    case What::output_frame_cut_short:
    case What::output_frame_element:
    case What::output_frame_channels:
    case What::output_frame_length:
    case What::output_configuration_invalid:
    case What::output_tags_damaged:
    case What::output_no_movie_header:
    case What::output_box_version:
    case What::output_box_twice:
    case What::output_box_misplaced:
    case What::output_fragmented:
    case What::output_track_disabled:
    case What::output_played_otherwise:
    case What::output_channel_layout:
    case What::output_edit_list:
    case What::output_data_elsewhere:
    case What::output_sample_descriptions:
    case What::output_sample_description_index:
    case What::output_times_shifted:
    case What::output_duration:
    case What::output_frames_outside_media:
    case What::output_table_too_large:
    case What::output_index_too_large:
    case What::audio_differs:
    case What::output_signature_differs:
        return Kind::output_mismatch;
    case What::not_saved:
    case What::folder_unwritable:
        // A full drive may have room once the runs that shared it have ended.
        return why.system.common == system_error::Common::drive_full ? Kind::drive_full
                                                                     : Kind::not_saved;
    case What::temp_folder_not_own:
    case What::folder_is_temp:
    case What::name_impossible:
        return Kind::not_saved;
    case What::folder_gone:
        return Kind::folder_gone;
    case What::same_output:
        return Kind::skipped;
    case What::cancelled_before_start:
    case What::cancelled:
        return Kind::cancelled;
    }
    return Kind::undecided;
}

namespace
{

using What = Reason::What;

// The converter's exit code with the cause it printed. A cause that FFmpeg
// gives against its unfinished output ("Error closing file <file>: No space
// left on device") is about saving the output: said against the output's
// name, in the program's own words, and never naming the hidden folder.
// None where it exited with none.
Reason exited(const RunFacts &run)
{
    if (run.exit_code == 0)
        return {};
    if (run.cause.isEmpty())
        return Reason::counted(run.finished_writing ? What::converter_exited_after_writing
                                                    : What::converter_exited_unfinished,
                               run.exit_code);
    const QString spellings[] = {run.temp_path, QDir::fromNativeSeparators(run.temp_path)};
    QString said = run.cause;
    for (const QString &spelling : spellings) {
        if (spelling.isEmpty())
            continue;
        const int at = run.cause.indexOf(spelling + QLatin1String(": "));
        if (at >= 0)
            return Reason::from_system(
                What::not_saved,
                system_error::from_c_library_text(run.cause.mid(at + spelling.size() + 2)),
                run.output_name);
        // The unfinished file's name means nothing to the user; the output's does.
        said.replace(spelling, run.output_name);
    }
    return Reason::counted(What::converter_exited, run.exit_code, 0, said);
}

// The first of `faults` that holds; none where none does.
template <std::size_t count> Reason first_of(const Reason (&faults)[count])
{
    for (const Reason &fault : faults) {
        if (fault.failed())
            return fault;
    }
    return {};
}

// A run that failed while the output folder went away failed for that,
// however it showed: its output had nowhere to go, or its hidden folder
// vanished under it.
Verdict once_folder_judged(const RunFacts &run, Verdict verdict)
{
    if (Verdict::may_be_the_folder(verdict.kind) && !run.folder_there)
        return Verdict::not_converted(Reason::of(What::folder_gone));
    return verdict;
}

} // namespace

Verdict Verdict::judge(const RunFacts &run)
{
    // The run's own fault, the first of these that holds: the source's first
    // (a converter that fails on a damaged file fails for its damage), then
    // the converter's end, then the proof of what it wrote, block by block
    // before the signature.
    const Reason faults[] = {
        run.source_fault,
        run.crashed ? Reason::of(What::converter_crashed) : Reason(),
        run.crashed ? Reason() : exited(run),
        run.decode_error.isEmpty() || run.output_proven
            ? Reason()
            : Reason::of(What::converter_saw_damage, run.decode_error),
        run.output_fault,
        run.signature_fault,
    };
    const Reason fault = first_of(faults);

    // What decides, in this order: the first that holds.
    struct Rank {
        bool holds;
        Reason why;
    };
    const Rank ranks[] = {
        {run.unstarted.failed(), run.unstarted},
        {run.stopped.failed(), run.stopped},
        {run.cancelled, Reason::of(What::cancelled)},
        // A converter that found no room says so in words that differ by
        // platform and version ("No space left on device", "Invalid
        // argument"), or not at all: it may exit as if all were well, with a
        // file cut short. With the drive full under it, that is the cause of
        // what is wrong with its output, and the file may fit on another try.
        {about_the_output(kind_of(fault)) && run.drive_full,
         Reason::from_system(What::not_saved, {system_error::Common::drive_full, {}},
                             run.output_name)},
        // The converter read another file than was checked, or the same one
        // rewritten while it read it: whatever the proof found, the output
        // says nothing sure of the file now at that name.
        {run.source_changed, Reason::of(What::source_changed)},
        {run.source_gone && kind_of(fault) == Kind::converter_failed,
         Reason::of(What::source_gone_by_name)},
        {fault.failed(), fault},
        {run.saved.failed(), Reason::from_system(What::not_saved, run.saved, run.output_name)},
    };
    for (const Rank &rank : ranks) {
        if (rank.holds)
            return once_folder_judged(run, not_converted(rank.why));
    }
    return converted_file(run.lost);
}

Verdict::Group Verdict::group_of(Kind kind)
{
    switch (kind) {
    case Kind::undecided:
    case Kind::converted:
        return Group::none;
    case Kind::damaged_source:
        return Group::damaged_sources;
    case Kind::not_convertible:
        return Group::not_convertible;
    case Kind::unreadable_input:
        return Group::unreadable;
    case Kind::output_mismatch:
        return Group::output_mismatch;
    case Kind::converter_failed:
        return Group::converter_failed;
    case Kind::not_saved:
    case Kind::drive_full:
        return Group::not_saved;
    case Kind::folder_gone:
        return Group::folder_gone;
    case Kind::skipped:
        return Group::skipped;
    case Kind::cancelled:
        return Group::cancelled;
    }
    return Group::none;
}

bool Verdict::about_the_output(Kind kind)
{
    switch (kind) {
    case Kind::output_mismatch:
    case Kind::converter_failed:
    case Kind::not_saved:
        return true;
    case Kind::undecided:
    case Kind::converted:
    case Kind::damaged_source:
    case Kind::not_convertible:
    case Kind::unreadable_input:
    case Kind::drive_full:
    case Kind::folder_gone:
    case Kind::skipped:
    case Kind::cancelled:
        return false;
    }
    return false;
}

bool Verdict::may_be_the_folder(Kind kind)
{
    switch (kind) {
    case Kind::converter_failed:
    case Kind::output_mismatch:
    case Kind::not_saved:
    case Kind::drive_full:
    case Kind::folder_gone:
        return true;
    case Kind::undecided:
    case Kind::converted:
    case Kind::damaged_source:
    case Kind::not_convertible:
    case Kind::unreadable_input:
    case Kind::skipped:
    case Kind::cancelled:
        return false;
    }
    return false;
}

bool Verdict::worth_a_try_alone(Kind kind)
{
    switch (kind) {
    case Kind::drive_full:
        return true;
    case Kind::undecided:
    case Kind::converted:
    case Kind::damaged_source:
    case Kind::not_convertible:
    case Kind::unreadable_input:
    case Kind::converter_failed:
    case Kind::output_mismatch:
    case Kind::not_saved:
    case Kind::folder_gone:
    case Kind::skipped:
    case Kind::cancelled:
        return false;
    }
    return false;
}

QString Verdict::name_of(Kind kind)
{
    switch (kind) {
    case Kind::undecided:
        return QStringLiteral("undecided");
    case Kind::converted:
        return QStringLiteral("converted");
    case Kind::damaged_source:
        return QStringLiteral("damaged_source");
    case Kind::not_convertible:
        return QStringLiteral("not_convertible");
    case Kind::unreadable_input:
        return QStringLiteral("unreadable_input");
    case Kind::converter_failed:
        return QStringLiteral("converter_failed");
    case Kind::output_mismatch:
        return QStringLiteral("output_mismatch");
    case Kind::not_saved:
        return QStringLiteral("not_saved");
    case Kind::drive_full:
        return QStringLiteral("drive_full");
    case Kind::folder_gone:
        return QStringLiteral("folder_gone");
    case Kind::skipped:
        return QStringLiteral("skipped");
    case Kind::cancelled:
        return QStringLiteral("cancelled");
    }
    return {};
}
