// SSE2, AVX2 and AVX-512BW forms of the candidate search. Each is compiled
// for its instruction set here, whatever the target's baseline, and used
// only where the processor has it (see search_forms.cpp).
#include "scan/x86/candidates_x86.h"

#if EDPROBE_X86_SEARCH

#include <immintrin.h>

#include "scan/candidates_portable.h"
#include "scan/grib.h"

#define EDPROBE_UNROLL4 _Pragma("GCC unroll 4")
#define EDPROBE_UNROLL8 _Pragma("GCC unroll 8")
#define EDPROBE_UNROLL16 _Pragma("GCC unroll 16")
#define EDPROBE_NOINLINE __attribute__((noinline))

namespace edp {

// What a close look at a crowded stretch finds (see crowded_pairs in
// candidates_template.h): the first block with a candidate that is not
// closed, or an empty mask and where the pairs not looked at begin.
struct crowd {
    candidate_block found;
    std::size_t next;
};

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("sse2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("sse2")
#endif
namespace sse2 {
struct V {
    using reg = __m128i;
    using mask = __m128i;
    static constexpr int lanes = 16;
    static reg load(const unsigned char* p) noexcept {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    }
    static reg eq(reg a, reg b) noexcept { return _mm_cmpeq_epi8(a, b); }
    static reg eq16(reg a, reg b) noexcept { return _mm_cmpeq_epi16(a, b); }
    static reg both(reg a, reg b) noexcept { return _mm_and_si128(a, b); }
    static reg either(reg a, reg b) noexcept { return _mm_or_si128(a, b); }
    static reg but_not(reg a, reg b) noexcept { return _mm_andnot_si128(b, a); }
    static reg at_most(reg a, reg b) noexcept { return _mm_cmpeq_epi8(_mm_max_epu8(a, b), b); }
    static std::uint64_t bits(mask a) noexcept {
        return static_cast<std::uint32_t>(_mm_movemask_epi8(a)) & 0xFFFFu;
    }
    static bool any(mask a) noexcept { return _mm_movemask_epi8(a) != 0; }
    static mask none() noexcept { return zero(); }
    static reg zero() noexcept { return _mm_setzero_si128(); }
    static reg set(char c) noexcept { return _mm_set1_epi8(c); }
    static reg set16(short w) noexcept { return _mm_set1_epi16(w); }
    static constexpr bool chains = false;
};
#include "scan/x86/candidates_template.h"
}  // namespace sse2
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif
namespace avx2 {
struct V {
    using reg = __m256i;
    using mask = __m256i;
    static constexpr int lanes = 32;
    static reg load(const unsigned char* p) noexcept {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    }
    static reg eq(reg a, reg b) noexcept { return _mm256_cmpeq_epi8(a, b); }
    static reg eq16(reg a, reg b) noexcept { return _mm256_cmpeq_epi16(a, b); }
    static reg both(reg a, reg b) noexcept { return _mm256_and_si256(a, b); }
    static reg either(reg a, reg b) noexcept { return _mm256_or_si256(a, b); }
    static reg but_not(reg a, reg b) noexcept { return _mm256_andnot_si256(b, a); }
    static reg at_most(reg a, reg b) noexcept { return _mm256_cmpeq_epi8(_mm256_max_epu8(a, b), b); }
    static std::uint64_t bits(mask a) noexcept {
        return static_cast<std::uint32_t>(_mm256_movemask_epi8(a));
    }
    static bool any(mask a) noexcept { return !_mm256_testz_si256(a, a); }
    static mask none() noexcept { return zero(); }
    static reg zero() noexcept { return _mm256_setzero_si256(); }
    static reg set(char c) noexcept { return _mm256_set1_epi8(c); }
    static reg set16(short w) noexcept { return _mm256_set1_epi16(w); }
    static constexpr bool chains = false;
};
#include "scan/x86/candidates_template.h"
}  // namespace avx2
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx512f,avx512bw"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx512f,avx512bw")
#endif
namespace avx512bw {
#if !defined(__x86_64__)
// In a 32-bit build no general register holds a 64-lane mask, and the close
// look at a crowded stretch takes each block's mask apart to find its
// candidates. There this form takes AVX2's close look, whose masks have 32
// lanes, and keeps its own group test, which only asks whether a mask is
// empty.
#define EDPROBE_CLOSE_LOOK avx2::crowded_pairs
#endif
// Compares give mask registers, one bit per lane: a block of 64 positions
// is one compare per test, and the masks need no extraction.
struct V {
    using reg = __m512i;
    using mask = __mmask64;
    static constexpr int lanes = 64;
    static reg load(const unsigned char* p) noexcept { return _mm512_loadu_si512(p); }
    static mask eq(reg a, reg b) noexcept { return _mm512_cmpeq_epi8_mask(a, b); }
    static mask eq16(reg a, reg b) noexcept { return _mm512_cmpeq_epi16_mask(a, b); }
    static mask both(mask a, mask b) noexcept { return a & b; }
    static mask either(mask a, mask b) noexcept { return a | b; }
    static reg either(reg a, reg b) noexcept { return _mm512_or_si512(a, b); }
    static mask but_not(mask a, mask b) noexcept { return a & ~b; }
    static mask at_most(reg a, reg b) noexcept { return _mm512_cmple_epu8_mask(a, b); }
    static std::uint64_t bits(mask a) noexcept { return a; }
    // kortest: a 32-bit build holds a 64-lane mask in no general register.
    static bool any(mask a) noexcept { return !_kortestz_mask64_u8(a, a); }
    static mask none() noexcept { return 0; }
    static reg zero() noexcept { return _mm512_setzero_si512(); }
    static reg set(char c) noexcept { return _mm512_set1_epi8(c); }
    static reg set16(short w) noexcept { return _mm512_set1_epi16(w); }
    static constexpr bool chains = true;
    static __mmask32 ne16(reg a, reg b) noexcept { return _mm512_cmpneq_epi16_mask(a, b); }
    static __mmask32 ne16_where(__mmask32 m, reg a, reg b) noexcept {
        return _mm512_mask_cmpneq_epi16_mask(m, a, b);
    }
    static bool all16(__mmask32 m) noexcept { return _kortestc_mask32_u8(m, m) != 0; }
};
#include "scan/x86/candidates_template.h"
}  // namespace avx512bw
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

const search_form sse2_search = {"sse2", sse2::next_block, sse2::next_trailer};
const search_form avx2_search = {"avx2", avx2::next_block, avx2::next_trailer};
const search_form avx512bw_search = {"avx512bw", avx512bw::next_block,
                                            avx512bw::next_trailer};

}  // namespace edp

#endif
