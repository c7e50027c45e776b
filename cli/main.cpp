// tarnwick-convert: the window's batch from a shell. The same engine takes the
// same files, runs the same converter and proves every output; the report is
// the end box's words.

#include "batch_plan.h"
#include "batch_summary.h"
#include "command_line.h"
#include "conversion_thread.h"
#include "converter_places.h"
#include "converter_program.h"
#include "outputs.h"
#include "process_end.h"
#include "processors.h"
#include "progress.h"
#include "records.h"
#include "source_folder.h"
#include "terminal.h"
#include "termination_signals.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QTimer>

#include <memory>
#include <optional>

namespace
{

// The exit statuses that are not a signal's.
constexpr int all_converted = 0;
constexpr int some_not_converted = 1;
constexpr int usage_error = 2;

// How long a stop waits for the batch to end its converters, as the window's
// close waits.
constexpr unsigned long stop_wait_ms = 2000;

void say(const QString &words)
{
    terminal::write(terminal::Stream::err,
                    QStringLiteral("tarnwick-convert: ") + words + QLatin1Char('\n'));
}

// A path in a message: a line break or an escape sequence in a name must
// neither split the message nor reach the terminal as itself.
QString quoted(const QString &path)
{
    return QLatin1Char('\'') + batch_summary::one_line(QDir::toNativeSeparators(path)) +
           QLatin1Char('\'');
}

// Why `folder` cannot be the batch's FLAC folder or output folder, or an
// empty string.
QString folder_refusal(const QString &what, const QString &folder)
{
    const QFileInfo info(folder);
    if (!info.exists())
        return QStringLiteral("the %1 %2 does not exist").arg(what, quoted(folder));
    if (!info.isDir())
        return QStringLiteral("the %1 %2 is not a folder").arg(what, quoted(folder));
    return {};
}

// Why --report's file may not be `report`: it is one of the batch's FLAC
// files, or where one of its outputs goes, which the report written at the
// end would replace; or an empty string.
QString report_in_the_way(const QString &report, const QStringList &inputs,
                          const QString &output_folder)
{
    const QFileInfo info(report);
    const QString path = QDir::cleanPath(info.absoluteFilePath());
    const Qt::CaseSensitivity names =
        outputs::platform_folds_case() ? Qt::CaseInsensitive : Qt::CaseSensitive;
    for (const QString &input : inputs) {
        // QFileInfo's equality of existing files sees through links.
        if (info.exists() && QFileInfo(input) == info)
            return QStringLiteral("the report %1 is one of the FLAC files to convert; give "
                                  "another file with --report")
                .arg(quoted(report));
        const QString output = batch_plan::output_path(input, output_folder);
        if (path.compare(output, names) == 0 || (info.exists() && QFileInfo(output) == info))
            return QStringLiteral("the report %1 is where the output of %2 goes; give another "
                                  "file with --report")
                .arg(quoted(report), quoted(QFileInfo(input).fileName()));
    }
    return {};
}

// The converter the batch runs, or why there is none that can run.
struct Converter {
    QString path;
    QString refusal;
};
Converter find_converter(const QString &named)
{
    const QString path = named.isEmpty() ? converter_program::default_path() : named;
    if (!QFileInfo(path).isFile()) {
        if (named.isEmpty())
            return {path, QStringLiteral("no converter found: %1; name one with --ffmpeg=PATH")
                              .arg(converter_places::said())};
        if (QFileInfo(path).isDir())
            return {path, QStringLiteral("%1: %2").arg(
                              reasons::converter_refused(quoted(path)),
                              reasons::words(Reason::of(Reason::What::converter_is_folder)))};
        return {path, QStringLiteral("no converter at %1").arg(quoted(path))};
    }
    const Reason refused = converter_program::refusal(path);
    if (refused.failed())
        return {path, QStringLiteral("%1: %2").arg(reasons::converter_refused(quoted(path)),
                                                   reasons::words(refused))};
    return {path, {}};
}

// What the end of the batch prints and writes; false when --report's file
// could not be written.
bool tell(const ConversionThread &batch, const command_line::Options &options,
          const batch_summary::Origin &origin, const FolderChanges &changes)
{
    const BatchSummary summary = BatchSummary::of(batch.outcomes(), batch.subfolders(), changes);
    const QString not_written = terminal::write(
        terminal::Stream::out, options.json ? records::of(batch.outcomes(), origin.output_folder)
                                            : batch_summary::told(summary));
    // A full drive, or standard output closed: the report is lost, and a
    // script must not take the batch's status for it.
    bool told = not_written.isEmpty();
    if (!told)
        say(QStringLiteral("the report could not be written to standard output: %1")
                .arg(not_written));
    if (options.report.isEmpty())
        return told;
    const QString error = batch_summary::save(
        options.report, batch_summary::saved_text(summary, batch_summary::title(), origin,
                                                  QDateTime::currentDateTime()));
    if (error.isEmpty())
        return told;
    say(QStringLiteral("the report could not be written to %1: %2")
            .arg(quoted(options.report), error));
    return false;
}

int run(const command_line::Options &options)
{
    const Converter converter = find_converter(options.ffmpeg);
    if (!converter.refusal.isEmpty()) {
        say(converter.refusal);
        return usage_error;
    }
    const QString flac_folder = QDir::cleanPath(QFileInfo(options.flac_folder).absoluteFilePath());
    const QString output_folder =
        QDir::cleanPath(QFileInfo(options.output_folder).absoluteFilePath());
    for (const QString &refusal :
         {folder_refusal(QStringLiteral("FLAC folder"), flac_folder),
          folder_refusal(QStringLiteral("output folder"), output_folder)}) {
        if (!refusal.isEmpty()) {
            say(refusal);
            return usage_error;
        }
    }
    if (!options.report.isEmpty()) {
        const QString report_folder = QFileInfo(options.report).absolutePath();
        if (!QFileInfo(report_folder).isDir()) {
            say(QStringLiteral("the folder of the report %1 does not exist")
                    .arg(quoted(options.report)));
            return usage_error;
        }
        if (QFileInfo(options.report).isDir()) {
            say(QStringLiteral("the report %1 is a folder; give a file with --report")
                    .arg(quoted(options.report)));
            return usage_error;
        }
    }
    const std::optional<QStringList> files = source_folder::scan(flac_folder);
    if (!files) {
        say(QStringLiteral("the FLAC folder %1 cannot be read").arg(quoted(flac_folder)));
        return usage_error;
    }
    if (!options.report.isEmpty()) {
        const QString refusal = report_in_the_way(options.report, *files, output_folder);
        if (!refusal.isEmpty()) {
            say(refusal);
            return usage_error;
        }
    }
    const int jobs =
        options.jobs > 0 ? options.jobs : processors::runs_at_once(processors::usable());

    ConversionThread batch(converter.path, *files, output_folder, jobs);
    batch.set_flac_folder(flac_folder);
    const batch_summary::Origin origin{QFileInfo(converter.path).absoluteFilePath(), flac_folder,
                                       output_folder};
    const bool on_terminal = terminal::is_terminal(terminal::Stream::err);
    std::unique_ptr<Progress> progress;
    if (!options.quiet)
        progress = std::make_unique<Progress>(int(files->size()), on_terminal);
    QTimer redraw;
    if (progress && on_terminal) {
        QObject::connect(&redraw, &QTimer::timeout, &redraw, [&] { progress->redraw(); });
        redraw.start(1000);
    }
    QObject::connect(&batch, &ConversionThread::file_finished, &batch, [&](int finished, int) {
        if (progress)
            progress->finished(finished, batch.failed_so_far());
    });
    QObject::connect(&batch, &ConversionThread::conversion_finished, QCoreApplication::instance(),
                     &QCoreApplication::quit);
    // Ended from outside, as the window's close ends its batch: the converters
    // stopped, their unfinished files removed; what the batch did is still
    // told, where it ended in time.
    termination_signals::end_on_console_events(QCoreApplication::instance(), [&] {
        redraw.stop();
        if (progress)
            progress->end();
        batch.cancel();
        if (batch.wait(stop_wait_ms)) {
            ConversionThread::end_all_runs();
            tell(batch, options, origin, {});
        }
    });

    batch.start();
    QCoreApplication::exec();
    batch.wait();
    terminal::end_at_once_by_signals();
    redraw.stop();
    if (progress)
        progress->end();
    // FLAC files that came while the batch ran were not converted, as the
    // window says: neither the report nor the status may say that all were.
    FolderChanges changes;
    const QStringList taken_now = source_folder::scan(flac_folder).value_or(QStringList());
    const QSet<QString> taken(files->cbegin(), files->cend());
    for (const QString &file : taken_now) {
        if (!taken.contains(file))
            changes.added_during_batch.append(file);
    }
    if (!tell(batch, options, origin, changes))
        return usage_error;
    return batch.failed_count() == 0 && changes.added_during_batch.isEmpty() ? all_converted
                                                                             : some_not_converted;
}

} // namespace

int main(int argc, char *argv[])
{
    terminal::hold_closed_streams();
    QCoreApplication app(argc, argv);
    int code = 0;
    {
        const command_line::Parsed parsed = command_line::parse(app.arguments().mid(1));
        if (!parsed.error.isEmpty()) {
            say(parsed.error);
            terminal::write(terminal::Stream::err, command_line::try_help());
            code = usage_error;
        } else if (parsed.options.help || parsed.options.version) {
            const QString error = terminal::write(
                terminal::Stream::out,
                parsed.options.help
                    ? command_line::help(processors::runs_at_once(processors::usable()))
                    : command_line::version());
            if (!error.isEmpty()) {
                say(QStringLiteral("write error: %1").arg(error));
                code = usage_error;
            }
        } else {
            code = run(parsed.options);
        }
    }
    return process_end::leave(code);
}
