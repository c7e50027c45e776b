/*
 * Shows how a batch ended in a modal box, built once from a summary whose texts the constructor
 * copies into members. Those copies feed the labels, the details view and the clipboard text,
 * while saving formats the kept summary itself. The details start hidden; toggling them resizes
 * the box and keeps it within reach on the screen. A save from the button picks a path, then goes
 * through save_to, which adds the origin, so set_origin has to run before the box is executed for
 * the saved text to carry it.
 */
#include "batch_report.h"

#include "dialog_settings.h"

#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QStandardPaths>
#include <QStyle>
#include <QVBoxLayout>

// Each member is filled from the parameter, not from another member, so the order in which the
// fields are declared does not matter here.
BatchReport::BatchReport(const QString &title, const BatchSummary &said, QWidget *parent)
    : QDialog(parent), summary(said), message(said.text), losses(said.losses),
      details(said.details()), warning(said.warns), lines(said.entries())
{
    setWindowTitle(title);
    setModal(true);
    setSizeGripEnabled(true);

    auto *icon = new QLabel(this);
    const int icon_size = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
    icon->setPixmap(style()
                        ->standardIcon(warning ? QStyle::SP_MessageBoxWarning
                                               : QStyle::SP_MessageBoxInformation,
                                       nullptr, this)
                        .pixmap(icon_size, icon_size));
    icon->setAlignment(Qt::AlignTop);
    text_label = new QLabel(message, this);
    text_label->setWordWrap(true);
    text_label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // What was left out is said in the box itself, not only behind a button.
    auto *losses_label = new QLabel(losses, this);
    losses_label->setWordWrap(true);
    losses_label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    losses_label->setObjectName(QStringLiteral("losses_label"));
    // Hidden when empty, so that the layout keeps no blank row under the text.
    losses_label->setVisible(!losses.isEmpty());

    // One file a line, never wrapped: long reasons scroll sideways instead.
    details_view = new QPlainTextEdit(this);
    details_view->setReadOnly(true);
    details_view->setLineWrapMode(QPlainTextEdit::NoWrap);
    details_view->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    details_view->setPlainText(details);
    details_view->setAccessibleName(QStringLiteral("Details"));
    details_view->setObjectName(QStringLiteral("details_view"));
    // An explicit hide keeps the view closed when the box is first shown, and is the state
    // toggle_details tests.
    details_view->hide();

    buttons = new QDialogButtonBox(this);
    details_btn =
        buttons->addButton(QStringLiteral("Show Details..."), QDialogButtonBox::ActionRole);
    // The action role emits neither accepted nor rejected, so Details and Save leave the box open;
    // Ok alone is wired to close it.
    save_btn = buttons->addButton(QStringLiteral("Save Details..."), QDialogButtonBox::ActionRole);
    details_btn->setObjectName(QStringLiteral("details_btn"));
    save_btn->setObjectName(QStringLiteral("save_btn"));
    buttons->setObjectName(QStringLiteral("buttons"));
    QPushButton *ok = buttons->addButton(QDialogButtonBox::Ok);
    ok->setDefault(true);
    ok->setFocus();
    connect(details_btn, &QPushButton::clicked, this, &BatchReport::toggle_details);
    connect(save_btn, &QPushButton::clicked, this, &BatchReport::save_details);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);

    auto *top = new QHBoxLayout;
    top->addWidget(icon);
    auto *texts = new QVBoxLayout;
    texts->addWidget(text_label);
    texts->addWidget(losses_label);
    top->addLayout(texts, 1);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(details_view, 1);
    layout->addWidget(buttons);
}

void BatchReport::set_origin(const QString &converter_path, const QString &flac,
                             const QString &output)
{
    origin = {converter_path, flac, output};
}

bool BatchReport::details_shown() const
{
    // False also while the box itself is not on screen, even if the details are switched on.
    return details_view->isVisible();
}

