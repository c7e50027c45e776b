#include "converter_app.h"

#include "batch_report.h"
#include "conversion_thread.h"
#include "converter_program.h"
#include "dialog_settings.h"
#include "processors.h"
#include "source_folder.h"
#include "taskbar_progress.h"

#include <QApplication>
#include <QBrush>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QRandomGenerator>
#include <QScreen>
#include <QSet>
#include <QStyle>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <utility>

namespace
{

// How long a close waits for a cancelled batch to stop its converters.
constexpr unsigned long close_wait_ms = 2000;

// One frame: a fast batch finishes files far more often than a screen shows them.
constexpr int progress_frame_ms = 16;

// What a status label says to assistive technology and in its tooltip, for each
// state of its row; set_status_icon picks the words for the glyph it paints.
constexpr char found_property[] = "tarnwick_found_text";
constexpr char missing_property[] = "tarnwick_missing_text";
// The path a row's choice names, shown after those words.
constexpr char path_property[] = "tarnwick_path";
// Why the choice cannot be used, when it is there but refused, shown last.
constexpr char why_property[] = "tarnwick_why";

void describe_status(QLabel *label, const QString &state)
{
    label->setToolTip(state);
    label->setAccessibleDescription(state);
}

void name_status_label(QLabel *label, const QString &row, const QString &found,
                       const QString &missing)
{
    label->setAccessibleName(row);
    label->setProperty(found_property, found);
    label->setProperty(missing_property, missing);
    describe_status(label, QStringLiteral("Nothing chosen yet"));
}

// Paints the row's glyph, a green disc or a red cross, and says in words what
// it stands for.
void set_status_icon(QLabel *label, bool status)
{
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    if (status) {
        painter.setBrush(QBrush(Qt::green));
        painter.drawEllipse(0, 0, 15, 15);
    } else {
        painter.setPen(QColor(Qt::red));
        painter.drawLine(0, 0, 15, 15);
        painter.drawLine(0, 15, 15, 0);
    }
    painter.end();
    label->setPixmap(pixmap);
    const QVariant words = label->property(status ? found_property : missing_property);
    if (!words.isValid())
        return;
    const QString path = label->property(path_property).toString();
    const QString why = status ? QString() : label->property(why_property).toString();
    describe_status(
        label, (path.isEmpty() ? words.toString() : words.toString() + QLatin1String(": ") + path) +
                   (why.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(why)));
}

// Paints the glyph, and says which path it stands for and, when given, why it
// cannot be used.
void show_choice(QLabel *label, bool status, const QString &path, const QString &why = QString())
{
    label->setProperty(path_property, QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath()));
    label->setProperty(why_property, why);
    set_status_icon(label, status);
}

// Why the converter at `path` is refused, in words; empty when nothing stands
// there (or it is taken).
QString refusal_words(const QString &path)
{
    return QFileInfo::exists(path) ? reasons::words(converter_program::refusal(path)) : QString();
}

// Where a folder dialog opens before any folder has been chosen: where the
// toolkit opens by itself (the working folder), unless that is the program's
// own or the root folder (where menus and launchers start programs), which
// hold nothing of the user's: then the user's home.
QString first_dialog_start()
{
    if (QFileInfo(QDir::currentPath()) == QFileInfo(QCoreApplication::applicationDirPath()) ||
        QDir::current().isRoot())
        return QDir::homePath();
    return {};
}

// Buttons in a plain window answer only Space; Return presses the focused one,
// as in a dialog.
QPushButton *make_button(const QString &text, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setAutoDefault(true);
    // Some styles leave a few pixels around the text: a line's height on each
    // side keeps it clear of the edges however small the window is made.
    const QFontMetrics metrics = button->fontMetrics();
    button->setMinimumWidth(metrics.horizontalAdvance(text) + 2 * metrics.height());
    return button;
}

// Where over the window a drag is, in either Qt's terms.
QPoint drop_position(const QDropEvent *event)
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    return event->position().toPoint();
#else
    return event->pos();
#endif
}

