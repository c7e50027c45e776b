#pragma once

// What tarnwick-convert is asked to do, read from its arguments as GNU tools
// read theirs: long options with their value after "=" or as the next
// argument, a long option by any prefix that names it alone, short options
// alone or together ("-qj4"), options among the folders, and "--" ending the
// options, so that a folder whose name begins with a dash can be named.

#include <QString>
#include <QStringList>

namespace command_line
{

struct Options {
    QString ffmpeg; // empty: found as the window finds it
    int jobs = 0;   // 0: as many as the window runs
    bool quiet = false;
    bool json = false;
    QString report; // a file to write what Save Details writes, or empty
    QString flac_folder;
    QString output_folder;
    bool help = false;
    bool version = false;
};

struct Parsed {
    Options options;
    // What is wrong with the arguments, in words that name the option or the
    // folder: "unrecognized option '--fast'"; empty when nothing is.
    QString error;
};

// The arguments after the program's name.
Parsed parse(const QStringList &arguments);

// What --help prints: the usage, the options with their defaults (the
// number of jobs the window would run here), and the exit statuses.
QString help(int default_jobs);
// What --version prints.
QString version();
// The line after a usage error, which points to --help.
QString try_help();

} // namespace command_line
