#pragma once

// The window's one way in for its suites and the benchmark, beside its parts
// found by their names: what it holds for the next batch, the steps its
// dialogs' choices end in, and the batch it runs. The program itself never
// includes it.

#include "converter_app.h"
#include "taskbar_progress.h"

#include <QRect>
#include <QString>
#include <QStringList>
#include <QTimer>

class ConverterAppSeam
{
public:
    explicit ConverterAppSeam(ConverterApp &window) : app(window) {}

    // What the window holds for the next batch.
    const QString &converter() const { return app.ffmpeg_path; }
    const QString &flac_folder() const { return app.flac_folder; }
    // The FLAC files the choice found; Convert reads the folder again.
    const QStringList &files() const { return app.flac_files; }
    const QString &output_folder() const { return app.output_folder; }
    int processors() const { return app.cpu_threads; }
    int runs_at_once() const { return app.worker_threads; }
    // Whether the converter is one the window would take, asked of the disk now.
    bool converter_usable() const { return app.check_ffmpeg(); }

    // Takes `path` as the converter as it stands, without the checks its
    // choice makes and without changing its row: as one found at start that
    // has since changed.
    void set_converter(const QString &path) { app.ffmpeg_path = path; }
    // The steps a completed folder choice ends in, without the dialog.
    void use_flac_folder(const QString &folder) { app.use_flac_folder(folder); }
    void use_output_folder(const QString &folder) { app.use_output_folder(folder); }
    void set_runs_at_once(int runs) { app.worker_threads = runs; }
    // Browse..., even while the button is off.
    void browse_ffmpeg() { app.browse_ffmpeg(); }

    // The words shown in turn while a batch runs, and what turns them: none
    // before the first batch.
    const QStringList &loading_messages() const { return app.messages; }
    QTimer *message_ticker() const { return app.message_timer.get(); }
    // The running batch, or the last one; none before the first.
    ConversionThread *batch() const { return app.thread.get(); }
    bool batch_running() const { return app.busy; }
    // Whether the desktop took the batch's last word on the taskbar button or
    // the launcher entry.
    bool taskbar_taken() const { return app.taskbar->taken(); }
    // How often a batch's end has asked for the user's attention.
    int attention_requests() const { return app.attention_asked; }

    static QRect placed_within(QRect placed, const QRect &room)
    {
        return ConverterApp::placed_within(placed, room);
    }

private:
    ConverterApp &app;
};
