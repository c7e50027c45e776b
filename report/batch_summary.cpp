/*
 * Turns the outcomes of a batch into a report for a person and writes it to disk.
 * BatchSummary::of() does the deciding: it counts failures, sorts the files by name and collects
 * headed groups of entries, along with a main sentence, a line on losses and a note. The other
 * functions lay that summary out as text, told() for the body and saved_text() with a header on
 * top, and save() writes a finished string. Every entry passes through one_line() on its way into
 * a group, so that the layout can rely on one line for each.
 */
#include "batch_summary.h"

#include "native_path.h"
#include "reasons.h"

#include <QCollator>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QSaveFile>
#include <QTextStream>

#include <algorithm>
#include <numeric>

namespace
{

QString nothing_converted()
{
    return QStringLiteral("Nothing was converted: the FLAC folder held no FLAC files.");
}

// The heading of each group of the details; their order is the groups'.
QString heading_of(Verdict::Group group)
{
    using Group = Verdict::Group;
    // Group::none has no heading, and BatchSummary::of() leaves such files out before it asks for
    // one.
    switch (group) {
    case Group::none:
        return {};
    case Group::damaged_sources:
        return QStringLiteral("Damaged FLAC files");
    case Group::not_convertible:
        return QStringLiteral("Files this conversion cannot take");
    case Group::unreadable:
        return QStringLiteral("Files that could not be read");
    case Group::output_mismatch:
        return QStringLiteral("Outputs that do not match their source");
    case Group::converter_failed:
        return QStringLiteral("Files the converter failed on");
    case Group::not_saved:
        return QStringLiteral("Outputs that could not be saved");
    case Group::folder_gone:
        return QStringLiteral("Files whose output folder went away");
    case Group::skipped:
        return QStringLiteral("Files skipped");
    case Group::cancelled:
        return QStringLiteral("Files cancelled");
    }
    return {};
}

QString plural(int count, const char *one, const char *many)
{
    // Only exactly 1 takes the singular: 0 gives "0 files".
    return QStringLiteral("%1 %2").arg(count).arg(QLatin1String(count == 1 ? one : many));
}

// Compares two names as a file manager does: runs of digits by their value,
// the text between them as the user's language sorts it, in any case.
class NameOrder
{
public:
    // The collator compares only the runs without digits; compare_numbers() sees to the others, so
    // the collator's own numeric mode is not needed.
    NameOrder() { text.setCaseSensitivity(Qt::CaseInsensitive); }

    // Walks both names run by run and stops at the first pair that differs. For "Track 2" and
    // "Track 10" the runs "Track " are equal, then 2 is below 10, so the first name comes first. A
    // result of 0 does not mean identical strings: "track 01" and "Track 1" compare equal.
    int compare(const QString &a, const QString &b) const
    {
        int i = 0, j = 0;
        while (i < a.size() && j < b.size()) {
            const bool a_digits = a.at(i).isDigit(), b_digits = b.at(j).isDigit();
            const int a_end = run_end(a, i, a_digits), b_end = run_end(b, j, b_digits);
            int compared = 0;
            if (a_digits && b_digits)
                compared = compare_numbers(a.mid(i, a_end - i), b.mid(j, b_end - j));
            else if (a_digits != b_digits)
                compared = a_digits ? -1 : 1; // numbers before words, as "2" before "a"
            else
                compared = text.compare(a.mid(i, a_end - i), b.mid(j, b_end - j));
            if (compared != 0)
                return compared;
            // The two positions move separately, since equal runs can differ in length: after
            // "007" against "7" one has moved by three and the other by one.
            i = a_end;
            j = b_end;
        }
        // At least one name is used up here, and the one with text left over comes later: "a"
        // against "a1" gives 1 - 2 = -1.
        return (a.size() - i) - (b.size() - j);
    }

private:
    static int run_end(const QString &s, int from, bool digits)
    {
        // The caller takes `digits` from the character at `from`, so a run holds at least one
        // character and the loop in compare() moves forward each time.
        while (from < s.size() && s.at(from).isDigit() == digits)
            ++from;
        return from;
    }
    // Compares without converting to an integer, so a run of digits of any length cannot overflow.
    static int compare_numbers(QString a, QString b)
    {
        // The last digit stays even when it is a zero, so "000" becomes "0" and not an empty
        // string.
        while (a.size() > 1 && a.startsWith(QLatin1Char('0')))
            a.remove(0, 1);
        while (b.size() > 1 && b.startsWith(QLatin1Char('0')))
            b.remove(0, 1);
        // With leading zeros gone, the longer number is the larger; at equal length, comparing
        // character by character gives the order by value.
        if (a.size() != b.size())
            return a.size() < b.size() ? -1 : 1;
        return a.compare(b);
    }

    QCollator text;
};

} // namespace

