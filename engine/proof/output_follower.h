#pragma once

// An output proven while its converter writes it. FFmpeg's MP4 writer puts the
// audio before its index, frame after frame, and every ALAC frame ends with
// its end element: each frame is decoded as it lands, with the configuration
// the conversion is expected to have, and summed up for the proof. Nothing of
// it is taken on trust: once the converter has ended and the index is read,
// what was followed counts only where the index holds exactly that
// configuration and those frames, and the file still holds the bytes that were
// decoded. Whatever was not followed is decoded then from the index, on every
// thread the batch can spare.

#include "alac.h"
#include "audio_print.h"
#include "file_beside.h"
#include "flac_stream.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QFuture>
#include <QMutex>
#include <QString>
#include <QVector>
#include <QWaitCondition>

#include <atomic>
#include <memory>

class DecodedOutput;

namespace output_follower
{

// The configuration FFmpeg's encoder writes for a conversion of `source`:
// its channels and rate, 16 bits, frames of 4096 samples, and the encoder's
// fixed adaptation of its Rice codes. Only the fields the frames' decoding
// reads.
alac::Config expected_config(const FlacStream &source);
bool same_decoding(const alac::Config &a, const alac::Config &b);

// A fast hash of bytes, to tell the bytes decoded from the file's later ones;
// its seed is drawn when the program starts.
quint64 bytes_hash(const uchar *data, qsizetype size);

// How many outputs have been proven, since the program started, with frames
// taken from their follow; and of their frames, how many were taken so, and
// how many there were.
quint64 outputs_followed();
quint64 frames_followed_in_all();
quint64 frames_proven_in_all();

// The decoded audio, frame after frame, summed up as its proof needs it: by
// the MD5 signature of the source's channel order, or by the blocks of a
// source's print.
class AudioSum
{
public:
    // `source_of`: each output channel's channel in the source.
    AudioSum(bool signature, const QVector<unsigned> &source_of);
    void reset();
    // The next `count` samples of every output channel.
    void take(const qint16 *const *planes, unsigned count);
    bool matches_signature(const QByteArray &md5);
    bool matches_print(const AudioPrint &print);

private:
    void close_block();

    const bool signature;
    const QVector<unsigned> source_of;
    QVector<unsigned> output_of;
    QCryptographicHash md5{QCryptographicHash::Md5};
    QByteArray pcm;
    QVector<quint64> running;
    QVector<quint64> digests; // block by block, in the source's channel order
    quint64 in_block = 0;
};

// One frame as the follower found it.
struct FollowedFrame {
    quint64 offset = 0;
    quint32 size = 0;
    quint32 samples = 0;
    quint64 hash = 0;
};

class Follower
{
public:
    // Follows the output at `path` of a conversion of `source`, for the proof
    // by its signature (`signature`) or else by its print.
    Follower(const QString &path, const FlacStream &source, bool signature);
    // Stops following, and waits for it.
    ~Follower();
    Follower(const Follower &) = delete;
    Follower &operator=(const Follower &) = delete;

    // Begins following, on a thread of its own.
    void start();
    // Or follows on this thread what the file holds now, and returns: for a
    // fuzzer, which writes the file a piece at a time.
    void follow_now();
    // The converter has ended: nothing more will be written.
    void ended();

    // Once ended: whether every sample of `file` (opened, its index read and
    // its track checked) is the source's, by the signature `md5` or the
    // blocks of `print`: what was followed where the index and the file agree
    // with it, the rest decoded now on `helpers` threads more. False when it
    // is not proven: the output's own comparison then judges it.
    bool prove(DecodedOutput &file, const QByteArray &md5, const AudioPrint *print, int helpers);

    // For the tests: the frames followed so far, and, once proven, how many
    // of them the proof took from the follow.
    int frames_followed() const { return followed_count.load(); }
    // Whether it follows no more before the converter has ended: what came
    // was no frame it could decode, or no output it could follow.
    bool given_up() const { return gave_up.load(); }
    int frames_taken() const { return taken; }

private:
    void follow();
    // Reads what more the file holds, and parses it; false when there was
    // nothing more.
    bool look();
    // Parses what `held` holds from `pos`; false once following is over.
    bool advance();
    bool prefix_agrees(const DecodedOutput &file, int helpers) const;

    const QString path;
    const alac::Config expected;
    const bool signature;
    AudioSum sum;

    QMutex lock;
    QWaitCondition woken;
    std::atomic_bool stop{false};
    QFuture<void> done;
    bool running = false;

    // The follower's own, until it has stopped.
    FileBeside in;
    bool opened = false;
    QByteArray held; // the file's bytes from held_from on
    quint64 held_from = 0;
    quint64 pos = 0; // the next byte to parse
    bool in_frames = false;
    bool over = false; // nothing more will be followed
    std::unique_ptr<alac::FrameDecoder> decoder;
    QVector<FollowedFrame> frames;
    std::atomic_int followed_count{0};
    std::atomic_bool gave_up{false};
    int taken = 0;
    bool tried = false; // a proof is made once
};

} // namespace output_follower
