#include "batch_report.h"

#include "dialog_settings.h"

#include "native_path.h"

#include <QApplication>
#include <QClipboard>
#include <QCollator>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMap>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSaveFile>
#include <QScreen>
#include <QStandardPaths>
#include <QStyle>
#include <QTextStream>
#include <QVBoxLayout>

#include <algorithm>
#include <numeric>

namespace
{

// The heading of each group of the details; their order is the groups'.
QString heading_of(Verdict::Group group)
{
    using Group = Verdict::Group;
    switch (group) {
    case Group::none:
        return {};
    case Group::damaged_sources:
        return QStringLiteral("Damaged FLAC files");
    case Group::not_convertible:
        return QStringLiteral("Files this conversion cannot take");
    case Group::unreadable:
        return QStringLiteral("Files that could not be read");
    case Group::output_mismatch:
        return QStringLiteral("Outputs that do not match their source");
    case Group::converter_failed:
        return QStringLiteral("Files the converter failed on");
    case Group::not_saved:
        return QStringLiteral("Outputs that could not be saved");
    case Group::folder_gone:
        return QStringLiteral("Files whose output folder went away");
    case Group::skipped:
        return QStringLiteral("Files skipped");
    case Group::cancelled:
        return QStringLiteral("Files cancelled");
    }
    return {};
}

QString plural(int count, const char *one, const char *many)
{
    return QStringLiteral("%1 %2").arg(count).arg(QLatin1String(count == 1 ? one : many));
}

// Compares two names as a file manager does: runs of digits by their value,
// the text between them as the user's language sorts it, in any case.
class NameOrder
{
public:
    NameOrder() { text.setCaseSensitivity(Qt::CaseInsensitive); }

    int compare(const QString &a, const QString &b) const
    {
        int i = 0, j = 0;
        while (i < a.size() && j < b.size()) {
            const bool a_digits = a.at(i).isDigit(), b_digits = b.at(j).isDigit();
            const int a_end = run_end(a, i, a_digits), b_end = run_end(b, j, b_digits);
            int compared = 0;
            if (a_digits && b_digits)
                compared = compare_numbers(a.mid(i, a_end - i), b.mid(j, b_end - j));
            else if (a_digits != b_digits)
                compared = a_digits ? -1 : 1; // numbers before words, as "2" before "a"
            else
                compared = text.compare(a.mid(i, a_end - i), b.mid(j, b_end - j));
            if (compared != 0)
                return compared;
            i = a_end;
            j = b_end;
        }
        return (a.size() - i) - (b.size() - j);
    }

private:
    static int run_end(const QString &s, int from, bool digits)
    {
        while (from < s.size() && s.at(from).isDigit() == digits)
            ++from;
        return from;
    }
    static int compare_numbers(QString a, QString b)
    {
        while (a.size() > 1 && a.startsWith(QLatin1Char('0')))
            a.remove(0, 1);
        while (b.size() > 1 && b.startsWith(QLatin1Char('0')))
            b.remove(0, 1);
        if (a.size() != b.size())
            return a.size() < b.size() ? -1 : 1;
        return a.compare(b);
    }

    QCollator text;
};

} // namespace

QVector<int> batch_report::in_name_order(const QStringList &files)
{
    const NameOrder order_of;
    // A name's stem is compared before its ending, as a file manager does:
    // "zebra.flac" before "Zebra2.flac", which a dot after the stem would
    // otherwise lose to a digit.
    QStringList stems, endings;
    stems.reserve(files.size());
    endings.reserve(files.size());
    for (const QString &file : files) {
        const QString name = native_path::name_of(file);
        const int dot = name.lastIndexOf(QLatin1Char('.'));
        stems.append(dot > 0 ? name.left(dot) : name);
        endings.append(dot > 0 ? name.mid(dot) : QString());
    }
    QVector<int> order(files.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        int compared = order_of.compare(stems.at(a), stems.at(b));
        if (compared == 0)
            compared = order_of.compare(endings.at(a), endings.at(b));
        if (compared == 0)
            compared = QString(stems.at(a) + endings.at(a)).compare(stems.at(b) + endings.at(b));
        return compared < 0;
    });
    return order;
}

