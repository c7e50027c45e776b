// Every reason the program gives, in its words.

#include "reasons.h"

#include "speakers.h"

#include <QPair>
#include <QStringList>

namespace
{

// Turns a count of samples per channel into seconds as text, with a fixed number of decimals and
// no unit: 66150 samples at 44100 Hz with one decimal give "1.5". The other time helpers here
// build on it, so they all round alike.
QString seconds(quint64 samples, unsigned rate, int decimals)
{
    // A Reason that was given no rate carries 0, so the test avoids a division by zero and yields
    // zero seconds. The cast comes before the division because an integer quotient would drop the
    // fraction.
    return QString::number(rate ? static_cast<double>(samples) / rate : 0.0, 'f', decimals);
}

// One position in the audio to a tenth of a second, unit included, so the wordings that use it
// must not add their own "s". Two times that have to be seen to differ go through apart() instead.
QString at_time(quint64 samples, unsigned rate)
{
    return seconds(samples, rate, 1) + QStringLiteral(" s");
}

// Two times in seconds, with as many decimals as it takes to tell them apart.
QPair<QString, QString> apart(quint64 a, quint64 b, unsigned rate)
{
    // Starts from the precision at_time() uses, so that times well apart read the same way
    // everywhere.
    int decimals = 1;
    // The rounded texts are compared, not the sample counts, since the texts are what the reader
    // sees. For 441000 and 441500 samples at 44100 Hz, both read "10.0" with one decimal, then
    // "10.00" and "10.01" with two, where the loop stops. Three decimals is the limit, so equal
    // counts, or counts closer than about a millisecond, may still come out the same.
    while (decimals < 3 && seconds(a, rate, decimals) == seconds(b, rate, decimals))
        ++decimals;
    // Both halves get the same number of decimals, in the order of the arguments, and without a
    // unit.
    return {seconds(a, rate, decimals), seconds(b, rate, decimals)};
}

// The number with its noun, singular for exactly 1: "1 channel", "2 channels", and also "0
// channels".
QString channel_count(qint64 channels)
{
    return QStringLiteral("%1 %2").arg(channels).arg(channels == 1 ? QStringLiteral("channel")
                                                                   : QStringLiteral("channels"));
}

// Joins channel numbers as a person would say them: 1 alone gives "channel 1", 1 and 2 give
// "channels 1 and 2", and 1, 2 and 3 give "channels 1, 2 and 3". The numbers are printed as they
// come, in the order given. The list must hold at least one channel, because takeLast() below
// needs something to take.
QString channel_list(const QVector<unsigned> &channels)
{
    QStringList numbers;
    for (const unsigned c : channels)
        numbers.append(QString::number(c));
    if (numbers.size() == 1)
        return QStringLiteral("channel ") + numbers.first();
    // Taken out of the list before the rest is joined, so that the last number follows "and" and
    // does not also appear among those between commas.
    const QString last = numbers.takeLast();
    return QStringLiteral("channels ") + numbers.join(QStringLiteral(", ")) +
           QStringLiteral(" and ") + last;
}

// Damage to a FLAC file's audio, after the words every such reason begins with.
QString damaged(const QString &what)
{
    // The text passed in continues the sentence after the colon, so it starts in lower case and
    // has no full stop; sentence() adds the capital and the stop to the whole.
    return QStringLiteral("the FLAC file is damaged: ") + what;
}

// What differs in the converter's output, likewise.
QString differs(const QString &what)
{
    return QStringLiteral("the converter's output does not match the source: ") + what;
}

// Chooses the words by the error's platform-neutral class, not by its system code. The result is a
// clause that others put after a colon, so it has neither a capital nor a full stop of its own.
QString system_words(const system_error::Error &error)
{
    using system_error::Common;
    // One wording for each common error on every platform, which word them
    // differently; the rest as the system words them.
    switch (error.common) {
    case Common::in_use:
        return QStringLiteral("it is in use by another program");
    case Common::access_denied:
        return QStringLiteral("access is denied");
    case Common::file_gone:
        return QStringLiteral("the file no longer exists");
    case Common::folder_gone:
        return QStringLiteral("the folder no longer exists");
    case Common::gone:
        return QStringLiteral("the file or its folder no longer exists");
    case Common::read_only_drive:
        return QStringLiteral("the drive is read-only");
    case Common::read_only_file:
        return QStringLiteral("the existing file is read-only");
    case Common::drive_full:
        return QStringLiteral("the drive is full");
    case Common::path_too_long:
        return QStringLiteral("the path is too long");
    case Common::invalid_name:
        return QStringLiteral("its name holds a character that Windows does not allow");
    case Common::is_folder:
        return QStringLiteral("a folder of that name is in the way");
    case Common::not_regular:
        return QStringLiteral("it is not a regular file");
    case Common::other:
        break;
    }
    // Reached through Common::other, where the system's own text is the only description there is.
    return error.words;
}

// Why the system or Qt refused: the system's error where there is one.
QString cause(const Reason &r)
{
    // A system error wins over the detail, which is then not shown. Reason::from_system() fills
    // the first and Reason::of() the second, so a kind worded through here can be built either
    // way. With neither set the result is empty, and the wording would end at its colon.
    return r.system.failed() ? system_words(r.system) : r.detail;
}

// FLAC's usual layouts that FFmpeg's ALAC encoder would remix by the names
// people know them by, any other by its mask.
QString layout_name(qint64 mask)
{
    // Zero stands for a file that names no layout, so it gets words of its own and is not printed
    // as a mask.
    if (mask == 0)
        return QStringLiteral("no layout named");
    // The masks are asked of speakers::flac_layout() by channel count and not written out here, so
    // this naming follows whatever that function holds to be FLAC's layout.
    if (mask == speakers::flac_layout(4))
        return QStringLiteral("quadraphonic");
    if (mask == speakers::flac_layout(8))
        return QStringLiteral("7.1");
    // The arguments after the mask are the field width, 0 for no padding, and the base: a mask of
    // 263 is shown as 0x107.
    return QStringLiteral("channel mask 0x%1").arg(mask, 0, 16);
}

// A character as a name shows it: a control character as its visible symbol.
QString shown(qint64 character)
{
    // Reason::number is a 64-bit integer shared by many kinds; here it carries one UTF-16 code
    // unit, and the cast keeps just its low 16 bits.
    const char16_t c = static_cast<char16_t>(character);
    // Unicode sets the symbols for the control characters 0x00 to 0x1F at 0x2400 onwards in the
    // same order, so adding the code finds the right one: a tab, 0x09, becomes 0x2409. Printed as
    // itself, a line break would split the message.
    return QString(QChar(c < 0x20 ? char16_t(0x2400 + c) : c));
}

// A character in quotes, or named where quotes would not read: the double
// quote itself.
QString character_named(qint64 character)
{
    // Between quotes this character would give three in a row, hence the name. Any other goes
    // through shown() first, so a colon comes out as ":" in quotes and a tab as its symbol in
    // quotes.
    if (character == '"')
        return QStringLiteral("double quote (\")");
    return QStringLiteral("\"%1\"").arg(shown(character));
}

} // namespace

