#pragma once

// What the end of a batch says, in the words the window's box and the command
// both use: the headline, the line of what was left out, the groups of the
// details, and the text that a saved report holds.

#include "source_folder.h"
#include "verdict.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVector>

// How the FLAC folder's files changed between its choice and the end of the
// batch, by their paths: a program that reads the folder once has none.
struct FolderChanges {
    QStringList added_since_choice; // came before the batch started: it took them
    QStringList gone_since_choice;  // went before the batch started
    QStringList added_during_batch; // came while the batch ran: not converted
};

// What the end of a batch tells, in the order its details show it: the
// headline, the files not converted under the heading of their reason's kind,
// the unfinished files left behind, the FLAC files that came into the folder
// while the batch ran, those that came and went between the folder's choice
// and the batch's start, then what the conversion left out of the
// files it converted (audio of more than 16 bits written as 16-bit, pictures
// not copied, tags that did not arrive) and the sub-folders of the FLAC folder
// that hold FLAC files and were not entered. Files are named in each group in
// the order a file manager shows them (by name, numbers by value).
struct BatchSummary {
    struct Group {
        QString heading;
        QStringList lines; // one a file, as the details give it
    };
    QString text;
    // What the conversion left out, in a line under the text: "Pictures not
    // copied: 12 files. Sub-folders not entered, which hold FLAC files: 2
    // folders."; first in it, where there was no file to convert, "Nothing
    // was converted: the FLAC folder held no FLAC files."
    QString losses;
    // Said before the groups in the details: why nothing was converted.
    QString note;
    QVector<Group> groups;
    // Some file was not converted, or left a file behind, or came too late.
    bool warns = false;
    FolderChanges changes;

    // The note and the groups as the details show them and the saved file
    // holds them.
    QString details() const;
    // Every group's lines, without headings.
    QStringList entries() const;

    // The summary of a batch's outcomes, of what the sub-folders of its FLAC
    // folder hold, and of how the folder changed since it was chosen.
    static BatchSummary of(const QVector<Outcome> &outcomes, const source_folder::Below &below,
                           const FolderChanges &changes = {});
};

namespace batch_summary
{

// The title of the box at a batch's end, which a saved report repeats.
QString title();

// A batch's end with nothing to list: what the details say when the FLAC
// folder held no FLAC files.
QString no_flac_files();

// What a batch was, for a saved report to say.
struct Origin {
    QString converter;
    QString flac_folder;
    QString output_folder;
};

// What a batch's end says as text: the headline, the line of what was left
// out, then the details after a blank line.
QString told(const BatchSummary &summary);

// What Save Details writes: what the report is of (when, the program's
// version, the converter and both folders), then the title and what the end
// says.
QString saved_text(const BatchSummary &summary, const QString &title, const Origin &origin,
                   const QDateTime &when);

// Writes `text` to `path` in UTF-8, replacing what was there only once it is
// whole; a device or a pipe there (the null device, a named pipe) is written
// to, not replaced. Why it could not, or an empty string.
QString save(const QString &path, const QString &text);

// A line of the report for one file. A name may hold a line break or other
// control characters; each is shown as its visible symbol, so that every file
// keeps to one line.
QString one_line(const QString &text);

// The indices of `files` in the order a file manager shows their names: "2 - …"
// before "10 - …", letters of any case and accent side by side.
QVector<int> in_name_order(const QStringList &files);

} // namespace batch_summary
