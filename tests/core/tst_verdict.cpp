// The verdict of a run from its facts alone: which fault outranks which, and
// where a save that fails comes in.

#include "test_support.h"
#include "verdict.h"

#include <QtTest>

#include <functional>

namespace
{

using What = Reason::What;
using Kind = Verdict::Kind;
using Common = system_error::Common;

// What a run finds out once its converter has ended: by default a drive with
// room, the source as it was opened, the folder there, and a save that works
// where it is made.
struct FoundLater {
    bool drive_full = false;
    bool source_changed = false;
    bool source_gone = false;
    system_error::Error saved;
    bool folder_there = true;
};

struct Row {
    const char *name;
    std::function<void(RunFacts &)> found; // what the run found on its way
    FoundLater later;
    Kind kind;
    Reason why;
};

const QString temp_path = QStringLiteral("/music/out/.tarnwick-unfinished/run-7.m4a");
const QString output_name = QStringLiteral("song.m4a");

Reason not_saved(Common common)
{
    return Reason::from_system(What::not_saved, {common, {}}, output_name);
}

FoundLater drive_full()
{
    FoundLater later;
    later.drive_full = true;
    return later;
}

FoundLater source_changed()
{
    FoundLater later;
    later.source_changed = true;
    return later;
}

FoundLater source_gone()
{
    FoundLater later;
    later.source_gone = true;
    return later;
}

FoundLater folder_gone(FoundLater later = {})
{
    later.folder_there = false;
    return later;
}

FoundLater saved(system_error::Error error)
{
    FoundLater later;
    later.saved = error;
    return later;
}

const QVector<Row> &rows()
{
    Reason differs = Reason::in_audio(What::audio_differs, 44100, 44100);
    differs.channels = {2};
    const Reason unsigned_audio = Reason::of(What::output_signature_differs);
    const Reason damaged = Reason::in_audio(What::frame_checksum, 4096, 44100);
    static const QVector<Row> table = {
        // A sound run: converted, with what its conversion left out.
        {"converted", [](RunFacts &) {}, {}, Kind::converted, {}},

        // The drive, where the converter exited 0: full under an output that
        // falls short, it outranks what the proof found.
        {"output differs, the drive has room",
         [=](RunFacts &run) { run.output_fault = differs; },
         {},
         Kind::output_mismatch,
         differs},
        {"output differs with the drive full under it",
         [=](RunFacts &run) { run.output_fault = differs; }, drive_full(), Kind::drive_full,
         not_saved(Common::drive_full)},
        {"cut short as if all were well, the drive full",
         [](RunFacts &run) { run.output_fault = Reason::counted(What::output_length, 4410, 8820); },
         drive_full(), Kind::drive_full, not_saved(Common::drive_full)},
        {"nothing written, the drive full",
         [](RunFacts &run) { run.output_fault = Reason::of(What::wrote_nothing); }, drive_full(),
         Kind::drive_full, not_saved(Common::drive_full)},
        {"nothing written, the drive has room",
         [](RunFacts &run) { run.output_fault = Reason::of(What::wrote_nothing); },
         {},
         Kind::output_mismatch,
         Reason::of(What::wrote_nothing)},
        {"the drive full and the folder gone", [=](RunFacts &run) { run.output_fault = differs; },
         folder_gone(drive_full()), Kind::folder_gone, Reason::of(What::folder_gone)},
        {"a source this FFmpeg cannot read is not the output's fault",
         [](RunFacts &run) { run.output_fault = Reason::counted(What::depth_unreadable, 32); },
         drive_full(), Kind::not_convertible, Reason::counted(What::depth_unreadable, 32)},
        {"block by block before the signature",
         [=](RunFacts &run) {
             run.output_fault = differs;
             run.signature_fault = unsigned_audio;
         },
         {},
         Kind::output_mismatch,
         differs},
        {"the signature alone",
         [=](RunFacts &run) { run.signature_fault = unsigned_audio; },
         {},
         Kind::output_mismatch,
         unsigned_audio},

        // The drive where the converter failed: as it was when it failed, not
        // as it is later.
        {"crashed with the drive full as it failed",
         [](RunFacts &run) {
             run.crashed = true;
             run.exit_code = -1;
             run.drive_full = true;
         },
         {},
         Kind::drive_full,
         not_saved(Common::drive_full)},
        {"crashed, the drive had room as it failed",
         [](RunFacts &run) {
             run.crashed = true;
             run.exit_code = -1;
             run.drive_full = false;
         },
         drive_full(), Kind::converter_failed, Reason::of(What::converter_crashed)},
        {"a code, no cause, before its summary",
         [](RunFacts &run) {
             run.exit_code = 1;
             run.drive_full = false;
         },
         {},
         Kind::converter_failed,
         Reason::counted(What::converter_exited_unfinished, 1)},
        {"a code, no cause, after its summary",
         [](RunFacts &run) {
             run.exit_code = 1;
             run.finished_writing = true;
             run.drive_full = false;
         },
         {},
         Kind::converter_failed,
         Reason::counted(What::converter_exited_after_writing, 1)},
        {"a code and a cause, said against the output's name",
         [](RunFacts &run) {
             run.exit_code = 1;
             run.cause = QStringLiteral("Unable to choose an output format for '") + temp_path +
                         QStringLiteral("'");
             run.drive_full = false;
         },
         {},
         Kind::converter_failed,
         Reason::counted(What::converter_exited, 1, 0,
                         QStringLiteral("Unable to choose an output format for 'song.m4a'"))},
        {"no space to close the unfinished file",
         [](RunFacts &run) {
             run.exit_code = 1;
             run.cause = QStringLiteral("[out#0/ipod @ 0x5601] Error closing file ") + temp_path +
                         QStringLiteral(": No space left on device");
             run.drive_full = false;
         },
         {},
         Kind::drive_full,
         not_saved(Common::drive_full)},
        {"the unfinished file refused",
         [](RunFacts &run) {
             run.exit_code = 1;
             run.cause = QStringLiteral("Error opening output ") + temp_path +
                         QStringLiteral(": Permission denied");
             run.drive_full = false;
         },
         {},
         Kind::not_saved,
         not_saved(Common::access_denied)},
        {"a cause the C library words otherwise",
         [](RunFacts &run) {
             run.exit_code = 1;
             run.cause = QStringLiteral("Error writing trailer of ") + temp_path +
                         QStringLiteral(": Input/output error");
             run.drive_full = false;
         },
         {},
         Kind::not_saved,
         Reason::from_system(What::not_saved, {Common::other, QStringLiteral("Input/output error")},
                             output_name)},
        {"damage it said it read, having exited 0",
         [](RunFacts &run) { run.decode_error = QStringLiteral("Invalid data found"); },
         {},
         Kind::converter_failed,
         Reason::of(What::converter_saw_damage, QStringLiteral("Invalid data found"))},
        {"damage it said it read, of an output proven whole",
         [](RunFacts &run) {
             run.decode_error = QStringLiteral("Invalid data found");
             run.output_proven = true;
         },
         {},
         Kind::converted,
         {}},
        {"a crash before the damage it said it read",
         [](RunFacts &run) {
             run.crashed = true;
             run.exit_code = -1;
             run.decode_error = QStringLiteral("Invalid data found");
             run.drive_full = false;
         },
         {},
         Kind::converter_failed,
         Reason::of(What::converter_crashed)},
        {"its exit code before the damage it said it read",
         [](RunFacts &run) {
             run.exit_code = 69;
             run.decode_error = QStringLiteral("Invalid data found");
             run.drive_full = false;
         },
         {},
         Kind::converter_failed,
         Reason::counted(What::converter_exited_unfinished, 69)},
        {"an output fault under a converter that failed",
         [=](RunFacts &run) {
             run.exit_code = 1;
             run.drive_full = false;
             run.output_fault = differs;
         },
         {},
         Kind::converter_failed,
         Reason::counted(What::converter_exited_unfinished, 1)},

        // The source's own damage outranks whatever the converter did with it.
        {"a damaged source under a crash and a full drive",
         [=](RunFacts &run) {
             run.source_fault = damaged;
             run.crashed = true;
             run.exit_code = -1;
             run.drive_full = true;
         },
         {},
         Kind::damaged_source,
         damaged},
        {"a damaged source whose signature fails",
         [=](RunFacts &run) {
             run.source_fault = damaged;
             run.signature_fault = unsigned_audio;
         },
         drive_full(), Kind::damaged_source, damaged},

        // A source changed since it was opened outranks what the proof found,
        // but not a full drive.
        {"a changed source under a sound output", [](RunFacts &) {}, source_changed(),
         Kind::unreadable_input, Reason::of(What::source_changed)},
        {"a changed source before the proof's fault",
         [=](RunFacts &run) { run.output_fault = differs; }, source_changed(),
         Kind::unreadable_input, Reason::of(What::source_changed)},
        {"a changed source before a damaged one",
         [=](RunFacts &run) { run.source_fault = damaged; }, source_changed(),
         Kind::unreadable_input, Reason::of(What::source_changed)},
        {"a full drive before a changed source", [=](RunFacts &run) { run.output_fault = differs; },
         [] {
             FoundLater later = drive_full();
             later.source_changed = true;
             return later;
         }(),
         Kind::drive_full, not_saved(Common::drive_full)},

        // A source whose name has gone (removed, moved away with its folder)
        // says why a converter failed, which then found nothing to open; it
        // says nothing against an output proven whole, made from the file
        // that was opened, nor against what the proof found.
        {"a source gone under a converter that failed",
         [](RunFacts &run) {
             run.exit_code = 1;
             run.cause = QStringLiteral("/music/in/song.flac: No such file or directory");
         },
         source_gone(), Kind::unreadable_input, Reason::of(What::source_gone_by_name)},
        {"a source gone under a sound output",
         [](RunFacts &) {},
         source_gone(),
         Kind::converted,
         {}},
        {"a source gone under an output that differs",
         [=](RunFacts &run) { run.output_fault = differs; }, source_gone(), Kind::output_mismatch,
         differs},

        // The save comes last, and only where all else is well.
        {"the save refused", [](RunFacts &) {}, saved({Common::access_denied, {}}), Kind::not_saved,
         not_saved(Common::access_denied)},
        {"the save found the drive full", [](RunFacts &) {}, saved({Common::drive_full, {}}),
         Kind::drive_full, not_saved(Common::drive_full)},
        {"the save failed as the folder went", [](RunFacts &) {},
         folder_gone(saved({Common::gone, {}})), Kind::folder_gone, Reason::of(What::folder_gone)},
        {"the folder gone after a sound save",
         [](RunFacts &) {},
         folder_gone(),
         Kind::converted,
         {}},

        // What ended the run before its output could be proven.
        {"stalled",
         [](RunFacts &run) { run.stopped = Reason::of(What::converter_stalled); },
         {},
         Kind::converter_failed,
         Reason::of(What::converter_stalled)},
        {"stalled as the folder went",
         [](RunFacts &run) { run.stopped = Reason::of(What::converter_stalled); }, folder_gone(),
         Kind::folder_gone, Reason::of(What::folder_gone)},
        {"cancelled while it converted",
         [](RunFacts &run) { run.stopped = Reason::of(What::cancelled); }, folder_gone(),
         Kind::cancelled, Reason::of(What::cancelled)},
        {"cancelled once it had ended",
         [=](RunFacts &run) {
             run.cancelled = true;
             run.crashed = true;
             run.exit_code = -1;
             run.drive_full = true;
             run.output_fault = differs;
         },
         folder_gone(), Kind::cancelled, Reason::of(What::cancelled)},
        {"no unfinished file: the hidden folder refused",
         [](RunFacts &run) {
             run.unstarted =
                 Reason::from_system(What::folder_unwritable, {Common::access_denied, {}});
         },
         {},
         Kind::not_saved,
         Reason::from_system(What::folder_unwritable, {Common::access_denied, {}})},
        {"no unfinished file: the folder gone",
         [](RunFacts &run) {
             run.unstarted = Reason::from_system(What::folder_unwritable, {Common::gone, {}});
         },
         folder_gone(), Kind::folder_gone, Reason::of(What::folder_gone)},
        {"the converter gone before it started",
         [](RunFacts &run) { run.unstarted = Reason::of(What::converter_gone); },
         {},
         Kind::converter_failed,
         Reason::of(What::converter_gone)},
    };
    return table;
}

} // namespace