void BatchReport::toggle_details()
{
    // isHidden tells the view's own switch whether or not the box is shown; isVisible would not.
    const bool show = details_view->isHidden();
    details_view->setVisible(show);
    details_btn->setText(show ? QStringLiteral("Hide Details...")
                              : QStringLiteral("Show Details..."));
    if (!show) {
        // Back to the size the contents ask for, not to the one the box had before it grew.
        adjustSize();
        return;
    }
    // Most of the screen's height, to read a long list, and room for a long
    // reason; all of it inside the screen's free area, where every button
    // stays in reach. Nothing of it is remembered.
    const QFontMetrics metrics(details_view->font());
    // 200 lines are usually taller than a screen, so the limit below mostly decides the height.
    QSize wanted(metrics.horizontalAdvance(QLatin1Char('x')) * 120, metrics.lineSpacing() * 200);
    const QScreen *screen = this->screen();
    if (!screen) {
        resize(size().expandedTo(wanted.boundedTo(QSize(1000, 700))));
        return;
    }
    const QRect room = screen->availableGeometry();
    // The frame the window system puts around the box counts too.
    const QSize frame = frameGeometry().size() - geometry().size();
    // With a free area of 1920 x 1040 and a frame of 16 x 39, this gives 1712 x 845.
    const QSize most(room.width() * 9 / 10 - frame.width(),
                     room.height() * 85 / 100 - frame.height());
    // The limit is first raised to the present size, so a box already larger is never shrunk. From
    // 400 x 150, wanting 840 x 3000 under 1712 x 845, it becomes 840 x 845.
    resize(size().expandedTo(wanted).boundedTo(most.expandedTo(size())));
    QRect placed = frameGeometry();
    placed.moveCenter(room.center());
    if (QWidget *owner = parentWidget()) {
        placed.moveCenter(owner->frameGeometry().center());
        // QRect's right edge is left + width - 1, hence the + 1: an 856 wide box in a room from 0
        // to 1919 may start at 1064 at most, and then ends exactly at 1919.
        placed.moveLeft(qBound(room.left(), placed.left(), room.right() - placed.width() + 1));
        placed.moveTop(qBound(room.top(), placed.top(), room.bottom() - placed.height() + 1));
    }
    move(placed.topLeft());
}

QString BatchReport::save_to(const QString &path) const
{
    // The time is taken at each call, so it tells when the text was saved, not when the batch
    // ended.
    return batch_summary::save(path, batch_summary::saved_text(summary, windowTitle(), origin,
                                                               QDateTime::currentDateTime()));
}

void BatchReport::save_details()
{
    // Beside the outputs it is a report of.
    const QString folder = origin.output_folder.isEmpty()
                               ? QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)
                               : origin.output_folder;
    const QString start = QDir(folder).filePath(QStringLiteral("Tarnwick report.txt"));
    // A named local, so that it lives from before the file dialog opens until this method returns.
    const DialogSettingsKept kept;
    const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Save Details"), start,
                                                      QStringLiteral("Text Files (*.txt)"));
    // An empty path means the user cancelled, which is no error.
    if (path.isEmpty())
        return;
    const QString error = save_to(path);
    // Both values go into one arg call, so a "%2" within the path is not taken for a placeholder.
    if (!error.isEmpty())
        QMessageBox::warning(this, QStringLiteral("Save Details"),
                             QStringLiteral("The details could not be saved to %1: %2")
                                 .arg(QDir::toNativeSeparators(path), error));
}

void BatchReport::keyPressEvent(QKeyEvent *event)
{
    // As a message box does: the whole box's text, for a user to paste
    // elsewhere. A selection in the details copies just that, in the view.
    if (event->matches(QKeySequence::Copy)) {
        const QString rule = QStringLiteral("---------------------------\n");
        // The losses bring their own line break, so without any no blank line is left between the
        // text and the rule.
        const QString all = rule + windowTitle() + QLatin1Char('\n') + rule + message +
                            (losses.isEmpty() ? QString() : QLatin1Char('\n') + losses) +
                            QLatin1Char('\n') + rule + details + QLatin1Char('\n') + rule;
        QApplication::clipboard()->setText(all);
        return;
    }
    // Other keys keep the dialog's handling, such as Escape to close and Return for the default
    // button.
    QDialog::keyPressEvent(event);
}
