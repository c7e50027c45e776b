#pragma once

// What became of one file of a batch: converted, or the kind of reason it was
// not, with the reason's facts; undecided until one of them is known.

#include "reasons.h"

#include <QString>
#include <QStringList>

struct RunFacts;

struct Verdict {
    enum class Kind {
        // Not judged yet: a file whose run has not ended.
        undecided,
        converted,
        // The source is a FLAC file whose audio fails its own checks.
        damaged_source,
        // The source is no FLAC file, holds no audio, or holds audio that this
        // conversion cannot keep intact.
        not_convertible,
        // The source could not be opened or is no longer a regular file.
        unreadable_input,
        // The converter failed, crashed, hung or could not be started.
        converter_failed,
        // What the converter wrote is not the source's audio in full.
        output_mismatch,
        // A good output that could not take its name, or the output folder that
        // could not be written to.
        not_saved,
        // As not_saved, because the drive filled up: worth a second try once the
        // runs that shared the space have ended.
        drive_full,
        // The output folder went away (removed, renamed, its drive gone).
        folder_gone,
        // Not run: another input writes the same output.
        skipped,
        cancelled,
    };

    // The groups of a batch's report, in the order it shows them: what is
    // wrong with the sources first, then with the conversion, then with saving.
    enum class Group {
        none, // converted, or not judged
        damaged_sources,
        not_convertible,
        unreadable,
        output_mismatch,
        converter_failed,
        not_saved,
        folder_gone,
        skipped,
        cancelled,
    };

    // What a converted file's conversion left out of it.
    struct Losses {
        unsigned bits_from = 0; // the source's bit depth, when more than the 16 written
        int pictures = 0;       // pictures in the source, which are not copied
        QStringList tags;       // the source's tags, by their names there, that did not arrive
        bool any() const { return bits_from > 0 || pictures > 0 || !tags.isEmpty(); }
    };

    Kind kind = Kind::undecided;
    Reason why;
    // An unfinished file that could not be removed, where it now lies.
    QString leftover;
    Losses lost;

    bool converted() const { return kind == Kind::converted; }
    // The reason in words for a person; empty when converted.
    QString reason() const { return reasons::words(why); }
    // The kind of verdict a reason gives, decided for each kind of reason in
    // one place: converted for none.
    static Kind kind_of(const Reason &why);
    // The verdict of one run from what it found, with the precedence of its
    // faults decided here alone. Converted, where all is well and the output
    // has not yet taken its name: the run then gives it its name, and judges
    // again only where that fails.
    static Verdict judge(const RunFacts &run);
    // Each judgement of a kind, made for every kind in one place, each a
    // switch without a default, so that a kind added builds nowhere until it
    // is judged here:
    // the report's group it is listed in;
    static Group group_of(Kind kind);
    // whether the failure is about what the converter wrote, or could not
    // save, so that a drive full under it is the cause;
    static bool about_the_output(Kind kind);
    // whether the failure may come of the output folder going away;
    static bool may_be_the_folder(Kind kind);
    // whether the file may succeed when tried again alone, once the runs that
    // shared its drive have ended.
    static bool worth_a_try_alone(Kind kind);
    // the name a script reads it by, as the kind is spelt here.
    static QString name_of(Kind kind);
    static Verdict not_converted(Reason why)
    {
        const Kind kind = kind_of(why);
        return {kind, std::move(why), {}, {}};
    }
    // A file converted, with what the conversion left out of it.
    static Verdict converted_file(Losses lost) { return {Kind::converted, {}, {}, lost}; }
    static Verdict converted_file() { return converted_file(Losses()); }
};

// What one run came to, as it found it: the facts its verdict is judged from,
// all gathered before it is judged; a fact the run had no need to find out
// (the drive or the source, where the run was stopped) keeps its default.
struct RunFacts {
    // Why the converter never ran: its unfinished file not reserved, or the
    // program not started or not held.
    Reason unstarted;
    // Why the run ended the converter: cancelled, or stalled.
    Reason stopped;
    // How it ended by itself, and what it printed as its watch saw it: the
    // line that says why it failed (where it exited with a code), whether it
    // printed its summary, and the damage it said it read. FFmpeg also says so
    // of what stands before a stream (tags, leftovers) as it searches past it:
    // the damage it said decides only where the output was not proven whole.
    bool crashed = false;
    int exit_code = 0;
    QString cause;
    bool finished_writing = false;
    QString decode_error;
    // The unfinished file as the converter was told it, and the output's name
    // as the user knows it, which is said in its place.
    QString temp_path;
    QString output_name;
    // Cancelled once the converter had ended, before its output was proven.
    bool cancelled = false;
    // What the proof found, each none where it found nothing wrong or did not
    // look: the source against its own checks, the output against the
    // source's blocks (where nothing is proven: whether it holds anything),
    // the output against the signature the source carries; and what the
    // conversion left out.
    Reason source_fault;
    Reason output_fault;
    Reason signature_fault;
    Verdict::Losses lost;
    // Whether the proof decoded the whole output and found every sample to be
    // the source's.
    bool output_proven = false;

    // What the run found out once the converter had ended: whether the drive
    // lacked the room for the rest of the output (asked at once where the
    // converter failed, else once the output was proven), whether the source
    // at its name is no longer the file opened, and whether the output folder
    // is still there; and, where the output was given its name, why it could
    // not take it.
    bool drive_full = false;
    bool source_changed = false;
    // Whether nothing stands at the source's name any more (removed, or moved
    // away with its folder): a converter that failed then failed for that.
    bool source_gone = false;
    bool folder_there = true;
    system_error::Error saved;

    bool converter_failed() const { return crashed || exit_code != 0; }
};

// A file of a batch, as it was given, and what became of it.
struct Outcome {
    QString input;
    Verdict verdict;
};