// The files of `files` that `others` does not hold, in their order.
QStringList missing_from(const QStringList &files, const QStringList &others)
{
    const QSet<QString> known(others.cbegin(), others.cend());
    QStringList missing;
    for (const QString &file : files) {
        if (!known.contains(file))
            missing.append(file);
    }
    return missing;
}

QHBoxLayout *make_row(QLabel *caption, QLabel *status, QPushButton *button)
{
    auto *row = new QHBoxLayout;
    row->addWidget(caption);
    row->addWidget(status);
    row->addStretch();
    row->addWidget(button);
    return row;
}

} // namespace

QRect ConverterApp::placed_within(QRect placed, const QRect &room)
{
    placed.setSize(placed.size().boundedTo(room.size()));
    placed.moveLeft(qBound(room.left(), placed.left(), room.right() - placed.width() + 1));
    placed.moveTop(qBound(room.top(), placed.top(), room.bottom() - placed.height() + 1));
    return placed;
}

ConverterApp::ConverterApp()
{
    setWindowTitle(QStringLiteral("Tarnwick"));
    // Its size and place where they fit; on a small screen at 200 %, moved
    // and shrunk into the screen's free area, title bar and all, so that
    // every button stays in reach.
    QRect placed(100, 100, 600, 300);
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        const int title_bar = style()->pixelMetric(QStyle::PM_TitleBarHeight);
        placed = placed_within(placed, screen->availableGeometry().adjusted(0, title_bar, 0, 0));
    }
    setGeometry(placed);

    ffmpeg_path = converter_program::default_path();

    cpu_threads = processors::usable();
    worker_threads = processors::runs_at_once(cpu_threads);

    messages = QStringList{
        QStringLiteral("Debugging vocals..."),
        QStringLiteral("Calculating guitar solo length..."),
        QStringLiteral("Adjusting imaginary reverb..."),
        QStringLiteral("Looking up Apple's iPod keynote..."),
        QStringLiteral("Polishing ones and zeros..."),
        QStringLiteral("Synchronizing time streams..."),
        QStringLiteral("Reversing the polarity..."),
        QStringLiteral("Aligning drums with NTP server..."),
        QStringLiteral("Importing additional CPU time..."),
        QStringLiteral("Calling my therapist..."),
        QStringLiteral("Tuning the air guitar..."),
        QStringLiteral("Trying as hard as I can..."),
        QStringLiteral("Judging your musical tastes..."),
        QStringLiteral("Reading the ALAC Wikipedia page..."),
        QStringLiteral("Ironing out wrinkles..."),
        QStringLiteral("Thinking, learning..."),
    };

    initUI();
    taskbar = std::make_unique<TaskbarProgress>(this);
}

// Declared here so that the job's and the timer's destructors are seen: the
// job's cancels and waits for a batch still running.
ConverterApp::~ConverterApp() = default;

