/*
 * Turns the argument list into an Options value or one error message, and supplies the help,
 * version and usage-hint texts. parse walks the arguments once: it looks an option up in a static
 * table by long name or letter, passes it to take, which checks and stores the value, and sets the
 * folders aside. The first error ends the walk, and folders are counted only after it, so their
 * place among the options does not matter. No state outlives a call.
 */
#include "command_line.h"

#include "batch_summary.h"

#include <QVector>

namespace command_line
{

namespace
{

constexpr char program[] = "tarnwick-convert";

// The most converters a batch runs at once, whatever is asked.
constexpr int most_jobs = 1024;

// One row of the option table. The long name is also the key take uses to choose a field, so a new
// row needs a branch there: without one the option would be accepted and change nothing.
struct Option {
    const char *long_name;
    char short_name; // 0: none
    bool takes_value;
};

// Searched from first to last, so an ambiguity message lists its candidates in this order.
const Option options[] = {
    {"ffmpeg", 0, true}, {"jobs", 'j', true},  {"quiet", 'q', false}, {"report", 0, true},
    {"json", 0, false},  {"help", 'h', false}, {"version", 0, false},
};

// An argument in a message, its control characters shown as their symbols.
QString quoted(const QString &text)
{
    return QLatin1Char('\'') + batch_summary::one_line(text) + QLatin1Char('\'');
}

// Takes `value` for `option`; why it cannot, or an empty string.
QString take(Options &into, const Option &option, const QString &value)
{
    // Short and long spellings both arrive here as the same row, so "-j4" and "--jobs=4" pass the
    // same checks.
    const QLatin1String name(option.long_name);
    if (name == QLatin1String("ffmpeg")) {
        if (value.isEmpty())
            return QStringLiteral("the converter given with --ffmpeg is an empty name");
        into.ffmpeg = value;
    } else if (name == QLatin1String("jobs")) {
        bool number = false;
        // toInt clears the flag for text such as "4x", an empty string or a number too large for
        // int. "2000" does parse, and is then refused by the upper limit of 1024.
        const int jobs = value.toInt(&number);
        if (!number || jobs < 1 || jobs > most_jobs)
            return QStringLiteral("invalid number of jobs %1: give a whole number from 1 to %2")
                .arg(quoted(value))
                .arg(most_jobs);
        into.jobs = jobs;
    } else if (name == QLatin1String("report")) {
        if (value.isEmpty())
            return QStringLiteral("the file given with --report is an empty name");
        into.report = value;
    } else if (name == QLatin1String("quiet")) {
        into.quiet = true;
    } else if (name == QLatin1String("json")) {
        into.json = true;
    } else if (name == QLatin1String("help")) {
        into.help = true;
    } else if (name == QLatin1String("version")) {
        into.version = true;
    }
    return {};
}

// The option a long name stands for: itself, or the one option it begins.
const Option *long_option(const QString &name, QString *error)
{
    QVector<const Option *> begun;
    for (const Option &option : options) {
        const QLatin1String full(option.long_name);
        // A full name wins at once, so an option stays reachable even if its name also begins a
        // longer one.
        if (name == full)
            return &option;
        if (full.startsWith(name))
            begun.append(&option);
    }
    // A prefix counts only when a single option begins with it: "--js" gives json, while "--j"
    // fits both jobs and json and is refused below.
    if (begun.size() == 1)
        return begun.first();
    if (begun.isEmpty()) {
        *error = QStringLiteral("unrecognized option %1").arg(quoted(QLatin1String("--") + name));
    } else {
        QStringList names;
        for (const Option *option : begun)
            names.append(QLatin1String("'--") + QLatin1String(option->long_name) +
                         QLatin1Char('\''));
        *error = QStringLiteral("option %1 is ambiguous; possibilities: %2")
                     .arg(quoted(QLatin1String("--") + name), names.join(QLatin1Char(' ')));
    }
    return nullptr;
}

const Option *short_option(QChar letter)
{
    for (const Option &option : options) {
        // The zero test keeps rows without a short form, such as ffmpeg, from matching a null
        // character.
        if (option.short_name != 0 && letter == QLatin1Char(option.short_name))
            return &option;
    }
    return nullptr;
}

} // namespace

// Check the error before using the options: when it is set, they may hold what was read before the
// fault, and the folders are left empty.
Parsed parse(const QStringList &arguments)
{
    Parsed parsed;
    Options &into = parsed.options;
    QStringList operands;
    bool options_end = false;
    for (int i = 0; i < arguments.size() && parsed.error.isEmpty(); ++i) {
        const QString &argument = arguments.at(i);
        // A lone "-" is an operand, not an empty group of short options. After "--" everything is
        // an operand, even a second "--".
        if (options_end || argument == QLatin1String("-") ||
            !argument.startsWith(QLatin1Char('-'))) {
            operands.append(argument);
            continue;
        }
        if (argument == QLatin1String("--")) {
            options_end = true;
            continue;
        }
        if (argument.startsWith(QLatin1String("--"))) {
            const int equals = argument.indexOf(QLatin1Char('='));
            // Without "=", a length of -1 takes the rest of the argument. For "--jobs=4" the sign
            // is at index 6, so 4 characters from index 2 give "jobs".
            const QString name = argument.mid(2, equals < 0 ? -1 : equals - 2);
            const Option *option = long_option(name, &parsed.error);
            if (!option)
                break;
            // Messages use the full name even if a prefix was typed: "--q=1" is answered with
            // '--quiet'.
            const QString full = QLatin1String("--") + QLatin1String(option->long_name);
            if (!option->takes_value) {
                // The presence of "=" is what counts, so "--quiet=" is refused too, though nothing
                // follows the sign.
                if (equals >= 0)
                    parsed.error =
                        QStringLiteral("option %1 doesn't allow an argument").arg(quoted(full));
                else
                    parsed.error = take(into, *option, {});
                continue;
            }
            QString value;
            if (equals >= 0) {
                // Only the first "=" divides name from value, so a path may contain more of them.
                value = argument.mid(equals + 1);
            } else if (i + 1 < arguments.size()) {
                // Advancing i consumes the next argument whatever it looks like: in "--report -q",
                // "-q" is the file name and quiet stays off.
                value = arguments.at(++i);
            } else {
                parsed.error = QStringLiteral("option %1 requires an argument").arg(quoted(full));
                break;
            }
            parsed.error = take(into, *option, value);
            continue;
        }
        // Short options, one or more in one argument; one that takes a value
        // takes the rest of it, or the next argument.
        for (int at = 1; at < argument.size() && parsed.error.isEmpty(); ++at) {
            const Option *option = short_option(argument.at(at));
            if (!option) {
                parsed.error =
                    QStringLiteral("invalid option -- %1").arg(quoted(argument.mid(at, 1)));
                break;
            }
            if (!option->takes_value) {
                parsed.error = take(into, *option, {});
                continue;
            }
            // Everything after the letter is the value, an "=" included, so "-j=4" offers "=4" and
            // is refused as a number.
            QString value = argument.mid(at + 1);
            if (value.isEmpty()) {
                if (i + 1 >= arguments.size()) {
                    parsed.error = QStringLiteral("option requires an argument -- %1")
                                       .arg(quoted(QString(QLatin1Char(option->short_name))));
                    break;
                }
                value = arguments.at(++i);
            }
            parsed.error = take(into, *option, value);
            // The remaining letters, if there were any, were the value and must not be read as
            // options.
            break;
        }
    }
    // Help and version need no folders, so the operand count is skipped for them. An option error
    // still comes first, even beside --help.
    if (!parsed.error.isEmpty() || into.help || into.version)
        return parsed;
    if (operands.isEmpty())
        parsed.error = QStringLiteral("missing FLAC_FOLDER and OUTPUT_FOLDER");
    else if (operands.size() == 1)
        parsed.error = QStringLiteral("missing OUTPUT_FOLDER after %1").arg(quoted(operands.at(0)));
    else if (operands.size() > 2)
        parsed.error = QStringLiteral("extra operand %1").arg(quoted(operands.at(2)));
    else {
        // Stored as typed; whether the folders exist is not checked here.
        into.flac_folder = operands.at(0);
        into.output_folder = operands.at(1);
    }
    return parsed;
}

// The program name fills both places marked %1, since arg replaces every occurrence of the lowest
// marker; the job count then fills %2.
QString help(int default_jobs)
{
    return QStringLiteral(
               "Usage: %1 [OPTION]... FLAC_FOLDER OUTPUT_FOLDER\n"
               "Convert every FLAC file directly inside FLAC_FOLDER into an Apple Lossless\n"
               "(ALAC) .m4a file in OUTPUT_FOLDER, running FFmpeg once per file, and prove\n"
               "every sample of every output before it takes its name or replaces an\n"
               "earlier file. Sub-folders are not entered.\n"
               "\n"
               "      --ffmpeg=PATH    the FFmpeg program to run (by default ffmpeg.exe in\n"
               "                         the working folder, then, on Linux, ffmpeg on the\n"
               "                         search path, as the window takes it)\n"
               "  -j, --jobs=N         run at most N converters at once (by default the\n"
               "                         window's count for the processors this program\n"
               "                         may use: %2 here)\n"
               "  -q, --quiet          show no progress on standard error\n"
               "      --report=FILE    also write the report to FILE, as the window's Save\n"
               "                         Details writes it\n"
               "      --json           write one JSON record per file on standard output,\n"
               "                         in place of the report\n"
               "  -h, --help           display this help and exit\n"
               "      --version        output version information and exit\n"
               "\n"
               "Progress goes to standard error: one line redrawn in place on a terminal,\n"
               "plain lines otherwise. Standard output holds the report alone: the\n"
               "headline, what the conversion left out, then every file not converted\n"
               "with the reason, grouped by its kind.\n"
               "\n"
               "Exit status:\n"
               "  0    every file was converted\n"
               "  1    some file was not converted, or FLAC files came into the folder\n"
               "       while the batch ran\n"
               "  2    a wrong option or operand, a folder that is not there or cannot be\n"
               "       read, no converter that can run, or a report that could not be\n"
               "       written\n"
               "  130  ended by Ctrl+C, 143 by SIGTERM (or, on Windows, its console\n"
               "       closed): the running converters are stopped and their unfinished\n"
               "       files removed; files already converted stay\n"
               "\n"
               "Full documentation: man %1\n")
        .arg(QLatin1String(program))
        .arg(default_jobs);
}

QString version()
{
    // TARNWICK_VERSION has to be defined as a quoted string literal, because QStringLiteral works
    // only on literals.
    return QStringLiteral("%1 (Tarnwick) %2\n"
                          "Copyright (C) The Tarnwick developers.\n"
                          "License GPLv3+: GNU GPL version 3 or later "
                          "<https://gnu.org/licenses/gpl.html>.\n"
                          "This is free software: you are free to change and redistribute it.\n"
                          "There is NO WARRANTY, to the extent permitted by law.\n")
        .arg(QLatin1String(program), QStringLiteral(TARNWICK_VERSION));
}

QString try_help()
{
    return QStringLiteral("Try '%1 --help' for more information.\n").arg(QLatin1String(program));
}

} // namespace command_line
