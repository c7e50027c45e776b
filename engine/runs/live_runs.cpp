// The record of running converters and their temporary files, and what
// end_all() kills and removes when the program ends under the batch's feet.

#include "live_runs.h"
#include "live_runs_p.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <set>
#include <unordered_map>

namespace live_runs
{

namespace
{

struct Record {
    struct Run {
        QByteArray temp_path; // encoded for the file system
        QString temp_name;
        detail::Hold hold;
    };
    std::mutex lock;
    bool ending = false;
    quint64 next_id = 1;
    std::unordered_map<quint64, Run> runs;
    // Every hidden folder a run was tracked in: removed at the end where
    // nothing is left in it, however the program ends.
    std::set<QByteArray> folders;
};

std::atomic<qint64> released{0};

// Removes an unfinished file and counts the room it gave back.
// Whether anything stands at `file`: a link that leads nowhere too, which a
// converter (or what wraps it) may have left at its output's name.
bool stands(const QString &file)
{
    const QFileInfo info(file);
    return info.exists() || info.isSymLink();
}

bool remove_counted(const QString &file)
{
    // A link frees only itself, whatever it leads to.
    const QFileInfo info(file);
    const qint64 size = info.isSymLink() ? 0 : info.size();
    if (!QFile::remove(file))
        return false;
    released += size;
    return true;
}

// Whether a file that could not be removed may be there still. A FUSE drive
// may lose a file whose rename it refused while the kernel still shows it:
// gone from a folder that is there, it is gone. A drive that went away shows
// neither, and the file is there again when the drive comes back.
bool may_be_there(const QString &file)
{
    return stands(file) || !QFileInfo::exists(QFileInfo(file).absolutePath());
}

void end_all_at_exit()
{
    end_all();
}

Record &record()
{
    // Never destroyed: pool threads may still reach it while the process exits.
    static Record *const runs = [] {
        auto *created = new Record;
        std::atexit(end_all_at_exit);
        return created;
    }();
    return *runs;
}

} // namespace

void end_all()
{
    Record &live = record();
    const std::lock_guard<std::mutex> guard(live.lock);
    live.ending = true;
    for (auto &entry : live.runs) {
        detail::kill(&entry.second.hold);
        const QString temp = QFile::decodeName(entry.second.temp_path);
        QFile::remove(temp);
    }
    for (const QByteArray &folder : live.folders)
        QDir().rmdir(QFile::decodeName(folder));
}

bool temp_name_in_use(const QString &name)
{
    Record &live = record();
    const std::lock_guard<std::mutex> guard(live.lock);
    for (const auto &entry : live.runs) {
        if (entry.second.temp_name == name)
            return true;
    }
    return false;
}

TrackedRun::~TrackedRun()
{
    if (id == 0)
        return;
    discard();
    detail::release(anchor);
    Record &live = record();
    const std::lock_guard<std::mutex> guard(live.lock);
    detail::drop(&live.runs[id].hold);
    live.runs.erase(id);
}

qint64 bytes_released()
{
    return released.load();
}

QString TrackedRun::discard()
{
    if (id == 0 || kept)
        return {};
    kept = true;
    if (stands(path)) {
        // Where it was made. The anchor goes first: a file removed while a
        // handle holds it lingers until that closes (a FUSE drive keeps it as
        // a hidden file, Windows as one pending deletion), and with it the
        // hidden folder it is in.
        detail::release(anchor);
        anchor = -1;
        if (remove_counted(path) || !may_be_there(path))
            return {};
        return QDir::toNativeSeparators(path);
    }
    // Not where it was made: the output folder was renamed or moved, with the
    // hidden folder and the file in it, or removed with them.
    if (vanished)
        return {};
    const std::optional<QString> found = detail::whereabouts(anchor);
    // Where the system cannot tell (a drive that went away), it is named where
    // it was made: the best that is known.
    if (!found)
        return QDir::toNativeSeparators(path);
    const QString &now = *found;
    detail::release(anchor);
    anchor = -1;
    if (now.isEmpty())
        return {};
    if (!remove_counted(now) && may_be_there(now))
        return QDir::toNativeSeparators(now);
    // The folder it was made in, now elsewhere, goes with it once empty.
    const QFileInfo folder(QFileInfo(now).absolutePath());
    if (folder.fileName() == QFileInfo(QFileInfo(path).absolutePath()).fileName())
        QDir().rmdir(folder.absoluteFilePath());
    return {};
}

Reason TrackedRun::track(const QString &temp_path, const std::function<Reason()> &make_folder,
                         const std::function<Reason()> &make_file)
{
    detail::contain_program();
    Record &live = record();
    // Under the lock: end_all() either finds what is made here, or it has
    // begun and nothing is made, not even the folder, which the program may
    // be ending too soon to remove again.
    const std::lock_guard<std::mutex> guard(live.lock);
    if (live.ending)
        return Reason::of(Reason::What::cancelled);
    const Reason no_folder = make_folder();
    if (no_folder.failed())
        return no_folder;
    // The folder is held from before the file is made until it is anchored:
    // one renamed or removed in between must not lose the file.
    const qintptr folder = detail::hold_folder(QFileInfo(temp_path).absolutePath());
    const Reason unmade = make_file();
    if (unmade.failed()) {
        detail::release_folder(folder);
        return unmade;
    }
    id = live.next_id++;
    path = temp_path;
    const detail::Anchored anchored = detail::anchor(folder, temp_path);
    anchor = anchored.handle;
    vanished = anchored.error.common == system_error::Common::gone;
    detail::release_folder(folder);
    const QFileInfo info(temp_path);
    live.runs[id] = {QFile::encodeName(info.absoluteFilePath()), info.fileName(), {}};
    live.folders.insert(QFile::encodeName(info.absolutePath()));
    return {};
}

Reason TrackedRun::started(qint64 converter)
{
    // Contained outside the lock; it runs only once the record holds what
    // end_all() would kill.
    const detail::Contained contained = detail::contain(converter);
    if (contained.error.failed())
        return Reason::from_system(Reason::What::converter_unstartable, contained.error);
    const detail::Hold &hold = contained.hold;
    {
        Record &live = record();
        const std::lock_guard<std::mutex> guard(live.lock);
        Record::Run &run = live.runs[id];
        run.hold = hold;
        if (live.ending) {
            detail::kill(&run.hold);
            return Reason::of(Reason::What::cancelled);
        }
    }
    const system_error::Error held = detail::let_run(hold);
    if (held.failed()) {
        kill();
        return Reason::from_system(Reason::What::converter_unstartable, held);
    }
    return {};
}

void TrackedRun::kill()
{
    Record &live = record();
    const std::lock_guard<std::mutex> guard(live.lock);
    detail::kill(&live.runs[id].hold);
}

void TrackedRun::finished()
{
    Record &live = record();
    const std::lock_guard<std::mutex> guard(live.lock);
    detail::reap(&live.runs[id].hold);
}

} // namespace live_runs
