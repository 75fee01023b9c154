#include "candidates.h"

#include <cstring>

#include "grib.h"

#if EDPROBE_HAVE_SSE2
#include <emmintrin.h>
#endif

#if defined(__GNUC__) || defined(__clang__)
#define EDPROBE_UNROLL4 _Pragma("GCC unroll 4")
#else
#define EDPROBE_UNROLL4
#endif

namespace edp {

namespace {

inline bool candidate_at(const unsigned char* p) noexcept {
    return p[1] == 'R' && p[2] == 'I' && p[3] == 'B' &&
           (p[edition_offset] == 1 || p[edition_offset] == 2);
}

// Whether the candidate at data[p] may need octets at or past data[count].
inline bool reaches(const unsigned char* data, std::size_t p, std::size_t count) noexcept {
    const unsigned char* g = data + p;
    std::uint64_t len;
    if (g[edition_offset] == 1) {
        len = (std::uint64_t{g[4]} << 16) | (std::uint64_t{g[5]} << 8) | g[6];
    } else {
        if (p + grib2_length_offset + 4 > count) return true;
        len = (std::uint64_t{g[12]} << 24) | (std::uint64_t{g[13]} << 16) |
              (std::uint64_t{g[14]} << 8) | g[15];
    }
    return p + len > count;
}

}  // namespace

std::uint64_t candidate_mask_portable(const unsigned char* data, std::size_t at,
                                      std::size_t limit) noexcept {
    if (at >= limit) return 0;
    const std::size_t end = limit - at < block_positions ? limit : at + block_positions;
    std::uint64_t mask = 0;
    // memchr finds the rare 'G' far faster than a byte loop on any target.
    const unsigned char* p = data + at;
    const unsigned char* const stop = data + end;
    while (p < stop) {
        p = static_cast<const unsigned char*>(std::memchr(p, 'G', static_cast<std::size_t>(stop - p)));
        if (p == nullptr) break;
        if (candidate_at(p)) mask |= std::uint64_t{1} << (p - (data + at));
        ++p;
    }
    return mask;
}

bool may_hold_trailer_portable(const unsigned char* data, std::size_t count) noexcept {
    if (count < trailer_size) return false;
    const unsigned char* p = data;
    const unsigned char* const stop = data + count - (trailer_size - 1);
    while (p < stop) {
        p = static_cast<const unsigned char*>(
            std::memchr(p, trailer_octet, static_cast<std::size_t>(stop - p)));
        if (p == nullptr) return false;
        if (p[1] == trailer_octet && p[2] == trailer_octet && p[3] == trailer_octet) return true;
        ++p;
    }
    return false;
}

std::uint64_t reaching_mask_portable(const unsigned char* data, std::size_t at, std::size_t count,
                                     std::uint64_t mask) noexcept {
    std::uint64_t result = 0;
    for (std::uint64_t m = mask; m != 0; m &= m - 1) {
        const unsigned k = lowest_bit(m);
        if (reaches(data, at + k, count)) result |= std::uint64_t{1} << k;
    }
    return result;
}

std::uint64_t open_mask_portable(const unsigned char* data, std::size_t at, std::size_t limit,
                                 std::size_t count) noexcept {
    return reaching_mask_portable(data, at, count, candidate_mask_portable(data, at, limit));
}

#if EDPROBE_HAVE_SSE2
namespace {

inline __m128i load(const unsigned char* q) noexcept {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
}
inline __m128i eq(__m128i v, char c) noexcept { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); }

// Lanes of 0xFF where v[i] <= bound[i], as unsigned bytes.
inline __m128i at_most(__m128i v, __m128i bound) noexcept {
    return _mm_cmpeq_epi8(_mm_max_epu8(v, bound), bound);
}

}  // namespace

namespace {

// 'G' and, three on, 'B', for the 16 positions at q. In data that is not
// GRIB this almost never holds, which makes it the first, cheap test.
inline __m128i g_and_b(const unsigned char* q) noexcept {
    return _mm_and_si128(eq(load(q), 'G'), eq(load(q + 3), 'B'));
}

// Of the 16 positions at q where g_and_b holds (`gb`), the candidates.
inline __m128i candidates16(const unsigned char* q, __m128i gb, __m128i ed) noexcept {
    const __m128i m = _mm_and_si128(gb, _mm_and_si128(eq(load(q + 1), 'R'), eq(load(q + 2), 'I')));
    return _mm_and_si128(m, _mm_or_si128(eq(ed, 1), eq(ed, 2)));
}

inline std::uint64_t bits16(__m128i m, int j) noexcept {
    return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(m)) & 0xFFFFu)
           << (16 * j);
}

}  // namespace

