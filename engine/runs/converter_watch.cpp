// Reading a converter's output as it comes: the tail of its error output kept
// whole-lined, its input's name never read as its own words, FFmpeg's account
// of every run never read as a cause, its signs of life.

#include "converter_watch.h"

#include "converter_process.h"

#include <QFileInfo>
#include <QList>
#include <QtGlobal>

namespace
{

// How much of the converter's error output is kept per run: enough for its last
// lines, however much it prints.
constexpr int error_tail_bytes = 4096;

// A line as FFmpeg's own parts begin theirs in newer versions ("[out#0/ipod @
// 0x55d0] video:0kB audio:50kB ..."), without the part that speaks.
QByteArray without_speaker(const QByteArray &line)
{
    if (!line.startsWith('['))
        return line;
    const int end = line.indexOf("] ");
    if (end < 0 || !line.left(end).contains(" @ "))
        return line;
    return line.mid(end + 2);
}

// FFmpeg's summary of what it wrote, the last thing it prints once its output
// is complete: "video:0kB audio:50kB subtitle:0kB ... muxing overhead: 1.7%".
bool is_summary(const QByteArray &line)
{
    const QByteArray said = without_speaker(line);
    return said.startsWith("video:") && said.contains(" audio:");
}

// Whether `raw`, a line of FFmpeg's error output as it came, names no cause:
// what FFmpeg prints of every run, and the "Conversion failed!" that follows
// the line that says what went wrong.
bool names_no_cause(const QByteArray &raw)
{
    // What FFmpeg prints under a heading is indented: its build and
    // configuration under its banner; each input's and output's metadata,
    // duration and streams; the mapping's lines; "Last message repeated". So
    // is every line of a tag's value, whatever the value says.
    if (raw.startsWith(' ') || raw.startsWith('\t'))
        return true;
    const QByteArray line = without_speaker(raw.trimmed());
    // A line that ends on its separator ("Error initializing output stream
    // 0:0 --") had its cause printed on the line before; a heading ends on a
    // colon ("Input #0, flac, from 'a.flac':", "Stream mapping:"). A summary
    // names none, even cut short.
    return line.isEmpty() || line == "Conversion failed!" || line.startsWith("ffmpeg version ") ||
           line.startsWith("Input #") || line.startsWith("Output #") ||
           line.startsWith("Press [q] to stop") || line.startsWith("Guessed Channel Layout") ||
           line.startsWith("size=") || line.startsWith("frame=") || line.startsWith("video:") ||
           line.endsWith("--") || line.endsWith(':');
}

// Whether `text` holds a whole line of FFmpeg's summary.
bool holds_summary(const QByteArray &text)
{
    static const QByteArray marker = QByteArrayLiteral(" audio:");
    for (int at = text.indexOf(marker); at >= 0; at = text.indexOf(marker, at + 1)) {
        int start = at;
        while (start > 0 && text.at(start - 1) != '\n' && text.at(start - 1) != '\r')
            --start;
        int end = at;
        while (end < text.size() && text.at(end) != '\n' && text.at(end) != '\r')
            ++end;
        if (end < text.size() && is_summary(text.mid(start, end - start).trimmed()))
            return true;
    }
    return false;
}

// How FFmpeg prints a name in its log: every control character but tab, line
// breaks and the like as "?".
QByteArray as_logged(const QString &name)
{
    QByteArray bytes = name.toUtf8();
    for (char &c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x08 || (byte > 0x0d && byte < 0x20))
            c = '?';
    }
    return bytes;
}

// The converter's words with every mention of `name` (as it prints it) kept on
// one line, its line breaks as visible symbols: a file may be named after the
// very words that judge a run, and only the converter's own lines count.
void keep_name_on_its_line(QByteArray &text, const QByteArray &name)
{
    if (name.isEmpty() || (!name.contains('\n') && !name.contains('\r')))
        return;
    QByteArray shown = name;
    shown.replace('\n', QString(QChar(0x240a)).toUtf8())
        .replace('\r', QString(QChar(0x240d)).toUtf8());
    text.replace(name, shown);
}

// FFmpeg decodes what it can of a damaged or cut-short file, says so at the
// start of a line, and still exits with 0. Returns the complete line that says
// so, if `text` holds one; the input's own name, which FFmpeg also prints,
// stands elsewhere in its lines.
QString find_decode_error(const QByteArray &text)
{
    static const QByteArray marker = QByteArrayLiteral("Error while decoding stream");
    for (int at = text.indexOf(marker); at >= 0; at = text.indexOf(marker, at + 1)) {
        if (at > 0 && text.at(at - 1) != '\n' && text.at(at - 1) != '\r')
            continue;
        int end = at;
        while (end < text.size() && text.at(end) != '\n' && text.at(end) != '\r')
            ++end;
        if (end == text.size())
            return {}; // the rest of the line is still to come
        return QString::fromUtf8(text.mid(at, end - at)).trimmed();
    }
    return {};
}

// Keeps the last `bytes` of `text` or a little less, from the start of a line,
// so that a line cut in two is never read as one of its own.
void keep_tail(QByteArray &text, int bytes)
{
    if (text.size() <= bytes)
        return;
    int cut = text.size() - bytes;
    while (cut < text.size() && text.at(cut - 1) != '\n' && text.at(cut - 1) != '\r')
        ++cut;
    text.remove(0, cut);
}

} // namespace

ConverterWatch::ConverterWatch(converter_process::Process *process, const QString &input,
                               const QString &temp_path, std::chrono::milliseconds idle_limit)
    : temp_path(temp_path), logged_input(as_logged(input)), limit_ms(idle_limit.count()),
      look_ms(qBound(qint64(1), limit_ms / 4, qint64(1000)))
{
    // Both pipes are drained as data arrives, so the converter never blocks on
    // a full pipe. Anything it prints counts as a sign of life.
    process->set_readers([this](const QByteArray &) { idle.start(); },
                         [this](const QByteArray &data) { read_error_output(data); });
}

void ConverterWatch::read_error_output(const QByteArray &data)
{
    error_tail += data;
    keep_name_on_its_line(error_tail, logged_input);
    if (damage.isEmpty())
        damage = find_decode_error(error_tail);
    if (!summary)
        summary = holds_summary(error_tail);
    keep_tail(error_tail, error_tail_bytes);
    idle.start();
}

void ConverterWatch::started()
{
    idle.start();
    since_look.start();
}

bool ConverterWatch::stalled()
{
    if (since_look.elapsed() >= look_ms) {
        since_look.start();
        const qint64 size = QFileInfo(temp_path).size();
        if (size != written) {
            written = size;
            idle.start();
        }
    }
    return idle.elapsed() >= limit_ms;
}

QString ConverterWatch::cause() const
{
    // FFmpeg writes UTF-8 on every platform.
    const QList<QByteArray> lines = QByteArray(error_tail).replace('\r', '\n').split('\n');
    for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
        if (!names_no_cause(*it))
            return QString::fromUtf8(it->trimmed());
    }
    return {};
}
