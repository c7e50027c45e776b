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

    // What closing the window does to a running batch: its converters are
    // stopped and their unfinished files removed, and nothing of it reaches the
    // window any more. Does nothing between batches.
    void stop_batch();

protected:
    void closeEvent(QCloseEvent *event) override;
    // A folder dropped from a file manager on the FLAC row or the output row is
    // taken as that row's choice; anything else is refused.
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private slots:
    void browse_ffmpeg();
    void select_flac_folder();
    void select_output_folder();
    void start_conversion();
    void change_message();
    void conversion_finished();
    void show_progress(int finished, int total);

private:
    // The suites' and the benchmark's one way in, beside the parts found by
    // their names: converter_app_p.h.
    friend class ConverterAppSeam;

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
    bool check_ffmpeg() const;
    // Whether the converter can still be used; when it cannot, the row shows
    // the red cross with the reason and Browse... is enabled again.
    bool converter_still_there();
    // `placed` moved and shrunk as little as it takes to lie within `room`:
    // where the window opens on a screen smaller than it.
    static QRect placed_within(QRect placed, const QRect &room);
    // Takes `folder` as the FLAC folder, as a completed folder choice does.
    void use_flac_folder(const QString &folder);
    // Takes `folder` as the output folder, as a completed folder choice does.
    void use_output_folder(const QString &folder);
    void enable_convert_button();
    // The box that says the converter cannot be used, and why: when it is
    // chosen, or at Convert, once it has gone or changed since it was found.
    enum class Refused { at_choice, at_convert };
    void refuse_converter(Refused when);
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
