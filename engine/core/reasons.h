#pragma once

// Why a file was not converted, as facts: what went wrong, where in its audio,
// in which channels, with which file. reasons::words() is where they are put
// into words for a person, and the only place.
//
// It is also the one form of every step of a run that can fail: a step that
// only does something returns its Reason, none when it did it; a step that
// makes something returns a Made<T>, the thing or why it could not be made.
// Below the reasons, the platform twins' system calls return their
// system_error::Error alike, and a question the system may leave unanswered
// (how much room a drive has) returns an std::optional.

#include "system_error.h"
#include <utility>

#include <QMetaType>
#include <QObject>
#include <QString>
#include <QVector>
#include <QtGlobal>

struct Reason {
    Q_GADGET

public:
    enum class What {
        none,

        // The source file that cannot be opened or read as it is.
        source_not_regular,
        source_gone_by_name,
        source_changed,
        source_unopenable, // system
        source_unreadable,
        source_ogg_unsupported,
        out_of_memory, // the reference decoder could not be made

        // The source file that is no FLAC audio.
        source_empty,
        source_ogg_without_flac,
        source_not_flac,
        source_no_audio,

        // Damage to the audio of a FLAC file; `at` and `to` in samples.
        frame_checksum,   // at
        audio_unreadable, // from at to to
        audio_cut_short,  // at: what could be read; to: the header's length
        ogg_page_checksum,
        ogg_page_missing,
        ogg_breaks_off, // at
        audio_md5_mismatch,
        maybe_cut_short, // at: where it cannot be read past; no length nor MD5 says more
        part_unreadable,
        source_frames_irregular, // frames of other channels, depth, rate or size than the header's
        more_than_header,
        audio_out_of_sequence, // at: where a frame should have begun; to: where it begins

        // Audio that this conversion cannot keep intact.
        layout_remixed,   // number: channels; expected: the channel mask its tags name, or 0
        depth_unreadable, // number: the source's bits

        // The converter.
        converter_gone,
        converter_is_folder,
        converter_not_executable,
        converter_script, // detail: the interpreter it names
        converter_not_runnable,
        converter_shortcut,
        converter_batch_file,
        converter_not_windows_program,
        converter_unstartable, // system, or detail: Qt's words
        converter_crashed,
        converter_exited, // number: its exit code; detail: its last words, if any
        // Exited with its code (number) without a word of why: before its
        // output was complete, or after.
        converter_exited_unfinished,
        converter_exited_after_writing,
        converter_stalled,
        converter_saw_damage, // detail: its words

        // What the converter wrote, against its source.
        wrote_nothing,     // an empty file, or none
        output_unreadable, // detail: Qt's or the decoder's words, if any
        output_not_mp4,
        output_no_audio_track,
        output_audio_tracks, // number
        output_no_sample_table,
        output_no_sample_description,
        output_no_alac_configuration,
        output_sample_table_damaged,
        output_not_alac,          // detail: the codec's four characters
        output_channels,          // number; expected: the source's
        output_rate,              // number; expected: the source's
        output_depth,             // number
        output_length,            // number; expected: the source's, in samples
        output_frame_unreadable,  // at
        output_frame_undecodable, // at
        output_frame_cut_short,   // at
        output_frame_element,     // at: an element FFmpeg's decoder refuses
        output_frame_channels,    // at: elements that do not make up its channels
        output_frame_length,      // at: a frame of another length than its place
        output_configuration_invalid,
        output_tags_damaged,
        // What players would read otherwise than the program's reader.
        output_no_movie_header,
        output_box_version,   // detail: the box's type; number: its version
        output_box_twice,     // detail: the box's type
        output_box_misplaced, // detail: the box's type
        output_fragmented,
        output_track_disabled,
        output_played_otherwise, // a pace, volume or balance in its headers
        output_channel_layout,
        output_edit_list,
        output_data_elsewhere,
        output_sample_descriptions,      // number: how many
        output_sample_description_index, // number: the one its chunks name
        output_times_shifted,
        output_duration, // detail: the header's type; at: its duration, to: the samples'
        output_frames_outside_media,
        // Tables beyond what the source allows, refused before they are read.
        output_table_too_large,   // number: entries; expected: the most allowed
        output_index_too_large,   // number: bytes; expected: the most allowed
        audio_differs,            // at; channels: the source's, numbered from 1
        output_signature_differs, // its audio against the MD5 its source carries

        // Saving the output.
        not_saved,           // file: the output's name; system
        folder_unwritable,   // system
        temp_folder_not_own, // file: the hidden folder's name
        folder_is_temp,
        folder_gone,
        name_impossible, // file: the output's name; number: the character Windows allows not

        // Not run, or not to its end.
        same_output, // file: the other input's name; detail: the output's name
        cancelled_before_start,
        cancelled,
    };
    Q_ENUM(What)

    What what = What::none;
    quint64 at = 0, to = 0; // samples per channel into the audio
    unsigned rate = 0;      // of the audio `at` and `to` count in
    QVector<unsigned> channels;
    qint64 number = 0, expected = 0;
    QString file;               // a file's name, as the user knows it
    system_error::Error system; // the system's error, where the system refused
    QString detail;             // words that are not the program's: the converter's, Qt's

    bool failed() const { return what != What::none; }

    static Reason of(What what, QString detail = {})
    {
        Reason reason;
        reason.what = what;
        reason.detail = std::move(detail);
        return reason;
    }
    static Reason in_audio(What what, quint64 at, unsigned rate, quint64 to = 0)
    {
        Reason reason;
        reason.what = what;
        reason.at = at;
        reason.to = to;
        reason.rate = rate;
        return reason;
    }
    static Reason counted(What what, qint64 number, qint64 expected = 0, QString detail = {})
    {
        Reason reason;
        reason.what = what;
        reason.number = number;
        reason.expected = expected;
        reason.detail = std::move(detail);
        return reason;
    }
    static Reason from_system(What what, system_error::Error error, QString file = {})
    {
        Reason reason;
        reason.what = what;
        reason.system = std::move(error);
        reason.file = std::move(file);
        return reason;
    }
    static Reason with_file(What what, QString file, QString detail = {})
    {
        Reason reason;
        reason.what = what;
        reason.file = std::move(file);
        reason.detail = std::move(detail);
        return reason;
    }
};

bool operator==(const Reason &a, const Reason &b);
inline bool operator!=(const Reason &a, const Reason &b)
{
    return !(a == b);
}

// What a step that makes something gives back: the thing, or why not. A
// refused value is its type's empty one, or what could be made of it before
// the step failed, where the step says so.
template <typename T> struct Made {
    T value{};
    Reason why;

    bool failed() const { return why.failed(); }
    static Made of(T value) { return {std::move(value), {}}; }
    static Made refused(Reason why) { return {T{}, std::move(why)}; }
};

namespace reasons
{

// The reason as a sentence without its first capital, as the details list it;
// empty for none.
QString words(const Reason &reason);

// What a batch's list says of an unfinished file that could not be removed,
// after its source's name; `where` is where it now lies.
QString left_behind(const QString &where);

// The reason as a sentence of its own, with its first capital and full stop,
// as a box says it under its headline; empty for none.
QString sentence(const Reason &reason);

// What the program says first of a converter it refuses, after the name the
// user knows it by: "ffmpeg.exe cannot be used as the converter", before its
// reason.
QString converter_refused(const QString &name);
// Likewise of a converter chosen where nothing stands.
QString converter_not_found();

} // namespace reasons