std::uint64_t candidate_mask_sse2(const unsigned char* data, std::size_t at,
                                  std::size_t limit) noexcept {
    if (at >= limit || limit - at < block_positions) return candidate_mask_portable(data, at, limit);
    const unsigned char* p = data + at;
    __m128i gb[4];
    __m128i any = _mm_setzero_si128();
    EDPROBE_UNROLL4
    for (int j = 0; j < 4; ++j) any = _mm_or_si128(any, gb[j] = g_and_b(p + 16 * j));
    if (_mm_movemask_epi8(any) == 0) return 0;

    std::uint64_t mask = 0;
    EDPROBE_UNROLL4
    for (int j = 0; j < 4; ++j) {
        const unsigned char* q = p + 16 * j;
        mask |= bits16(candidates16(q, gb[j], load(q + edition_offset)), j);
    }
    return mask;
}

std::uint64_t open_mask_sse2(const unsigned char* data, std::size_t at, std::size_t limit,
                             std::size_t count) noexcept {
    // A candidate at p < at + 64 stays inside the bytes in hand when its
    // stated length is at most count - p, which is at least `room`. The
    // vector test is coarser: a length below 256 * (room / 256), that is,
    // zero octets above the two lowest and a second-lowest octet of at most
    // room / 256 - 1. Whatever it cannot clear is kept. Near the end of the
    // bytes in hand (room below 256) the plain form decides; elsewhere the
    // loads, up to 29 bytes past a sub-block's start, stay inside them.
    if (at >= limit || limit - at < block_positions || count - at < block_positions - 1 + 256)
        return reaching_mask_portable(data, at, count, candidate_mask_sse2(data, at, limit));
    const unsigned char* p = data + at;
    __m128i gb[4];
    __m128i any = _mm_setzero_si128();
    EDPROBE_UNROLL4
    for (int j = 0; j < 4; ++j) any = _mm_or_si128(any, gb[j] = g_and_b(p + 16 * j));
    if (_mm_movemask_epi8(any) == 0) return 0;

    const std::size_t room = count - (at + block_positions - 1);
    const std::size_t pages = room >> 8 > 255 ? 255 : room >> 8;
    const __m128i below = _mm_set1_epi8(static_cast<char>(pages - 1));
    const __m128i zero = _mm_setzero_si128();
    std::uint64_t mask = 0;
    EDPROBE_UNROLL4
    for (int j = 0; j < 4; ++j) {
        const unsigned char* q = p + 16 * j;
        const __m128i ed = load(q + edition_offset);
        const __m128i candidates = candidates16(q, gb[j], ed);
        if (_mm_movemask_epi8(candidates) == 0) continue;
        // Edition 1: length in octets 5-7; edition 2: in octets 13-16.
        const __m128i stays1 = _mm_and_si128(
            eq(ed, 1), _mm_and_si128(_mm_cmpeq_epi8(load(q + 4), zero), at_most(load(q + 5), below)));
        const __m128i stays2 = _mm_and_si128(
            eq(ed, 2),
            _mm_and_si128(_mm_cmpeq_epi8(_mm_or_si128(load(q + 12), load(q + 13)), zero),
                          at_most(load(q + 14), below)));
        mask |= bits16(_mm_andnot_si128(_mm_or_si128(stays1, stays2), candidates), j);
    }
    return mask;
}

bool may_hold_trailer_sse2(const unsigned char* data, std::size_t count) noexcept {
    // Looks for '7' with another '7' three on: every "7777" has that, and
    // most data has neither. A rare false alarm only costs speed.
    std::size_t q = 0;
    __m128i any = _mm_setzero_si128();
    for (; q + 16 + trailer_size - 1 <= count; q += 16)
        any = _mm_or_si128(any, _mm_and_si128(eq(load(data + q), '7'), eq(load(data + q + 3), '7')));
    if (_mm_movemask_epi8(any) != 0) return true;
    // The last few starts, overlapping what was seen, in the plain form.
    const std::size_t from = q >= trailer_size ? q - (trailer_size - 1) : 0;
    return may_hold_trailer_portable(data + from, count - from);
}

#endif

std::uint64_t candidate_mask(const unsigned char* data, std::size_t at, std::size_t limit) noexcept {
#if EDPROBE_HAVE_SSE2
    return candidate_mask_sse2(data, at, limit);
#else
    return candidate_mask_portable(data, at, limit);
#endif
}

bool may_hold_trailer(const unsigned char* data, std::size_t count) noexcept {
#if EDPROBE_HAVE_SSE2
    return may_hold_trailer_sse2(data, count);
#else
    return may_hold_trailer_portable(data, count);
#endif
}

std::uint64_t open_mask(const unsigned char* data, std::size_t at, std::size_t limit,
                        std::size_t count) noexcept {
#if EDPROBE_HAVE_SSE2
    return open_mask_sse2(data, at, limit, count);
#else
    return open_mask_portable(data, at, limit, count);
#endif
}

}  // namespace edp
