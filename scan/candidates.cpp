#include "candidates.h"

#include <cstring>

#include "candidates_x86.h"
#include "grib.h"

namespace edp {

namespace {

inline bool candidate_at(const unsigned char* p) noexcept {
    return p[1] == 'R' && p[2] == 'I' && p[3] == 'B' &&
           (p[edition_offset] == 1 || p[edition_offset] == 2);
}

// Octets 9-12, the high half of an edition 2 length.
constexpr std::size_t grib2_high_offset = grib2_length_offset;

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
        // A top bit set in octet 5 may mean another reading of the length
        // (the large-message convention of edition 1): left to the judge.
        if (g[grib1_length_offset] & 0x80u) return false;
        len = (std::uint64_t{g[4]} << 16) | (std::uint64_t{g[5]} << 8) | g[6];
    } else {
        if (p + grib2_indicator_size > count) return false;
        // A length of 4 GiB or more: left to the judge.
        if ((g[grib2_high_offset] | g[grib2_high_offset + 1] | g[grib2_high_offset + 2] |
             g[grib2_high_offset + 3]) != 0)
            return false;
        len = (std::uint64_t{g[12]} << 24) | (std::uint64_t{g[13]} << 16) |
              (std::uint64_t{g[14]} << 8) | g[15];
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

const candidate_kernels& chosen_kernels() noexcept {
#if EDPROBE_X86_KERNELS
    // Asked on every call rather than kept in a static: the answer is a few
    // loads of what the processor reported at load time, and a library that
    // keeps no state needs no guard for it (nor the C++ runtime's). GCC's
    // answer for AVX2 and AVX-512 is yes only where the system saves those
    // registers (XCR0), so a system that leaves them off gets a form it runs.
    __builtin_cpu_init();
    // AVX-512BW implies AVX2 on every processor; the 32-bit form uses both.
    if (__builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx2"))
        return avx512bw_kernels;
    if (__builtin_cpu_supports("avx2")) return avx2_kernels;
    if (__builtin_cpu_supports("sse2")) return sse2_kernels;
#endif
    return portable_kernels;
}

}  // namespace edp