// Returns positions in `files`, not names, so that a caller can use the same order for other lists
// that run parallel to it. With "b.flac" and "a.flac" the result is 1, 0.
QVector<int> batch_summary::in_name_order(const QStringList &files)
{
    const NameOrder order_of;
    // A name's stem is compared before its ending, as a file manager does:
    // "zebra.flac" before "Zebra2.flac", which a dot after the stem would
    // otherwise lose to a digit.
    QStringList stems, endings;
    stems.reserve(files.size());
    endings.reserve(files.size());
    for (const QString &file : files) {
        const QString name = native_path::name_of(file);
        // Only the last dot splits off an ending, so "a.b.flac" has the stem "a.b". A name whose
        // only dot comes first, such as ".flac", is all stem, as is a name with no dot.
        const int dot = name.lastIndexOf(QLatin1Char('.'));
        stems.append(dot > 0 ? name.left(dot) : name);
        endings.append(dot > 0 ? name.mid(dot) : QString());
    }
    QVector<int> order(files.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        int compared = order_of.compare(stems.at(a), stems.at(b));
        if (compared == 0)
            compared = order_of.compare(endings.at(a), endings.at(b));
        // Names that differ only in case or leading zeros get a fixed order by character code,
        // "Track.flac" before "track.flac". Fully identical names, which files from different
        // folders can have, keep their given order because the sort is stable.
        if (compared == 0)
            compared = QString(stems.at(a) + endings.at(a)).compare(stems.at(b) + endings.at(b));
        return compared < 0;
    });
    return order;
}