void ConverterApp::initUI()
{
    ffmpeg_label = new QLabel(QStringLiteral("FFmpeg:"), this);
    ffmpeg_status_label = new QLabel(this);
    name_status_label(ffmpeg_status_label, QStringLiteral("FFmpeg status"),
                      QStringLiteral("FFmpeg found"), QStringLiteral("FFmpeg not found"));
    ffmpeg_browse_btn = make_button(QStringLiteral("Browse..."), this);
    if (check_ffmpeg()) {
        show_choice(ffmpeg_status_label, true, ffmpeg_path);
        ffmpeg_browse_btn->setEnabled(false);
    } else {
        show_choice(ffmpeg_status_label, false, ffmpeg_path, refusal_words(ffmpeg_path));
    }
    connect(ffmpeg_browse_btn, &QPushButton::clicked, this, &ConverterApp::browse_ffmpeg);

    flac_label = new QLabel(QStringLiteral("FLAC Folder:"), this);
    flac_status_label = new QLabel(this);
    name_status_label(flac_status_label, QStringLiteral("FLAC folder status"),
                      QStringLiteral("FLAC files found"), QStringLiteral("No FLAC files found"));
    flac_select_btn = make_button(QStringLiteral("Select FLAC Folder"), this);
    connect(flac_select_btn, &QPushButton::clicked, this, &ConverterApp::select_flac_folder);

    output_label = new QLabel(QStringLiteral("Output Folder:"), this);
    output_status_label = new QLabel(this);
    name_status_label(output_status_label, QStringLiteral("Output folder status"),
                      QStringLiteral("Output folder chosen"), QStringLiteral("No output folder"));
    output_select_btn = make_button(QStringLiteral("Select Output Folder"), this);
    connect(output_select_btn, &QPushButton::clicked, this, &ConverterApp::select_output_folder);

    convert_btn = make_button(QStringLiteral("Convert"), this);
    convert_btn->setEnabled(false);
    connect(convert_btn, &QPushButton::clicked, this, &ConverterApp::start_conversion);

    // Shown only while a batch runs, in a place kept for it, so that nothing
    // the user may be about to click moves when a batch starts or ends.
    progress_bar = new QProgressBar(this);
    progress_bar->setAccessibleName(QStringLiteral("Conversion progress"));
    QSizePolicy kept_place = progress_bar->sizePolicy();
    kept_place.setRetainSizeWhenHidden(true);
    progress_bar->setSizePolicy(kept_place);
    progress_bar->hide();
    progress_frame = new QTimer(this);
    progress_frame->setSingleShot(true);
    progress_frame->setTimerType(Qt::PreciseTimer);
    progress_frame->setInterval(progress_frame_ms);
    connect(progress_frame, &QTimer::timeout, this, &ConverterApp::show_pending_progress);

    loading_message = new QLabel(QStringLiteral(" "), this);
    loading_message->setAlignment(Qt::AlignCenter);
    loading_message->setFixedHeight(20);

    // Each part by its field's name, as tools that drive the window find it.
    const std::pair<QWidget *, const char *> parts[] = {
        {ffmpeg_label, "ffmpeg_label"},           {ffmpeg_status_label, "ffmpeg_status_label"},
        {ffmpeg_browse_btn, "ffmpeg_browse_btn"}, {flac_label, "flac_label"},
        {flac_status_label, "flac_status_label"}, {flac_select_btn, "flac_select_btn"},
        {output_label, "output_label"},           {output_status_label, "output_status_label"},
        {output_select_btn, "output_select_btn"}, {convert_btn, "convert_btn"},
        {progress_bar, "progress_bar"},           {loading_message, "loading_message"},
    };
    for (const auto &part : parts)
        part.first->setObjectName(QLatin1String(part.second));

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(make_row(ffmpeg_label, ffmpeg_status_label, ffmpeg_browse_btn));
    flac_row = make_row(flac_label, flac_status_label, flac_select_btn);
    layout->addLayout(flac_row);
    output_row = make_row(output_label, output_status_label, output_select_btn);
    layout->addLayout(output_row);
    layout->addWidget(convert_btn);
    layout->addWidget(progress_bar);
    layout->addWidget(loading_message);
    setAcceptDrops(true);
    // Never so small that a button's text meets its edges.
    setMinimumSize(layout->sizeHint());
}

bool ConverterApp::check_ffmpeg() const
{
    return QFileInfo(ffmpeg_path).isFile() && !converter_program::refusal(ffmpeg_path).failed();
}

bool ConverterApp::converter_still_there()
{
    if (check_ffmpeg())
        return true;
    // A converter found once and gone since (a stick pulled out, a file put
    // away by a virus scanner, an upgrade): the row says so, and Browse...
    // puts it right.
    convert_btn->setEnabled(false);
    if (ffmpeg_browse_btn->isEnabled())
        return false; // the row says so already
    const QString why = QFileInfo::exists(ffmpeg_path)
                            ? refusal_words(ffmpeg_path)
                            : reasons::words(Reason::of(Reason::What::converter_gone));
    show_choice(ffmpeg_status_label, false, ffmpeg_path, why);
    ffmpeg_browse_btn->setEnabled(true);
    return false;
}