// Compares every field of Reason, including those its kind does not use. A field added to the
// struct must be added here too, or two reasons that differ only in it will count as equal. Equal
// words do not mean equal reasons: positions a few samples apart can round to the same time.
bool operator==(const Reason &a, const Reason &b)
{
    return a.what == b.what && a.at == b.at && a.to == b.to && a.rate == b.rate &&
           a.channels == b.channels && a.number == b.number && a.expected == b.expected &&
           a.file == b.file && a.system == b.system && a.detail == b.detail;
}

namespace reasons
{

// Picks the wording by the kind and fills it from the fields that the enum lists beside that kind.
// Fields the maker of the Reason left out still hold their defaults, so a missing number reads as
// 0 and a missing position as 0.0 s. The result depends on the Reason alone.
QString words(const Reason &r)
{
    using What = Reason::What;
    // One case a kind, and no default: a kind without words does not compile.
    switch (r.what) {
    // Worded without damaged(), whose opening states the damage as a fact, while here it is only
    // possible.
    case What::maybe_cut_short:
        return QStringLiteral("the FLAC file may be damaged: it cannot be read past %1, and its "
                              "header gives neither its length nor a checksum to tell whether "
                              "that is its end")
            .arg(at_time(r.at, r.rate));
    case What::frame_checksum:
        return damaged(
            QStringLiteral("its frame at %1 fails its checksum").arg(at_time(r.at, r.rate)));
    case What::audio_unreadable:
        return damaged(QStringLiteral("its audio from %1 to %2 cannot be read")
                           .arg(at_time(r.at, r.rate), at_time(r.to, r.rate)));
    // `at` is where a frame was due and `to` where it begins: 88200 and 132300 at 44100 Hz read as
    // a jump from 2.0 s to 3.0 s. `to` may also be the smaller, when frames are out of order.
    case What::audio_out_of_sequence:
        return damaged(QStringLiteral("its audio jumps from %1 to %2: frames are missing or out "
                                      "of order there")
                           .arg(at_time(r.at, r.rate), at_time(r.to, r.rate)));
    // apart() keeps a small loss visible: 441000 samples read of 441500 at 44100 Hz say "only
    // 10.00 s of its 10.01 s", where one decimal would give the same figure twice. The unit stands
    // in the text because apart() adds none.
    case What::audio_cut_short:
        return damaged(QStringLiteral("only %1 s of its %2 s could be read")
                           .arg(apart(r.at, r.to, r.rate).first, apart(r.at, r.to, r.rate).second));
    case What::ogg_page_checksum:
        return damaged(QStringLiteral("part of its Ogg stream fails its checksum"));
    case What::ogg_page_missing:
        return damaged(QStringLiteral("part of its Ogg stream is missing"));
    case What::ogg_breaks_off:
        return damaged(
            QStringLiteral("its Ogg stream breaks off at %1").arg(at_time(r.at, r.rate)));
    case What::audio_md5_mismatch:
        return damaged(QStringLiteral("its audio does not match the checksum stored in it"));
    case What::part_unreadable:
        return damaged(QStringLiteral("part of its audio cannot be read"));
    case What::source_frames_irregular:
        return damaged(QStringLiteral("its frames do not keep to its header (channels, depth, "
                                      "sample rate or block size)"));
    case What::more_than_header:
        return damaged(QStringLiteral("it holds more audio than its header says"));
    // The detail is optional here, and the colon is written only when words follow it.
    case What::output_unreadable:
        return differs(r.detail.isEmpty() ? QStringLiteral("it cannot be read")
                                          : QStringLiteral("it cannot be read: ") + r.detail);
    case What::output_not_mp4:
        return differs(QStringLiteral("it is not an MP4 file"));
    case What::output_no_audio_track:
        return differs(QStringLiteral("it has no audio track"));
    case What::output_audio_tracks:
        return differs(QStringLiteral("it has %1 audio tracks").arg(r.number));
    case What::output_no_sample_table:
        return differs(QStringLiteral("its audio track has no sample table"));
    case What::output_no_sample_description:
        return differs(QStringLiteral("its audio track has no sample description"));
    case What::output_no_alac_configuration:
        return differs(QStringLiteral("its ALAC configuration is missing"));
    case What::output_sample_table_damaged:
        return differs(QStringLiteral("its sample table is damaged"));
    case What::output_not_alac:
        return differs(QStringLiteral("its audio is \"%1\", not ALAC").arg(r.detail));
    // Chained arg() calls each fill the lowest-numbered marker left, so the output's count has to
    // come before the source's: 1 and 2 give "it has 1 channel, not 2".
    case What::output_channels:
        return differs(
            QStringLiteral("it has %1, not %2").arg(channel_count(r.number)).arg(r.expected));
    case What::output_rate:
        return differs(
            QStringLiteral("its sample rate is %1 Hz, not %2 Hz").arg(r.number).arg(r.expected));
    // Only the depth found is carried in the Reason; the one wanted, 16 bits, is fixed in the
    // wording and has to change with it if that ever changes.
    case What::output_depth:
        return differs(QStringLiteral("it is %1-bit, not 16-bit").arg(r.number));
    // `number` is what the output holds and `expected` what the source holds; swapped, the
    // sentence would still read well but say the opposite.
    case What::output_length:
        return differs(
            QStringLiteral("it holds %1 samples of the source's %2").arg(r.number).arg(r.expected));
    case What::output_frame_unreadable:
        return differs(QStringLiteral("its audio cannot be read at %1").arg(at_time(r.at, r.rate)));
    case What::output_frame_undecodable:
        return differs(
            QStringLiteral("its audio cannot be decoded at %1").arg(at_time(r.at, r.rate)));
    case What::output_frame_cut_short:
        return differs(QStringLiteral("its audio breaks off at %1").arg(at_time(r.at, r.rate)));
    case What::output_frame_element:
        return differs(
            QStringLiteral("its audio at %1 holds a part that not every ALAC decoder reads")
                .arg(at_time(r.at, r.rate)));
    case What::output_frame_channels:
        return differs(QStringLiteral("its audio at %1 does not hold the channels it says it has")
                           .arg(at_time(r.at, r.rate)));
    case What::output_frame_length:
        return differs(QStringLiteral("its audio at %1 does not fit its sample table")
                           .arg(at_time(r.at, r.rate)));
    case What::output_configuration_invalid:
        return differs(QStringLiteral("its ALAC configuration is out of range"));
    case What::output_tags_damaged:
        return differs(QStringLiteral("its tags are damaged"));
    case What::output_no_movie_header:
        return differs(QStringLiteral("it has no movie header that players can read"));
    case What::output_box_version:
        return differs(QStringLiteral("its \"%1\" box is of version %2, which players do not "
                                      "read alike")
                           .arg(r.detail)
                           .arg(r.number));
    case What::output_box_twice:
        return differs(
            QStringLiteral("it holds more than one \"%1\" box, of which players read one")
                .arg(r.detail));
    case What::output_fragmented:
        return differs(QStringLiteral("it holds movie fragments, which players would play "
                                      "beyond its sample table"));
    case What::output_track_disabled:
        return differs(QStringLiteral("its audio track is marked as disabled, which players do "
                                      "not play"));
    case What::output_box_misplaced:
        return differs(QStringLiteral("it holds a \"%1\" box out of its place, where players "
                                      "would still read it")
                           .arg(r.detail));
    case What::output_played_otherwise:
        return differs(QStringLiteral("its headers set a pace, volume or balance that players "
                                      "would apply"));
    case What::output_channel_layout:
        return differs(QStringLiteral("it holds a channel layout of its own, which some players "
                                      "follow and others do not"));
    case What::output_edit_list:
        return differs(QStringLiteral("its edit list would have players start or stop its audio "
                                      "elsewhere than its samples do"));
    case What::output_data_elsewhere:
        return differs(QStringLiteral("it does not say that its audio lies in the file itself"));
    case What::output_sample_descriptions:
        return differs(QStringLiteral("it has %1 sample descriptions, not one").arg(r.number));
    case What::output_sample_description_index:
        return differs(QStringLiteral("its chunks name sample description %1, which it does not "
                                      "have")
                           .arg(r.number));
    case What::output_times_shifted:
        return differs(QStringLiteral("its samples' times are shifted by a table that players "
                                      "apply"));
    // The detail holds a box type, which picks the header's everyday name: "mdhd" gives media,
    // "tkhd" gives track, and any other text, empty included, gives movie. A further header type
    // would need a branch of its own here.
    case What::output_duration: {
        const QString header = r.detail == QLatin1String("mdhd")   ? QStringLiteral("media")
                               : r.detail == QLatin1String("tkhd") ? QStringLiteral("track")
                                                                   : QStringLiteral("movie");
        // Both durations must be counted in the one rate the Reason carries. With `at` 480000 and
        // `to` 480480 at 48000 Hz, apart() goes to two decimals and the text says 10.00 s against
        // 10.01 s.
        return differs(
            QStringLiteral("its %1 header says it lasts %2 s, its samples %3 s")
                .arg(header, apart(r.at, r.to, r.rate).first, apart(r.at, r.to, r.rate).second));
    }
    case What::output_frames_outside_media:
        return differs(QStringLiteral("its sample table points outside its media data"));
    case What::output_table_too_large:
        return differs(QStringLiteral("its sample table has %1 entries, more than its source's "
                                      "length allows (%2)")
                           .arg(r.number)
                           .arg(r.expected));
    case What::output_index_too_large:
        return differs(QStringLiteral("its index takes %1 bytes, more than its source's length "
                                      "allows (%2)")
                           .arg(r.number)
                           .arg(r.expected));
    // Whoever makes this Reason must name at least one channel, since channel_list() cannot word
    // an empty list. The channels are printed as given, so they must already count from 1.
    case What::audio_differs:
        return differs(QStringLiteral("its converted audio differs from its source at %1 (%2)")
                           .arg(at_time(r.at, r.rate), channel_list(r.channels)));
    case What::output_signature_differs:
        return differs(QStringLiteral("its converted audio differs from the checksum its source "
                                      "carries"));
    // The empty string is what sentence() tests for to tell that there is nothing to say.
    case What::none:
        return {};
    case What::source_not_regular:
        return QStringLiteral("it is no longer a regular file");
    case What::source_changed:
        return QStringLiteral("the FLAC file changed while it was being converted");
    case What::source_gone_by_name:
        return QStringLiteral("the file could not be opened by its name (it was removed, or its "
                              "name is not valid in the system's character encoding)");
    case What::source_unopenable:
        return QStringLiteral("the file could not be opened: ") + cause(r);
    case What::source_unreadable:
        return QStringLiteral("the file could not be read");
    case What::source_ogg_unsupported:
        return QStringLiteral("it is an Ogg file, which this build of the program cannot check");
    case What::source_empty:
        return QStringLiteral("the file is empty");
    case What::source_ogg_without_flac:
        return QStringLiteral("the file is an Ogg file without FLAC audio");
    case What::source_not_flac:
        return QStringLiteral("the file is not a FLAC file");
    case What::source_no_audio:
        return QStringLiteral("the FLAC file holds no audio");
    case What::out_of_memory:
        return QStringLiteral("out of memory");
    // `expected` is a channel mask here, not a count, and so goes through layout_name(): 4
    // channels with mask 0 read "its 4 channels (no layout named) would be remixed".
    case What::layout_remixed:
        return QStringLiteral("its %1 (%2) would be remixed: FFmpeg's ALAC encoder has no layout "
                              "for these channels")
            .arg(channel_count(r.number), layout_name(r.expected));
    case What::depth_unreadable:
        return QStringLiteral("the converter read none of its %1-bit audio: this FFmpeg cannot "
                              "decode FLAC files of more than 24 bits")
            .arg(r.number);
    case What::converter_gone:
        return QStringLiteral("the converter is no longer where it was found");
    case What::converter_is_folder:
        return QStringLiteral("the converter is a folder, not a program");
    case What::converter_not_executable:
        return QStringLiteral("the converter is not executable for this user: it lacks the "
                              "permission, or lies on a drive that runs no programs");
    case What::converter_script:
        return QStringLiteral("the converter is a script whose interpreter, %1, is not a program "
                              "this system can run")
            .arg(r.detail);
    case What::converter_not_runnable:
        return QStringLiteral("the converter is not a program this system can run (a Windows "
                              "program, a program for another kind of machine, or no program at "
                              "all)");
    case What::converter_shortcut:
        return QStringLiteral("the converter is a shortcut: choose the program it points to");
    case What::converter_batch_file:
        return QStringLiteral("the converter is a batch file, which would run through cmd.exe; "
                              "choose the converter program itself");
    case What::converter_not_windows_program:
        return QStringLiteral("the converter is not a Windows program; choose the converter "
                              "program itself");
    case What::converter_unstartable:
        return QStringLiteral("the converter could not be started: ") + cause(r);
    case What::converter_crashed:
        return QStringLiteral("the converter crashed");
    // The converter's words are added after arg() has run, so a percent sign in them is never
    // taken for a marker. Without any words the sentence ends at the code.
    case What::converter_exited:
        return QStringLiteral("the converter exited with code %1").arg(r.number) +
               (r.detail.isEmpty() ? QString() : QStringLiteral(": ") + r.detail);
    case What::converter_exited_unfinished:
        return QStringLiteral("the converter ended with code %1 before it had finished, without "
                              "saying why (another program may have ended it)")
            .arg(r.number);
    case What::converter_exited_after_writing:
        return QStringLiteral("the converter ended with code %1 after it had finished writing, "
                              "without saying why")
            .arg(r.number);
    case What::converter_stalled:
        return QStringLiteral("the converter stopped responding");
    case What::converter_saw_damage:
        return QStringLiteral("the converter reported damaged input: ") + r.detail;
    case What::wrote_nothing:
        return QStringLiteral("the converter reported success but wrote nothing");
    // Both texts go into a single arg() call, which replaces the markers in one pass. With two
    // chained calls, a file name holding "%2" would have the cause written into the middle of it.
    case What::not_saved:
        return QStringLiteral("could not save %1: %2").arg(r.file, cause(r));
    case What::folder_unwritable:
        return QStringLiteral("could not write to the output folder: ") + cause(r);
    case What::temp_folder_not_own:
        return QStringLiteral("could not write to the output folder: %1 there is not a folder of "
                              "this user's own")
            .arg(r.file);
    case What::folder_is_temp:
        return QStringLiteral("the output folder is the one where the program keeps unfinished "
                              "files; choose another");
    case What::folder_gone:
        return QStringLiteral("the output folder no longer exists");
    // The number is a character code here, put into words by character_named(). The name and the
    // character share one arg() call, so a percent sign in the name is left alone.
    case What::name_impossible:
        return QStringLiteral("its output's name, %1, cannot exist in the output folder: Windows "
                              "allows no %2 in a name")
            .arg(r.file, character_named(r.number));
    // The file is the other input and the detail the output name both would take, so the two must
    // not be swapped. One arg() call again keeps percent signs in either name as they are.
    case What::same_output:
        return QStringLiteral("skipped: %1 has the same output name, %2").arg(r.file, r.detail);
    case What::cancelled_before_start:
        return QStringLiteral("cancelled before it started");
    case What::cancelled:
        return QStringLiteral("cancelled");
    }
    // Gives a value on the path where no case matched, as for a number cast to the enum that names
    // no kind; it then reads like none.
    return {};
}

// The path is appended unchanged and without a full stop, so it can be copied from the message as
// it stands.
QString left_behind(const QString &where)
{
    return QStringLiteral("its unfinished file could not be removed: ") + where;
}

// Adds to words() only what a sentence standing alone needs: "the file is empty" becomes "The file
// is empty."
QString sentence(const Reason &reason)
{
    const QString said = words(reason);
    // The test for empty keeps a Reason of none from turning into a lone full stop. Only the first
    // character is raised and the rest is copied, so names such as FLAC, or a file's own name,
    // keep their case.
    return said.isEmpty() ? said : said.left(1).toUpper() + said.mid(1) + QLatin1Char('.');
}

// The name is put in unchanged, with no first capital and no full stop, unlike in sentence(): a
// program's name at the start keeps the case the user knows it by.
QString converter_refused(const QString &name)
{
    return QStringLiteral("%1 cannot be used as the converter").arg(name);
}

QString converter_not_found()
{
    return QStringLiteral("ffmpeg.exe not found at the selected location");
}

} // namespace reasons