// The order of the steps matters: groups appear in the report as they are added, and `warns` is
// read from the groups present at one point in the middle.
BatchSummary BatchSummary::of(const QVector<Outcome> &outcomes, const source_folder::Below &below,
                              const FolderChanges &changes)
{
    BatchSummary summary;
    summary.changes = changes;
    QStringList files;
    int failed = 0;
    for (const Outcome &outcome : outcomes) {
        // One entry for each outcome, in the same order, so that an index from in_name_order()
        // fits both `files` and `outcomes`.
        files.append(outcome.input);
        failed += outcome.verdict.converted() ? 0 : 1;
    }
    const int total = outcomes.size();
    const int came = changes.added_during_batch.size();
    // Failures come first, so 1 failure among 3 outcomes gives "1 of 3 files could not be
    // converted." The word "All" is kept for a batch during which no file was added, as it would
    // contradict the sentence appended below.
    if (failed > 0)
        summary.text = QStringLiteral("%1 of %2 could not be converted.")
                           .arg(failed)
                           .arg(plural(total, "file", "files"));
    else if (total == 0)
        summary.text = nothing_converted();
    else if (came > 0)
        summary.text = total == 1 ? QStringLiteral("1 file has been converted.")
                                  : QStringLiteral("%1 files have been converted.").arg(total);
    else
        summary.text = QStringLiteral("All files have been converted.");
    // Files the batch never took are not converted either.
    if (came > 0)
        summary.text +=
            QLatin1Char(' ') +
            (came == 1
                 ? QStringLiteral("1 FLAC file added to the folder during the conversion was not "
                                  "converted.")
                 : QStringLiteral("%1 FLAC files added to the folder during the conversion were "
                                  "not converted.")
                       .arg(came));
    // Leaves out a heading with nothing under it. This also makes an empty `groups` mean that
    // there was nothing to report, which `warns` depends on.
    const auto add = [&](const QString &heading, const QStringList &lines) {
        if (!lines.isEmpty())
            summary.groups.append({heading, lines});
    };
    const QVector<int> order = batch_summary::in_name_order(files);
    const auto name = [&](int i) { return native_path::name_of(files.at(i)); };

    // Each file not converted once, under the heading of its reason's group,
    // the groups in their order.
    QMap<Verdict::Group, QStringList> named;
    for (const int i : order) {
        const Verdict &verdict = outcomes.at(i).verdict;
        const Verdict::Group group = Verdict::group_of(verdict.kind);
        if (group != Verdict::Group::none)
            named[group].append(
                batch_summary::one_line(name(i) + QLatin1String(": ") + verdict.reason()));
    }
    // QMap keeps its keys sorted, so the groups follow the values of their enumerators, while the
    // entries within one keep the name order in which they were appended.
    for (auto group = named.cbegin(); group != named.cend(); ++group)
        add(heading_of(group.key()), group.value());
    QStringList left;
    // Looks at every outcome whatever its verdict, so a file listed above under its failure can
    // appear here a second time.
    for (const int i : order) {
        const QString &where = outcomes.at(i).verdict.leftover;
        if (!where.isEmpty())
            left.append(batch_summary::one_line(name(i) + QLatin1String(": ") +
                                                reasons::left_behind(where)));
    }
    add(QStringLiteral("Unfinished files left behind"), left);
    // These paths are lists of their own, unrelated to `outcomes`, so they are sorted separately
    // and `order` must not be used on them.
    const auto by_name = [](const QStringList &paths) {
        QStringList names;
        for (const int i : batch_summary::in_name_order(paths))
            names.append(batch_summary::one_line(native_path::name_of(paths.at(i))));
        return names;
    };
    add(QStringLiteral("FLAC files added to the folder during the conversion, not converted"),
        by_name(changes.added_during_batch));
    // Only the groups added so far count as a warning: files not converted, unfinished files left
    // behind and files added during the batch. Changes since the choice, losses and sub-folders
    // follow below and leave it unset; moving this line down would make each of them a warning.
    summary.warns = !summary.groups.isEmpty();
    // What the batch took differs from what the choice found.
    add(QStringLiteral("FLAC files added to the folder since it was chosen"),
        by_name(changes.added_since_choice));
    add(QStringLiteral("FLAC files gone from the folder since it was chosen"),
        by_name(changes.gone_since_choice));

    // Then what the conversion left out of the files it converted.
    QMap<unsigned, QStringList> by_depth;
    QStringList pictures, tags;
    for (const int i : order) {
        const Verdict &verdict = outcomes.at(i).verdict;
        const Verdict::Losses &lost = verdict.lost;
        // Losses matter only where there is an output, so a file that failed is listed under its
        // failure alone.
        if (!verdict.converted() || !lost.any())
            continue;
        // Files are collected by source depth, which gives each depth its own heading, in
        // ascending order. The three checks are independent: one file can lose bits, pictures and
        // tags and then appears in three groups.
        if (lost.bits_from > 0)
            by_depth[lost.bits_from].append(batch_summary::one_line(name(i)));
        if (lost.pictures > 0)
            pictures.append(batch_summary::one_line(
                name(i) +
                QStringLiteral(" (%1)").arg(plural(lost.pictures, "picture", "pictures"))));
        if (!lost.tags.isEmpty())
            tags.append(batch_summary::one_line(name(i) + QLatin1String(": ") +
                                                lost.tags.join(QLatin1String(", "))));
    }
    QStringList lost;
    // Records a loss twice, as a group for the details and as a sentence for the summary line. The
    // sentence counts files, not what they lost: two files missing five pictures in all give
    // "Pictures not copied: 2 files."
    const auto add_loss = [&](const QString &heading, const QStringList &lines) {
        add(heading, lines);
        if (!lines.isEmpty())
            lost.append(heading + QLatin1String(": ") + plural(int(lines.size()), "file", "files") +
                        QLatin1Char('.'));
    };
    for (auto depth = by_depth.cbegin(); depth != by_depth.cend(); ++depth)
        add_loss(QStringLiteral("%1-bit audio written as 16-bit").arg(depth.key()), depth.value());
    add_loss(QStringLiteral("Pictures not copied"), pictures);
    add_loss(QStringLiteral("Tags that did not arrive"), tags);
    QStringList subfolders;
    // Copies only the names, in the order of `by_subfolder`, so that the sorted indices below lead
    // back to each name with its count.
    for (const auto &folder : below.by_subfolder)
        subfolders.append(folder.first);
    QStringList folders;
    for (const int i : batch_summary::in_name_order(subfolders)) {
        const auto &folder = below.by_subfolder.at(i);
        folders.append(batch_summary::one_line(folder.first + QLatin1String(": ") +
                                               plural(folder.second, "FLAC file", "FLAC files")));
    }
    const QString not_entered = QStringLiteral("Sub-folders not entered, which hold FLAC files");
    // When the search stopped early the counts are lower bounds, so the heading says so here and
    // the summary line says "at least".
    add(below.more ? not_entered + QStringLiteral(" (counted in part: the folder holds too much "
                                                  "to look through)")
                   : not_entered,
        folders);
    // The line under the text names every group of what was left out, the
    // sub-folders among them; a batch of no file has said in its text that
    // nothing came of it (a command's first line must not say that all
    // files were converted), and its details say why.
    if (!folders.isEmpty())
        lost.append(not_entered + QLatin1String(": ") +
                    (below.more ? QStringLiteral("at least ") : QString()) +
                    plural(int(folders.size()), "folder", "folders") + QLatin1Char('.'));
    if (total == 0)
        summary.note = batch_summary::no_flac_files();
    summary.losses = lost.join(QLatin1Char(' '));
    return summary;
}

// Blocks are parted by a blank line, each a heading with its number of entries and then the
// entries, indented by four spaces. The result is empty when there is neither a note nor a group,
// which told() checks for.
QString BatchSummary::details() const
{
    const QString indent = QStringLiteral("\n    ");
    QStringList blocks;
    if (!note.isEmpty())
        blocks.append(note);
    // The entries are joined on after the arg() calls, so a file name that contains "%1" is
    // printed as it is.
    for (const Group &group : groups)
        blocks.append(QStringLiteral("%1 (%2):").arg(group.heading).arg(group.lines.size()) +
                      indent + group.lines.join(indent));
    return blocks.join(QLatin1String("\n\n"));
}