class TestVerdict : public QObject
{
    Q_OBJECT

private slots:
    // Each row: what a run found on its way and once its converter had
    // ended, and the verdict it comes to.
    void judgement_data()
    {
        QTest::addColumn<int>("row");
        for (int i = 0; i < rows().size(); ++i)
            QTest::newRow(rows().at(i).name) << i;
    }

    void judgement()
    {
        QFETCH(int, row);
        const Row &expected = rows().at(row);
        RunFacts run;
        run.temp_path = temp_path;
        run.output_name = output_name;
        run.lost.bits_from = 24;
        run.lost.tags = QStringList{QStringLiteral("LYRICS")};

        // Found once the converter had ended; a fact found as it failed
        // (the drive, asked at once) is the one that counts.
        RunFacts found = run;
        found.drive_full = expected.later.drive_full;
        found.source_changed = expected.later.source_changed;
        found.source_gone = expected.later.source_gone;
        found.folder_there = expected.later.folder_there;
        expected.found(found);
        Verdict judged = Verdict::judge(found);
        // The save is made only where all else is well, and judged again
        // where it fails.
        if (judged.converted() && expected.later.saved.failed()) {
            found.saved = expected.later.saved;
            judged = Verdict::judge(found);
        }
        QCOMPARE(Verdict::name_of(judged.kind), Verdict::name_of(expected.kind));
        QCOMPARE(judged.why, expected.why);
        // What the conversion left out is said of a converted file alone.
        QCOMPARE(judged.lost.bits_from, expected.kind == Kind::converted ? 24u : 0u);
        QCOMPARE(judged.lost.tags.size(), expected.kind == Kind::converted ? 1 : 0);
    }
};

QTEST_GUILESS_MAIN(TestVerdict)
#include "tst_verdict.moc"
