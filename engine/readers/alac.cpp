// Apple Lossless decoded from its published description. Where the format's
// two widespread decoders (Apple's own and FFmpeg's) would read the same bits
// differently, a frame is refused rather than read one way: an output is
// proven only where every player hears what was proven.

#include "alac.h"

#include <QtAlgorithms>
#include <QtEndian>

#include <atomic>
#include <cstring>

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define TARNWICK_VECTOR_PREDICTOR 1
#include <immintrin.h>
#else
#define TARNWICK_VECTOR_PREDICTOR 0
#endif

namespace alac
{

namespace
{

// The channel elements of each channel count, as both encoders write them:
// a single channel (1) or a pair (2), in order.
constexpr unsigned max_channels = 8;
constexpr unsigned max_frame_length = 1u << 18;
const unsigned element_channels[max_channels][max_channels] = {
    {1}, {2}, {1, 2}, {1, 2, 1}, {1, 2, 2}, {1, 2, 2, 1}, {1, 2, 2, 1, 1}, {1, 2, 2, 2, 1},
};
// Where the format's n-th channel goes in WAVE order.
const unsigned wave_position[max_channels][max_channels] = {
    {0},
    {0, 1},
    {2, 0, 1},
    {2, 0, 1, 3},
    {2, 0, 1, 3, 4},
    {2, 0, 1, 4, 5, 3},
    {2, 0, 1, 4, 5, 6, 3},
    {2, 6, 7, 0, 1, 4, 5, 3},
};
// The element types of a frame: a single channel, a pair, a coupling, a
// low-frequency channel, data, a program configuration, fill, the end.
enum Element : unsigned { sce = 0, cpe = 1, cce = 2, lfe = 3, dse = 4, pce = 5, fil = 6, end = 7 };

} // namespace

// Reads a frame's bits, most significant first, each look one load of the
// eight bytes about the position; past its end it reads zeros and remembers
// that it went there.
class BitReader
{
public:
    BitReader(const uchar *data, qsizetype size) : data(data), bytes(quint64(size)) {}

    // The next 32 bits, without moving on.
    quint32 peek32() const
    {
        const quint64 at = used >> 3;
        if (Q_LIKELY(at + 8 <= bytes))
            return quint32((qFromBigEndian<quint64>(data + at) << (used & 7)) >> 32);
        return peek_near_end();
    }
    // `n` bits as a number, 1 to 32 of them.
    quint32 read(unsigned n)
    {
        const quint32 value = peek32() >> (32 - n);
        used += n;
        return value;
    }
    qint32 read_signed(unsigned n)
    {
        const unsigned shift = 32 - n;
        return qint32(read(n) << shift) >> shift;
    }
    // Moves on by `n` bits, whether or not the frame has them.
    void skip(quint64 n) { used += n; }
    void align() { used += (8 - used % 8) % 8; }
    bool overrun() const { return used > bytes * 8; }
    quint64 position() const { return used; }
    quint64 left() const { return used >= bytes * 8 ? 0 : bytes * 8 - used; }

private:
    // The last bytes of the frame, and zeros past them.
    quint32 peek_near_end() const
    {
        quint64 window = 0;
        const quint64 at = used >> 3;
        for (quint64 i = 0; i < 8; ++i)
            window = (window << 8) | (at + i < bytes ? data[at + i] : 0);
        return quint32((window << (used & 7)) >> 32);
    }

