// The check of one FLAC source with libFLAC: frame checksums, the length in the
// stream's header and the MD5 signature of the decoded audio.

#include "source_check.h"

#include <QFile>
#include <QFileInfo>

#include <FLAC/stream_decoder.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#ifdef Q_OS_WIN
#include <QDir>

#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace
{

QString seconds(quint64 samples, unsigned rate, int decimals)
{
    return QString::number(static_cast<double>(samples) / rate, 'f', decimals);
}

QString open_error(int error)
{
    if (error == ENOENT)
        return QStringLiteral("the file could not be opened by its name (it was removed, or its "
                              "name is not valid in the system's character encoding)");
    return QStringLiteral("the file could not be opened: ") +
           QString::fromLocal8Bit(std::strerror(error));
}

// Opens `path` for reading if it is still a regular file; `size` is its size.
FILE *open_regular_file(const QString &path, qint64 *size, QString *error)
{
#ifdef Q_OS_UNIX
    // Without O_NONBLOCK, opening a FIFO waits for a writer that never comes.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *error = open_error(errno);
        return nullptr;
    }
    struct stat st {
    };
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        *error = QStringLiteral("it is no longer a regular file");
        return nullptr;
    }
    *size = st.st_size;
    ::fcntl(fd, F_SETFL, 0); // blocking reads again
    FILE *file = ::fdopen(fd, "rb");
    if (!file) {
        *error = open_error(errno);
        ::close(fd);
    }
    return file;
#else
    // Shared as a plain open would be, so that the converter can read it too.
    // A folder does not open this way, and a device or pipe is not a disk file.
    const QString native = QDir::toNativeSeparators(path);
    const HANDLE handle =
        CreateFileW(reinterpret_cast<const wchar_t *>(native.utf16()), GENERIC_READ,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        if (code == ERROR_ACCESS_DENIED && QFileInfo(path).isDir())
            *error = QStringLiteral("it is no longer a regular file");
        else
            *error =
                open_error(code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ? ENOENT
                           : code == ERROR_ACCESS_DENIED                                ? EACCES
                                                                                        : EIO);
        return nullptr;
    }
    LARGE_INTEGER bytes{};
    if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileSizeEx(handle, &bytes)) {
        CloseHandle(handle);
        *error = QStringLiteral("it is no longer a regular file");
        return nullptr;
    }
    *size = bytes.QuadPart;
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(handle);
        *error = open_error(EIO);
        return nullptr;
    }
    FILE *file = _fdopen(fd, "rb");
    if (!file) {
        _close(fd);
        *error = open_error(EIO);
    }
    return file;
#endif
}

} // namespace

struct SourceCallbacks {
    static FLAC__StreamDecoderWriteStatus write(const FLAC__StreamDecoder *decoder,
                                                const FLAC__Frame *frame,
                                                const FLAC__int32 *const[], void *data)
    {
        // Where frames were lost the decoder hands over silence for them before
        // the next frame it could read, all at that frame's position in the
        // file: only the last frame at each position was read from it.
        auto *check = static_cast<SourceCheck *>(data);
        FLAC__uint64 position = 0;
        if (!FLAC__stream_decoder_get_decode_position(decoder, &position) ||
            position != check->position)
            check->decoded += check->pending;
        check->position = position;
        check->pending = frame->header.blocksize;
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    }

    static void metadata(const FLAC__StreamDecoder *, const FLAC__StreamMetadata *metadata,
                         void *data)
    {
        if (metadata->type != FLAC__METADATA_TYPE_STREAMINFO)
            return;
        auto *check = static_cast<SourceCheck *>(data);
        check->have_stream = true;
        check->info.total_samples = metadata->data.stream_info.total_samples;
        check->info.sample_rate = metadata->data.stream_info.sample_rate;
        check->info.channels = metadata->data.stream_info.channels;
    }