void ConverterApp::browse_ffmpeg()
{
    const DialogSettingsKept kept;
    const QString path =
        QFileDialog::getOpenFileName(this, QStringLiteral("Select ffmpeg.exe"), QString(),
                                     QStringLiteral("Executable Files (ffmpeg.exe);;All Files (*)"),
                                     nullptr, QFileDialog::DontUseNativeDialog);
    if (path.isEmpty())
        return;
    ffmpeg_path = path;
    if (check_ffmpeg()) {
        show_choice(ffmpeg_status_label, true, ffmpeg_path);
        ffmpeg_browse_btn->setEnabled(false);
        enable_convert_button();
    } else {
        refuse_converter(Refused::at_choice);
    }
}

void ConverterApp::refuse_converter(Refused when)
{
    // A file that is there but no program says why it was not taken.
    const bool there = QFileInfo::exists(ffmpeg_path);
    const Reason why = there ? converter_program::refusal(ffmpeg_path) : Reason();
    const bool at_convert = when == Refused::at_convert;
    const QString headline =
        there ? reasons::converter_refused(QFileInfo(ffmpeg_path).fileName()) + QLatin1Char('.')
        : at_convert ? reasons::sentence(Reason::of(Reason::What::converter_gone))
                     : reasons::converter_not_found() + QLatin1Char('.');
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Error"), headline, QMessageBox::Ok,
                    this);
    // At Convert, what puts it right.
    QString informative = reasons::sentence(why);
    if (at_convert)
        informative = why.failed() ? informative + QStringLiteral(" Choose another with Browse...")
                                   : QStringLiteral("Choose it again with Browse...");
    if (!informative.isEmpty())
        box.setInformativeText(informative);
    box.exec();
}

void ConverterApp::select_flac_folder()
{
    const DialogSettingsKept kept;
    const QString folder = QFileDialog::getExistingDirectory(
        this, QStringLiteral("Select FLAC Folder"),
        flac_folder.isEmpty() && output_folder.isEmpty() ? first_dialog_start() : QString(),
        QFileDialog::ShowDirsOnly);
    if (!folder.isEmpty())
        use_flac_folder(folder);
}

void ConverterApp::use_flac_folder(const QString &folder)
{
    flac_folder = folder;
    const std::optional<QStringList> listed = source_folder::scan(folder);
    const bool readable = listed.has_value();
    flac_files = listed.value_or(QStringList());
    if (!flac_files.isEmpty()) {
        show_choice(flac_status_label, true, folder);
        enable_convert_button();
        return;
    }
    show_choice(flac_status_label, false, folder);
    warn_no_flac_files(readable);
}

void ConverterApp::warn_no_flac_files(bool readable, const FolderChanges *at_convert)
{
    QMessageBox box(QMessageBox::Warning, QStringLiteral("No FLAC Files"),
                    readable ? QStringLiteral("No .flac files found in the selected directory.")
                             : QStringLiteral("The selected directory could not be read."),
                    QMessageBox::Ok, this);
    QStringList said;
    const int gone = at_convert ? at_convert->gone_since_choice.size() : 0;
    if (at_convert)
        said << QStringLiteral("Nothing was converted.");
    if (gone > 0)
        said << (gone == 1
                     ? QStringLiteral("The FLAC file it held when it was chosen is gone.")
                     : QStringLiteral("The %1 FLAC files it held when it was chosen are gone.")
                           .arg(gone));
    // A library of Artist/Album folders chosen at its top: say why nothing was
    // found, and what to choose instead.
    const source_folder::Below below =
        readable ? source_folder::flac_files_below(flac_folder) : source_folder::Below{};
    if (below.files > 0)
        said << QStringLiteral(
                    "Its sub-folders hold %1%2 FLAC %3, in %4 %5. Only the files directly "
                    "inside the chosen folder are converted: choose a folder that holds "
                    "them.")
                    .arg(below.more ? QStringLiteral("at least ") : QString())
                    .arg(below.files)
                    .arg(below.files == 1 ? QStringLiteral("file") : QStringLiteral("files"))
                    .arg(below.folders)
                    .arg(below.folders == 1 ? QStringLiteral("folder") : QStringLiteral("folders"));
    box.setInformativeText(said.join(QLatin1Char(' ')));
    // Named as the end of a batch names them; the box itself says that
    // nothing was converted.
    if (gone > 0) {
        BatchSummary named = BatchSummary::of({}, {}, *at_convert);
        named.note.clear();
        box.setDetailedText(named.details());
    }
    box.exec();
}