BatchSummary BatchSummary::of(const QVector<Outcome> &outcomes, const source_folder::Below &below)
{
    BatchSummary summary;
    QStringList files;
    int failed = 0;
    for (const Outcome &outcome : outcomes) {
        files.append(outcome.input);
        failed += outcome.verdict.converted() ? 0 : 1;
    }
    const int total = outcomes.size();
    summary.text = failed == 0
                       ? QStringLiteral("All files have been converted.")
                       : QStringLiteral("%1 of %2 %3 could not be converted.")
                             .arg(failed)
                             .arg(total)
                             .arg(total == 1 ? QStringLiteral("file") : QStringLiteral("files"));
    const auto add = [&](const QString &heading, const QStringList &lines) {
        if (!lines.isEmpty())
            summary.groups.append({heading, lines});
    };
    const QVector<int> order = batch_report::in_name_order(files);
    const auto name = [&](int i) { return native_path::name_of(files.at(i)); };

    // Each file not converted once, under the heading of its reason's group,
    // the groups in their order.
    QMap<Verdict::Group, QStringList> named;
    for (const int i : order) {
        const Verdict &verdict = outcomes.at(i).verdict;
        const Verdict::Group group = Verdict::group_of(verdict.kind);
        if (group != Verdict::Group::none)
            named[group].append(
                batch_report::one_line(name(i) + QLatin1String(": ") + verdict.reason()));
    }
    for (auto group = named.cbegin(); group != named.cend(); ++group)
        add(heading_of(group.key()), group.value());
    QStringList left;
    for (const int i : order) {
        const QString &where = outcomes.at(i).verdict.leftover;
        if (!where.isEmpty())
            left.append(batch_report::one_line(name(i) + QLatin1String(": ") +
                                               reasons::left_behind(where)));
    }
    add(QStringLiteral("Unfinished files left behind"), left);
    summary.warns = !summary.groups.isEmpty();

    // Then what the conversion left out of the files it converted.
    QMap<unsigned, QStringList> by_depth;
    QStringList pictures, tags;
    for (const int i : order) {
        const Verdict &verdict = outcomes.at(i).verdict;
        const Verdict::Losses &lost = verdict.lost;
        if (!verdict.converted() || !lost.any())
            continue;
        if (lost.bits_from > 0)
            by_depth[lost.bits_from].append(batch_report::one_line(name(i)));
        if (lost.pictures > 0)
            pictures.append(batch_report::one_line(
                name(i) +
                QStringLiteral(" (%1)").arg(plural(lost.pictures, "picture", "pictures"))));
        if (!lost.tags.isEmpty())
            tags.append(batch_report::one_line(name(i) + QLatin1String(": ") +
                                               lost.tags.join(QLatin1String(", "))));
    }
    QStringList lost;
    const auto add_loss = [&](const QString &heading, const QStringList &lines) {
        add(heading, lines);
        if (!lines.isEmpty())
            lost.append(heading + QLatin1String(": ") + plural(int(lines.size()), "file", "files") +
                        QLatin1Char('.'));
    };
    for (auto depth = by_depth.cbegin(); depth != by_depth.cend(); ++depth)
        add_loss(QStringLiteral("%1-bit audio written as 16-bit").arg(depth.key()), depth.value());
    add_loss(QStringLiteral("Pictures not copied"), pictures);
    add_loss(QStringLiteral("Tags that did not arrive"), tags);
    summary.losses = lost.join(QLatin1Char(' '));
    QStringList subfolders;
    for (const auto &folder : below.by_subfolder)
        subfolders.append(folder.first);
    QStringList folders;
    for (const int i : batch_report::in_name_order(subfolders)) {
        const auto &folder = below.by_subfolder.at(i);
        folders.append(batch_report::one_line(folder.first + QLatin1String(": ") +
                                              plural(folder.second, "FLAC file", "FLAC files")));
    }
    add(below.more ? QStringLiteral("Sub-folders not entered, which hold FLAC files (counted in "
                                    "part: the folder holds too much to look through)")
                   : QStringLiteral("Sub-folders not entered, which hold FLAC files"),
        folders);
    return summary;
}

QString BatchSummary::details() const
{
    const QString indent = QStringLiteral("\n    ");
    QStringList blocks;
    for (const Group &group : groups)
        blocks.append(QStringLiteral("%1 (%2):").arg(group.heading).arg(group.lines.size()) +
                      indent + group.lines.join(indent));
    return blocks.join(QLatin1String("\n\n"));
}

QStringList BatchSummary::entries() const
{
    QStringList all;
    for (const Group &group : groups)
        all += group.lines;
    return all;
}

QString batch_report::one_line(const QString &text)
{
    QString line = text;
    for (QChar &c : line) {
        if (c.unicode() < 0x20)
            c = QChar(0x2400 + c.unicode());
        else if (c.unicode() == 0x7f)
            c = QChar(0x2421);
        else if (c.category() == QChar::Other_Control || c.category() == QChar::Separator_Line ||
                 c.category() == QChar::Separator_Paragraph)
            c = QChar(QChar::ReplacementCharacter);
    }
    return line;
}

