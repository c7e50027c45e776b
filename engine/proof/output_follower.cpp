// Following an output as it is written: its boxes up to the audio, then frame
// after frame, each decoded once it is whole; and the proof that takes what was
// followed only where the finished file agrees with it in every respect.

#include "output_follower.h"

#include "audio_comparison.h"
#include "channel_layouts.h"
#include "file_beside.h"
#include "output_decoder.h"
#include "processors.h"
#include "speakers.h"

#include <QGlobalStatic>
#include <QRandomGenerator>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <QtEndian>

#include <cstring>
#include <vector>

namespace output_follower
{

namespace
{

// How often a follower that has caught up with its converter looks again.
constexpr unsigned look_ms = 10;
// Frames a thread decodes at a time, once the converter has ended.
constexpr int per_stretch = 32;
// The most the follower reads at once, so that it catches up in steps.
constexpr qint64 most_read = 512 << 10;

std::atomic<quint64> followed_outputs{0};
std::atomic<quint64> followed_frames{0};
std::atomic<quint64> proven_frames{0};
// The program is ending: a follower waits for no converter any more.
std::atomic_bool closing{false};

// A thread for each follower at once, however many batches run: one that
// waited for a thread would follow nothing. At exit its followers stop before
// it waits for them.
class FollowPool : public QThreadPool
{
public:
    FollowPool() { setMaxThreadCount(1024); }
    ~FollowPool() override { closing.store(true); }
};
Q_GLOBAL_STATIC(FollowPool, follow_pool)
// The threads that decode what is left once a converter has ended.
Q_GLOBAL_STATIC(QThreadPool, rest_pool)

// The helpers lent to proofs now: the processors the converters leave are
// shared by every proof at once, not given to each.
std::atomic_int lent{0};

// Up to `wanted` helpers, of `spare` in all; given back when it goes.
class Lent
{
public:
    Lent(int wanted, int spare)
    {
        int now = lent.load();
        do
            count = qBound(0, qMin(wanted, spare - now), wanted);
        while (!lent.compare_exchange_weak(now, now + count));
    }
    ~Lent() { lent.fetch_sub(count); }
    Lent(const Lent &) = delete;
    Lent &operator=(const Lent &) = delete;
    int count = 0;
};

inline quint64 rotate(quint64 x, int by)
{
    return (x << by) | (x >> (64 - by));
}

constexpr quint64 prime1 = 0x9E3779B185EBCA87ull;
constexpr quint64 prime2 = 0xC2B2AE3D27D4EB4Full;
constexpr quint64 prime3 = 0x165667B19E3779F9ull;
constexpr quint64 prime4 = 0x85EBCA77C2B2AE63ull;

inline quint64 word_at(const uchar *p)
{
    return qFromLittleEndian<quint64>(p);
}

inline quint64 round_of(quint64 lane, quint64 word)
{
    return rotate(lane + word * prime2, 31) * prime1;
}

// Decodes frames [from, to) of `file` and hands their samples to `sum` in
// order; with `helpers`, stretches of them on that many threads more. False
// at the first frame that does not decode.
bool decode_in_order(DecodedOutput &file, int from, int to, int helpers, AudioSum &sum)
{
    const unsigned channels = file.track().channels;
    const int at_once = helpers > 0 && to - from > per_stretch && rest_pool() ? helpers + 1 : 1;
    struct Stretch {
        std::unique_ptr<DecodedOutput> reader;
        bool opened = false;
        std::vector<qint16> samples; // frame after frame, plane after plane
        std::vector<unsigned> counts;
        bool ok = true;
    };
    std::vector<Stretch> beside(static_cast<size_t>(at_once));
    const auto take_frame = [&](const qint16 *base, unsigned count) {
        const qint16 *planes[8] = {};
        for (unsigned c = 0; c < channels && c < 8; ++c)
            planes[c] = base + qsizetype(c) * count;
        sum.take(planes, count);
    };
    for (int first = from; first < to; first += per_stretch * at_once) {
        QVector<QFuture<void>> decoding;
        for (int k = 1; k < at_once; ++k) {
            const int start = first + k * per_stretch;
            if (start >= to)
                break;
            Stretch &stretch = beside[size_t(k)];
            if (!stretch.opened) {
                stretch.reader = std::make_unique<DecodedOutput>();
                stretch.opened = !stretch.reader->open_beside(file).failed();
            }
            if (!stretch.opened)
                return false;
            decoding.append(QtConcurrent::run(rest_pool(), [&stretch, start, to, channels] {
                processors::lower_this_thread(processors::Lowered::proofs);
                stretch.samples.clear();
                stretch.counts.clear();
                stretch.ok = true;
                for (int i = start; i < qMin(to, start + per_stretch); ++i) {
                    if (stretch.reader->decode(i).failed()) {
                        stretch.ok = false;
                        return;
                    }
                    const auto count =
                        unsigned(stretch.reader->end_of(i) - stretch.reader->start_of(i));
                    const size_t had = stretch.samples.size();
                    stretch.samples.resize(had + size_t(count) * channels);
                    for (unsigned c = 0; c < channels; ++c)
                        std::memcpy(stretch.samples.data() + had + size_t(c) * count,
                                    stretch.reader->plane(c), count * sizeof(qint16));
                    stretch.counts.push_back(count);
                }
            }));
        }
        // This thread's stretch is the first: its frames are summed as they come.
        bool ok = true;
        for (int i = first; ok && i < qMin(to, first + per_stretch); ++i) {
            ok = !file.decode(i).failed();
            if (!ok)
                break;
            const qint16 *planes[8] = {};
            for (unsigned c = 0; c < channels && c < 8; ++c)
                planes[c] = file.plane(c);
            sum.take(planes, unsigned(file.end_of(i) - file.start_of(i)));
        }
        for (QFuture<void> &stretch_done : decoding)
            stretch_done.waitForFinished();
        if (!ok)
            return false;
        for (int k = 1; k <= decoding.size(); ++k) {
            const Stretch &stretch = beside[size_t(k)];
            if (!stretch.ok)
                return false;
            const qint16 *at = stretch.samples.data();
            for (const unsigned count : stretch.counts) {
                take_frame(at, count);
                at += size_t(count) * channels;
            }
        }
    }
    return true;
}

} // namespace

alac::Config expected_config(const FlacStream &source)
{
    alac::Config config;
    config.frame_length = 4096;
    config.bit_depth = 16;
    config.history_mult = 40;
    config.initial_history = 10;
    config.rice_limit = 14;
    config.channels = source.channels;
    config.sample_rate = source.sample_rate;
    return config;
}

bool same_decoding(const alac::Config &a, const alac::Config &b)
{
    return a.frame_length == b.frame_length && a.bit_depth == b.bit_depth &&
           a.history_mult == b.history_mult && a.initial_history == b.initial_history &&
           a.rice_limit == b.rice_limit && a.channels == b.channels &&
           a.sample_rate == b.sample_rate;
}

quint64 bytes_hash(const uchar *data, qsizetype size)
{
    // Seeded anew by each run of the program: a converter cannot know which
    // bytes would hash alike.
    static const quint64 seed = QRandomGenerator::system()->generate64();
    const uchar *p = data;
    const uchar *const end = data + size;
    quint64 hash;
    if (size >= 32) {
        quint64 lanes[4] = {seed + prime1 + prime2, seed + prime2, seed, seed - prime1};
        for (; p + 32 <= end; p += 32) {
            for (int i = 0; i < 4; ++i)
                lanes[i] = round_of(lanes[i], word_at(p + 8 * i));
        }
        hash =
            rotate(lanes[0], 1) + rotate(lanes[1], 7) + rotate(lanes[2], 12) + rotate(lanes[3], 18);
        for (quint64 lane : lanes)
            hash = (hash ^ round_of(0, lane)) * prime1 + prime4;
    } else {
        hash = seed + prime3;
    }
    hash += quint64(size);
    for (; p + 8 <= end; p += 8)
        hash = rotate(hash ^ round_of(0, word_at(p)), 27) * prime1 + prime4;
    for (; p < end; ++p)
        hash = rotate(hash ^ (*p * prime3), 11) * prime1;
    hash ^= hash >> 33;
    hash *= prime2;
    hash ^= hash >> 29;
    hash *= prime3;
    return hash ^ (hash >> 32);
}

quint64 outputs_followed()
{
    return followed_outputs.load();
}

quint64 frames_followed_in_all()
{
    return followed_frames.load();
}

quint64 frames_proven_in_all()
{
    return proven_frames.load();
}

AudioSum::AudioSum(bool signature, const QVector<unsigned> &source_of)
    : signature(signature), source_of(source_of)
{
    output_of.resize(source_of.size());
    for (int c = 0; c < source_of.size(); ++c)
        output_of[int(source_of[c])] = unsigned(c);
    reset();
}

void AudioSum::reset()
{
    md5.reset();
    running = QVector<quint64>(source_of.size(), AudioPrint::empty_digest);
    digests.clear();
    in_block = 0;
}

void AudioSum::take(const qint16 *const *planes, unsigned count)
{
    const auto channels = unsigned(source_of.size());
    if (signature) {
        pcm.resize(qsizetype(count) * channels * 2);
        auto *out = reinterpret_cast<uchar *>(pcm.data());
        for (unsigned s = 0; s < channels; ++s) {
            const qint16 *plane = planes[output_of[int(s)]];
            uchar *at = out + 2 * s;
            for (unsigned n = 0; n < count; ++n, at += 2 * channels)
                qToLittleEndian(plane[n], at);
        }
        md5.addData(pcm);
        return;
    }
    for (unsigned done = 0; done < count;) {
        const auto take =
            unsigned(qMin<quint64>(count - done, AudioPrint::block_samples - in_block));
        for (unsigned c = 0; c < channels; ++c) {
            const qint16 *samples = planes[c] + done;
            quint64 digest = running[int(c)];
            for (unsigned n = 0; n < take; ++n)
                digest = AudioPrint::mix(digest, samples[n]);
            running[int(c)] = digest;
        }
        done += take;
        in_block += take;
        if (in_block == AudioPrint::block_samples)
            close_block();
    }
}

void AudioSum::close_block()
{
    const int channels = source_of.size();
    const int at = digests.size();
    digests.resize(at + channels);
    for (int c = 0; c < channels; ++c) {
        digests[at + int(source_of[c])] = running[c];
        running[c] = AudioPrint::empty_digest;
    }
    in_block = 0;
}

bool AudioSum::matches_signature(const QByteArray &md5_wanted)
{
    return signature && md5.result() == md5_wanted;
}

bool AudioSum::matches_print(const AudioPrint &print)
{
    if (signature)
        return false;
    if (in_block > 0)
        close_block();
    const auto channels = unsigned(source_of.size());
    if (print.channels() != channels || quint64(digests.size()) != print.blocks() * channels)
        return false;
    for (quint64 block = 0; block < print.blocks(); ++block) {
        for (unsigned s = 0; s < channels; ++s) {
            if (digests[int(block * channels + s)] != print.digest(block, s))
                return false;
        }
    }
    return true;
}

namespace
{

QVector<unsigned> source_channels_for(const FlacStream &source)
{
    QVector<int> output_speakers;
    for (unsigned c = 0; c < source.channels; ++c)
        output_speakers.append(speakers::alac_speaker(source.channels, c));
    return audio_comparison::source_channels(output_speakers,
                                             channel_layouts::source_layout(source));
}

} // namespace

Follower::Follower(const QString &path, const FlacStream &source, bool signature)
    : path(path), expected(expected_config(source)), signature(signature),
      sum(signature, source_channels_for(source))
{
    if (alac::config_fault(expected) == alac::ConfigFault::none)
        decoder = std::make_unique<alac::FrameDecoder>(expected);
}

Follower::~Follower()
{
    ended();
    done.waitForFinished();
}

void Follower::start()
{
    // At exit the pool may be gone already: then the proof is made whole.
    if (!decoder || running || !follow_pool())
        return;
    running = true;
    done = QtConcurrent::run(static_cast<QThreadPool *>(follow_pool()), [this] { follow(); });
}

void Follower::ended()
{
    const QMutexLocker locked(&lock);
    stop.store(true);
    woken.wakeAll();
}

void Follower::follow()
{
    processors::lower_this_thread(processors::Lowered::followers);
    while (!stop.load() && !closing.load() && !over) {
        if (!look() && !over) {
            QMutexLocker locked(&lock);
            if (!stop.load())
                woken.wait(&lock, look_ms);
        }
    }
    in.close();
    held = QByteArray();
    gave_up.store(over);
}

void Follower::follow_now()
{
    while (!over && look()) {
    }
    gave_up.store(over);
}

bool Follower::look()
{
    if (!opened)
        opened = !in.open(path).failed();
    const qint64 size = opened ? in.size().value_or(-1) : -1;
    const quint64 have = held_from + quint64(held.size());
    if (size >= 0 && quint64(size) < have) {
        // Cut back under what was read: rewritten from its start, or
        // truncated. What was followed is judged at the end either way.
        over = true;
        return false;
    }
    if (size <= 0 || quint64(size) == have)
        return false;
    // What has been parsed is let go of a stretch at a time.
    const quint64 parsed = qMin(pos, have);
    if (parsed - held_from > (256u << 10)) {
        held.remove(0, qsizetype(parsed - held_from));
        held_from = parsed;
    }
    const qint64 want = qMin<qint64>(qint64(quint64(size) - have), most_read);
    const qsizetype was = held.size();
    held.resize(was + qsizetype(want));
    const std::optional<qint64> got = in.read_at(have, held.data() + was, want);
    held.resize(was + qsizetype(got.value_or(0)));
    if (!got || *got == 0) {
        over = !got;
        return false;
    }
    if (!advance())
        over = true;
    return true;
}

bool Follower::advance()
{
    const quint64 end = held_from + quint64(held.size());
    const auto at = [this](quint64 p) {
        return reinterpret_cast<const uchar *>(held.constData()) + (p - held_from);
    };
    // The boxes before the audio: the file's type, then room kept free. An
    // index or anything else first is not what is followed.
    while (!in_frames) {
        if (pos > end || end - pos < 8)
            return true;
        const quint32 size = qFromBigEndian<quint32>(at(pos));
        const char *type = reinterpret_cast<const char *>(at(pos) + 4);
        const auto is = [type](const char *name) { return std::memcmp(type, name, 4) == 0; };
        if (is("mdat")) {
            // Its size is only known, and written, at the end.
            const quint64 header = size == 1 ? 16 : 8;
            if (end - pos < header)
                return true;
            pos += header;
            in_frames = true;
            break;
        }
        const bool first = pos == 0;
        if (first != is("ftyp") || (!first && !is("free") && !is("skip") && !is("wide")) ||
            size < 8)
            return false;
        pos += size;
    }
    // A frame is decoded once the most any frame could take is there: a
    // frame's bits past what has been written would read as other elements.
    const auto channels = expected.channels;
    const auto most = qsizetype(expected.frame_length) * qsizetype(channels) * 2 + 64;
    const qint16 *planes[8] = {};
    while (!stop.load() && pos <= end && end - pos >= quint64(most)) {
        const uchar *data = at(pos);
        if (decoder->decode(data, most) != alac::FrameFault::none || decoder->ended_at() <= 0)
            return false;
        const qsizetype size = decoder->ended_at();
        for (unsigned c = 0; c < channels; ++c)
            planes[c] = decoder->plane(c);
        sum.take(planes, decoder->samples());
        frames.append({pos, quint32(size), decoder->samples(), bytes_hash(data, size)});
        followed_count.store(frames.size());
        pos += quint64(size);
    }
    return true;
}

// What the whole proof asks of each frame beyond its decoding, its place and
// its length by the sample table, is asked here of every frame followed.
bool Follower::prefix_agrees(const DecodedOutput &file, int helpers) const
{
    const int count = frames.size();
    if (!same_decoding(file.config(), expected) || count > file.frame_count())
        return false;
    for (int i = 0; i < count; ++i) {
        const M4aFrame &frame = file.frame(i);
        if (frame.offset != frames[i].offset || frame.size != frames[i].size ||
            file.end_of(i) - file.start_of(i) != frames[i].samples)
            return false;
    }
    // The finished file's bytes, read once more, are those that were decoded:
    // in parts, on as many threads as decode.
    const int parts = qMax(1, qMin(helpers + 1, count / per_stretch));
    std::vector<char> agree(static_cast<size_t>(parts), 0);
    const auto check_part = [&](int part) {
        const int from = count * part / parts;
        const int to = count * (part + 1) / parts;
        FileBeside in;
        if (from >= to || in.open(path).failed())
            return;
        QByteArray bytes;
        int i = from;
        while (i < to) {
            // A stretch of whole frames, a megabyte at a time.
            int last = i;
            quint64 span = 0;
            while (last < to && (last == i || span + frames[last].size <= (1u << 20)))
                span += frames[last++].size;
            bytes.resize(qsizetype(span));
            if (in.read_at(frames[i].offset, bytes.data(), qint64(span)) != qint64(span))
                return;
            const auto *p = reinterpret_cast<const uchar *>(bytes.constData());
            for (; i < last; ++i) {
                if (bytes_hash(p, frames[i].size) != frames[i].hash)
                    return;
                p += frames[i].size;
            }
        }
        agree[size_t(part)] = 1;
    };
    QVector<QFuture<void>> reading;
    for (int part = 1; part < parts && rest_pool(); ++part)
        reading.append(QtConcurrent::run(rest_pool(), [&check_part, part] {
            processors::lower_this_thread(processors::Lowered::proofs);
            check_part(part);
        }));
    check_part(0);
    for (QFuture<void> &part_done : reading)
        part_done.waitForFinished();
    for (const char ok : agree) {
        if (!ok)
            return false;
    }
    return true;
}

bool Follower::prove(DecodedOutput &file, const QByteArray &md5, const AudioPrint *print,
                     int helpers)
{
    ended();
    done.waitForFinished();
    taken = 0;
    if (tried)
        return false;
    tried = true;
    if (signature ? md5.size() != 16 : !print)
        return false;
    if (file.track().channels != expected.channels)
        return false;
    const Lent helping(helpers, helpers);
    helpers = helping.count;
    int from = frames.size();
    if (from > 0 && !prefix_agrees(file, helpers)) {
        // Not what was followed: the whole of it decoded now, from its index.
        from = 0;
        sum.reset();
    }
    if (!decode_in_order(file, from, file.frame_count(), helpers, sum))
        return false;
    if (!(signature ? sum.matches_signature(md5) : sum.matches_print(*print)))
        return false;
    taken = from;
    if (from > 0)
        followed_outputs.fetch_add(1);
    followed_frames.fetch_add(quint64(from));
    proven_frames.fetch_add(quint64(file.frame_count()));
    return true;
}

} // namespace output_follower
