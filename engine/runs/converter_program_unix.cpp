// On Unix the system starts a file by what it is, and never through a shell
// that reads the arguments. So a converter is taken when the system would run
// it for this user: execute permission (on a file system that allows programs),
// and a format the kernel starts: a program of this machine's kind, a script
// whose interpreter is there, or a format a handler is registered for (Wine's
// for Windows programs, say).

#include "converter_program.h"

#include "immortal.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <elf.h>
#include <unistd.h>

namespace converter_program
{

namespace
{

// How much of a file's start the formats below need.
constexpr qint64 head_size = 256;

QByteArray head_of(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.read(head_size);
}

// The ELF class and machine of this program itself: a program of another
// kind (an ARM build on an x86 machine) is refused by the kernel.
bool same_machine(const QByteArray &head)
{
    static const Immortal<QByteArray> own_head(head_of(QStringLiteral("/proc/self/exe")));
    const QByteArray &own = own_head.get();
    if (head.size() < static_cast<int>(sizeof(Elf64_Ehdr)) || !head.startsWith(ELFMAG))
        return false;
    if (own.size() < static_cast<int>(sizeof(Elf64_Ehdr)) || !own.startsWith(ELFMAG))
        return true; // nothing to compare with: the kernel will tell
    // e_ident's class and data, then e_type, then e_machine, alike in both classes.
    return head.at(EI_CLASS) == own.at(EI_CLASS) && head.at(EI_DATA) == own.at(EI_DATA) &&
           head.mid(18, 2) == own.mid(18, 2);
}

// A "#!" line's interpreter, which must itself be a program of this system.
QString interpreter(const QByteArray &head)
{
    QByteArray line = head.mid(2);
    const int end = line.indexOf('\n');
    if (end >= 0)
        line.truncate(end);
    line = line.trimmed();
    const int space = line.indexOf(' ');
    if (space >= 0)
        line.truncate(space);
    return QFile::decodeName(line);
}

// Whether a handler the kernel knows (binfmt_misc) takes a file with this start
// and name.
bool registered_format(const QByteArray &head, const QString &name)
{
    const QDir handlers(QStringLiteral("/proc/sys/fs/binfmt_misc"));
    for (const QString &entry : handlers.entryList(QDir::Files)) {
        if (entry == QLatin1String("register") || entry == QLatin1String("status"))
            continue;
        QFile file(handlers.filePath(entry));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        bool enabled = false;
        int offset = 0;
        QByteArray magic, mask, extension;
        for (const QByteArray &raw : file.readAll().split('\n')) {
            const QByteArray line = raw.trimmed();
            if (line == "enabled")
                enabled = true;
            else if (line.startsWith("offset "))
                offset = line.mid(7).toInt();
            else if (line.startsWith("magic "))
                magic = QByteArray::fromHex(line.mid(6));
            else if (line.startsWith("mask "))
                mask = QByteArray::fromHex(line.mid(5));
            else if (line.startsWith("extension "))
                extension = line.mid(10);
        }
        if (!enabled)
            continue;
        if (!extension.isEmpty()) {
            if (name.endsWith(QLatin1Char('.') + QString::fromUtf8(extension)))
                return true;
            continue;
        }
        if (magic.isEmpty() || offset < 0 || head.size() < offset + magic.size())
            continue;
        bool matches = true;
        for (int i = 0; i < magic.size() && matches; ++i) {
            const char bits = i < mask.size() ? mask.at(i) : char(0xff);
            matches = (head.at(offset + i) & bits) == (magic.at(i) & bits);
        }
        if (matches)
            return true;
    }
    return false;
}

// Whether the system may start the file for this user: a regular file with
// execute permission, on a drive that runs programs.
bool executable(const QFileInfo &info)
{
    return info.isFile() && ::access(QFile::encodeName(info.filePath()).constData(), X_OK) == 0;
}

// Whether the kernel starts an executable file that begins with `head`.
bool runs(const QFileInfo &info, const QByteArray &head, int depth)
{
    if (head.startsWith(ELFMAG))
        return same_machine(head) || registered_format(head, info.fileName());
    if (head.startsWith("#!")) {
        const QFileInfo script_interpreter(interpreter(head));
        return depth < 4 && executable(script_interpreter) &&
               runs(script_interpreter, head_of(script_interpreter.filePath()), depth + 1);
    }
    return registered_format(head, info.fileName());
}

} // namespace

Reason refusal(const QString &path)
{
    using What = Reason::What;
    const QFileInfo info(path);
    // What is not there fails to start, and says so then.
    if (!info.exists())
        return {};
    if (info.isDir())
        return Reason::of(What::converter_is_folder);
    if (!executable(info))
        return Reason::of(What::converter_not_executable);
    const QByteArray head = head_of(path);
    if (runs(info, head, 0))
        return {};
    return head.startsWith("#!") ? Reason::of(What::converter_script, interpreter(head))
                                 : Reason::of(What::converter_not_runnable);
}

QString default_path()
{
    // A program here is found on the search path, as a shell finds it; one
    // named ffmpeg.exe in the working folder still comes first, where it is a
    // program of this system (a Windows one left in a shared folder is passed
    // over, as a shell would pass over it).
    const QString beside = QStringLiteral("ffmpeg.exe");
    if (QFileInfo(beside).isFile() && !refusal(beside).failed())
        return beside;
    const QString found = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    return found.isEmpty() ? beside : found;
}

} // namespace converter_program