void ConverterApp::select_output_folder()
{
    const DialogSettingsKept kept;
    const QString folder = QFileDialog::getExistingDirectory(
        this, QStringLiteral("Select Output Folder"),
        !flac_folder.isEmpty()    ? flac_folder
        : output_folder.isEmpty() ? first_dialog_start()
                                  : QString(),
        QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
    if (!folder.isEmpty())
        use_output_folder(folder);
}

void ConverterApp::use_output_folder(const QString &folder)
{
    output_folder = folder;
    show_choice(output_status_label, true, folder);
    enable_convert_button();
}

void ConverterApp::enable_convert_button()
{
    // One batch at a time: Convert comes back only once the batch is reported.
    if (busy)
        return;
    if (converter_still_there() && !flac_files.isEmpty() && !output_folder.isEmpty())
        convert_btn->setEnabled(true);
}

void ConverterApp::start_conversion()
{
    if (!converter_still_there()) {
        // A press that only changed the row's glyph would read as a dead button.
        refuse_converter(Refused::at_convert);
        return;
    }
    // The folder as it is now: files come and go between its choice and
    // Convert, and the batch takes those there now.
    QStringList files = flac_files;
    folder_changes = FolderChanges();
    if (!flac_folder.isEmpty()) {
        const std::optional<QStringList> listed = source_folder::scan(flac_folder);
        files = listed.value_or(QStringList());
        folder_changes.gone_since_choice = missing_from(flac_files, files);
        folder_changes.added_since_choice = missing_from(files, flac_files);
        show_choice(flac_status_label, !files.isEmpty(), flac_folder);
        if (files.isEmpty()) {
            // No batch of nothing: the choice's warning, and Convert stays on
            // for when the files are back. A folder that cannot be read says
            // nothing of its files.
            if (!listed)
                folder_changes = FolderChanges();
            warn_no_flac_files(listed.has_value(), &folder_changes);
            return;
        }
    }
    convert_btn->setEnabled(false);
    busy = true;
    change_message();

    message_timer = std::make_unique<QTimer>();
    connect(message_timer.get(), &QTimer::timeout, this, &ConverterApp::change_message);
    message_timer->start(1000);

    thread = std::make_unique<ConversionThread>(ffmpeg_path, files, output_folder, worker_threads);
    batch_folder = flac_folder;
    thread->set_flac_folder(batch_folder);
    connect(thread.get(), &ConversionThread::conversion_finished, this,
            &ConverterApp::conversion_finished);
    connect(thread.get(), &ConversionThread::file_finished, this, &ConverterApp::show_progress);

    if (!files.isEmpty()) {
        progress_bar->setRange(0, files.size());
        progress_bar->setValue(0);
        progress_bar->show();
    }
    thread->start();
}

void ConverterApp::change_message()
{
    loading_message->setText(messages.at(QRandomGenerator::global()->bounded(messages.size())));
}

void ConverterApp::show_progress(int finished, int total)
{
    progress_finished = finished;
    progress_total = total;
    if (!progress_frame->isActive())
        progress_frame->start();
}

void ConverterApp::show_pending_progress()
{
    progress_bar->setRange(0, progress_total);
    progress_bar->setValue(progress_finished);
    taskbar->show(progress_finished, progress_total, false);
}

void ConverterApp::conversion_finished()
{
    // The final count, before the report covers the window.
    if (progress_frame->isActive()) {
        progress_frame->stop();
        show_pending_progress();
    }
    message_timer->stop();
    loading_message->setText(QStringLiteral(" "));
    const int total = thread->flac_files.size();
    if (thread->failed_count() > 0)
        taskbar->show(total, total, true);
    // A long batch runs while the user does other things: the end is worth a
    // look, before the box that tells of it.
    if (!isActiveWindow()) {
        QApplication::alert(this);
        ++attention_asked;
    }
    // A converter that went away during the batch shows as gone while the
    // report is up, with Browse... to choose it again.
    converter_still_there();
    // FLAC files that came while the batch ran were not converted: the report
    // must not say that all were.
    if (!batch_folder.isEmpty())
        folder_changes.added_during_batch = missing_from(
            source_folder::scan(batch_folder).value_or(QStringList()), thread->flac_files);
    report_batch();
    taskbar->clear();
    progress_bar->hide();
    busy = false;
    if (converter_still_there())
        convert_btn->setEnabled(true);
}

void ConverterApp::report_batch()
{
    const BatchSummary summary =
        BatchSummary::of(thread->outcomes(), thread->subfolders(), folder_changes);
    const QString title = batch_summary::title();
    if (!summary.groups.isEmpty()) {
        BatchReport box(title, summary, this);
        box.set_origin(QFileInfo(thread->ffmpeg_path).absoluteFilePath(), batch_folder,
                       thread->output_folder);
        box.exec();
        return;
    }
    // Nothing to list: a plain box. Convert starts no batch of no file, but
    // one would say under the text and in the details why nothing came of it.
    QMessageBox box(QMessageBox::Information, title, summary.text, QMessageBox::Ok, this);
    if (!summary.losses.isEmpty())
        box.setInformativeText(summary.losses);
    if (!summary.note.isEmpty())
        box.setDetailedText(summary.details());
    box.exec();
}

void ConverterApp::stop_batch()
{
    if (!thread || !thread->isRunning())
        return;
    // Nothing of this batch may reach a window that is going away.
    disconnect(thread.get(), nullptr, this, nullptr);
    thread->cancel();
    thread->wait(close_wait_ms);
    QCoreApplication::removePostedEvents(this, QEvent::MetaCall);
    message_timer->stop();
    progress_frame->stop();
}

QHBoxLayout *ConverterApp::drop_row(const QPoint &position) const
{
    // A row is the whole width of the window at its height, with half the
    // spacing above and below, so that no drop falls between two rows.
    const int half_gap = qMax(0, layout()->spacing()) / 2 + 1;
    for (QHBoxLayout *row : {flac_row, output_row}) {
        const QRect band = row->geometry().adjusted(0, -half_gap, 0, half_gap);
        if (position.y() >= band.top() && position.y() <= band.bottom())
            return row;
    }
    return nullptr;
}

QString ConverterApp::dropped_folder(const QMimeData *data)
{
    if (!data || !data->hasUrls())
        return {};
    const QList<QUrl> urls = data->urls();
    if (urls.size() != 1 || !urls.first().isLocalFile())
        return {};
    const QString path = urls.first().toLocalFile();
    return QFileInfo(path).isDir() ? QDir::cleanPath(path) : QString();
}

void ConverterApp::dragEnterEvent(QDragEnterEvent *event)
{
    // Refused at once for what can never be taken; the row is judged as the
    // drag moves.
    if (!dropped_folder(event->mimeData()).isEmpty())
        event->acceptProposedAction();
    else
        event->ignore();
}

void ConverterApp::dragMoveEvent(QDragMoveEvent *event)
{
    // What is dragged was judged as it entered, once: a move asks only where.
    if (drop_row(drop_position(event)))
        event->acceptProposedAction();
    else
        event->ignore();
}

void ConverterApp::dropEvent(QDropEvent *event)
{
    QHBoxLayout *row = drop_row(drop_position(event));
    const QString folder = dropped_folder(event->mimeData());
    if (!row || folder.isEmpty()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    // The choice is made once the drop has ended: the FLAC row may warn in a
    // box of its own, which must not hold up the file manager's drag.
    QTimer::singleShot(0, this, [this, row, folder] {
        if (row == flac_row)
            use_flac_folder(folder);
        else
            use_output_folder(folder);
    });
}

void ConverterApp::closeEvent(QCloseEvent *event)
{
    stop_batch();
    event->accept();
}