// The entries of all groups in one flat list, without headings or the note. A file that stands in
// several groups occurs once for each.
QStringList BatchSummary::entries() const
{
    QStringList all;
    for (const Group &group : groups)
        all += group.lines;
    return all;
}

// Swaps each control character for one visible character, so the length stays the same. A file
// name on Unix may hold a line break, which would otherwise split its entry in two.
QString batch_summary::one_line(const QString &text)
{
    QString line = text;
    for (QChar &c : line) {
        // Codes below 0x20 map to the Unicode control pictures by offset: a line feed, 0x0A,
        // becomes U+240A. This and the test for 0x7f have to come before the category test, which
        // matches those characters too and would turn them into the replacement character.
        if (c.unicode() < 0x20)
            c = QChar(0x2400 + c.unicode());
        else if (c.unicode() == 0x7f)
            c = QChar(0x2421);
        else if (c.category() == QChar::Other_Control || c.category() == QChar::Separator_Line ||
                 c.category() == QChar::Separator_Paragraph)
            c = QChar(QChar::ReplacementCharacter);
    }
    return line;
}

QString batch_summary::title()
{
    return QStringLiteral("Conversion Complete");
}

QString batch_summary::no_flac_files()
{
    return QStringLiteral("The FLAC folder held no FLAC files: nothing was converted. Only the "
                          "files directly inside the chosen folder are taken.");
}

QString batch_summary::saved_text(const BatchSummary &summary, const QString &title,
                                  const Origin &origin, const QDateTime &when)
{
    QString text = QStringLiteral("Tarnwick %1, report of %2\n")
                       .arg(QStringLiteral(TARNWICK_VERSION), when.toString(Qt::ISODate));
    const std::pair<const char *, const QString *> named[] = {
        {"Converter: ", &origin.converter},
        {"FLAC folder: ", &origin.flac_folder},
        {"Output folder: ", &origin.output_folder},
    };
    // An origin that is not known is left out together with its label. Folder names can hold line
    // breaks as well, hence one_line() here.
    for (const auto &line : named) {
        if (!line.second->isEmpty())
            text += QLatin1String(line.first) + one_line(QDir::toNativeSeparators(*line.second)) +
                    QLatin1Char('\n');
    }
    return text + QLatin1Char('\n') + title + QLatin1String("\n\n") + told(summary);
}

// The main sentence and the losses each take a line, then a blank line sets off the details. Parts
// that are empty add nothing, so a batch without anything to list gives a single line.
QString batch_summary::told(const BatchSummary &summary)
{
    QString text = summary.text + QLatin1Char('\n');
    if (!summary.losses.isEmpty())
        text += summary.losses + QLatin1Char('\n');
    const QString details = summary.details();
    if (!details.isEmpty())
        text += QLatin1Char('\n') + details + QLatin1Char('\n');
    return text;
}

namespace
{

// Writes `text` to `file`, opened, in UTF-8; false when it was not all written.
bool write_text(QFileDevice &file, const QString &text)
{
    QTextStream out(&file);
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
    // Qt 5 would otherwise write in the locale's encoding, which may lack characters that occur in
    // file names; Qt 6 uses UTF-8 by default.
    out.setCodec("UTF-8");
#endif
    out << text;
    // The stream buffers its text, so a write that fails may show up only once it is flushed; the
    // checks below have to come after this.
    out.flush();
    return out.status() == QTextStream::Ok && file.error() == QFileDevice::NoError;
}

} // namespace

// Returns an empty string on success, otherwise the system's reason as Qt words it.
QString batch_summary::save(const QString &path, const QString &text)
{
    // A device, a pipe or a socket (the null device, a named pipe that a
    // script reads) is written to as it is: a file put in its place would take
    // it away from every other program.
    const QFileInfo info(path);
    // A folder is left to QSaveFile, which refuses to open one and supplies the error text.
    if (info.exists() && !info.isFile() && !info.isDir()) {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Text) || !write_text(file, text) ||
            !file.flush())
            return file.errorString();
        // Closing can still fail after a good flush, so the error is looked at once more before
        // success is reported.
        file.close();
        if (file.error() != QFileDevice::NoError)
            return file.errorString();
        return {};
    }
    // QSaveFile writes to a temporary file and puts it in place only on commit(), so an earlier
    // report at `path` survives a failed save.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text))
        return file.errorString();
    // The result can be ignored here: QSaveFile remembers a failed write, and commit() then
    // returns false and discards the temporary file.
    write_text(file, text);
    if (!file.commit())
        return file.errorString();
    return {};
}
