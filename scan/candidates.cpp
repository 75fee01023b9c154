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

// Whether the candidate at data[p] needs octets at or past data[count].
inline bool reaches(const unsigned char* data, std::size_t p, std::size_t count) noexcept {
    const unsigned char* g = data + p;
    std::uint64_t len = 0;
    if (g[edition_offset] == 1) {
        len = (std::uint64_t{g[4]} << 16) | (std::uint64_t{g[5]} << 8) | g[6];
    } else {
        if (p + grib2_length_offset + grib2_length_octets > count) return true;
        for (std::size_t i = 0; i < grib2_length_octets; ++i)
            len = (len << 8) | g[grib2_length_offset + i];
    }
    return len > count - p;
}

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

std::uint64_t open_mask_portable(const unsigned char* data, std::size_t at, std::size_t limit,
                                 std::size_t count) noexcept {
    return reaching_mask(data, at, count, candidate_mask_portable(data, at, limit));
}

}  // namespace

const candidate_kernels portable_kernels = {"portable", candidate_mask_portable,
                                            open_mask_portable, may_hold_trailer_portable};

std::uint64_t reaching_mask(const unsigned char* data, std::size_t at, std::size_t count,
                            std::uint64_t mask) noexcept {
    std::uint64_t result = 0;
    for (std::uint64_t m = mask; m != 0; m &= m - 1) {
        const unsigned k = lowest_bit(m);
        if (reaches(data, at + k, count)) result |= std::uint64_t{1} << k;
    }
    return result;
}

std::vector<const candidate_kernels*> available_kernels() {
    std::vector<const candidate_kernels*> all = {&portable_kernels};
#if EDPROBE_X86_KERNELS
    __builtin_cpu_init();
    if (__builtin_cpu_supports("sse2")) all.push_back(&sse2_kernels);
    if (__builtin_cpu_supports("avx2")) all.push_back(&avx2_kernels);
#endif
    return all;
}

const candidate_kernels& chosen_kernels() noexcept {
#if EDPROBE_X86_KERNELS
    // The choice is made once, by the first call, and never changes; the
    // static's initialisation is thread-safe.
    static const candidate_kernels* const chosen = [] {
        __builtin_cpu_init();
        if (__builtin_cpu_supports("avx2")) return &avx2_kernels;
        if (__builtin_cpu_supports("sse2")) return &sse2_kernels;
        return &portable_kernels;
    }();
    return *chosen;
#else
    return portable_kernels;
#endif
}

}  // namespace edp