    static void error(const FLAC__StreamDecoder *, FLAC__StreamDecoderErrorStatus, void *data)
    {
        // Lost sync, a bad frame header, a frame checksum mismatch, or a stream
        // the decoder cannot parse: each means audio that is not what was written.
        static_cast<SourceCheck *>(data)->frame_error = true;
    }
};

std::unique_ptr<SourceCheck> SourceCheck::open(const QString &path, QString *error)
{
    qint64 size = 0;
    FILE *file = open_regular_file(path, &size, error);
    if (!file)
        return nullptr;
    std::unique_ptr<SourceCheck> check(new SourceCheck);
    FLAC__StreamDecoder *decoder = FLAC__stream_decoder_new();
    if (!decoder) {
        std::fclose(file);
        *error = QStringLiteral("out of memory");
        return nullptr;
    }
    check->decoder = decoder;
    check->empty_file = size == 0;
    // A signature of all zeros means the file was written without one; the
    // decoder then skips that comparison by itself.
    FLAC__stream_decoder_set_md5_checking(decoder, true);
    // The decoder owns `file` from here on and closes it when finished.
    if (FLAC__stream_decoder_init_FILE(decoder, file, SourceCallbacks::write,
                                       SourceCallbacks::metadata, SourceCallbacks::error,
                                       check.get()) != FLAC__STREAM_DECODER_INIT_STATUS_OK) {
        *error = QStringLiteral("the file could not be read");
        return nullptr;
    }
    return check;
}

SourceCheck::~SourceCheck()
{
    if (decoder) {
        auto *flac = static_cast<FLAC__StreamDecoder *>(decoder);
        FLAC__stream_decoder_finish(flac);
        FLAC__stream_decoder_delete(flac);
    }
}

bool SourceCheck::step()
{
    if (done)
        return false;
    auto *flac = static_cast<FLAC__StreamDecoder *>(decoder);
    // A file that is not FLAC at all loses sync at once and would be searched
    // to its end for a frame; there is nothing to check in it.
    const bool more = FLAC__stream_decoder_process_single(flac) && !(frame_error && !have_stream);
    const FLAC__StreamDecoderState state = FLAC__stream_decoder_get_state(flac);
    if (!more || state == FLAC__STREAM_DECODER_END_OF_STREAM ||
        state == FLAC__STREAM_DECODER_ABORTED)
        finish();
    return !done;
}

void SourceCheck::finish()
{
    done = true;
    decoded += pending;
    pending = 0;
    auto *flac = static_cast<FLAC__StreamDecoder *>(decoder);
    const bool reached_end =
        FLAC__stream_decoder_get_state(flac) == FLAC__STREAM_DECODER_END_OF_STREAM;
    // The MD5 comparison is made here, and only means something for a stream
    // that was read to its end without errors.
    const bool md5_ok = FLAC__stream_decoder_finish(flac);
    md5_mismatch = reached_end && !frame_error && !md5_ok;
}

QString SourceCheck::damage() const
{
    if (empty_file)
        return QStringLiteral("the file is empty");
    if (!have_stream)
        return QStringLiteral("the file is not a FLAC file");
    const QString prefix = QStringLiteral("the FLAC file is damaged: ");
    const quint64 total = info.total_samples;
    if (total > 0 && decoded < total && info.sample_rate > 0) {
        int decimals = 1;
        while (decimals < 3 && seconds(decoded, info.sample_rate, decimals) ==
                                   seconds(total, info.sample_rate, decimals))
            ++decimals;
        return prefix + QStringLiteral("only %1 s of its %2 s could be read")
                            .arg(seconds(decoded, info.sample_rate, decimals),
                                 seconds(total, info.sample_rate, decimals));
    }
    if (frame_error)
        return prefix + QStringLiteral("part of its audio fails the checksum of its frame");
    if (total > 0 && decoded > total)
        return prefix + QStringLiteral("it holds more audio than its header says");
    if (md5_mismatch)
        return prefix + QStringLiteral("its audio does not match the checksum stored in it");
    return {};
}