    const uchar *data;
    quint64 bytes;
    quint64 used = 0; // bits read
};

namespace
{

int leading_zeros(quint32 x)
{
    return int(qCountLeadingZeroBits(x));
}

int log2_of(quint32 x)
{
    return 31 - leading_zeros(x | 1);
}

qint32 sign_extend(quint32 value, unsigned bits)
{
    const unsigned shift = 32 - bits;
    return qint32(value << shift) >> shift;
}

// One adaptive Golomb-Rice number: up to eight 1 bits of quotient ended by a
// 0, then k bits (k - 1 where they would start with 0); nine 1 bits escape to
// `escape_bits` bits stored as they are.
inline quint32 rice(BitReader &bits, unsigned k, unsigned escape_bits)
{
    const quint32 ahead = bits.peek32();
    const unsigned ones = unsigned(leading_zeros(~ahead));
    if (ones >= 9) {
        bits.skip(9);
        return bits.read(escape_bits);
    }
    if (k <= 1) {
        bits.skip(ones + 1);
        return ones;
    }
    // The quotient and its end take at most 9 bits, the rest at most 16:
    // all within the 32 bits looked at.
    const quint32 extra = (ahead << (ones + 1)) >> (32 - k);
    const quint32 x = (ones << k) - ones;
    if (extra > 1) {
        bits.skip(ones + 1 + k);
        return x + extra - 1;
    }
    bits.skip(ones + k);
    return x;
}

// Why residuals that the two decoders would read differently are refused: cut
// short where the bits had already run out.
inline FrameFault parted(const BitReader &bits)
{
    return bits.overrun() ? FrameFault::cut_short : FrameFault::bitstream;
}

// The residuals of one channel, whose history adapts by `mult`; the frame's
// fault where they cannot be read. Kept out of line: inlined into the
// element's code, its loop was laid out differently with every change about
// it, and measured up to 4 % slower.
__attribute__((noinline)) FrameFault read_residuals(BitReader &bits, const Config &config,
                                                    unsigned mult, qint32 *out, unsigned count,
                                                    unsigned sample_bits)
{
    quint32 history = config.initial_history;
    quint32 modifier = 0;
    for (unsigned i = 0; i < count; ++i) {
        if (bits.overrun())
            return FrameFault::cut_short;
        const unsigned k = qMin<unsigned>(unsigned(log2_of((history >> 9) + 3)), config.rice_limit);
        const quint32 n = rice(bits, k, sample_bits);
        // Apple's decoder clamps its history by the number read, FFmpeg's by
        // the number after the modifier: they part only here.
        if (n == 0xffff && modifier)
            return parted(bits);
        const quint32 x = n + modifier;
        modifier = 0;
        out[i] = qint32(x >> 1) ^ -qint32(x & 1);
        if (x > 0xffff)
            history = 0xffff;
        else
            history += x * mult - ((history * mult) >> 9);

        // Near silence, a run of zeros.
        if (history < 128 && i + 1 < count) {
            // The decoders part where the history is nil.
            if (history == 0)
                return parted(bits);
            const unsigned run_k = qMin<unsigned>(
                unsigned(7 - log2_of(history) + int((history + 16) >> 6)), config.rice_limit);
            const quint32 run = rice(bits, run_k, 16);
            // A run past the frame's end, or of exactly 65535, is read
            // differently by the two decoders.
            if (run >= count - i || run == 0xffff)
                return parted(bits);
            std::memset(out + i + 1, 0, run * sizeof(qint32));
            i += run;
            modifier = 1;
            history = 0;
        }
    }
    return bits.overrun() ? FrameFault::cut_short : FrameFault::none;
}

// The predictor of `order` coefficients past its first samples; `Fixed`, where
// not 0, is that order known when compiling, for the orders FFmpeg's encoder
// chooses most.
template <unsigned Fixed>
void predict_lpc(const qint32 *residual, qint32 *out, unsigned count, qint16 *coefs, unsigned order,
                 unsigned shift, unsigned sample_bits)
{
    const unsigned n = Fixed ? Fixed : order;
    unsigned i = 1;
    for (; i <= n && i < count; ++i)
        out[i] = sign_extend(quint32(out[i - 1]) + quint32(residual[i]), sample_bits);
    // The coefficients in registers where the order is known: oldest first.
    qint32 coef[Fixed ? Fixed : 32];
    for (unsigned c = 0; c < n; ++c)
        coef[c] = coefs[n - 1 - c];
    const quint32 half = quint32(1) << (shift - 1);
    const unsigned extend = 32 - sample_bits;
    for (; i < count; ++i) {
        const qint32 *older = out + i - n;
        const qint32 top = older[-1];
        quint32 sum = 0;
#pragma GCC unroll 8
        for (unsigned c = 0; c < n; ++c)
            sum += quint32(coef[c]) * (quint32(older[c]) - quint32(top));
        const qint32 predicted = qint32(sum + half) >> shift;
        const qint32 error = residual[i];
        out[i] = qint32((quint32(predicted) + quint32(top) + quint32(error)) << extend) >> extend;
        if (error == 0)
            continue;
        // Each coefficient, oldest first, moves one step towards the error's
        // sign until what it explains has used the error up.
        qint32 left = error;
        if (error > 0) {
            for (unsigned c = 0; c < n; ++c) {
                const qint32 difference = top - older[c];
                const int sign = (difference > 0) - (difference < 0);
                coef[c] = qint16(coef[c] - sign);
                left -= qint32(c + 1) * ((difference * sign) >> shift);
                if (left <= 0)
                    break;
            }
        } else {
            for (unsigned c = 0; c < n; ++c) {
                const qint32 difference = top - older[c];
                const int sign = (difference > 0) - (difference < 0);
                coef[c] = qint16(coef[c] + sign);
                left -= qint32(c + 1) * ((difference * -sign) >> shift);
                if (left >= 0)
                    break;
            }
        }
    }
    for (unsigned c = 0; c < n; ++c)
        coefs[n - 1 - c] = qint16(coef[c]);
}

#if TARNWICK_VECTOR_PREDICTOR
// The same predictor for an order of 4 to 8 in SSE4.1 registers. The older
// samples of the window and their coefficients sit in four lanes a register,
// the newest last (`high`; `low` below it for orders above 5); the newest
// sample and its coefficient are kept apart, so that each sample waits on the
// one product of the sample before it. Lanes below the oldest hold a
// coefficient of 0 and are never adapted.
#define TARNWICK_SSE41 __attribute__((target("sse4.1")))

inline TARNWICK_SSE41 __m128i lanes_at(const qint32 *four)
{
    return _mm_load_si128(reinterpret_cast<const __m128i *>(four));
}

// Coefficients moved by a step where what the lanes before them explain is
// less than the error's magnitude, and kept to 16 bits.
inline TARNWICK_SSE41 __m128i adapted(__m128i coef, __m128i explained, __m128i used, __m128i step,
                                      __m128i magnitude)
{
    const __m128i moves = _mm_and_si128(_mm_cmpgt_epi32(magnitude, explained), used);
    const __m128i stepped = _mm_add_epi32(coef, _mm_and_si128(moves, step));
    return _mm_srai_epi32(_mm_slli_epi32(stepped, 16), 16);
}

template <unsigned N>
TARNWICK_SSE41 void predict_lpc_sse41(const qint32 *residual, qint32 *out, unsigned count,
                                      qint16 *coefs, unsigned shift, unsigned sample_bits)
{
    static_assert(N >= 4 && N <= 8, "one or two registers of older samples");
    constexpr bool two = N > 5;
    constexpr unsigned lanes = two ? 8 : 4;
    constexpr unsigned first_used = lanes - (N - 1);
    unsigned i = 1;
    for (; i <= N && i < count; ++i)
        out[i] = sign_extend(quint32(out[i - 1]) + quint32(residual[i]), sample_bits);
    if (i >= count)
        return;

    // Lane g holds out[i - 1 - lanes + g] and its coefficient, oldest first.
    alignas(16) qint32 window_at[lanes] = {};
    alignas(16) qint32 coef_at[lanes] = {};
    alignas(16) qint32 weight_at[lanes] = {};
    alignas(16) qint32 used_at[lanes] = {};
    for (unsigned g = first_used; g < lanes; ++g) {
        const unsigned c = g - first_used;
        window_at[g] = out[i - 1 - lanes + g];
        coef_at[g] = coefs[N - 1 - c];
        weight_at[g] = qint32(c + 1);
        used_at[g] = -1;
    }
    constexpr unsigned top = two ? 4 : 0;
    __m128i window_high = lanes_at(window_at + top), coef_high = lanes_at(coef_at + top);
    const __m128i weight_high = lanes_at(weight_at + top), used_high = lanes_at(used_at + top);
    __m128i window_low = _mm_setzero_si128(), coef_low = _mm_setzero_si128();
    __m128i weight_low = _mm_setzero_si128(), used_low = _mm_setzero_si128();
    if constexpr (two) {
        window_low = lanes_at(window_at);
        coef_low = lanes_at(coef_at);
        weight_low = lanes_at(weight_at);
        used_low = lanes_at(used_at);
    }
    qint32 newest_coef = coefs[0];
    qint32 newest = out[i - 1];
    const __m128i ones = _mm_set1_epi32(1);
    const __m128i by = _mm_cvtsi32_si128(int(shift));
    const quint32 half = quint32(1) << (shift - 1);
    const unsigned extend = 32 - sample_bits;
    for (; i < count; ++i) {
        const qint32 base = out[i - N - 1];
        const __m128i base4 = _mm_set1_epi32(base);
        const __m128i difference_high = _mm_sub_epi32(window_high, base4);
        __m128i products = _mm_mullo_epi32(coef_high, difference_high);
        __m128i difference_low = _mm_setzero_si128();
        if constexpr (two) {
            difference_low = _mm_sub_epi32(window_low, base4);
            products = _mm_add_epi32(products, _mm_mullo_epi32(coef_low, difference_low));
        }
        products = _mm_add_epi32(products, _mm_shuffle_epi32(products, 0x4e));
        products = _mm_add_epi32(products, _mm_shuffle_epi32(products, 0xb1));
        const qint32 newest_difference = qint32(quint32(newest) - quint32(base));
        const quint32 sum = quint32(_mm_cvtsi128_si32(products)) +
                            quint32(newest_coef) * quint32(newest_difference);
        const qint32 predicted = qint32(sum + half) >> shift;
        const qint32 error = residual[i];
        const qint32 value =
            qint32((quint32(predicted) + quint32(base) + quint32(error)) << extend) >> extend;
        out[i] = value;

        // The adaptation, as the plain path's loop with masks for its exit:
        // each lane moves where what the lanes before it explain (a prefix
        // sum, less the lane's own term) has not used the error up. An error
        // below zero is used up by the differences' shifts rounded away
        // from zero.
        const qint32 magnitude = error < 0 ? -error : error;
        const __m128i magnitude4 = _mm_set1_epi32(magnitude);
        const __m128i error4 = _mm_set1_epi32(error);
        const __m128i round4 = _mm_set1_epi32(error < 0 ? qint32((1u << shift) - 1) : 0);
        __m128i carry = _mm_setzero_si128();
        __m128i explained_low = _mm_setzero_si128(), step_low = _mm_setzero_si128();
        if constexpr (two) {
            const __m128i size = _mm_abs_epi32(difference_low);
            const __m128i term =
                _mm_mullo_epi32(_mm_srl_epi32(_mm_add_epi32(size, round4), by), weight_low);
            step_low = _mm_sign_epi32(_mm_sign_epi32(ones, difference_low), error4);
            __m128i sums = _mm_add_epi32(term, _mm_slli_si128(term, 4));
            sums = _mm_add_epi32(sums, _mm_slli_si128(sums, 8));
            explained_low = _mm_sub_epi32(sums, term);
            carry = _mm_shuffle_epi32(sums, 0xff);
        }
        const __m128i size = _mm_abs_epi32(difference_high);
        const __m128i term =
            _mm_mullo_epi32(_mm_srl_epi32(_mm_add_epi32(size, round4), by), weight_high);
        const __m128i step_high = _mm_sign_epi32(_mm_sign_epi32(ones, difference_high), error4);
        __m128i sums = _mm_add_epi32(term, _mm_slli_si128(term, 4));
        sums = _mm_add_epi32(sums, _mm_slli_si128(sums, 8));
        sums = _mm_add_epi32(sums, carry);
        const __m128i explained_high = _mm_sub_epi32(sums, term);
        const qint32 explained_all = _mm_extract_epi32(sums, 3);

        coef_high = adapted(coef_high, explained_high, used_high, step_high, magnitude4);
        if constexpr (two)
            coef_low = adapted(coef_low, explained_low, used_low, step_low, magnitude4);
        // and the newest coefficient by a mask too: no branch to mispredict.
        const qint32 sign = (newest_difference > 0) - (newest_difference < 0);
        const qint32 direction = (error > 0) - (error < 0);
        const qint32 moves = -qint32(explained_all < magnitude);
        newest_coef = qint16(newest_coef + (sign * direction & moves));

        // The window moves on by the sample before this one.
        if constexpr (two)
            window_low = _mm_alignr_epi8(window_high, window_low, 4);
        window_high = _mm_alignr_epi8(_mm_cvtsi32_si128(newest), window_high, 4);
        newest = value;
    }
    _mm_store_si128(reinterpret_cast<__m128i *>(coef_at + top), coef_high);
    if constexpr (two)
        _mm_store_si128(reinterpret_cast<__m128i *>(coef_at), coef_low);
    for (unsigned g = first_used; g < lanes; ++g)
        coefs[N - 1 - (g - first_used)] = qint16(coef_at[g]);
    coefs[0] = qint16(newest_coef);
}
#undef TARNWICK_SSE41

bool vector_supported()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("sse4.1");
}
#else
bool vector_supported()
{
    return false;
}
#endif
std::atomic<bool> vector_allowed{vector_supported()};

// The adaptive predictor: `order` coefficients, newest sample first, adapted
// by the sign of each residual; order 31 is a plain running sum.
void predict(const qint32 *residual, qint32 *out, unsigned count, qint16 *coefs, unsigned order,
             unsigned shift, unsigned sample_bits)
{
    if (count == 0)
        return;
    out[0] = residual[0];
    if (order == 0) {
        std::memmove(out + 1, residual + 1, (count - 1) * sizeof(qint32));
        return;
    }
    if (order == 31) {
        for (unsigned i = 1; i < count; ++i)
            out[i] = sign_extend(quint32(out[i - 1]) + quint32(residual[i]), sample_bits);
        return;
    }
#if TARNWICK_VECTOR_PREDICTOR
    if (vector_allowed.load(std::memory_order_relaxed)) {
        switch (order) {
        case 4:
            return predict_lpc_sse41<4>(residual, out, count, coefs, shift, sample_bits);
        case 5:
            return predict_lpc_sse41<5>(residual, out, count, coefs, shift, sample_bits);
        case 6:
            return predict_lpc_sse41<6>(residual, out, count, coefs, shift, sample_bits);
        case 7:
            return predict_lpc_sse41<7>(residual, out, count, coefs, shift, sample_bits);
        case 8:
            return predict_lpc_sse41<8>(residual, out, count, coefs, shift, sample_bits);
        default:
            break;
        }
    }
#endif
    switch (order) {
    case 4:
        return predict_lpc<4>(residual, out, count, coefs, order, shift, sample_bits);
    case 5:
        return predict_lpc<5>(residual, out, count, coefs, order, shift, sample_bits);
    case 6:
        return predict_lpc<6>(residual, out, count, coefs, order, shift, sample_bits);
    case 7:
        return predict_lpc<7>(residual, out, count, coefs, order, shift, sample_bits);
    case 8:
        return predict_lpc<8>(residual, out, count, coefs, order, shift, sample_bits);
    default:
        return predict_lpc<0>(residual, out, count, coefs, order, shift, sample_bits);
    }
}

} // namespace

