#pragma once

// What became of one file of a batch: converted, or the kind of reason it was
// not, with the reason's facts; undecided until one of them is known.

#include "reasons.h"

#include <QString>
#include <QStringList>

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

// A file of a batch, as it was given, and what became of it.
struct Outcome {
    QString input;
    Verdict verdict;
};
