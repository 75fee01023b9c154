// What the packings share: the result helpers and each packing's entry, for
// the two editions' readers (grib2.cpp, grib1.cpp). Only decode/ uses it.
#ifndef EDPROBE_DECODE_PACKING_H
#define EDPROBE_DECODE_PACKING_H

#include <cstddef>
#include <cstdint>

#include "decode/decode.h"
#include "decode/unpack.h"

namespace edp::decode {

// A result with `s` and the text made from fmt (printf's).
// (MinGW's C++ runtime takes its own printf, which knows %zu and %llu:
// checked as GNU's, not as Microsoft's.)
#if defined(__MINGW32__)
__attribute__((format(gnu_printf, 2, 3)))
#elif defined(__GNUC__)
__attribute__((format(printf, 2, 3)))
#endif
result failure(status s, const char* fmt, ...) noexcept;

inline result success(std::size_t count) noexcept {
    result r;
    r.count = count;
    return r;
}

// The buffer contract of decode_values (decode.h): buffer_too_small, with
// the count set, where `out` is null or holds fewer than `points` values.
result room_for(std::size_t points, const double* out, std::size_t capacity) noexcept;

// The field's result from its packed values' (`packed`, out[0 .. n - 1]):
// spread over the `points` the bitmap marks where there is one (non-null),
// the count set to the points whatever the outcome.
result over_points(result packed, const unsigned char* bitmap, std::size_t points, std::size_t n,
                   double* out) noexcept;

// The points a bitmap marks with a value: the ones among its first `points`
// bits (bit 0 the top bit of bits[0]); the bits past them are left out.
std::size_t count_ones(const unsigned char* bitmap, std::size_t points) noexcept;

// Spreads the `packed` values of out[0 .. packed - 1] over the `points`
// the bitmap marks, NaN elsewhere, in place: from the end, so each value
// moves at most once and none is overwritten before it is moved. The
// caller has checked that the bitmap marks exactly `packed` of them.
void spread_over_bitmap(const unsigned char* bitmap, std::size_t points, std::size_t packed,
                        double* out) noexcept;

// The bits per value a packing can take: 0 (a constant field) to 32.
result check_width(unsigned width, const char* what) noexcept;

// n simple-packed values of `width` bits from bit `bit` of data: the
// constant field where width is 0.
result simple_values(span data, std::uint64_t bit, unsigned width, std::size_t n, const scaling& s,
                     double* out) noexcept;

// Edition 2 complex packing (5.2) and with spatial differencing (5.3): n
// values from section 5 (whole) and the data of section 7 (after its five
// octets), missing values as NaN.
result complex_values(span section5, span data, std::size_t n, bool spatial, double* out) noexcept;

// Edition 1 general extended second-order packing: the whole data section,
// n values, E and D and R already read.
result second_order_values(span bds, std::size_t n, const scaling& s, double* out) noexcept;

// The spectral coefficients' truncation: pentagonal J, K, M (triangular when
// all three are equal), and the count of reals (two per coefficient); false
// for a truncation past 65535.
struct truncation {
    std::uint32_t j, k, m;
};
bool truncation_reals(const truncation& t, std::size_t* reals) noexcept;

// Complex spectral packing: the subset (js, ks, ms) first, unpacked, as
// `subset_values` (already read, in order); then the rest packed with
// `width` bits from bit `bit` of data and scaled by (n (n + 1))^-p.
result spectral_complex_values(const truncation& whole, const truncation& subset, const double* subset_values,
                               std::size_t subset_count, double p, span data, std::uint64_t bit, unsigned width,
                               const scaling& s, std::size_t n, bool outer_subset_scaled,
                               double* out) noexcept;

// The codecs' integer samples, n of them, written as doubles into out (each
// is exact in a double). Without the library: codec_not_built.
result jpeg2000_samples(span stream, std::size_t n, double* out) noexcept;
result png_samples(span stream, unsigned width, std::size_t n, double* out) noexcept;
result ccsds_samples(span stream, unsigned width, unsigned flags, unsigned block_size, unsigned rsi,
                     std::size_t n, double* out) noexcept;

}  // namespace edp::decode

#endif