Made<Config> parse_config(const uchar *fields, qsizetype size)
{
    if (size < 24)
        return Made<Config>::refused(Reason::of(Reason::What::output_no_alac_configuration));
    Config config;
    config.frame_length = qFromBigEndian<quint32>(fields);
    config.bit_depth = fields[5];
    config.history_mult = fields[6];
    config.initial_history = fields[7];
    config.rice_limit = fields[8];
    config.channels = fields[9];
    config.max_frame_bytes = qFromBigEndian<quint32>(fields + 12);
    config.sample_rate = qFromBigEndian<quint32>(fields + 20);
    return Made<Config>::of(config);
}

ConfigFault config_fault(const Config &config)
{
    if (config.bit_depth != 16)
        return ConfigFault::depth;
    if (config.channels == 0 || config.channels > max_channels)
        return ConfigFault::channels;
    if (config.frame_length == 0 || config.frame_length > max_frame_length)
        return ConfigFault::frame_length;
    return ConfigFault::none;
}

bool use_vector_predictor(bool allowed)
{
    vector_allowed = allowed && vector_supported();
    return vector_allowed;
}

FrameDecoder::FrameDecoder(const Config &config) : config(config)
{
    stride = qsizetype(config.frame_length);
    planes.resize(stride * qsizetype(config.channels));
    residuals.resize(stride);
    mixed[0].resize(stride);
    mixed[1].resize(stride);
}

