// tarnwick-convert: the window's batch from a shell. The same engine takes the
// same files, runs the same converter and proves every output; the report is
// the end box's words.

#include "batch_summary.h"
#include "command_line.h"
#include "conversion_thread.h"
#include "converter_places.h"
#include "converter_program.h"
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

QString quoted(const QString &path)
{
    return QLatin1Char('\'') + QDir::toNativeSeparators(path) + QLatin1Char('\'');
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
            return {path, QStringLiteral("%1 cannot be used as the converter: %2")
                              .arg(quoted(path),
                                   reasons::words(Reason::of(Reason::What::converter_is_folder)))};
        return {path, QStringLiteral("no converter at %1").arg(quoted(path))};
    }
    const Reason refused = converter_program::refusal(path);
    if (refused.failed())
        return {path, QStringLiteral("%1 cannot be used as the converter: %2")
                          .arg(quoted(path), reasons::words(refused))};
    return {path, {}};
}

// What the end of the batch prints and writes; false when --report's file
// could not be written.
bool tell(const ConversionThread &batch, const command_line::Options &options,
          const batch_summary::Origin &origin)
{
    const BatchSummary summary = BatchSummary::of(batch.outcomes(), batch.subfolders());
    terminal::write(terminal::Stream::out, options.json
                                               ? records::of(batch.outcomes(), origin.output_folder)
                                               : batch_summary::told(summary));
    if (options.report.isEmpty())
        return true;
    const QString error = batch_summary::save(
        options.report, batch_summary::saved_text(summary, batch_summary::title(), origin,
                                                  QDateTime::currentDateTime()));
    if (error.isEmpty())
        return true;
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
    }
    const std::optional<QStringList> files = source_folder::scan(flac_folder);
    if (!files) {
        say(QStringLiteral("the FLAC folder %1 cannot be read").arg(quoted(flac_folder)));
        return usage_error;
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
        progress = std::make_unique<Progress>(int(files->size()), on_terminal,
                                              terminal::columns(terminal::Stream::err));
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
            tell(batch, options, origin);
        }
    });

    batch.start();
    QCoreApplication::exec();
    batch.wait();
    redraw.stop();
    if (progress)
        progress->end();
    if (!tell(batch, options, origin))
        return usage_error;
    return batch.failed_count() == 0 ? all_converted : some_not_converted;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    int code = 0;
    {
        const command_line::Parsed parsed = command_line::parse(app.arguments().mid(1));
        if (!parsed.error.isEmpty()) {
            say(parsed.error);
            terminal::write(terminal::Stream::err, command_line::try_help());
            code = usage_error;
        } else if (parsed.options.help) {
            terminal::write(terminal::Stream::out,
                            command_line::help(processors::runs_at_once(processors::usable())));
        } else if (parsed.options.version) {
            terminal::write(terminal::Stream::out, command_line::version());
        } else {
            code = run(parsed.options);
        }
    }
    return process_end::leave(code);
}