BatchReport::BatchReport(const QString &title, const BatchSummary &summary, QWidget *parent)
    : QDialog(parent), message(summary.text), losses(summary.losses), details(summary.details()),
      warning(summary.warns), lines(summary.entries())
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
    losses_label->setVisible(!losses.isEmpty());

    // One file a line, never wrapped: long reasons scroll sideways instead.
    details_view = new QPlainTextEdit(this);
    details_view->setReadOnly(true);
    details_view->setLineWrapMode(QPlainTextEdit::NoWrap);
    details_view->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    details_view->setPlainText(details);
    details_view->setAccessibleName(QStringLiteral("Details"));
    details_view->setObjectName(QStringLiteral("details_view"));
    details_view->hide();

    buttons = new QDialogButtonBox(this);
    details_btn =
        buttons->addButton(QStringLiteral("Show Details..."), QDialogButtonBox::ActionRole);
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
    converter = converter_path;
    flac_folder = flac;
    output_folder = output;
}

bool BatchReport::details_shown() const
{
    return details_view->isVisible();
}

void BatchReport::toggle_details()
{
    const bool show = details_view->isHidden();
    details_view->setVisible(show);
    details_btn->setText(show ? QStringLiteral("Hide Details...")
                              : QStringLiteral("Show Details..."));
    if (!show) {
        adjustSize();
        return;
    }
    // Most of the screen's height, to read a long list, and room for a long
    // reason; all of it inside the screen's free area, where every button
    // stays in reach. Nothing of it is remembered.
    const QFontMetrics metrics(details_view->font());
    QSize wanted(metrics.horizontalAdvance(QLatin1Char('x')) * 120, metrics.lineSpacing() * 200);
    const QScreen *screen = this->screen();
    if (!screen) {
        resize(size().expandedTo(wanted.boundedTo(QSize(1000, 700))));
        return;
    }
    const QRect room = screen->availableGeometry();
    // The frame the window system puts around the box counts too.
    const QSize frame = frameGeometry().size() - geometry().size();
    const QSize most(room.width() * 9 / 10 - frame.width(),
                     room.height() * 85 / 100 - frame.height());
    resize(size().expandedTo(wanted).boundedTo(most.expandedTo(size())));
    QRect placed = frameGeometry();
    placed.moveCenter(room.center());
    if (QWidget *owner = parentWidget()) {
        placed.moveCenter(owner->frameGeometry().center());
        placed.moveLeft(qBound(room.left(), placed.left(), room.right() - placed.width() + 1));
        placed.moveTop(qBound(room.top(), placed.top(), room.bottom() - placed.height() + 1));
    }
    move(placed.topLeft());
}

QString BatchReport::save_to(const QString &path) const
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text))
        return file.errorString();
    QTextStream out(&file);
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
    out.setCodec("UTF-8");
#endif
    out << QStringLiteral("Tarnwick %1, report of %2\n")
               .arg(QStringLiteral(TARNWICK_VERSION),
                    QDateTime::currentDateTime().toString(Qt::ISODate));
    if (!converter.isEmpty())
        out << "Converter: " << QDir::toNativeSeparators(converter) << "\n";
    if (!flac_folder.isEmpty())
        out << "FLAC folder: " << QDir::toNativeSeparators(flac_folder) << "\n";
    if (!output_folder.isEmpty())
        out << "Output folder: " << QDir::toNativeSeparators(output_folder) << "\n";
    out << "\n" << windowTitle() << "\n\n" << message << "\n";
    if (!losses.isEmpty())
        out << losses << "\n";
    out << "\n" << details << "\n";
    out.flush();
    if (!file.commit())
        return file.errorString();
    return {};
}

void BatchReport::save_details()
{
    // Beside the outputs it is a report of.
    const QString folder = output_folder.isEmpty()
                               ? QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)
                               : output_folder;
    const QString start = QDir(folder).filePath(QStringLiteral("Tarnwick report.txt"));
    const DialogSettingsKept kept;
    const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Save Details"), start,
                                                      QStringLiteral("Text Files (*.txt)"));
    if (path.isEmpty())
        return;
    const QString error = save_to(path);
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
        const QString all = rule + windowTitle() + QLatin1Char('\n') + rule + message +
                            (losses.isEmpty() ? QString() : QLatin1Char('\n') + losses) +
                            QLatin1Char('\n') + rule + details + QLatin1Char('\n') + rule;
        QApplication::clipboard()->setText(all);
        return;
    }
    QDialog::keyPressEvent(event);
}