FrameFault FrameDecoder::decode(const uchar *data, qsizetype size)
{
    BitReader bits(data, size);
    sample_count = 0;
    end_bytes = -1;
    unsigned channel = 0;
    unsigned element_index = 0;
    for (;;) {
        // A frame without its end FFmpeg's decoder refuses, whatever it holds.
        if (bits.left() < 3)
            return FrameFault::cut_short;
        const unsigned type = bits.read(3);
        switch (Element(type)) {
        case sce:
        case lfe:
        case cpe: {
            const bool is_pair = type == cpe;
            if (element_index >= max_channels ||
                element_channels[config.channels - 1][element_index] != (is_pair ? 2u : 1u))
                return FrameFault::elements;
            const FrameFault fault = element(bits, is_pair, channel);
            if (fault != FrameFault::none)
                return fault;
            channel += is_pair ? 2 : 1;
            ++element_index;
            break;
        }
        // Data and fill elements FFmpeg's decoder refuses, as it does a
        // coupling or a program configuration: a player built on it plays
        // nothing of such an output.
        case dse:
        case fil:
        case cce:
        case pce:
            return FrameFault::unknown_element;
        case end:
            if (bits.overrun())
                return FrameFault::cut_short;
            if (channel != config.channels)
                return FrameFault::elements;
            end_bytes = qsizetype((bits.position() + 7) / 8);
            return FrameFault::none;
        }
        if (bits.overrun())
            return FrameFault::cut_short;
    }
}

