#include "candidates.h"

#include <cstring>
#include <iterator>

#include "candidates_x86.h"
#include "grib.h"
#include "judge.h"

namespace edp {

namespace {

inline bool candidate_at(const unsigned char* p) noexcept {
    return p[1] == 'R' && p[2] == 'I' && p[3] == 'B' &&
           (p[edition_offset] == 1 || p[edition_offset] == 2);
}

candidate_block next_block_portable(const unsigned char* data, std::size_t from, std::size_t limit,
                                    std::size_t count, std::size_t horizon) noexcept {
    if (from >= limit) return {limit, 0};
    // memchr finds the rare 'G' far faster than a byte loop on any target.
    const unsigned char* p = data + from;
    const unsigned char* const stop = data + limit;
    std::size_t at = 0;
    std::uint64_t mask = 0;
    while (p < stop) {
        p = static_cast<const unsigned char*>(std::memchr(p, 'G', static_cast<std::size_t>(stop - p)));
        if (p == nullptr) break;
        const auto q = static_cast<std::size_t>(p - data);
        if (mask != 0 && q - at >= block_positions) break;
        if (candidate_at(p) && !closed(data, q, count, horizon)) {
            if (mask == 0) at = q;
            mask |= std::uint64_t{1} << (q - at);
        }
        ++p;
    }
    return {at, mask};
}

std::size_t next_trailer_portable(const unsigned char* data, std::size_t from,
                                  std::size_t count) noexcept {
    if (count < trailer_size || from > count - trailer_size) return count;
    const unsigned char* p = data + from;
    const unsigned char* const stop = data + count - (trailer_size - 1);
    while (p < stop) {
        p = static_cast<const unsigned char*>(
            std::memchr(p, trailer_octet, static_cast<std::size_t>(stop - p)));
        if (p == nullptr) break;
        if (p[1] == trailer_octet && p[2] == trailer_octet && p[3] == trailer_octet)
            return static_cast<std::size_t>(p - data);
        ++p;
    }
    return count;
}

}  // namespace

bool closed(const unsigned char* data, std::size_t p, std::size_t count,
            std::size_t horizon) noexcept {
    const unsigned char* const g = data + p;
    std::uint64_t len;
    if (g[edition_offset] == 1) {
        len = grib1_stated_length(g);
        // Another reading of the length may apply (the large-message rule in
        // grib.h): left to the judge.
        if (grib1_is_large(len)) return false;
    } else {
        if (p + grib2_indicator_size > count) return false;
        // A length of 4 GiB or more: left to the judge.
        if (field(g, grib2_length_offset, 32) != 0) return false;
        len = field(g, grib2_length_offset + 4, 32);
    }
    return p + len < horizon;
}

std::uint64_t drop_closed(const unsigned char* data, std::size_t at, std::size_t count,
                          std::size_t horizon, std::uint64_t mask) noexcept {
    if (horizon <= at) return mask;  // nothing ends before the block's first position
    std::uint64_t result = 0;
    for (std::uint64_t m = mask; m != 0; m &= m - 1) {
        const unsigned k = lowest_bit(m);
        if (!closed(data, at + k, count, horizon)) result |= std::uint64_t{1} << k;
    }
    return result;
}

const candidate_kernels portable_kernels = {"portable", next_block_portable,
                                            next_trailer_portable};

namespace {

// The processor features a form may need, as bits.
enum : unsigned { needs_sse2 = 1, needs_avx2 = 2, needs_avx512bw = 4 };

struct search_form {
    const candidate_kernels* kernels;
    unsigned needs;
};

// The forms of the search, slowest first, each with the features it needs.
constexpr search_form search_forms[] = {
    {&portable_kernels, 0},
#if EDPROBE_X86_KERNELS
    {&sse2_kernels, needs_sse2},
    {&avx2_kernels, needs_avx2},
    // The 32-bit build's AVX-512BW form runs AVX2 code too (candidates_x86.cpp).
    {&avx512bw_kernels, needs_avx512bw | needs_avx2},
#endif
};
static_assert(std::size(search_forms) == form_count, "form_count counts the table's rows");

// The features this processor has and the system enables. GCC's answer for
// AVX2 and AVX-512 is yes only where the system saves those registers
// (XCR0), so a system that leaves them off gets a form it runs. Asked on
// every call rather than kept in a static: the answer is a few loads of
// what the processor reported at load time, and a library that keeps no
// state needs no guard for it.
unsigned processor_features() noexcept {
    unsigned has = 0;
#if EDPROBE_X86_KERNELS
    __builtin_cpu_init();
    if (__builtin_cpu_supports("sse2")) has |= needs_sse2;
    if (__builtin_cpu_supports("avx2")) has |= needs_avx2;
    if (__builtin_cpu_supports("avx512bw")) has |= needs_avx512bw;
#endif
    return has;
}

}  // namespace

std::size_t forms_that_run(const candidate_kernels* (&forms)[form_count]) noexcept {
    const unsigned has = processor_features();
    std::size_t n = 0;
    for (const search_form& form : search_forms)
        if ((form.needs & has) == form.needs) forms[n++] = form.kernels;
    return n;
}

const candidate_kernels& chosen_kernels() noexcept {
    const candidate_kernels* forms[form_count];
    return *forms[forms_that_run(forms) - 1];
}

}  // namespace edp
