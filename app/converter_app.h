#pragma once

#include "batch_summary.h"

#include <QRect>
#include <QStringList>
#include <QWidget>

#include <memory>

class ConversionThread;
class QCloseEvent;
class QDragEnterEvent;
class QDragMoveEvent;
class QDropEvent;
class QHBoxLayout;
class QMimeData;
class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;
class TaskbarProgress;

// The one window: pick the converter, the FLAC folder and the output folder,
// then convert the folder's FLAC files on background threads.
class ConverterApp : public QWidget
{
    Q_OBJECT

public:
    ConverterApp();
    ~ConverterApp() override;

    static void set_status_icon(QLabel *label, bool status);
    bool check_ffmpeg() const;
    // Whether the converter can still be used; when it cannot, the row shows
    // the red cross with the reason and Browse... is enabled again.
    bool converter_still_there();
    static int get_cpu_threads();
    // Most converter runs at once for a machine with `cpu_threads` processors.
    static int worker_count(int cpu_threads);
    // `placed` moved and shrunk as little as it takes to lie within `room`:
    // where the window opens on a screen smaller than it.
    static QRect placed_within(QRect placed, const QRect &room);

    // Takes `folder` as the FLAC folder, as a completed folder choice does.
    void use_flac_folder(const QString &folder);
    // Takes `folder` as the output folder, as a completed folder choice does.
    void use_output_folder(const QString &folder);
    void enable_convert_button();
    bool batch_running() const { return busy; }
    // Whether the desktop took the batch's last word on the taskbar button or
    // the launcher entry.
    bool taskbar_taken() const;
    // How often a batch's end has asked for the user's attention.
    int attention_requests() const { return attention_asked; }
    // What closing the window does to a running batch: its converters are
    // stopped and their unfinished files removed, and nothing of it reaches the
    // window any more. Does nothing between batches.
    void stop_batch();

    // What the window holds for the next batch. The setters take a value as it
    // stands, without the checks a choice in the window makes of it.
    const QString &converter() const { return ffmpeg_path; }
    void set_converter(const QString &path) { ffmpeg_path = path; }
    const QString &chosen_flac_folder() const { return flac_folder; }
    // The FLAC files the choice found; Convert reads the folder again.
    const QStringList &files() const { return flac_files; }
    void set_files(const QStringList &files) { flac_files = files; }
    const QString &chosen_output_folder() const { return output_folder; }
    void set_output_folder(const QString &folder) { output_folder = folder; }
    int processors() const { return cpu_threads; }
    int runs_at_once() const { return worker_threads; }
    void set_runs_at_once(int runs) { worker_threads = runs; }
    // The words shown in turn while a batch runs, and what turns them.
    const QStringList &loading_messages() const { return messages; }
    QTimer *message_ticker() const { return message_timer.get(); }
    // The running batch, or the last one; none before the first.
    ConversionThread *batch() const { return thread.get(); }

public slots:
    void browse_ffmpeg();
    void select_flac_folder();
    void select_output_folder();
    void start_conversion();
    void change_message();
    void conversion_finished();

protected:
    void closeEvent(QCloseEvent *event) override;
    // A folder dropped from a file manager on the FLAC row or the output row is
    // taken as that row's choice; anything else is refused.
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private slots:
    void show_progress(int finished, int total);

private:
    QString ffmpeg_path;
    QString flac_folder;
    QString output_folder;
    QStringList flac_files;
    int cpu_threads = 0;
    int worker_threads = 1;
    QStringList messages;
    std::unique_ptr<QTimer> message_timer;
    std::unique_ptr<ConversionThread> thread;

    // Owned by the window through its layouts.
    QLabel *ffmpeg_label = nullptr;
    QLabel *ffmpeg_status_label = nullptr;
    QPushButton *ffmpeg_browse_btn = nullptr;
    QLabel *flac_label = nullptr;
    QLabel *flac_status_label = nullptr;
    QPushButton *flac_select_btn = nullptr;
    QLabel *output_label = nullptr;
    QLabel *output_status_label = nullptr;
    QPushButton *output_select_btn = nullptr;
    QPushButton *convert_btn = nullptr;
    QProgressBar *progress_bar = nullptr;
    QLabel *loading_message = nullptr;
    QHBoxLayout *flac_row = nullptr;
    QHBoxLayout *output_row = nullptr;

    void initUI();
    // The row a drop at `position` would choose for: its layout, or none.
    QHBoxLayout *drop_row(const QPoint &position) const;
    // The one local folder that `data` names, or an empty string.
    static QString dropped_folder(const QMimeData *data);
    // The warning that the FLAC folder holds no FLAC file, or cannot be read;
    // at Convert, that nothing was converted, and what of the choice's is gone.
    void warn_no_flac_files(bool readable, const FolderChanges *at_convert = nullptr);
    void report_batch();
    void show_pending_progress();

    bool busy = false;
    // The batch's progress on the taskbar button or the launcher entry.
    std::unique_ptr<TaskbarProgress> taskbar;
    // How often a batch's end asked for the user's attention: only when the
    // window was not the active one.
    int attention_asked = 0;
    // The bar is repainted at most once per frame, with the newest count.
    QTimer *progress_frame = nullptr;
    int progress_finished = 0;
    int progress_total = 0;
    // A choice made while the batch runs is the next batch's: the end of this
    // one reads the folder it took its files from.
    QString batch_folder;
    // How that folder changed from its choice to Convert, then while the
    // batch ran.
    FolderChanges folder_changes;
};