FrameFault FrameDecoder::element(BitReader &bits, bool is_pair, unsigned first_channel)
{
    bits.skip(4); // the element's instance, which no decoder uses
    if (bits.read(12) != 0)
        return FrameFault::bitstream;
    const bool partial = bits.read(1);
    const unsigned shifted_bytes = bits.read(2);
    const bool stored = bits.read(1);
    // Low bytes shifted out are for depths above 16, where the decoders
    // agree on them; at 16 bits Apple's ignores them and FFmpeg's does not.
    if (shifted_bytes != 0)
        return FrameFault::bitstream;
    unsigned count = config.frame_length;
    if (partial) {
        count = bits.read(32);
        if (count == 0 || count > config.frame_length)
            return FrameFault::length;
    }
    if (sample_count != 0 && count != sample_count)
        return FrameFault::length;
    if (bits.overrun())
        return FrameFault::cut_short;
    sample_count = count;
    const unsigned channels = is_pair ? 2 : 1;
    const unsigned positions[2] = {wave_position[config.channels - 1][first_channel],
                                   is_pair ? wave_position[config.channels - 1][first_channel + 1]
                                           : 0};

    unsigned mix_bits = 0;
    int mix_weight = 0;
    if (stored) {
        for (unsigned i = 0; i < count; ++i) {
            for (unsigned c = 0; c < channels; ++c)
                mixed[c][i] = bits.read_signed(16);
        }
        if (bits.overrun())
            return FrameFault::cut_short;
    } else {
        mix_bits = bits.read(8);
        mix_weight = qint8(bits.read(8));
        // A pair mixed by a shift past its word is read differently by each.
        if (is_pair && mix_weight != 0 && mix_bits > 31)
            return FrameFault::bitstream;
        struct Predictor {
            unsigned mode, shift, mult_factor, order;
            qint16 coefs[32];
        } predictors[2];
        for (unsigned c = 0; c < channels; ++c) {
            Predictor &p = predictors[c];
            p.mode = bits.read(4);
            p.shift = bits.read(4);
            p.mult_factor = bits.read(3);
            p.order = bits.read(5);
            for (unsigned k = 0; k < p.order; ++k)
                p.coefs[k] = qint16(bits.read(16));
            // Modes other than 0 and 15 the decoders read differently. A
            // predictor's rounding needs a shift, and FFmpeg's decoder refuses
            // one without it even where there is nothing to round (orders 0
            // and 31), as it does an order as long as the frame.
            if ((p.mode != 0 && p.mode != 15) || p.shift == 0 || p.order >= config.frame_length)
                return FrameFault::bitstream;
        }
        if (bits.overrun())
            return FrameFault::cut_short;
        // A stream whose frames are all stored may give the Rice code no
        // parameters. Apple's decoder reads a code's bits from one 32-bit
        // word, which holds at least 16 of them; its runs of zeros take up
        // to seven.
        if (config.rice_limit < 7 || config.rice_limit > 16)
            return FrameFault::bitstream;
        const unsigned sample_bits = 16 + channels - 1;
        for (unsigned c = 0; c < channels; ++c) {
            Predictor &p = predictors[c];
            const unsigned mult = (config.history_mult * p.mult_factor) / 4;
            const FrameFault unread =
                read_residuals(bits, config, mult, residuals.data(), count, sample_bits);
            if (unread != FrameFault::none)
                return unread;
            if (p.mode == 15) {
                predict(residuals.data(), residuals.data(), count, nullptr, 31, 0, sample_bits);
            }
            predict(residuals.data(), mixed[c].data(), count, p.coefs, p.order, p.shift,
                    sample_bits);
        }
    }

    if (!is_pair) {
        qint16 *out = planes.data() + qsizetype(positions[0]) * stride;
        const qint32 *in = mixed[0].constData();
        for (unsigned i = 0; i < count; ++i)
            out[i] = qint16(in[i]);
        return FrameFault::none;
    }
    qint16 *left = planes.data() + qsizetype(positions[0]) * stride;
    qint16 *right = planes.data() + qsizetype(positions[1]) * stride;
    const qint32 *u = mixed[0].constData();
    const qint32 *v = mixed[1].constData();
    if (mix_weight == 0) {
        for (unsigned i = 0; i < count; ++i) {
            left[i] = qint16(u[i]);
            right[i] = qint16(v[i]);
        }
    } else {
        // The weight's product with a predicted sample of 17 bits fits in 32.
        const qint32 weight = mix_weight;
        for (unsigned i = 0; i < count; ++i) {
            const qint32 l =
                qint32(quint32(u[i]) + quint32(v[i]) - quint32((weight * v[i]) >> mix_bits));
            left[i] = qint16(l);
            right[i] = qint16(quint32(l) - quint32(v[i]));
        }
    }
    return FrameFault::none;
}

} // namespace alac
